#!/usr/bin/env bash
# zirn thumbs on the simulated camera: its time on the paced camera (USB 1.1
# full speed) against the wire time of the bytes it reads, and its peak
# memory for a large card.
#   bash bench/thumbs_bench.sh [BUILD_DIR]     (default build/default)
# The card holds ZIRN_BENCH_PICTURES pictures (default 1000), hard links to
# the three Canon samples in turn, 100 to a folder as the cameras file them.
# 1. One run with a USB capture counts the bulk bytes the camera sends; their
#    wire time is bytes / 1216 bytes a ms (what the paced camera allows).
# 2. ZIRN_BENCH_RUNS paced runs (default 3), each into a fresh folder: the
#    median time, and its ratio to the wire time (goal: at most 1.15).
# 3. Peak RSS (GNU time's maximum resident set) of an unpaced run for
#    ZIRN_BENCH_PICTURES and for ZIRN_BENCH_LARGE pictures (default 20000);
#    goal: at most 64 MB for both.
# ZIRN_BENCH_SKIP_LARGE=1 leaves out the large card.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)"; exit 1; }

count=${ZIRN_BENCH_PICTURES:-1000}
large=${ZIRN_BENCH_LARGE:-20000}
runs=${ZIRN_BENCH_RUNS:-3}
work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-thumbs-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
sources=()
for s in "$samples"/canon_*IMG_*.jpg; do
  cp "$s" "$work/src/"
  sources+=("$work/src/$(basename "$s")")
done

# make_card FOLDER N: N pictures, 100 to a camera folder (100CANON, 101CANON, ...).
make_card() {
  local card=$1 n=$2 i dir
  for i in $(seq 0 $((n - 1))); do
    dir="$card/DCIM/$((100 + i / 100))CANON"
    [ $((i % 100)) -eq 0 ] && mkdir -p "$dir"
    ln "${sources[$((i % ${#sources[@]}))]}" "$dir/$(printf 'IMG_%04d.JPG' $((i % 9999 + 1)))"
  done
}
make_card "$work/card" "$count"
export HOME="$work/home" XDG_STATE_HOME="$work/state"

# Bulk bytes the camera sent (completions on an IN endpoint) in a usbmon pcap.
bulk_in_bytes() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos, total = 24, 0
while pos + 16 <= len(data):
    incl = struct.unpack_from("<I", data, pos + 8)[0]
    rec = data[pos + 16:pos + 16 + incl]
    pos += 16 + incl
    if len(rec) >= 64 and rec[8:9] == b"C" and rec[9] == 3 and rec[10] & 0x80:
        total += struct.unpack_from("<i", rec, 32)[0]
print(total)
EOF
}

unset ZIRN_SIM_PACED
"$zirn" --quiet --simulate="$work/card" --capture "$work/thumbs.pcap" thumbs -o "$work/t0"
bytes=$(bulk_in_bytes "$work/thumbs.pcap")
rm -f "$work/thumbs.pcap"

now() { date +%s.%N; }
times=()
for run in $(seq 1 "$runs"); do
  start=$(now)
  ZIRN_SIM_PACED=1 "$zirn" --quiet --simulate="$work/card" thumbs -o "$work/t$run"
  end=$(now)
  made=$(ls "$work/t$run" | grep -c '^IMG_.*\.png$' || true)
  [ "$made" -eq "$count" ] || { echo "thumbs made $made of $count PNGs"; exit 1; }
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  rm -rf "$work/t$run"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
t=$(median "${times[@]}")
awk -v t="$t" -v bytes="$bytes" -v runs="$runs" -v n="$count" 'BEGIN {
  wire = bytes / 1216 / 1000
  printf "thumbs of %d pictures, paced camera, median of %d runs\nthumbs:    %.2f s\nwire time: %.2f s (%.2f MB of bulk data)\nratio:     %.2f (goal: at most 1.15)\n",
         n, runs, t, wire, bytes / 1e6, t / wire }'

# peak_rss N CARD: GNU time's maximum resident set size of one unpaced run, in MB.
peak_rss() {
  /usr/bin/time -f %M -o "$work/rss" "$zirn" --quiet --simulate="$2" thumbs -o "$work/rss-out"
  rm -rf "$work/rss-out"
  awk -v n="$1" '{ printf "peak RSS, %d pictures: %.1f MB (goal: at most 64)\n", n, $1 / 1024 }' "$work/rss"
}
peak_rss "$count" "$work/card"
if [ "${ZIRN_BENCH_SKIP_LARGE:-0}" != 1 ]; then
  rm -rf "$work/card"
  make_card "$work/large" "$large"
  peak_rss "$large" "$work/large"
fi
