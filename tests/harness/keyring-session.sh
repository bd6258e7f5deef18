#!/usr/bin/env bash
# Runs a command on a private session bus of its own, with its own gnome-keyring (Secret Service)
# and data home, all gone when the command ends. The bus has no service directories, so nothing
# is ever auto-started on it (the system's secrets service file would start a locked daemon).
#
# VORNHUB_KEYRING selects what the bus offers:
#   user (default)  an unlocked keyring with the "User" collection already created
#   no-collection   an unlocked keyring without the "User" collection
#   none            no Secret Service at all
# VORNHUB_KEYRING_BUS=current puts the keyring on the session bus already running instead of a
# new one (the desktop of desktop-session.sh uses this).
# A GoogleTest filter naming a test with "NoSecretService" or "NoUserCollection" selects the
# matching mode, so one test binary can hold all three.
set -euo pipefail

mode=${VORNHUB_KEYRING:-user}
for a in "$@"; do
  case "$a" in
    --gtest_filter=*NoSecretService*) mode=none ;;
    --gtest_filter=*NoUserCollection*) mode=no-collection ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vornhub-keyring.XXXXXX")
cleanup() {
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data" "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
if [ "${VORNHUB_KEYRING_BUS:-}" != current ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  . "$(dirname "$0")/bus-config.sh"
  bus_config session "unix:path=$work/bus" >"$work/bus.conf"
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" \
  2> >(grep -v "Failed to set fd limit" >&2) &
  bus_pid=$!
  for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
  [ -s "$work/address" ] || { echo "dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/address")
fi
export VORNHUB_KEYRING_DATA="$work/data"
unset VORNHUB_KEYRING_BUS

if [ "$mode" != none ]; then
  # The keyring daemon lives in its own data home and exits with the bus.
  eval "$(printf %s pass | env -u DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/data" \
    XDG_RUNTIME_DIR="$work/runtime" gnome-keyring-daemon --unlock --components=secrets)"
  # It sometimes returns before it owns the name.
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  if [ "$mode" = user ]; then
    /usr/bin/python3 "$(dirname "$0")/create_collection.py" User >/dev/null
  fi
fi

"$@"
