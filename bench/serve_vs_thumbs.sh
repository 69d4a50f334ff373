#!/usr/bin/env bash
# zirn serve against zirn thumbs on a 200-picture simulated card (pacing off):
# the time from starting `zirn --simulate=CARD serve` until headless Chromium
# shows the first 24 thumbnails, against `zirn --simulate=CARD thumbs 1-24`
# writing the same 24 (and their contact sheet). Goal: serve at most 1.5 times
# thumbs. Also the page's weight (HTML, CSS and JavaScript; goal under 100 KB).
#   bash bench/serve_vs_thumbs.sh [BUILD_DIR]     (default build/default)
# Each is run ZIRN_BENCH_RUNS times (default 5); prints the medians and their ratio.
# Needs the browser test's Playwright (ctest -L browser installs it) and chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
zirn="$build/bin/zirn"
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
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
for i in $(seq 1 200); do
  cp "${stills[$(( (i - 1) % ${#stills[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
unset ZIRN_SIM_PACED ZIRN_SIM_PLUG
export CHROMIUM_PATH=$(command -v chromium)
export PLAYWRIGHT_CORE="$PWD/$node_dir/node_modules/playwright-core"

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
serve_times=() thumbs_times=()
for run in $(seq 1 "$runs"); do
  start=$(now)
  "$zirn" --quiet --simulate="$work/card" thumbs 1-24 -o "$work/thumbs-$run"
  end=$(now)
  [ "$(ls "$work/thumbs-$run" | wc -l)" -eq 25 ] || { echo "thumbs wrote the wrong files"; exit 1; }
  thumbs_times+=("$(echo "$end - $start" | bc)")
  serve_times+=("$(ZIRN_BENCH_OUT="$work/out-$run" node bench/serve_first_thumbs.cjs "$zirn" "$work/card")")
done
thumbs=$(printf '%s\n' "${thumbs_times[@]}" | median)
serve=$(printf '%s\n' "${serve_times[@]}" | median)
weight=$(cat host/web/assets/*.html host/web/assets/*.css host/web/assets/*.js | wc -c)
echo "zirn thumbs 1-24 (200-picture card): ${thumbs} s (median of $runs)"
echo "zirn serve until 24 thumbnails show: ${serve} s (median of $runs)"
echo "ratio serve/thumbs: $(echo "scale=2; $serve / $thumbs" | bc) (goal: at most 1.5)"
echo "page weight (HTML, CSS, JS): ${weight} bytes (goal: under 100 KB)"
