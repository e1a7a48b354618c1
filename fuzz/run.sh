#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, two at a time, from the committed
# seed corpora (copied, so the committed ones stay small). Prints the
# executions of each run; exits non-zero if any target found a fault.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -uo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
work="$build/fuzz-work"
mkdir -p "$work"
targets=(verify sync unlock seed_env codecs param_text diff_hmac diff_sm4)
corpus_of() {
  case "$1" in verify|sync|unlock) echo token;; *) echo "$1";; esac
}
run_one() {
  local t="$1" corpus="$work/corpus-$1"
  rm -rf "$corpus"; mkdir -p "$corpus"
  if [ -d "$src/corpus/$(corpus_of "$t")" ]; then cp "$src/corpus/$(corpus_of "$t")"/* "$corpus"/ 2>/dev/null; fi
  (cd "$work" && env -u KARVEX_STATE_KEY_FILE "$build/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$work/crash-$t-" "$corpus" >"$work/$t.log" 2>&1)
  local rc=$?
  local execs
  execs="$(grep -m1 'stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}')"
  echo "fuzz_$t: ${execs:-?} executions in ${seconds}s, exit $rc"
  [ $rc -eq 0 ] || tail -40 "$work/$t.log"
  return $rc
}
status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  run_one "${targets[i]}" & a=$!
  b=
  if [ $((i + 1)) -lt ${#targets[@]} ]; then run_one "${targets[i + 1]}" & b=$!; fi
  wait $a || status=1
  [ -n "$b" ] && { wait $b || status=1; }
done
exit $status
