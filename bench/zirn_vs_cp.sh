#!/usr/bin/env bash
# zirn get from the simulated camera (pacing off) against cp -r of the same
# folder: a 50-picture card of real, camera-size pictures made from the samples.
#   bash bench/zirn_vs_cp.sh [BUILD_DIR]     (default build/default)
# Prints both times and their ratio; the goal is zirn at most 2 times cp.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }

work=$(mktemp -d /tmp/zirn-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
pictures=("$samples"/canon_*IMG_*.jpg "$samples"/pentax_*.jpg "$samples"/kodak_*.jpg)
for i in $(seq 1 50); do
  cp "${pictures[$(( (i - 1) % ${#pictures[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
bytes=$(du -sb "$card" | cut -f1)
export HOME="$work/home" XDG_STATE_HOME="$work/state"
unset ZIRN_SIM_PACED

now() { date +%s.%N; }
sync
start=$(now)
"$zirn" --quiet --simulate="$work/card" get -o "$work/zirn-out"
mid=$(now)
cp -r "$work/card" "$work/cp-out"
end=$(now)

[ "$(ls "$work/zirn-out" | wc -l)" -eq 50 ] || { echo "zirn placed $(ls "$work/zirn-out" | wc -l) of 50"; exit 1; }
awk -v a="$start" -v b="$mid" -v c="$end" -v bytes="$bytes" 'BEGIN {
  z = b - a; k = c - b;
  printf "50 pictures, %.1f MB\nzirn get: %.3f s\ncp -r:    %.3f s\nratio:    %.2f (goal: at most 2)\n",
         bytes / 1e6, z, k, z / k }'
