#!/usr/bin/env bash
# Runs the start-up/memory and call round-trip benchmarks, each in its own private desktop, and
# prints one table. Usage: bench/run.sh BUILD_DIR (the build must hold vornhub and
# bench/bare_view). BENCH_RUNS sets the start-up runs of each binary (default 10);
# BENCH_RUN_QUIET_WAIT how long each run first waits for other web processes to end (default 20 s).
# BENCH_COMPARE names another build's vornhub whose call round trip is timed in the same run.
# BENCH_ONLY runs only the named sections, comma-separated: startup, ipc, handoff, apps, download,
# monitors, soak, storage; "footprint" stands for startup,ipc,handoff,monitors (start-up and
# memory, call round trip, hand-off, idle cost and hidden memory) and leaves out the probe cycle.
# BENCH_COLD (drop or mapped) adds start-up runs from an emptied page cache to the start-up
# section (BENCH_COLD_RUNS of each, default 6; see bench/startup.py).
# BENCH_IDLE_SECONDS (default 60) and BENCH_HIDDEN_SECONDS (default 300) set the monitors' idle
# interval and when the hidden memory is read; BENCH_PAGE_END_AFTER_HIDDEN shortens the program's
# hidden delay before its page process ends, for a quick functional run. "footprint" also times
# the window shown again after a long hide (reshow, BENCH_RESHOW_RUNS, default 10).
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "$build" && pwd)
real=$build/vornhub
bare=$build/bench/bare_view
for bin in "$real" "$bare"; do
  [ -x "$bin" ] || { echo "run.sh: $bin is missing; build first (make build)" >&2; exit 1; }
done

only=",${BENCH_ONLY:-startup,ipc,handoff,apps,download,monitors,soak,storage},"
case $only in *,footprint,*)
  only="$only,startup,ipc,handoff,monitors,reshow,"
  export BENCH_SKIP_PROBE=${BENCH_SKIP_PROBE:-1}
  ;;
esac
want() { [[ $only == *",$1,"* ]]; }

