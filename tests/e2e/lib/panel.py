#!/usr/bin/python3
"""A panel on the test desktop: a dock window along the bottom of the screen that reserves its
height with _NET_WM_STRUT_PARTIAL, so the window manager's work area leaves it out, as a desktop's
panel does. Usage: panel.py <height in device pixels>; prints "ready" once mapped and stays until
its standard input closes."""
import sys

from Xlib import X, Xatom, Xutil, display

height = int(sys.argv[1])
d = display.Display()
screen = d.screen()
width, total = screen.width_in_pixels, screen.height_in_pixels
panel = screen.root.create_window(0, total - height, width, height, 0, screen.root_depth,
                                  background_pixel=0x2b3340)
panel.change_property(d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                      [d.intern_atom("_NET_WM_WINDOW_TYPE_DOCK")])
# left, right, top, bottom, then the start and end of each along its edge.
panel.change_property(d.intern_atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                      [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
panel.change_property(d.intern_atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, height])
# Where it asks to be: the window manager places a window elsewhere unless told it was asked for.
panel.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=0, y=total - height)
panel.map()
panel.configure(x=0, y=total - height)
d.sync()
print("ready", flush=True)
sys.stdin.read()
