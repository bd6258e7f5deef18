#!/usr/bin/env bash
# Runs ctest with the given arguments. On CI (CI=true) every entry must run: one that ctest
# lists as skipped (a GoogleTest skip, an end-to-end file's exit 77) or not run fails the run,
# whatever ctest itself returns.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/vornhub-ctest.XXXXXX")
trap 'rm -f "$out"' EXIT
ctest "$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "${CI:-}" = true ] && grep -E '^[[:space:]]*[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$' "$out" >/dev/null; then
  echo "ctest: entries were skipped on CI, where every test must run:" >&2
  grep -E '^[[:space:]]*[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$' "$out" >&2
  exit 1
fi
exit "$rc"
