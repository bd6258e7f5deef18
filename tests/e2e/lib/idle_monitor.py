#!/usr/bin/python3
# Serves the desktop's idle-monitor interface on the session bus for the tests: GetIdletime answers
# the number of milliseconds written in FILE, or fails when FILE says "error". Prints "query" for
# each call it answered.
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method>
</interface></node>"""

path = sys.argv[1]


def on_call(conn, sender, obj, iface, method, params, invocation):
    try:
        text = open(path).read().strip()
    except OSError:
        text = "0"
    if text == "error":
        invocation.return_dbus_error("org.gnome.Mutter.IdleMonitor.Error", "no idle time")
    else:
        invocation.return_value(GLib.Variant("(t)", (int(text or 0),)))
    print("query", flush=True)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/gnome/Mutter/IdleMonitor/Core", node.interfaces[0], on_call)


def on_name(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    print("name lost", file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.Mutter.IdleMonitor",
                 Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