out=$(mktemp -d "${TMPDIR:-/tmp}/vornhub-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

# Share of both cores busy over one second, in per cent.
busy_percent() {
  local a b
  a=($(awk '/^cpu /{print $2+$3+$4+$7+$8, $2+$3+$4+$5+$6+$7+$8}' /proc/stat))
  sleep 1
  b=($(awk '/^cpu /{print $2+$3+$4+$7+$8, $2+$3+$4+$5+$6+$7+$8}' /proc/stat))
  echo $(( 100 * (b[0] - a[0]) / (b[1] - a[1] > 0 ? b[1] - a[1] : 1) ))
}

# The figures mean little while something else keeps the two cores busy; wait a bounded time for
# a quiet machine and say so in the output if it never came.
wait_for_quiet() {
  local waited=0 busy
  # Other programs' web processes also share pages with ours, which lowers our PSS.
  while busy=$(busy_percent); [ "$busy" -gt "${BENCH_BUSY_LIMIT:-10}" ] ||
    ps -eo stat=,comm= | awk '$1 !~ /^Z/ && $2 == "WebKitWebProces" {f = 1} END {exit !f}'; do
    if [ "$waited" -ge "${BENCH_QUIET_WAIT:-120}" ]; then
      echo "warning: the machine is still ${busy}% busy or runs other web views; figures will be noisy"
      echo "$busy" >>"$out/busy"
      return
    fi
    waited=$((waited + 1))
  done
  echo "$busy" >>"$out/busy"
}

# Leaves out what the desktop's accessibility bus and the session bus say about themselves.
drop_bus_chatter() {
  grep --line-buffered -v -e '^dbus-daemon' -e 'SpiRegistry daemon' -e '^X connection to' \
    -e '^XIO:  fatal IO error' -e '^      after [0-9]* requests' || true
}

if want startup; then
  echo "== start-up and memory"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" /usr/bin/python3 -u "$here/startup.py" \
    --real "$real" --bare "$bare" --runs "${BENCH_RUNS:-10}" \
    --quiet-wait "${BENCH_RUN_QUIET_WAIT:-20}" --json "$out/startup.json" 2>&1 |
    drop_bus_chatter
  echo
  if [ -n "${BENCH_COLD:-}" ]; then
    echo "== start-up from a cold page cache"
    wait_for_quiet
    "$root/tests/harness/desktop-session.sh" /usr/bin/python3 -u "$here/startup.py" \
      --real "$real" --bare "$bare" --runs "${BENCH_COLD_RUNS:-6}" --cold "$BENCH_COLD" \
      --quiet-wait "${BENCH_RUN_QUIET_WAIT:-20}" --json "$out/startup_cold.json" 2>&1 |
      drop_bus_chatter
    echo
  fi
fi

if want ipc; then
  echo "== call round trip"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" node "$here/ipc.mjs" \
    --real "$real" --bare "$bare" --json "$out/ipc.json" \
    ${BENCH_COMPARE:+--compare "$BENCH_COMPARE"} 2>&1 | drop_bus_chatter
  echo
fi

if want handoff; then
  echo "== second-start hand-off"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" "$here/handoff.sh" "$build" 15 2>&1 | drop_bus_chatter
  echo
fi

if want apps; then
  echo "== managed applications"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" node "$here/apps.mjs" "$build" 2>&1 | drop_bus_chatter
  echo
fi

if want download; then
  echo "== download progress and cancel cost (in-process)"
  wait_for_quiet
  TMPDIR="$out" "$build/bench/download_progress_bench" --benchmark_repetitions=10 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5 \
    --benchmark_report_aggregates_only=true
  echo
fi

if want monitors; then
  echo "== health monitors, idle cost and hidden memory"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" node "$here/monitors.mjs" "$build" \
    "${BENCH_IDLE_SECONDS:-60}" "${BENCH_HIDDEN_SECONDS:-300}" 2>&1 | drop_bus_chatter
  echo
fi
if want reshow; then
  echo "== window shown again after a long hide (page process ended) and a short one"
  wait_for_quiet
  "$root/tests/harness/desktop-session.sh" /usr/bin/python3 -u "$here/reshow.py" \
    --real "$real" --bare "$bare" --runs "${BENCH_RESHOW_RUNS:-10}" 2>&1 | drop_bus_chatter
  echo
fi
if want soak && [ "${BENCH_SOAK_SECONDS:-600}" -gt 0 ]; then
  echo "== health monitors against hostile probe servers (${BENCH_SOAK_SECONDS:-600} s)"
  "$root/tests/harness/desktop-session.sh" node "$here/monitors_soak.mjs" "$build" \
    "${BENCH_SOAK_SECONDS:-600}" 2>&1 | drop_bus_chatter
  echo
fi

[ -f "$out/startup.json" ] && [ -f "$out/ipc.json" ] &&
/usr/bin/python3 - "$out/startup.json" "$out/ipc.json" "$out/busy" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))["summary"]
c = json.load(open(sys.argv[2]))
busy = open(sys.argv[3]).read().split()
rows = [
    ("start-up to window shown (median)", f"{s['real']['seconds_median'] * 1000:.0f} ms",
     f"{s['bare']['seconds_median'] * 1000:.0f} ms", s["time_ratio"], f"<= {s['time_target']}x",
     s["time_ratio"] <= s["time_target"]),
    ("total PSS 2 s after shown (median)", f"{s['real']['pss_mib_median']:.1f} MiB",
     f"{s['bare']['pss_mib_median']:.1f} MiB", s["memory_ratio"], f"<= {s['memory_target']}x",
     s["memory_ratio"] <= s["memory_target"]),
    ("anonymous memory, same moment", f"{s['real']['anon_mib_median']:.1f} MiB",
     f"{s['bare']['anon_mib_median']:.1f} MiB", s["anon_ratio"], "", None),
    ("call round trip (median per call)", f"{c['greet']['medianMs']:.3f} ms",
     f"{c['raw']['medianMs']:.3f} ms", c["ratio"], f"<= {c['targets']['medianRatio']}x",
     c["ratio"] <= c["targets"]["medianRatio"]),
    (f"call round trip (p99 per call, {c['settings']['batch']}-call batches)",
     f"{c['greet']['p99Ms']:.3f} ms", f"{c['raw']['p99Ms']:.3f} ms",
     c["greet"]["p99Ms"] / c["raw"]["p99Ms"], f"< {c['targets']['p99Ms']} ms",
     c["greet"]["p99Ms"] < c["targets"]["p99Ms"]),
    ("single calls taking >= 2 ms", f"{100 * c['greet']['slowCalls'] / c['greet']['calls']:.2f}%",
     f"{100 * c['raw']['slowCalls'] / c['raw']['calls']:.2f}%",
     (c["greet"]["slowCalls"] / c["greet"]["calls"]) / max(c["raw"]["slowCalls"] / c["raw"]["calls"], 1e-9),
     "", None),
]
print(f"{'':48}{'program':>12}{'baseline':>12}{'ratio':>9}  {'target':<10} met")
for name, real, bare, ratio, target, ok in rows:
    met = "" if ok is None else "yes" if ok else "NO"
    print(f"{name:48}{real:>12}{bare:>12}{ratio:8.3f}x  {target:<10} {met}")
print("(call round trip: program answers greet, baseline answers the raw message)")
print(f"machine noise: CPU busy before each benchmark {', '.join(b + '%' for b in busy)}; during the"
      f" call benchmark a call-free page thread was held off the CPU for >= 2 ms"
      f" {c['stalls']['perSecond']:.1f} times a second ({c['stalls']['lostPercent']:.1f}% of the time)")
EOF

# The storage chain: db_open against one raw scrypt derivation, and the window while it runs.
want storage || exit 0
echo
echo "== storage: db_open against a raw scrypt derivation (work factor 19), median of ${BENCH_STORAGE_RUNS:-5}"
"$here/storage.sh" "$build" "${BENCH_STORAGE_RUNS:-5}"
echo
echo "== storage: greet while db_open runs, and the settings round trip"
"$root/tests/harness/desktop-session.sh" node "$here/storage_ipc.mjs" --binary "$real" --calls 400 \
  2>&1 | drop_bus_chatter

# What SQLCipher's memory security would cost db_open and the settings round trip.
echo
echo "== storage: SQLCipher memory security on against off, ${BENCH_MEMSEC_ROUNDS:-4} rounds"
"$here/storage_memory_security.sh" "$build" "${BENCH_MEMSEC_ROUNDS:-4}"
