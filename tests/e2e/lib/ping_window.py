#!/usr/bin/python3
"""A round trip through the main loop of the program that owns a window: sends the window a
_NET_WM_PING (as a window manager checks that a program still answers) and waits for the
program's answer on the root window. The program reads its X events in order and sends anything
it did with its windows before the answer, so once this returns, what the program did with the
window for the earlier events has reached the X server.
Usage: ping_window.py <window id>"""
import select
import sys
import time

from Xlib import X, display, protocol

d = display.Display()
root = d.screen().root
window = d.create_resource_object("window", int(sys.argv[1]))
protocols = d.intern_atom("WM_PROTOCOLS")
ping = d.intern_atom("_NET_WM_PING")
root.change_attributes(event_mask=X.SubstructureNotifyMask)
# Any 32-bit stamp of our own tells our answer from others on the root window.
stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                     data=(32, [ping, stamp, window.id, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.flush()
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    while d.pending_events():
        e = d.next_event()
        if (e.type == X.ClientMessage and e.client_type == protocols
                and e.data[1][0] == ping and e.data[1][1] == stamp):
            sys.exit(0)
    select.select([d], [], [], max(0.0, deadline - time.monotonic()))
sys.exit("the program did not answer the ping")
