#!/usr/bin/env bash
# Runs a command inside a private GNOME Shell session on Wayland: a headless shell with its own
# per-user directories, its own session bus (where only the shell's notification service can be
# started), an empty system bus of its own and an unlocked keyring, all stopped by pid when the
# command ends. The shell's tray comes from the appindicator extension.
#
# VORNHUB_DESKTOP_ENTRY names a desktop entry installed for the user before the shell starts (the
# shell reads its entries once at start), with VORNHUB_BINARY linked as the `vornhub` its Exec
# line runs: an entry whose program is not on PATH is ignored.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/vornhub-gnome.XXXXXX")
shell_pid="" session_bus_pid="" system_bus_pid=""

overview() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties."$1" org.gnome.Shell OverviewActive "${@:2}" \
    2>/dev/null
}

# The shell segfaults when asked to stop while its overview is open: close it first.
close_overview() {
  for _ in $(seq 100); do
    overview Set '<false>' >/dev/null || true
    [ "$(overview Get)" = "(<false>,)" ] && return 0
    sleep 0.1
  done
  return 1
}

stop_pid() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  echo "gnome-session: pid $pid did not end on SIGTERM" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  if [ -n "$shell_pid" ] && kill -0 "$shell_pid" 2>/dev/null; then
    close_overview || echo "gnome-session: the overview did not close" >&2
    stop_pid "$shell_pid"
    wait "$shell_pid" 2>/dev/null || true
  fi
  # The notification helper was started by the session bus; it ends with it, but not at once.
  local helper
  helper=$(cat "$work/helper.pid" 2>/dev/null || true)
  stop_pid "$session_bus_pid"
  stop_pid "$system_bus_pid"
  stop_pid "$helper"
  if [ "$rc" -ne 0 ] && [ -s "$work/shell.log" ]; then
    echo "---- gnome-shell log ----" >&2
    tail -n 40 "$work/shell.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.local/bin" "$work/data/applications" "$work/config/glib-2.0/settings" \
  "$work/state" "$work/cache" "$work/runtime" "$work/services" "$work/tmp"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# Desktops run side by side: temporary files (the program's download folder among them) stay in
# this one.
export TMPDIR="$work/tmp"
export PATH="$HOME/.local/bin:$PATH"
# The sanitizer build's leak check at the program's exit: what libraries hold where the check
# cannot see it is not a leak (the reasons are in the file). Options given by the caller win.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
if [ -n "${VORNHUB_DESKTOP_ENTRY:-}" ]; then
  cp "$VORNHUB_DESKTOP_ENTRY" "$XDG_DATA_HOME/applications/"
  [ -n "${VORNHUB_BINARY:-}" ] && ln -s "$VORNHUB_BINARY" "$HOME/.local/bin/vornhub"
fi

# Settings without dconf: the tray extension on, no welcome tour, no lock, no animations, and no
# blanking that would stop the idle tests' clock.
cat >"$work/config/glib-2.0/settings/keyfile" <<'KEYS'
[org/gnome/shell]
enabled-extensions=['ubuntu-appindicators@ubuntu.com']
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false

[org/gnome/desktop/lockdown]
disable-lock-screen=true

[org/gnome/desktop/interface]
enable-animations=false
KEYS
export GSETTINGS_BACKEND=keyfile
# Without a display manager there is no lock screen; the shell says so in a banner once per user.
mkdir -p "$work/data/gnome-shell"
touch "$work/data/gnome-shell/lock-warning-shown"

start_bus() {
  local name=$1 config=$2
  dbus-daemon --config-file="$config" --nofork --print-address=3 --print-pid=4 \
    3>"$work/$name.address" 4>"$work/$name.pid" 2> >(grep -v 'Failed to set fd limit' >&2) &
  for _ in $(seq 100); do [ -s "$work/$name.pid" ] && [ -s "$work/$name.address" ] && break; sleep 0.05; done
  [ -s "$work/$name.address" ] || { echo "gnome-session: the $name bus did not start" >&2; exit 1; }
}

. "$(dirname "$0")/bus-config.sh"

# Only the shell's notification helper may be started on demand: the system's other service
# files would start daemons of the machine's own session.
ln -s /usr/share/dbus-1/services/org.gnome.Shell.Notifications.service "$work/services/"
bus_config session "unix:path=$work/session-bus" "<servicedir>$work/services</servicedir>" >"$work/session.conf"
# The shell assumes logind on this machine and quits without any system bus; an empty one only
# makes it warn.
bus_config system "unix:path=$work/system-bus" "" >"$work/system.conf"
start_bus session "$work/session.conf"
session_bus_pid=$(head -n1 "$work/session.pid")
start_bus system "$work/system.conf"
system_bus_pid=$(head -n1 "$work/system.pid")
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session.address")
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/system.address")

unset DISPLAY XDG_SESSION_ID
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME MUTTER_DEBUG_RESET_IDLETIME=1 \
  NO_AT_BRIDGE=1 GTK_A11Y=none
export WAYLAND_DISPLAY="vornhub-wayland-$$"
# As in the Xvfb desktop: probes and update checks go to a closed loopback port unless a test
# names its own fixture.
export VORNHUB_PROBE_URL="${VORNHUB_PROBE_URL:-https://127.0.0.1:9}"
export VORNHUB_UPDATE_ENDPOINT="${VORNHUB_UPDATE_ENDPOINT:-https://127.0.0.1:9/VORNHub/.updates/latest.json}"

gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x1024 \
  --wayland-display="$WAYLAND_DISPLAY" >"$work/shell.log" 2>&1 &
shell_pid=$!

owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; }
ready() {
  [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && grep -q 'GNOME Shell started at' "$work/shell.log" &&
    owned org.gnome.Shell.Introspect && owned org.freedesktop.Notifications &&
    owned org.kde.StatusNotifierWatcher
}
for _ in $(seq 600); do
  ready && break
  kill -0 "$shell_pid" 2>/dev/null || { echo "gnome-session: the shell exited" >&2; exit 1; }
  sleep 0.05
done
ready || { echo "gnome-session: the shell did not become ready" >&2; exit 1; }
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.Notifications \
  | sed -n 's/.*uint32 \([0-9]*\).*/\1/p' >"$work/helper.pid" || true
# New windows get no focus while the overview shown at start is open.
close_overview || { echo "gnome-session: the overview did not close" >&2; exit 1; }

# The bus gets an unlocked keyring with the "User" collection, as in the Xvfb desktop.
set +e
VORNHUB_KEYRING_BUS=current "$(dirname "$0")/keyring-session.sh" "$@"
rc=$?
set -e
exit "$rc"
