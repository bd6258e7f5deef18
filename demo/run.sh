#!/usr/bin/env bash
# `make demo`: the program against everything it talks to, served on 127.0.0.1 with a throwaway
# certificate authority and signing keys. Everything it writes stays in <build>/demo: its own
# per-user directories, session bus, keyring, temporary directory, and a private /opt (a mount
# namespace of its own) into which the demo installers install.
set -euo pipefail
build=$(realpath "${1:?usage: demo/run.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
demo=$build/demo

case "${VORNHUB_DEMO_PHASE:-}" in
"")
  [ -x "$build/vornhub" ] || { echo "No program at $build/vornhub: build it first." >&2; exit 1; }
  # Kept across the change of HOME and XDG_RUNTIME_DIR below, so the real display stays reachable.
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
    export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
  fi
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
  fi
  export VORNHUB_DEMO_PHASE=namespace
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private -- "$0" "$@"
  fi
  exec unshare --map-root-user --mount --propagation private -- "$0" "$@"
  ;;
namespace)
  mount -t tmpfs -o mode=755 tmpfs /opt
  rm -rf "$demo"
  mkdir -p "$demo"/{home,data,config,state,cache,runtime,tmp}
  chmod 700 "$demo/runtime"
  export HOME="$demo/home" XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" \
    XDG_STATE_HOME="$demo/state" XDG_CACHE_HOME="$demo/cache" XDG_RUNTIME_DIR="$demo/runtime" \
    TMPDIR="$demo/tmp" NO_AT_BRIDGE=1 GTK_A11Y=none
  unset DBUS_SESSION_BUS_ADDRESS
  export VORNHUB_DEMO_PHASE=session
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: the demo runs on a virtual display (xvfb-run), where nobody can see it." >&2
    set -- xvfb-run -a -s "-noreset -screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
  else
    set -- dbus-run-session -- "$0" "$@"
  fi
  # The bus daemon's fd-limit warning is harmless noise.
  exec "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  ;;
session)
  # A keyring of the demo's own (in its data directory) for the program's master key.
  eval "$(printf 'demo' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  exec node "$here/demo.mjs" "$build/vornhub" "$demo"
  ;;
esac
