#!/usr/bin/python3
"""check_launcher.py WHAT < SIGNALS: checks the launcher entry's Update signals of one run, as
dbus_stand_ins.py's listener wrote them (one JSON object a line), against what the window must
have shown; says what is wrong and exits 1 otherwise.

  success      the erase and each whole percent from 0 to 100 exactly once, in order, never
               urgent, then hidden
  failure-box  the last signal shows the failure (urgent) while the error box is up
  failure      ... and once the box is gone, nothing: hidden and no longer urgent
  closed       progress was shown, and the last signal hides it
"""
import json
import sys

URI = "application://tolvex-update.desktop"
PATH = "/com/tolvex/update"


def fail(text, signals):
    print(f"check_launcher: {text}; signals: {signals}")
    sys.exit(1)


def main():
    what = sys.argv[1]
    signals = [json.loads(line) for line in sys.stdin if line.startswith("{")]
    if not signals:
        fail("no signal at all", signals)
    for s in signals:
        if s["uri"] != URI or s["path"] != PATH:
            fail(f"a signal for {s['uri']} on {s['path']}", signals)
    last = signals[-1]
    shown = [round(s["progress"] * 100) for s in signals if s["visible"]]
    if what == "success":
        if shown != list(range(101)):
            fail(f"shown percents {shown}, not 0..100 once each", signals)
        if any(s["urgent"] for s in signals):
            fail("urgent during a successful update", signals)
        if last["visible"] or len(signals) != 102:
            fail("not one hiding signal after 100 %", signals)
    elif what == "failure-box":
        if not (last["visible"] and last["urgent"]):
            fail("the failure is not shown while its box is up", signals)
    elif what == "failure":
        if len(signals) < 2 or not signals[-2]["urgent"]:
            fail("no urgent signal before the end", signals)
        if last["visible"] or last["urgent"]:
            fail("the failure is still shown after its box", signals)
    elif what == "closed":
        if not shown or last["visible"]:
            fail("progress was not shown, or not hidden with the window", signals)
    else:
        sys.exit(__doc__)


main()
