#!/usr/bin/env bash
# Runs every built harness: first over its regression inputs (each must pass), then fuzzing for
# SECONDS from its seed corpus, or until FUZZ_RUNS executions when that comes first.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [harness...]
# The corpus grows in BUILD_DIR/corpus/<name>, never in the repository; a crash leaves its input
# in BUILD_DIR/crashes/<name>/ and fails the run: copy it to fuzz/regressions/<name>/ once fixed.
set -euo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [harness...]}
seconds=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [harness...]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)

if (($#)); then
  names=("$@")
else
  names=()
  for bin in "$build"/fuzz_*; do [ -x "$bin" ] && names+=("${bin##*/fuzz_}"); done
fi
((${#names[@]})) || { echo "run.sh: no harnesses in $build; build them first (make fuzz)" >&2; exit 1; }

failed=()
printf '%-16s %14s %8s %10s\n' harness executions seconds exec/s
for name in "${names[@]}"; do
  bin=$build/fuzz_$name
  seeds=$here/corpus/$name
  regressions=$here/regressions/$name
  corpus=$build/corpus/$name
  crashes=$build/crashes/$name
  log=$build/fuzz-$name.log
  mkdir -p "$corpus" "$crashes"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$bin" -runs=0 "$regressions"/* >"$log" 2>&1; then
      echo "$name: a regression input fails again (see $log)" >&2
      failed+=("$name")
      continue
    fi
  fi
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The format's tokens (fuzz/dict/), where the build put one beside the harness.
  dict=()
  [ -f "$bin.dict" ] && dict=(-dict="$bin.dict")
  if ! "$bin" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    "${dict[@]}" -artifact_prefix="$crashes/" "${dirs[@]}" >"$log" 2>&1; then
    echo "$name: crashed; input and report in $crashes and $log" >&2
    tail -n 30 "$log" >&2
    failed+=("$name")
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  printf '%-16s %14s %8s %10s\n' "$name" "${runs:-?}" "${took:-?}" \
    "$(( ${runs:-0} / (${took:-1} > 0 ? ${took:-1} : 1) ))"
done

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
