#!/usr/bin/env bash
# Runs test files with node's runner (TAP on standard output). When they pass but a test was
# skipped, exits 77, which ctest shows as a skipped entry: a check this machine cannot make is
# reported, not counted as passed. On CI (CI=true) every check must be made: a skip fails.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/vornhub-tap.XXXXXX")
trap 'rm -f "$out"' EXIT
# Force-exit: a failed stop in a file's clean-up (a sanitizer report, say) skips the rest of it,
# and a server left open would otherwise hold the file until the entry's timeout.
node --test --test-concurrency=1 --test-force-exit --test-reporter=tap "$@" | tee "$out"
rc=$?
if [ "$rc" -eq 0 ] && grep -E '^ *ok [0-9]+ - .* # SKIP' "$out" >&2; then
  if [ "${CI:-}" = true ]; then
    echo "skipped on CI, where every test must run (see above)" >&2
    exit 1
  fi
  echo "skipped on this machine (see above)" >&2
  exit 77
fi
exit "$rc"
