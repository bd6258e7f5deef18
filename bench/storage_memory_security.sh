#!/usr/bin/env bash
# SQLCipher's memory security on against off, in the same run: the setting can only be switched
# on within a process, so processes alternate (off/on, then on/off, ...), each running both
# benchmarks with its own repetitions. Prints the median real and CPU time of each side over all
# its repetitions and the ratios on/off (CPU time is what the wiping and locking add; the real
# time carries the load of a shared machine too).
# Usage: bench/storage_memory_security.sh BUILD_DIR [ROUNDS] [FILTER]
# (ROUNDS default 6; FILTER a --benchmark_filter regex, default all)
set -euo pipefail
build=$(cd "${1:?usage: bench/storage_memory_security.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-6}
filter=${3:-.}
bin=$build/bench/storage_memory_security
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for r in $(seq "$rounds"); do
  if ((r % 2)); then order="off on"; else order="on off"; fi
  for side in $order; do
    "$bin" "$side" --benchmark_filter="$filter" --benchmark_repetitions=3 --benchmark_min_time=0.3s \
      --benchmark_format=json --benchmark_out="$work/$side-$r.json" >/dev/null 2>&1
  done
done
/usr/bin/python3 - "$work" <<'PY'
import glob, json, statistics, sys
work = sys.argv[1]
times = {}
for path in glob.glob(f"{work}/*.json"):
    side = path.rsplit("/", 1)[1].split("-")[0]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            times.setdefault((b["run_name"], side), []).append(b)
print(f"{'benchmark':22} {'unit':>4} {'real off':>9} {'real on':>9} {'ratio':>6} "
      f"{'cpu off':>9} {'cpu on':>9} {'ratio':>6} {'runs':>5}")
for name in sorted({n for n, _ in times}):
    off, on = times[(name, "off")], times[(name, "on")]
    med = lambda runs, key: statistics.median(b[key] for b in runs)
    r_off, r_on = med(off, "real_time"), med(on, "real_time")
    c_off, c_on = med(off, "cpu_time"), med(on, "cpu_time")
    print(f"{name:22} {off[0]['time_unit']:>4} {r_off:9.2f} {r_on:9.2f} {r_on / r_off:6.3f} "
          f"{c_off:9.2f} {c_on:9.2f} {c_on / c_off:6.3f} {len(on):5}")
PY
