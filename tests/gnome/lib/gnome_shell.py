#!/usr/bin/python3
"""What a test sees and does in the GNOME Shell of tests/harness/gnome-session.sh, one JSON line
per command on stdin. The shell answers its window list and screenshots only to callers on its
allow list, so this helper first owns the desktop portal's name on the private bus.

Commands (each answered by one JSON line, {"error": text} when the shell refused):
  windows                 {"windows": [{"id", "title", "wm-class", "app-id", "has-focus", ...}]}
  keys CODE...            presses the evdev key codes in order and releases them in reverse,
                          through a virtual keyboard of the shell's remote-desktop service
  motion DX DY            moves the pointer by that much, the same way
  release                 ends the virtual input devices (the top bar shows them while they last)
  idletime                {"idletime": milliseconds} from the shell's idle monitor
  screenshot FILE         {"screenshot": FILE} of the whole screen
  window-shot FILE        {"screenshot": FILE} of the focused window alone, without its frame
  tray                    {"labels": [...], "enabled": [...], "status", "title"} of the tray item
                          registered with the shell and its menu
  click LABEL             sends "clicked" to that menu item: {"clicked": LABEL}; when the
                          program ends before it answers (as on "Quit"): {"clicked": LABEL,
                          "error": text, "unanswered": true}
"""
import json
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
PORTAL = "org.freedesktop.impl.portal.desktop.gnome"
owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (PORTAL, 4)), None, 0, 5000, None)
if owner.unpack()[0] != 1:
    sys.exit(f"cannot own {PORTAL}")

remote_session = None


def call(dest, path, iface, method, args=None, timeout=10000):
    return bus.call_sync(dest, path, iface, method, args, None, 0, timeout, None).unpack()


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def windows():
    (found,) = call("org.gnome.Shell", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect",
                    "GetWindows")
    return {"windows": [dict(plain(props), id=wid) for wid, props in found.items()]}


def remote():
    global remote_session
    if remote_session is None:
        (path,) = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                       "org.gnome.Mutter.RemoteDesktop", "CreateSession")
        call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
             "Start")
        remote_session = path
    return remote_session


def keys(codes):
    path = remote()
    iface = "org.gnome.Mutter.RemoteDesktop.Session"
    for code in codes:
        call("org.gnome.Mutter.RemoteDesktop", path, iface, "NotifyKeyboardKeycode",
             GLib.Variant("(ub)", (code, True)))
    for code in reversed(codes):
        call("org.gnome.Mutter.RemoteDesktop", path, iface, "NotifyKeyboardKeycode",
             GLib.Variant("(ub)", (code, False)))
    return {"keys": codes}


def motion(dx, dy):
    call("org.gnome.Mutter.RemoteDesktop", remote(), "org.gnome.Mutter.RemoteDesktop.Session",
         "NotifyPointerMotionRelative", GLib.Variant("(dd)", (dx, dy)))
    return {"motion": [dx, dy]}


def release():
    global remote_session
    if remote_session is not None:
        call("org.gnome.Mutter.RemoteDesktop", remote_session,
             "org.gnome.Mutter.RemoteDesktop.Session", "Stop")
        remote_session = None
    return {"released": True}


def idletime():
    (ms,) = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                 "org.gnome.Mutter.IdleMonitor", "GetIdletime")
    return {"idletime": ms}


def screenshot(file):
    ok, used = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                    "org.gnome.Shell.Screenshot", "Screenshot",
                    GLib.Variant("(bbs)", (False, False, file)))
    return {"screenshot": used} if ok else {"error": "the shell took no screenshot"}


def window_shot(file):
    ok, used = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                    "org.gnome.Shell.Screenshot", "ScreenshotWindow",
                    GLib.Variant("(bbbs)", (False, False, False, file)))
    return {"screenshot": used} if ok else {"error": "the shell took no screenshot"}


def tray_menu():
    (items,) = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                    "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                          "RegisteredStatusNotifierItems")))
    if len(items) != 1:
        raise LookupError(f"tray items registered: {items}")
    # The extension lists "<bus name>@<object path>".
    name, _, path = items[0].partition("@")
    (menu_path,) = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))
    _, layout = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])))
    entries = []
    for item_id, props, _ in layout[2]:
        label = "-" if props.get("type") == "separator" else props.get("label", "")
        entries.append((label, item_id, props.get("enabled", True)))
    return name, path, menu_path, entries


def tray():
    name, path, _, entries = tray_menu()
    def prop(key):
        return call(name, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", key)))[0]
    return {"labels": [label for label, _, _ in entries],
            "enabled": [enabled for _, _, enabled in entries],
            "status": prop("Status"), "title": prop("Title")}


def click(label):
    name, _, menu_path, entries = tray_menu()
    item_id = {text: item_id for text, item_id, _ in entries}[label]
    try:
        call(name, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))
    except GLib.Error as e:  # "Quit" may end the program before it answers
        unanswered = e.domain == "g-dbus-error-quark" and e.code == Gio.DBusError.NO_REPLY
        return {"clicked": label, "error": e.message, "unanswered": unanswered}
    return {"clicked": label}


def run(line):
    verb, *args = line.split(" ", 1)
    rest = args[0] if args else ""
    if verb == "windows":
        return windows()
    if verb == "keys":
        return keys([int(c) for c in rest.split()])
    if verb == "motion":
        dx, dy = (float(v) for v in rest.split())
        return motion(dx, dy)
    if verb == "release":
        return release()
    if verb == "idletime":
        return idletime()
    if verb == "screenshot":
        return screenshot(rest)
    if verb == "window-shot":
        return window_shot(rest)
    if verb == "tray":
        return tray()
    if verb == "click":
        return click(rest)
    return {"error": f"unknown command {verb}"}


print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    try:
        answer = run(line)
    except (GLib.Error, LookupError, KeyError, ValueError) as e:
        answer = {"error": str(e)}
    print(json.dumps(answer), flush=True)
