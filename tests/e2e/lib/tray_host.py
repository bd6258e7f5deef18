#!/usr/bin/python3
"""A tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, waits for the
program's item to register, then reads it as a panel does (the item's properties over
org.kde.StatusNotifierItem, its menu over com.canonical.dbusmenu) and counts the signals the item
and its menu send.

Prints one JSON line {"labels": [...], "icon": {"name", "themePath"}, "state": {...}} once the
item has registered, then takes commands on stdin:
"click <label>" sends the dbusmenu "clicked" event to that item and prints {"clicked": label};
"read" prints {"state": {...}} as the item and its menu are now;
"signals" prints {"signals": {"<interface>.<member>": count}} since the item registered or the
last "signals".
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
item = {}  # sender, path, menu path, dbusmenu proxy
menu = {}  # label -> dbusmenu id
signals = {}
lock = threading.Lock()


def say(obj):
    print(json.dumps(obj), flush=True)


def prop(name):
    props = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES, None,
                                   item["sender"], item["path"],
                                   "org.freedesktop.DBus.Properties", None)
    return props.call_sync("Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                           0, 5000, None).unpack()[0]


def read_state():
    """The item's properties and its menu's entries, in order."""
    _, layout = item["menu"].call_sync("GetLayout", GLib.Variant("(iias)", (0, -1, [])), 0, 5000,
                                       None).unpack()
    entries = []
    for child in layout[2]:
        item_id, item_props, _ = child
        label = item_props.get("label", "")
        if item_props.get("type") == "separator":
            label = "-"
        if item_props.get("visible", True):
            entries.append({"label": label, "enabled": item_props.get("enabled", True)})
            menu[label] = item_id
    status = prop("Status")
    icon_desc = prop("IconAccessibleDesc")
    attention_desc = prop("AttentionAccessibleDesc")
    return {
        "status": status,
        "iconDesc": icon_desc,
        "attentionDesc": attention_desc,
        "xfceTooltip": xfce_tooltip(status, icon_desc, attention_desc, prop("Title")),
        "iconName": prop("IconName"),
        "attentionIconName": prop("AttentionIconName"),
        "themePath": prop("IconThemePath"),
        "title": prop("Title"),
        "menu": entries,
    }


def xfce_tooltip(status, icon_desc, attention_desc, title):
    """The tooltip XFCE's panel shows for an item without a ToolTip of its own (this library exports
    none): the description of the icon it draws, the other description when that one is empty,
    the title last."""
    shown, other = (attention_desc, icon_desc) if status == "NeedsAttention" else (icon_desc, attention_desc)
    return shown or other or title


def on_signal(conn, sender, path, iface, member, params):
    if path in (item.get("path"), item.get("menu_path")):
        with lock:
            key = f"{iface}.{member}"
            signals[key] = signals.get(key, 0) + 1


def on_registered(sender, item_path):
    item.update(sender=sender, path=item_path)
    bus.signal_subscribe(sender, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
    item["menu_path"] = prop("Menu")
    item["menu"] = Gio.DBusProxy.new_sync(bus, Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES, None,
                                          sender, item["menu_path"], "com.canonical.dbusmenu",
                                          None)
    state = read_state()
    say({"labels": [e["label"] for e in state["menu"]],
         "icon": {"name": state["iconName"], "themePath": state["themePath"]},
         "state": state})


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        arg = params.unpack()[0]
        item_path = arg if arg.startswith("/") else "/StatusNotifierItem"
        invocation.return_value(None)
        items.append(f"{sender}{item_path}")
        GLib.idle_add(lambda: (on_registered(sender, item_path), False)[1])
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say({"watcher": "ready"}), None)


def click(label):
    try:
        item["menu"].call_sync("Event", GLib.Variant("(isvu)", (menu[label], "clicked",
                                                                GLib.Variant("i", 0), 0)),
                               0, 5000, None)
        say({"clicked": label})
    except GLib.Error as e:  # the program may be gone before it answers "Quit"
        say({"clicked": label, "error": e.message})


def take_signals():
    with lock:
        counted = dict(signals)
        signals.clear()
    say({"signals": counted})


def commands():
    for line in sys.stdin:
        verb, _, arg = line.strip().partition(" ")
        if verb == "click":
            GLib.idle_add(lambda arg=arg: (click(arg), False)[1])
        elif verb == "read":
            GLib.idle_add(lambda: (say({"state": read_state()}), False)[1])
        elif verb == "signals":
            GLib.idle_add(lambda: (take_signals(), False)[1])
    GLib.idle_add(loop.quit)


threading.Thread(target=commands, daemon=True).start()
GLib.timeout_add_seconds(300, loop.quit)
loop.run()
