#!/usr/bin/env bash
# zirn get from the simulated camera (pacing off) against cp -r of the same
# folder: a 50-picture card of real, camera-size pictures made from the samples.
#   bash bench/zirn_vs_cp.sh [BUILD_DIR]     (default build/default)
# Each is run ZIRN_BENCH_RUNS times (default 7), each time into a fresh folder
# (zirn with a fresh download history), one after the other; prints the median
# times and their ratio. The goal is zirn at most 2 times cp. The work folder is
# made under ZIRN_BENCH_DIR (default /tmp): its file system is what is measured.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }

runs=${ZIRN_BENCH_RUNS:-7}
work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
pictures=("$samples"/canon_*IMG_*.jpg "$samples"/pentax_*.jpg "$samples"/kodak_*.jpg)
for i in $(seq 1 50); do
  cp "${pictures[$(( (i - 1) % ${#pictures[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
bytes=$(du -sb "$card" | cut -f1)
export HOME="$work/home"
unset ZIRN_SIM_PACED

now() { date +%s.%N; }
zirn_times=() cp_times=()
sync
for run in $(seq 1 "$runs"); do
  start=$(now)
  XDG_STATE_HOME="$work/state-$run" "$zirn" --quiet --simulate="$work/card" get -o "$work/zirn-$run"
  mid=$(now)
  cp -r "$work/card" "$work/cp-$run"
  end=$(now)
  placed=$(ls "$work/zirn-$run" | wc -l)
  [ "$placed" -eq 50 ] || { echo "zirn placed $placed of 50"; exit 1; }
  zirn_times+=("$(awk -v a="$start" -v b="$mid" 'BEGIN { print b - a }')")
  cp_times+=("$(awk -v b="$mid" -v c="$end" 'BEGIN { print c - b }')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
z=$(median "${zirn_times[@]}")
k=$(median "${cp_times[@]}")
awk -v z="$z" -v k="$k" -v bytes="$bytes" -v runs="$runs" 'BEGIN {
  printf "50 pictures, %.1f MB, median of %d runs\nzirn get: %.3f s\ncp -r:    %.3f s\nratio:    %.2f (goal: at most 2)\n",
         bytes / 1e6, runs, z, k, z / k }'
