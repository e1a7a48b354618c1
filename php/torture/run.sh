#!/usr/bin/env bash
# Lock torture: 32 PHP processes x 500 engine calls, some killed with SIGKILL
# at random; every survivor must get all 500 results right, and the probe
# must never see two processes inside an engine call at once.
# Usage: php/torture/run.sh MODULE_FILE PROBE_LIBRARY_DIR REAL_ENGINE
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module="$1" probe_dir="$2" engine="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lock"
head -c 64 /dev/zero >"$work/probe"
export KARVEX_LOCK_DIR="$work/lock" KARVEX_PROBE_FILE="$work/probe" KARVEX_REAL_ENGINE="$engine"
unset KARVEX_STATE_KEY_FILE

pids=()
for i in $(seq 1 32); do
  LD_LIBRARY_PATH="$probe_dir" php -n -d extension="$module" "$here/worker.php" >"$work/out.$i" 2>&1 &
  pids+=($!)
done
# Kill six workers at random moments while the others run.
killed=()
for k in $(seq 1 6); do
  sleep "0.0$((RANDOM % 9 + 1))"
  victim=${pids[$((RANDOM % 32))]}
  kill -9 "$victim" 2>/dev/null && killed+=("$victim")
done
survivors=0 wrong=0
for i in $(seq 1 32); do
  if wait "${pids[$((i - 1))]}"; then
    survivors=$((survivors + 1))
    grep -qx "ok 500" "$work/out.$i" || { wrong=$((wrong + 1)); echo "worker $i: $(cat "$work/out.$i")"; }
  fi
done
probe_counts() {
  php -r '$v = unpack("linside/x4/qcalls/qoverlaps", file_get_contents($argv[1]));
    echo $v["calls"], " ", $v["overlaps"], "\n";' "$work/probe"
}
read -r calls overlaps < <(probe_counts)
echo "survivors $survivors of 32 (killed ${#killed[@]}), engine calls $calls, overlaps $overlaps"

# Control: without the lock (its directory missing) the probe must see
# overlaps, or it proves nothing.
head -c 64 /dev/zero >"$work/probe"
cpids=()
for i in $(seq 1 8); do
  KARVEX_LOCK_DIR=/nonexistent LD_LIBRARY_PATH="$probe_dir" \
    php -n -d extension="$module" "$here/worker.php" >/dev/null 2>&1 &
  cpids+=($!)
done
wait "${cpids[@]}"
read -r control_calls control_overlaps < <(probe_counts)
echo "control without the lock: engine calls $control_calls, overlaps $control_overlaps"
if [ "$wrong" -eq 0 ] && [ "$overlaps" -eq 0 ] && [ "$survivors" -ge 20 ] &&
   [ "$calls" -ge $((survivors * 500)) ] && [ "$control_overlaps" -gt 0 ]; then
  echo "1 passed, 0 failed"; exit 0
fi
echo "0 passed, 1 failed"; exit 1
