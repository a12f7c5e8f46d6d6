#!/usr/bin/python3
"""close_window.py WINDOW: asks the X window WINDOW (a decimal id) to close, as a window
manager's close button does: the WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol."""
import sys

from Xlib import X, display, protocol

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1]))
protocols = screen.intern_atom("WM_PROTOCOLS")
message = protocol.event.ClientMessage(
    window=window, client_type=protocols,
    data=(32, [screen.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=X.NoEventMask)
screen.sync()
