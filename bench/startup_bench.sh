#!/usr/bin/env bash
# What zirn costs before it does anything: `zirn --version`, run
# ZIRN_BENCH_RUNS times (default 300) one after the other, and the shared
# libraries it loads. The goal is 5 ms at most. With a second zirn (an older
# build, say), both are measured side by side, in turns.
#   bash bench/startup_bench.sh [BUILD_DIR] [OTHER_ZIRN]    (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
zirn="$build/bin/zirn"
other=${2:-}
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "no zirn at $other"; exit 1; }
runs=${ZIRN_BENCH_RUNS:-300}

# The mean milliseconds of one `--version` over $runs runs.
measure() {
  local bin=$1 start end
  "$bin" --version >/dev/null
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$bin" --version >/dev/null; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / $runs / 1000000" | bc
}

libraries() { ldd "$1" | grep -c '=>\|ld-linux' || true; }

rounds=3
for name in zirn ${other:+other}; do declare "best_$name=999999"; done
for _ in $(seq $rounds); do
  for name in zirn ${other:+other}; do
    bin=$zirn
    [ "$name" = other ] && bin=$other
    ms=$(measure "$bin")
    var="best_$name"
    if [ "$(echo "$ms < ${!var}" | bc)" = 1 ]; then declare "best_$name=$ms"; fi
  done
done
printf '%-8s %8s %10s  %s\n' "" "ms" "libraries" "binary"
printf '%-8s %8s %10s  %s\n' this "$best_zirn" "$(libraries "$zirn")" "$zirn"
if [ -n "$other" ]; then
  printf '%-8s %8s %10s  %s\n' other "$best_other" "$(libraries "$other")" "$other"
fi
echo "(wall time of fork, exec and run: best of $rounds rounds of $runs runs each; goal: this <= 5 ms)"
# The processor time of one run, where perf is there (a busy machine
# stretches the wall time, not this).
if command -v perf >/dev/null && perf stat -r 1 true >/dev/null 2>&1; then
  for bin in "$zirn" ${other:+"$other"}; do
    printf '%s: ' "$bin"
    perf stat -r "$runs" "$bin" --version 2>&1 >/dev/null | grep -E 'task-clock' | sed 's/ *#.*//; s/^ *//'
  done
fi
