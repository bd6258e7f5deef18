#!/usr/bin/env bash
# Runs a command inside a private desktop: its own Xvfb display, its own D-Bus session bus and
# its own per-user directories, all gone when the command ends.
set -euo pipefail

# Tests install managed applications under /opt: give them a private, empty /opt in a mount
# namespace of their own instead of touching the machine's.
if [ -z "${VORNHUB_PRIVATE_OPT:-}" ]; then
  export VORNHUB_PRIVATE_OPT=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o mode=755 tmpfs /opt && exec "$0" "$@"' "$0" "$@"
  fi
  exec unshare --map-root-user --mount --propagation private -- sh -c 'mount -t tmpfs -o mode=755 tmpfs /opt && exec "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vornhub-desktop.XXXXXX")
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset: Xvfb would otherwise reset (and restart its idle counter) whenever its last client
# leaves. -displayfd picks a free display.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/data" "$work/config" "$work/state" "$work/cache" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# Desktops run side by side: temporary files (the program's download folder among them) stay in
# this one.
export TMPDIR="$work/tmp"
export NO_AT_BRIDGE=1 GTK_A11Y=none
# The sanitizer build's leak check at the program's exit: what libraries hold where the check
# cannot see it is not a leak (the reasons are in the file). Options given by the caller win.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
# The program probes and checks for updates from its first second: unless a test names its own
# fixture, both go to a closed loopback port, never to the compiled-in servers. Idle time comes
# from the X server unless a test asks for the session bus's idle monitor.
export VORNHUB_PROBE_URL="${VORNHUB_PROBE_URL:-https://127.0.0.1:9}"
export VORNHUB_UPDATE_ENDPOINT="${VORNHUB_UPDATE_ENDPOINT:-https://127.0.0.1:9/VORNHub/.updates/latest.json}"
unset XDG_SESSION_TYPE

# The session bus starts the machine's services on demand as a desktop's bus does, except a
# notification server: one appears only where a test starts it, so no test sees notifications of
# another and one can test a desktop without them.
mkdir -p "$work/services"
for dir in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
  for f in "$dir"/*.service; do
    [ -e "$f" ] || continue
    grep -q '^Name=org.freedesktop.Notifications$' "$f" || ln -sf "$f" "$work/services/"
  done
done
. "$(dirname "$0")/bus-config.sh"
bus_config session "unix:tmpdir=$work" "<keep_umask/><servicedir>$work/services</servicedir>" \
  >"$work/bus.conf"

# The bus daemon's fd-limit warning is harmless noise. The bus gets an unlocked keyring with the
# "User" collection, so nothing the program stores ever waits on an unlock prompt.
dbus-run-session --config-file="$work/bus.conf" -- env VORNHUB_KEYRING_BUS=current "$(dirname "$0")/keyring-session.sh" "$@" \
  2> >(grep -v 'Failed to set fd limit' >&2)
