#!/usr/bin/env bash
# Starts the program on this desktop, or on a private virtual display when there is none.
set -euo pipefail
binary=$1
shift
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary" "$@"
fi
echo "No display: starting on a virtual display (xvfb-run)." >&2
exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" dbus-run-session -- "$binary" "$@"
