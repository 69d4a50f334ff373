#!/usr/bin/env bash
# Does the download history hold the camera still? A paced `zirn get` (USB 1.1
# speed) of a 21 MB card of real, camera-size pictures made from the samples,
# with the history on and with it off (its file made unusable, so the run goes
# on unrecorded), each captured (--capture); bench/bulk_gaps gives the longest
# gap between two bulk transfers of each run.
#   bash bench/history_gap.sh [BUILD_DIR]     (default build/default)
# ZIRN_BENCH_RUNS runs of each (default 3), alternating; prints the median
# longest gap of each and their difference. The goal: no gap caused by the
# history, at most 2 ms longer than without it. The work folder is made under
# ZIRN_BENCH_DIR (default /tmp): its file system is what the history syncs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
gaps="$build/bin/bulk_gaps"
[ -x "$zirn" ] && [ -x "$gaps" ] || { echo "build zirn and bulk_gaps first ($build)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }

runs=${ZIRN_BENCH_RUNS:-3}
work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-gap-XXXXXX")
trap 'rm -rf "$work"' EXIT
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
pictures=("$samples"/canon_g2_IMG_*.jpg "$samples"/canon_s70_IMG_*.jpg "$samples"/pentax_*.jpg
          "$samples"/canon_s40_IMG_*.jpg)
i=0
while [ "$(du -sb "$card" | cut -f1)" -lt 21000000 ]; do
  i=$((i + 1))
  cp "${pictures[$(( (i - 1) % ${#pictures[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
bytes=$(du -sb "$card" | cut -f1)
export HOME="$work/home" ZIRN_SIM_PACED=1

on=() off=()
for run in $(seq 1 "$runs"); do
  for mode in on off; do
    state="$work/state-$mode-$run"
    mkdir -p "$state/zirn"
    # Off: a folder where the history's file would be; zirn warns and goes on.
    [ "$mode" = off ] && mkdir "$state/zirn/history.sqlite3"
    XDG_STATE_HOME="$state" "$zirn" --quiet --capture "$work/$mode-$run.pcap" \
      --simulate="$work/card" get -o "$work/out-$mode-$run" 2>/dev/null || true
    placed=$(ls "$work/out-$mode-$run" | wc -l)
    [ "$placed" -eq "$i" ] || { echo "history $mode: placed $placed of $i"; exit 1; }
    line=$("$gaps" "$work/$mode-$run.pcap")
    echo "history $mode, run $run: $line"
    longest=${line%% *}
    if [ "$mode" = on ]; then on+=("$longest"); else off+=("$longest"); fi
    rm -f "$work/$mode-$run.pcap"
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a=$(median "${on[@]}")
b=$(median "${off[@]}")
awk -v a="$a" -v b="$b" -v bytes="$bytes" -v n="$i" -v runs="$runs" 'BEGIN {
  printf "%d pictures, %.1f MB, paced; median of %d runs\nlongest gap, history on:  %.3f ms\nlongest gap, history off: %.3f ms\ndifference:               %.3f ms (goal: at most 2)\n",
         n, bytes / 1e6, runs, a, b, a - b }'
