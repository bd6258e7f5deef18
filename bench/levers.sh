#!/usr/bin/env bash
# The web engine's own levers (VORNHUB_ENGINE_LEVERS), each against the program without any, in
# one run: start-up to window and total PSS 2 s after shown (startup.py, the program with the
# lever as "program", without as "baseline"), alternating runs. Usage: bench/levers.sh BUILD_DIR
# [RUNS] [LEVERS...]; default every lever alone, then all together.
set -euo pipefail
build=$(cd "${1:?usage: bench/levers.sh BUILD_DIR [RUNS] [LEVERS...]}" && pwd)
runs=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
levers=("$@")
[ ${#levers[@]} -gt 0 ] || levers=(document-viewer memory-pressure no-jit document-viewer,memory-pressure,no-jit)
work=$(mktemp -d "${TMPDIR:-/tmp}/vornhub-levers.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nVORNHUB_ENGINE_LEVERS=none exec %s "$@"\n' "$build/vornhub" >"$work/vornhub-none"
chmod +x "$work/vornhub-none"
for lever in "${levers[@]}"; do
  # exec keeps the process id, by which startup.py finds the window.
  wrapper=$work/vornhub-${lever//,/+}
  printf '#!/bin/sh\nVORNHUB_ENGINE_LEVERS=%s exec %s "$@"\n' "$lever" "$build/vornhub" >"$wrapper"
  chmod +x "$wrapper"
  echo "== lever: $lever (program) against none (baseline)"
  "$here/../tests/harness/desktop-session.sh" /usr/bin/python3 -u "$here/startup.py" \
    --real "$wrapper" --bare "$work/vornhub-none" --runs "$runs" 2>&1 |
    grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' -e '^X connection to' || true
  echo
done
