"""The real tolvex-update read over AT-SPI, as a screen reader reads it: the window's tree of
accessible objects with their names, roles, descriptions, states and relations; the button
pressed through its accessible action; the status and estimate texts announced as they change
(name-change events); the button insensitive while the update runs; the success box.

Run inside a session bus of its own (dbus-run-session) on an X display, by
accessibility_atspi.sh: python3 accessibility_atspi.py TOLVEX_UPDATE UPDATE_FILE DRIVER_DIR
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

app_path, update_file, driver_dir = sys.argv[1:4]
failures = []


def check(what, ok, detail=""):
    print(f"accessibility: {'ok  ' if ok else 'FAIL'} {what}{'' if ok else ': ' + detail}")
    if not ok:
        failures.append(what)


def pump(seconds, until=lambda: False):
    """Runs the event loop (events reach their listeners here) until `until` holds."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.02)
    return until()


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def states(node):
    return node.getState()


names_heard = []


def on_name_changed(event):
    # Qt's bridge sends the object, not the new name, with the event: the name is read back, as
    # a screen reader does when it hears the event.
    names_heard.append((event.source.getRoleName(), event.source.name))


pyatspi.Registry.registerEventListener(on_name_changed, "object:property-change:accessible-name")

environment = dict(os.environ, LD_LIBRARY_PATH=driver_dir, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   # Slow enough to be read while it runs.
                   TOLVEX_SIM="timescale=1;erase_ms=1500;verify_ms=500")
program = subprocess.Popen([app_path, update_file], env=environment)
try:
    app = None
    frame = None

    def window_up():
        global app, frame
        app = application(program.pid)
        frame = app and find(app, pyatspi.ROLE_FRAME, "Tolvex USB Ver. 1.00C")
        return frame is not None

    check("the window is on the accessibility bus", pump(30, window_up),
          "no frame named 'Tolvex USB Ver. 1.00C'")
    if frame is None:
        sys.exit(1)

    button = find(frame, pyatspi.ROLE_PUSH_BUTTON)
    check("the button is a push button named 'Update the product'",
          button is not None and button.name == "Update the product",
          repr(button and button.name))
    check("the button has a description", bool(button and button.description))
    check("the button is enabled and sensitive",
          button is not None and states(button).contains(pyatspi.STATE_SENSITIVE)
          and states(button).contains(pyatspi.STATE_ENABLED))
    action = button.queryAction() if button else None
    check("the button's shortcut is Alt+U",
          action is not None and "u" in action.getKeyBinding(0).lower()
          and "alt" in action.getKeyBinding(0).lower(), repr(action and action.getKeyBinding(0)))

    label = find(frame, pyatspi.ROLE_LABEL, "Selected File:")
    check("the label 'Selected File:' is there", label is not None)
    file_name = os.path.basename(update_file)
    shown = find(frame, pyatspi.ROLE_LABEL, file_name)
    check(f"the file name is a label named '{file_name}'", shown is not None)
    labelled_by = []
    if shown is not None:
        for relation in shown.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labelled_by += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    check("the file name is labelled by 'Selected File:'", labelled_by == ["Selected File:"],
          repr(labelled_by))
    check("the file name has a description", bool(shown and shown.description))

    # Pressed as a screen reader user presses it: its accessible action.
    names_heard.clear()
    action.doAction(0)

    def status_named(text):
        return find(frame, pyatspi.ROLE_LABEL, text)

    erasing = None

    def erasing_shown():
        global erasing
        erasing = status_named("Erasing...")
        return erasing is not None and states(erasing).contains(pyatspi.STATE_SHOWING)

    check("the status reads 'Erasing...' and shows", pump(30, erasing_shown))
    check("the status has a description", bool(erasing and erasing.description))
    check("the button is not sensitive while the update runs",
          not states(button).contains(pyatspi.STATE_SENSITIVE)
          and not states(button).contains(pyatspi.STATE_ENABLED))
    estimate = find(frame, pyatspi.ROLE_LABEL, "1 minute to complete the upgrade")
    check("the estimate reads '1 minute to complete the upgrade' and shows",
          estimate is not None and states(estimate).contains(pyatspi.STATE_SHOWING))

    box = None

    def box_up():
        global box
        box = None
        for node in walk(app):
            if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and \
                    node.name == "--- OK ---":
                box = node
        return box is not None

    check("the success box is an alert named '--- OK ---'", pump(60, box_up))
    heard = [text for role, text in names_heard if role == "label"]
    for text in ("Erasing...", "1 minute to complete the upgrade", "Transmitting...",
                 "Verifying..."):
        check(f"the change to '{text}' was announced", text in heard, repr(heard))
    if box is not None:
        check("the box reads 'Hardware updated correctly!'",
              box.description == "Hardware updated correctly!"
              or find(box, pyatspi.ROLE_LABEL, "Hardware updated correctly!") is not None)
        ok = find(box, pyatspi.ROLE_PUSH_BUTTON)
        check("the box has one push button", ok is not None)
        ok.queryAction().doAction(0)
        check("after the box the button is sensitive again",
              pump(30, lambda: states(button).contains(pyatspi.STATE_SENSITIVE)))
finally:
    program.terminate()
    program.wait(30)

if failures:
    print(f"accessibility: {len(failures)} failed")
    sys.exit(1)
print("accessibility: every check passed")
