#!/usr/bin/env bash
# zirn serve against zirn thumbs on simulated cards, with the camera unpaced
# and paced at USB 1.1 speed (ZIRN_SIM_PACED=1, as a real one). Two cards:
#   stills: 200 JPEG pictures in one folder;
#   mixed:  300 files over twelve days: JPEG pictures, and among them RAW
#           pictures and movies with their THM (the page groups the tiles by
#           day and shows each RAW picture and movie by its THM).
# For each, thumbs is asked for the files of the same 24 tiles.
#   serve:  from spawning `zirn --simulate=CARD serve --no-open` until headless
#           Chromium shows the first 24 thumbnails (the process's start,
#           loading the plug-in, opening the camera, the listing, the page with
#           its first screen's tiles and their thumbnails, the camera's JPEGs,
#           inside it as they come off the camera, and the frame that shows
#           them). Chromium is started and its empty tab made before the
#           clock: it stands for the browser the user already has open. The
#           end is the first frame in which the first 24 tiles' pictures are
#           loaded, complete with their sizes known: the frame that paints
#           them (bench/serve_first_thumbs.cjs).
#   thumbs: from spawning `zirn --simulate=CARD thumbs 1-24 -o DIR` until it
#           ends (the process's start, loading the plug-in, opening the camera,
#           the listing, 24 thumbnails read, made upright, written as files and
#           a contact sheet). Nothing is started before its clock either.
# Goal: serve at most 1.5 times thumbs. Also the page's weight (HTML, CSS and
# JavaScript; goal under 100 KB).
#   bash bench/serve_vs_thumbs.sh [BUILD_DIR [OTHER_BUILD_DIR]]
# (default build/default); with OTHER_BUILD_DIR, its serve is timed too, run
# for run beside this one (an earlier build, to see what a change bought).
# Each is run ZIRN_BENCH_RUNS times (default 5) per pacing and card; prints the
# medians and their ratio. ZIRN_BENCH_PACING="off on" (default) and
# ZIRN_BENCH_CARDS="stills mixed" (default) pick the variants.
# Needs the browser test's Playwright (ctest -L browser installs it) and chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
zirn="$build/bin/zirn"
other=${2:+$2/bin/zirn}
[ -z "$other" ] || [ -x "$other" ] || { echo "no zirn in $2"; exit 1; }
writer="$build/bin/zirn-write-demo-card"
node_dir="$build/tests/web/node"
[ -x "$zirn" ] && [ -x "$writer" ] || { echo "build zirn first ($zirn)"; exit 1; }
if [ ! -d "$node_dir/node_modules/playwright-core" ]; then
  mkdir -p "$node_dir"
  cp tests/web/package.json tests/web/package-lock.json "$node_dir/"
  (cd "$node_dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
runs=${ZIRN_BENCH_RUNS:-5}
work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-serve-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$writer" "$work/demo"
mapfile -t stills < <(find "$work/demo" -name '*.JPG' | sort)
raw=$(find "$work/demo" -name 'CRW_*.CRW' | head -1)
raw_thm=${raw%.CRW}.THM
movie=$(find "$work/demo" -name 'MVI_*.AVI' | head -1)
movie_thm=${movie%.AVI}.THM
card="$work/stills/DCIM/100CANON"
mkdir -p "$card"
for i in $(seq 1 200); do
  cp "${stills[$(( (i - 1) % ${#stills[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
# The mixed card: every eighth item a RAW picture, every twentieth a movie,
# each with its THM; a new day every 25 items (the dates are the files' times).
mixed="$work/mixed/DCIM/100CANON"
mkdir -p "$mixed"
files=0 item=0
while [ "$files" -lt 300 ]; do
  item=$((item + 1))
  when="2003-03-01 10:00:00 +$((item / 25)) days +$((item % 25)) minutes"
  if [ $((item % 20)) -eq 0 ]; then
    cp "$movie" "$mixed/$(printf 'MVI_%04d.AVI' "$item")"
    cp "$movie_thm" "$mixed/$(printf 'MVI_%04d.THM' "$item")"
    touch -d "$when" "$mixed/$(printf 'MVI_%04d' "$item")".*
    files=$((files + 2))
  elif [ $((item % 8)) -eq 0 ]; then
    cp "$raw" "$mixed/$(printf 'CRW_%04d.CRW' "$item")"
    cp "$raw_thm" "$mixed/$(printf 'CRW_%04d.THM' "$item")"
    touch -d "$when" "$mixed/$(printf 'CRW_%04d' "$item")".*
    files=$((files + 2))
  else
    cp "${stills[$(( (item - 1) % ${#stills[@]} ))]}" "$mixed/$(printf 'IMG_%04d.JPG' "$item")"
    touch -d "$when" "$mixed/$(printf 'IMG_%04d.JPG' "$item")"
    files=$((files + 1))
  fi
done
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
unset ZIRN_SIM_PACED ZIRN_SIM_PLUG
export CHROMIUM_PATH=$(command -v chromium)
export PLAYWRIGHT_CORE="$PWD/$node_dir/node_modules/playwright-core"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# The first 24 tiles of the page (its first order: by the camera's date, then
# by index; a THM is no tile of its own), as a selection for thumbs.
first_items() {
  "$zirn" --quiet --simulate="$1" --json list |
    node -e 'let t="";process.stdin.on("data",(d)=>t+=d).on("end",()=>{
      const items=JSON.parse(t).pictures.filter((p)=>p.kind!=="sidecar");
      items.sort((a,b)=>a.date<b.date?-1:a.date>b.date?1:a.index-b.index);
      console.log(items.slice(0,24).map((p)=>p.index).join(","));})'
}
for name in ${ZIRN_BENCH_CARDS:-stills mixed}; do
card_dir="$work/$name"
first=$(first_items "$card_dir")
for pacing in ${ZIRN_BENCH_PACING:-off on}; do
  if [ "$pacing" = on ]; then export ZIRN_SIM_PACED=1; else unset ZIRN_SIM_PACED; fi
  serve_times=() thumbs_times=() other_times=()
  for run in $(seq 1 "$runs"); do
    rm -rf "$work/thumbs" "$work/out"
    start=$(now)
    "$zirn" --quiet --simulate="$card_dir" thumbs "$first" -o "$work/thumbs"
    end=$(now)
    [ "$(ls "$work/thumbs" | wc -l)" -eq 25 ] || { echo "thumbs wrote the wrong files"; exit 1; }
    thumbs_times+=("$(echo "$end - $start" | bc)")
    serve_times+=("$(ZIRN_BENCH_OUT="$work/out" node bench/serve_first_thumbs.cjs "$zirn" "$card_dir")")
    if [ -n "$other" ]; then
      rm -rf "$work/out"
      other_times+=("$(ZIRN_BENCH_OUT="$work/out" node bench/serve_first_thumbs.cjs "$other" "$card_dir")")
    fi
  done
  thumbs=$(printf '%s\n' "${thumbs_times[@]}" | median)
  serve=$(printf '%s\n' "${serve_times[@]}" | median)
  echo "$name card, pacing $pacing: zirn thumbs of the same 24 tiles: ${thumbs} s (median of $runs)"
  echo "$name card, pacing $pacing: zirn serve until 24 thumbnails show: ${serve} s (median of $runs)"
  echo "$name card, pacing $pacing: ratio serve/thumbs: $(echo "scale=2; $serve / $thumbs" | bc) (goal: at most 1.5)"
  if [ -n "$other" ]; then
    was=$(printf '%s\n' "${other_times[@]}" | median)
    echo "$name card, pacing $pacing: the other build's serve ($2): ${was} s, ratio $(echo "scale=2; $was / $thumbs" | bc)"
  fi
done
done
weight=$(cat host/web/assets/*.html host/web/assets/*.css host/web/assets/*.js | wc -c)
echo "page weight (HTML, CSS, JS): ${weight} bytes (goal: under 100 KB)"
