#!/usr/bin/env bash
# db_open against one raw scrypt derivation at the vault's work factor, in the same binary, on a
# private bus with its own keyring. Usage: bench/storage.sh BUILD_DIR [RUNS] (default 5).
# Runs alternate: scrypt, first-run open (empty directory), open with vault and database present.
set -euo pipefail
build=$(cd "${1:?usage: bench/storage.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/harness/keyring-session.sh" bash -c '
  set -euo pipefail
  bin=$1/bench/storage_open; runs=$2
  work=$(mktemp -d); trap "rm -rf $work" EXIT
  : >"$work/scrypt"; : >"$work/first"; : >"$work/present"
  for i in $(seq "$runs"); do
    "$bin" scrypt "$work" >>"$work/scrypt"
    "$bin" open "$work/d$i" 2>/dev/null | tail -n1 >>"$work/first"
    "$bin" open "$work/d$i" 2>/dev/null | tail -n1 >>"$work/present"
  done
  median() { sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  s_t=$(cut -d" " -f1 "$work/scrypt" | median); s_m=$(cut -d" " -f2 "$work/scrypt" | median)
  printf "%-28s %8s %8s %12s %10s %14s\n" series "time s" ratio "peak MiB" ratio "RSS growth MiB"
  for f in scrypt first present; do
    t=$(cut -d" " -f1 "$work/$f" | median); m=$(cut -d" " -f2 "$work/$f" | median)
    g=$(awk "{print (\$4-\$3)/1024}" "$work/$f" | median)
    case $f in scrypt) name="raw scrypt (work factor 19)";; first) name="db_open, first run";;
      present) name="db_open, vault and db present";; esac
    printf "%-28s %8.2f %8.3f %12.1f %10.3f %14.1f\n" "$name" "$t" \
      "$(echo "$t / $s_t" | bc -l)" "$(echo "$m / 1024" | bc -l)" "$(echo "$m / $s_m" | bc -l)" "$g"
  done
' bash "$build" "$runs"
