#!/usr/bin/python3
"""Stand-ins on private D-Bus buses for the desktop services the programs talk to.

  dbus_stand_ins.py logind LOG [--refuse WHAT]
      Owns org.freedesktop.login1 on the system bus (DBUS_SYSTEM_BUS_ADDRESS) and answers
      Manager.Inhibit(what, who, why, mode) with one end of a pipe, keeping the other: end of
      file on it means every copy of the lock's descriptor was closed. WHAT (e.g. "sleep") is
      refused with AccessDenied, as logind refuses a caller polkit does not allow.
      LOG lines: "ready", "inhibit N what=W who=P mode=M", "released N".
  dbus_stand_ins.py launcher LOG
      Listens on the session bus (DBUS_SESSION_BUS_ADDRESS) for
      com.canonical.Unity.LauncherEntry.Update(app_uri, properties), as a dock does.
      LOG lines: "ready", then one JSON object per signal: uri, path, progress, visible, urgent.

Runs until SIGTERM or SIGINT. Each line is flushed as it is written.
"""
import json
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)

    def line(self, text):
        self.file.write(text + "\n")


class Manager(dbus.service.Object):
    def __init__(self, bus, log, refused):
        super().__init__(bus, "/org/freedesktop/login1")
        self.log = log
        self.refused = refused
        self.count = 0

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        if what in self.refused:
            raise dbus.exceptions.DBusException(
                "Access denied", name="org.freedesktop.DBus.Error.AccessDenied")
        self.count += 1
        number = self.count
        keep, give = os.pipe()
        self.log.line(f"inhibit {number} what={what} who={who} mode={mode}")
        GLib.io_add_watch(keep, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                          self.ended, number)
        # UnixFd takes a copy; ours goes at once, the message's once it is sent, so the caller
        # holds the only write end.
        descriptor = dbus.types.UnixFd(give)
        os.close(give)
        return descriptor

    def ended(self, keep, _condition, number):
        if os.read(keep, 64):
            return True  # nobody writes; keep watching all the same
        self.log.line(f"released {number}")
        os.close(keep)
        return False


def logind(log, refused):
    bus = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    return name, Manager(bus, log, refused)


def launcher(log):
    bus = dbus.SessionBus()

    def update(uri, properties, path=None):
        log.line(json.dumps({
            "uri": str(uri),
            "path": str(path),
            "progress": float(properties.get("progress", -1.0)),
            "visible": bool(properties.get("progress-visible", False)),
            "urgent": bool(properties.get("urgent", False)),
        }))

    bus.add_signal_receiver(update, signal_name="Update",
                            dbus_interface="com.canonical.Unity.LauncherEntry",
                            path_keyword="path")
    return bus


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("logind", "launcher"):
        sys.exit(__doc__)
    DBusGMainLoop(set_as_default=True)
    log = Log(sys.argv[2])
    if sys.argv[1] == "logind":
        refused = set()
        if len(sys.argv) == 5 and sys.argv[3] == "--refuse":
            refused = set(sys.argv[4].split(","))
        kept = logind(log, refused)
    else:
        kept = launcher(log)
    loop = GLib.MainLoop()
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
    log.line("ready")
    loop.run()
    del kept


if __name__ == "__main__":
    main()
