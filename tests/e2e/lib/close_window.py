#!/usr/bin/python3
"""Asks a window to close the way a window manager does: a WM_PROTOCOLS client message carrying
WM_DELETE_WINDOW. Usage: close_window.py <window id>"""
import sys

from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
# A round trip before hanging up: the X server drops requests it has not read yet from a client
# whose connection it finds closed, and on a busy machine it often has not read this one.
d.sync()
d.close()
