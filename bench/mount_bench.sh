#!/usr/bin/env bash
# zirn mount against zirn get, in one run:
#   1. a card of real, camera-size pictures made from the samples (about
#      21 MB) on the simulated camera at USB 1.1 speed (ZIRN_SIM_PACED):
#      `zirn get` of the whole card, then `cp -r DIR/. out` of the same card
#      mounted (timed from the mount's card being listed). Goal: cp at most
#      1.1 times get.
#   2. a card of 20,000 small files, unpaced: `ls -lR DIR` once the listing
#      is read, the first time and again. Goal: under 100 ms.
#   bash bench/mount_bench.sh [BUILD_DIR]     (default build/default)
# Needs /dev/fuse and fusermount3. The work folder is made under
# ZIRN_BENCH_DIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$(realpath "$build/bin/zirn")"
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }
[ -w /dev/fuse ] && command -v fusermount3 >/dev/null || { echo "no usable /dev/fuse or fusermount3"; exit 1; }

work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-mount-bench-XXXXXX")
mnt="$work/mnt"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  fusermount3 -u -z "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt"
export HOME="$work/home" XDG_STATE_HOME="$work/state"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

# Mounts card (more zirn options after it) and waits for its listing.
mount_card() {
  local card=$1
  shift
  "$zirn" --json --simulate="$card" mount "$mnt" "$@" > "$work/events" 2> "$work/mount.err" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q '"attached"' "$work/events" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the card was never listed in the mount:"; cat "$work/mount.err"; exit 1
}
unmount_card() {
  fusermount3 -u "$mnt"
  wait "$pid" || true
  pid=
}

# 1. The paced card.
card="$work/card/DCIM/100CANON"
mkdir -p "$card"
pictures=("$samples"/canon_*IMG_*.jpg "$samples"/pentax_*.jpg "$samples"/kodak_*.jpg)
i=0
while [ "$(du -sb "$work/card" | cut -f1)" -lt 21000000 ]; do
  i=$((i + 1))
  cp "${pictures[$(( (i - 1) % ${#pictures[@]} ))]}" "$card/$(printf 'IMG_%04d.JPG' "$i")"
done
bytes=$(du -sb "$work/card" | cut -f1)
export ZIRN_SIM_PACED=1
start=$(now)
"$zirn" --quiet --simulate="$work/card" get -o "$work/got"
get_time=$(since "$start")
mount_card "$work/card"
start=$(now)
cp -r "$mnt/." "$work/copied"
cp_time=$(since "$start")
unmount_card
cmp -s <(cd "$work/got" && find . -type f -exec md5sum {} + | sort -k2) \
       <(cd "$work/copied/100CANON" && find . -type f -exec md5sum {} + | sort -k2) ||
  { echo "the copy from the mount differs from get's"; exit 1; }
unset ZIRN_SIM_PACED

# 2. The card of 20,000 files.
many="$work/many/DCIM"
for f in $(seq 0 19); do
  folder="$many/$((100 + f))CANON"
  mkdir -p "$folder"
  (cd "$folder" && for n in $(seq 1 1000); do printf 'x' > "$(printf 'IMG_%04d.JPG' "$n")"; done)
done
mount_card "$work/many"
start=$(now)
listed=$(ls -lR "$mnt" | grep -c '^-r--r--r--')
first=$(since "$start")
start=$(now)
ls -lR "$mnt" > /dev/null
again=$(since "$start")
unmount_card
# The same listing of the card's folder on the local disk, for scale.
start=$(now)
ls -lR "$work/many" > /dev/null
local_time=$(since "$start")
[ "$listed" -eq 20000 ] || { echo "ls -lR showed $listed files of 20000"; exit 1; }

awk -v n="$i" -v bytes="$bytes" -v g="$get_time" -v c="$cp_time" -v f="$first" -v a="$again" -v l="$local_time" 'BEGIN {
  printf "paced card: %d pictures, %.1f MB\n  zirn get:            %.2f s\n  cp -r of the mount:  %.2f s\n  ratio:               %.3f (goal: at most 1.1)\n", n, bytes / 1e6, g, c, c / g
  printf "20,000 files: ls -lR once listed %.0f ms, again %.0f ms (goal: under 100 ms); of the card folder on the local disk %.0f ms\n", f * 1000, a * 1000, l * 1000 }'
