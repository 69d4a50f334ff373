#!/usr/bin/env bash
# How close a download comes to the USB 1.1 wire: a paced `zirn get` of a
# ~21 MB card of real, camera-size pictures made from the samples, on each
# model of the simulated bus (ZIRN_SIM_PACED=wire|uhci|ehci|xhci), with one
# read in flight (ZIRN_USB_READ_AHEAD=off) and with reads kept in flight, side
# by side in one run; then `zirn thumbs` of 1,000 pictures on uhci against
# their wire time on that model. Every run is captured (--capture) and
# bench/wire_share counts its bulk bytes and time from the capture.
#   bash bench/wire_bench.sh [BUILD_DIR]     (default build/default)
# ZIRN_BENCH_RUNS runs of each (default 3, alternating); prints the median of
# each. The goals: >= 97% of 1,216,000 B/s on uhci and >= 98% on ehci and
# xhci with reads in flight; thumbs within 1.15x of their wire time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
share="$build/bin/wire_share"
[ -x "$zirn" ] && [ -x "$share" ] || { echo "build zirn and wire_share first ($build)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }

runs=${ZIRN_BENCH_RUNS:-3}
work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-wire-XXXXXX")
trap 'rm -rf "$work"' EXIT
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
pictures=("$samples"/canon_g2_IMG_*.jpg "$samples"/canon_s70_IMG_*.jpg "$samples"/pentax_*.jpg
          "$samples"/canon_s40_IMG_*.jpg)
n=0
while [ "$(du -sb "$card" | cut -f1)" -lt 21000000 ]; do
  n=$((n + 1))
  cp "${pictures[$(( (n - 1) % ${#pictures[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$n")"
done
bytes=$(du -sb "$card" | cut -f1)
# 1,000 pictures for thumbs, all the one sample (links: no disk).
thumbs="$work/thumbs-card/DCIM/100CANON"
mkdir -p "$thumbs"
for t in $(seq 1 1000); do ln "$samples"/canon_s40_IMG_0108.jpg "$thumbs/$(printf 'IMG_%04d.JPG' "$t")"; done
export HOME="$work/home" XDG_STATE_HOME="$work/state"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One captured run: prints wire_share's line.
run() {  # model ahead command...
  local model=$1 ahead=$2
  shift 2
  local pcap="$work/run.pcap"
  rm -rf "$work/out" "$work/state"
  if [ "$ahead" = one ]; then export ZIRN_USB_READ_AHEAD=off; else unset ZIRN_USB_READ_AHEAD; fi
  ZIRN_SIM_PACED=$model "$zirn" --quiet --capture "$pcap" "$@" >/dev/null 2>&1 ||
    { echo "zirn $* failed on $model ($ahead)" >&2; exit 1; }
  "$share" "$pcap" "$model"
  rm -f "$pcap"
}

echo "get of $n pictures, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB; median of $runs runs"
printf '%-6s %-22s %-22s\n' model "one read in flight" "reads kept in flight"
for model in wire uhci ehci xhci; do
  one=() many=()
  for r in $(seq 1 "$runs"); do
    for ahead in one many; do
      line=$(run "$model" "$ahead" --simulate="$work/card" get -o "$work/out")
      value=$(echo "$line" | awk '{ print $3 * 100 }')
      if [ "$ahead" = one ]; then one+=("$value"); else many+=("$value"); fi
    done
  done
  printf '%-6s %-22s %-22s\n' "$model" "$(median "${one[@]}")%" "$(median "${many[@]}")%"
done

echo "thumbs of 1000 pictures on uhci: time on the wire / wire time of the same transfers"
ratios=() spans=()
for r in $(seq 1 "$runs"); do
  line=$(run uhci many --simulate="$work/thumbs-card" thumbs -o "$work/out")
  spans+=("$(echo "$line" | awk '{ print $2 }')")
  ratios+=("$(echo "$line" | awk '{ print $5 }')")
  wire=$(echo "$line" | awk '{ print $4 }')
done
echo "uhci   $(median "${spans[@]}") s, wire time $wire s: $(median "${ratios[@]}")x (goal: at most 1.15)"
