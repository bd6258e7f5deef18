#!/usr/bin/env bash
# Second-start hand-off: time from exec of a second process to its exit, against the first
# start's time from exec to its window being shown, in the same run. Run inside
# tests/harness/desktop-session.sh. Usage: handoff.sh BUILD_DIR [RUNS]
# Each second start is paired with one `gdbus call` process making the same call on the bus (the
# least a separate process can spend on it), in alternation.
set -euo pipefail
build=$1
runs=${2:-15}
binary=$build/vornhub
now_ns() { date +%s%N; }

start=$(now_ns)
"$binary" >/dev/null 2>&1 &
first=$!
# Poll tightly: xdotool's own --sync waits in half-second steps.
until xdotool search --onlyvisible --name '^VORN Hub' >/dev/null 2>&1; do sleep 0.005; done
shown=$(( ($(now_ns) - start) / 1000 ))
sleep 1

bus_id=org.com_vornpos_hub.SingleInstance
bus_path=/org/com_vornpos_hub/SingleInstance
times=()
gdbus_times=()
for _ in $(seq "$runs"); do
  s=$(now_ns)
  "$binary" "vornhubapp://bench" >/dev/null 2>&1
  times+=($(( ($(now_ns) - s) / 1000 )))
  s=$(now_ns)
  gdbus call --session --dest "$bus_id" --object-path "$bus_path" \
    --method org.SingleInstance.DBus.ExecuteCallback "['$binary', 'vornhubapp://bench']" "$PWD" \
    >/dev/null
  gdbus_times+=($(( ($(now_ns) - s) / 1000 )))
done
kill "$first"
wait "$first" || true

median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
printf 'first start to window shown: %.1f ms\n' "$(echo "$shown / 1000" | bc -l)"
printf 'second start hand-off, median of %d: %.1f ms (min %.1f, max %.1f)\n' "$runs" \
  "$(echo "$median / 1000" | bc -l)" \
  "$(printf '%s\n' "${times[@]}" | sort -n | head -1 | awk '{print $1/1000}')" \
  "$(printf '%s\n' "${times[@]}" | sort -n | tail -1 | awk '{print $1/1000}')"
printf 'ratio hand-off / first start: %.3f (target <= 0.25)\n' "$(echo "$median / $shown" | bc -l)"
gdbus_median=$(printf '%s\n' "${gdbus_times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')
printf 'one gdbus call process making the same call, median of %d: %.1f ms\n' "$runs" \
  "$(echo "$gdbus_median / 1000" | bc -l)"
printf 'ratio hand-off / gdbus call: %.3f (target <= 1.5)\n' "$(echo "$median / $gdbus_median" | bc -l)"
