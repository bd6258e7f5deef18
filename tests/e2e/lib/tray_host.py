#!/usr/bin/python3
"""A tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, waits for the
program's item to register, then reads its menu over com.canonical.dbusmenu.

Prints one JSON line {"labels": [...], "icon": {"name", "themePath"}} once the menu is read, then
takes commands on stdin:
"click <label>" sends the dbusmenu "clicked" event to that item and prints {"clicked": label}.
"""
import json
import sys
import threading

from gi.repository import Gio, GLib

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = []
menu = {}


def say(obj):
    print(json.dumps(obj), flush=True)


def read_menu(sender, item_path):
    props = Gio.DBusProxy.new_sync(bus, 0, None, sender, item_path,
                                   "org.freedesktop.DBus.Properties", None)
    def prop(name):
        return props.call_sync("Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                               0, 5000, None).unpack()[0]
    menu_path = prop("Menu")
    icon = {"name": prop("IconName"), "themePath": prop("IconThemePath")}
    dbusmenu = Gio.DBusProxy.new_sync(bus, 0, None, sender, menu_path, "com.canonical.dbusmenu", None)
    _, layout = dbusmenu.call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), 0, 5000,
                                   None).unpack()
    labels = []
    for child in layout[2]:
        item_id, item_props, _ = child
        label = item_props.get("label", "")
        if item_props.get("type") == "separator":
            label = "-"
        labels.append(label)
        menu[label] = item_id
    menu["__proxy__"] = dbusmenu
    say({"labels": labels, "icon": icon})


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        item = params.unpack()[0]
        item_path = item if item.startswith("/") else "/StatusNotifierItem"
        invocation.return_value(None)
        items.append(f"{sender}{item_path}")
        GLib.idle_add(lambda: (read_menu(sender, item_path), False)[1])
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say({"watcher": "ready"}), None)


def commands():
    for line in sys.stdin:
        verb, _, label = line.strip().partition(" ")
        if verb == "click":
            def click(label=label):
                proxy = menu["__proxy__"]
                try:
                    proxy.call_sync("Event", GLib.Variant("(isvu)", (menu[label], "clicked",
                                                                    GLib.Variant("i", 0), 0)),
                                    0, 5000, None)
                    say({"clicked": label})
                except GLib.Error as e:  # the program may be gone before it answers "Quit"
                    say({"clicked": label, "error": e.message})
                return False
            GLib.idle_add(click)
    GLib.idle_add(loop.quit)


threading.Thread(target=commands, daemon=True).start()
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
