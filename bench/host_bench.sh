#!/usr/bin/env bash
# The host's cost beside the work it does, measured side by side in one run on
# the simulated camera (unpaced unless a row says otherwise), as one table:
#   get:      `zirn get` of a ~21 MB card of real, camera-size pictures against
#             `cp -r` of the same files + `sync -f`, on ext4 and on tmpfs
#             (goal: at most 2x);
#   verify:   `zirn get --verify` against cp + sync + one uncached read-back
#             of every copy with SHA-256 (goal: at most 1.5x);
#   start-up: `zirn --version` (hyperfine; goal: at most 5 ms);
#   list:     `zirn list` and `zirn --json list` of a card of 20,000 files
#             (goal: 50 ms; --json's peak RSS under 32 MB), beside the
#             plug-in's own getNumberofPics of 20,000 pictures
#             (dir_listing_bench);
#   no camera: `zirn list` with no camera on the bus, the time until the
#             words "no camera found" show, on a terminal (script) and off one
#             (goal: 100 ms);
#   wire, serve: bench/wire_bench.sh and bench/serve_vs_thumbs.sh, called as
#             they are, their figures taken into the table.
#   bash bench/host_bench.sh [BUILD_DIR [BASE_BUILD_DIR]]     (default build/default)
# With BASE_BUILD_DIR (another build, say of the branch point) the get and
# --verify rows are measured for both builds in the same turns, side by side
# under the same load; the other parts time BUILD_DIR alone.
# ZIRN_BENCH_RUNS: runs of each get and cp measure (default 7, in turns), of
#   each "no camera" measure (default the same); the median is shown.
# ZIRN_BENCH_DIR: where the ext4 work folder is made (default /tmp); it must
#   be ext4 (`stat -f`). The tmpfs one is mounted under it (as root; else that
#   row says why it is missing).
# ZIRN_BENCH_DROP=all: drop the whole page cache before the read-back
#   (echo 3 > /proc/sys/vm/drop_caches, as root) instead of dropping the
#   copies' own pages (posix_fadvise through dd, as zirn's --verify does).
# ZIRN_BENCH_WIRE_RUNS, ZIRN_BENCH_SERVE_RUNS: the runs handed to the two
#   called scripts (default 3 each). ZIRN_BENCH_SKIP="PART ..." leaves parts
#   out: get (and --verify), version, list, no-camera, wire, serve.
# The machine's load (uptime) is printed before and after: on a shared
# machine the figures are taken under that load.
# Ends with 1 when a measure could not be taken or a run did not do what was
# asked; a goal missed is a result, not a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
base_build=${2:-}
samples=${ZIRN_SAMPLES:-../shared/samples}
zirn="$build/bin/zirn"
[ -x "$zirn" ] || { echo "build zirn first ($zirn)"; exit 1; }
base_zirn=
if [ -n "$base_build" ]; then
  base_zirn="$base_build/bin/zirn"
  [ -x "$base_zirn" ] || { echo "no zirn in the base build ($base_zirn)"; exit 1; }
fi
[ -d "$samples" ] || { echo "no samples folder at $samples"; exit 1; }
runs=${ZIRN_BENCH_RUNS:-7}
skip=" ${ZIRN_BENCH_SKIP:-} "
failed=0

work=$(mktemp -d "${ZIRN_BENCH_DIR:-/tmp}/zirn-host-bench-XXXXXX")
tmpfs="$work/tmpfs"
cleanup() {
  mountpoint -q "$tmpfs" 2>/dev/null && umount "$tmpfs"
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
unset ZIRN_SIM_PACED ZIRN_SIM_PLUG ZIRN_SIM_LISTING ZIRN_USB_READ_AHEAD
mkdir -p "$HOME"

# --- the table -------------------------------------------------------------
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }  # what measured goal ratio verdict
# verdict RATIO LIMIT: "met" or "missed by N%" (the ratio is at most LIMIT when met).
verdict() {
  awk -v r="$1" -v l="$2" 'BEGIN { if (r <= l) print "met"; else printf "missed by %.0f%%\n", (r / l - 1) * 100 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Elapsed seconds between two $EPOCHREALTIME readings.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
note() { echo "# $*"; }

note "load before: $(uptime)"
note "machine: $(nproc) processors, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"

# --- the card ---------------------------------------------------------------
# ~21 MB of real pictures, the same mix as bench/wire_bench.sh's card.
card_src="$work/card-src/DCIM/100CANON"
mkdir -p "$card_src"
pictures=("$samples"/canon_g2_IMG_*.jpg "$samples"/canon_s70_IMG_*.jpg "$samples"/pentax_*.jpg
          "$samples"/canon_s40_IMG_*.jpg)
n=0
while [ "$(du -sb "$card_src" | cut -f1)" -lt 21000000 ]; do
  n=$((n + 1))
  cp "${pictures[$(( (n - 1) % ${#pictures[@]} ))]}" "$card_src/$(printf 'IMG_%04d.JPG' "$n")"
done
card_bytes=$(du -sb "$card_src" | cut -f1)
card_mb=$(awk -v b="$card_bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
note "card: $n pictures, $card_mb MB"

# --- get and --verify against cp -------------------------------------------
# Drops the page cache of the files under $1 (they are synced), or all of it.
drop_cache() {
  if [ "${ZIRN_BENCH_DROP:-}" = all ]; then
    sync
    echo 3 > /proc/sys/vm/drop_caches
    cat "$2"/DCIM/100CANON/* > /dev/null  # the card is read warm by zirn and cp alike
  else
    find "$1" -type f -exec dd if={} iflag=nocache count=0 status=none \;
  fi
}

placed_count() { find "$1" -type f ! -name '.*' | wc -l; }

# One `zirn get` into BASE/out with a fresh history, ARGS... after get: its
# seconds on standard output. ZIRN names the binary.
time_get() {
  local zirn=$1 name=$2 base=$3 t0 t1
  shift 3
  rm -rf "$base/out" "$base/state"
  t0=$EPOCHREALTIME
  XDG_STATE_HOME="$base/state" "$zirn" --quiet --simulate="$base/card" get "$@" -o "$base/out" ||
    { echo "zirn get $* failed on $name ($zirn)" >&2; return 1; }
  t1=$EPOCHREALTIME
  [ "$(placed_count "$base/out")" -eq "$n" ] ||
    { echo "zirn get $* placed $(placed_count "$base/out") of $n ($zirn)" >&2; return 1; }
  rm -rf "$base/out" "$base/state"
  seconds "$t0" "$t1"
}

# get_vs_cp FS_NAME BASE: four measures in turns (six with a base build),
# $runs times, into BASE.
get_vs_cp() {
  local name=$1 base=$2 t0 t1 t2 t3
  local get=() cp=() verify=() cpread=() base_get=() base_verify=()
  rm -rf "$base/card"
  mkdir -p "$base"
  cp -r "$work/card-src" "$base/card"
  sync -f "$base"
  for _ in $(seq 1 "$runs"); do
    rm -rf "$base/out" "$base/state" "$base/cp"
    get+=("$(time_get "$zirn" "$name" "$base")") || return 1
    if [ -n "$base_zirn" ]; then base_get+=("$(time_get "$base_zirn" "$name" "$base")") || return 1; fi

    t0=$EPOCHREALTIME
    cp -r "$base/card" "$base/cp"
    sync -f "$base/cp"
    t1=$EPOCHREALTIME
    cp+=("$(seconds "$t0" "$t1")")
    rm -rf "$base/cp"

    verify+=("$(time_get "$zirn" "$name" "$base" --verify)") || return 1
    if [ -n "$base_zirn" ]; then
      base_verify+=("$(time_get "$base_zirn" "$name" "$base" --verify)") || return 1
    fi

    t0=$EPOCHREALTIME
    cp -r "$base/card" "$base/cp"
    sync -f "$base/cp"
    t1=$EPOCHREALTIME
    drop_cache "$base/cp" "$base/card"
    t2=$EPOCHREALTIME
    find "$base/cp" -type f -print0 | xargs -0 sha256sum > "$work/sums"
    t3=$EPOCHREALTIME
    [ "$(wc -l < "$work/sums")" -eq "$n" ] || { echo "the read-back hashed too few files"; return 1; }
    cpread+=("$(awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN { printf "%.6f", (b - a) + (d - c) }')")
    rm -rf "$base/cp"
  done
  local g c v k
  g=$(median "${get[@]}") c=$(median "${cp[@]}") v=$(median "${verify[@]}") k=$(median "${cpread[@]}")
  row "\`zirn get\` of $card_mb MB, $name" "$(ms "$g") ms; cp -r + sync -f $(ms "$c") ms" \
      "<= 2x cp" "$(ratio "$g" "$c")x" "$(verdict "$(ratio "$g" "$c")" 2)"
  if [ -n "$base_zirn" ]; then
    g=$(median "${base_get[@]}")
    row "the same with the base build ($base_build)" "$(ms "$g") ms; cp -r + sync -f $(ms "$c") ms" \
        "<= 2x cp" "$(ratio "$g" "$c")x" "$(verdict "$(ratio "$g" "$c")" 2)"
  fi
  row "\`zirn get --verify\`, $name" "$(ms "$v") ms; cp + sync + read-back $(ms "$k") ms" \
      "<= 1.5x" "$(ratio "$v" "$k")x" "$(verdict "$(ratio "$v" "$k")" 1.5)"
  if [ -n "$base_zirn" ]; then
    v=$(median "${base_verify[@]}")
    row "the same with the base build ($base_build)" "$(ms "$v") ms; cp + sync + read-back $(ms "$k") ms" \
        "<= 1.5x" "$(ratio "$v" "$k")x" "$(verdict "$(ratio "$v" "$k")" 1.5)"
  fi
}

measure_get() {
  ext4_type=$(stat -f -c %T "$work")
  if [ "$ext4_type" = "ext2/ext3" ]; then  # stat's name for the ext4 magic number
    get_vs_cp ext4 "$work/ext4" || failed=1
  else
    row "\`zirn get\`, ext4" "not measured: $work is $ext4_type (set ZIRN_BENCH_DIR)" "<= 2x cp" "-" "-"
    failed=1
  fi
  mkdir -p "$tmpfs"
  if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=256m zirn-bench "$tmpfs" 2>/dev/null; then
    get_vs_cp tmpfs "$tmpfs/work" || failed=1
    rm -rf "$tmpfs/work"
    umount "$tmpfs"
  else
    echo "tmpfs: cannot mount one (needs root); its rows are left out"
    row "\`zirn get\`, tmpfs" "not measured: mounting a tmpfs needs root" "<= 2x cp" "-" "-"
  fi
}

# --- start-up -----------------------------------------------------------------
# Prints the median milliseconds of each command, one a line: RUNS WARMUP
# COMMAND... (each command one string, split at spaces, run without a shell,
# its output dropped). Through hyperfine where it is installed, else a loop.
median_ms() {
  local runs=$1 warmup=$2 c t0
  shift 2
  if command -v hyperfine >/dev/null; then
    hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
        --export-json "$work/hyperfine.json" "$@" > "$work/hyperfine.log" 2>&1 ||
      { cat "$work/hyperfine.log"; return 1; }
    jq '.results[].median * 1000' "$work/hyperfine.json"
    return
  fi
  for c in "$@"; do
    local times=()
    for _ in $(seq "$warmup"); do $c > /dev/null 2>&1 || return 1; done
    for _ in $(seq "$runs"); do
      t0=$EPOCHREALTIME
      $c > /dev/null 2>&1 || return 1
      times+=("$(seconds "$t0" "$EPOCHREALTIME")")
    done
    ms "$(median "${times[@]}")"
  done
}
timer=hyperfine
command -v hyperfine >/dev/null || timer="a loop: no hyperfine, see scripts/install-deps.sh"

measure_version() {
  local runs=${ZIRN_BENCH_VERSION_RUNS:-300}
  version_ms=$(median_ms "$runs" 20 "$zirn --version") || { failed=1; return; }
  version_how="$timer, median of $runs"
  libraries=$(ldd "$zirn" | grep -c '=>\|ld-linux' || true)
  row "\`zirn --version\` ($version_how; $libraries shared libraries)" \
      "$(printf '%.2f' "$version_ms") ms" "<= 5 ms" "$(ratio "$version_ms" 5)" "$(verdict "$version_ms" 5)"
}

# --- a listing of 20,000 files --------------------------------------------------
# The camera's listing records: attribute, 0, size and date (u32, little end),
# the name and a NUL; folders of 100 files as the cameras write them.
measure_list() {
  files=${ZIRN_BENCH_FILES:-20000}
  perl -e '
    my $n = shift;
    sub rec { print pack("CCVVZ*", @_) }
    rec(0x80, 0, 0, 0, "D:"); rec(0x80, 0, 0, 0, ".\\DCIM");
    for my $i (0 .. $n - 1) {
      if ($i % 100 == 0) {
        rec(0x80, 0, 0, 0, "..") if $i > 0;
        rec(0x80, 0, 0, 0, sprintf(".\\%03dCANON", 100 + int($i / 100) % 900));
      }
      rec(0x00, 0, 1000000 + $i, 1000000000 + $i * 60, sprintf("IMG_%04d.JPG", $i % 10000));
    }
    rec(0x80, 0, 0, 0, ".."); rec(0x80, 0, 0, 0, ".."); rec(0x00, 0, 0, 0, "");
  ' "$files" > "$work/listing"
  mkdir -p "$work/empty-card/DCIM"
  export ZIRN_SIM_LISTING="$work/listing"
  listed=$("$zirn" --simulate="$work/empty-card" --json list | jq '.pictures | length')
  if [ "$listed" -ne "$files" ]; then
    echo "zirn --json list saw $listed of $files files"
    failed=1
  fi
  local both
  both=$(median_ms "${ZIRN_BENCH_LIST_RUNS:-15}" 2 "$zirn --simulate=$work/empty-card list" \
           "$zirn --simulate=$work/empty-card --json list") || { failed=1; unset ZIRN_SIM_LISTING; return; }
  list_ms=$(echo "$both" | sed -n 1p)
  json_ms=$(echo "$both" | sed -n 2p)
  rss_kb=0
  for _ in 1 2 3; do
    /usr/bin/time -v -o "$work/time-v" "$zirn" --simulate="$work/empty-card" --json list > /dev/null 2>&1
    kb=$(awk '/Maximum resident set size/ { print $NF }' "$work/time-v")
    [ "$kb" -gt "$rss_kb" ] && rss_kb=$kb
  done
  unset ZIRN_SIM_LISTING
  own_ms=
  if [ -x "$build/bin/dir_listing_bench" ]; then
    own_ms=$("$build/bin/dir_listing_bench" --benchmark_filter='^BM_GetNumberofPics/20000$' \
               --benchmark_format=json 2>/dev/null | jq '.benchmarks[0].real_time / 1000')
  fi
  # "(Nx the plug-in's own)" after a listing's time, when that time could be had.
  against_own() {
    [ -z "$own_ms" ] || echo " ($(ratio "$1" "$own_ms")x the plug-in's own)"
}
row "\`zirn list\` of $files files ($timer, median of ${ZIRN_BENCH_LIST_RUNS:-15})" \
    "$(printf '%.1f' "$list_ms") ms$(against_own "$list_ms")" \
    "<= 50 ms" "$(ratio "$list_ms" 50)" "$(verdict "$list_ms" 50)"
row "\`zirn --json list\` of $files files" \
    "$(printf '%.1f' "$json_ms") ms$(against_own "$json_ms")" \
    "<= 50 ms" "$(ratio "$json_ms" 50)" "$(verdict "$json_ms" 50)"
row "\`zirn --json list\` of $files files, peak RSS (GNU time, largest of 3)" \
    "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }') MB" "< 32 MB" \
    "$(awk -v k="$rss_kb" 'BEGIN { printf "%.2f", k / 1024 / 32 }')" \
    "$(awk -v k="$rss_kb" 'BEGIN { print (k < 32 * 1024) ? "met" : sprintf("missed by %.0f%%", (k / 32768 - 1) * 100) }')"
[ -z "$own_ms" ] || row "the plug-in's own getNumberofPics of 20,000 pictures (dir_listing_bench)" \
    "$(printf '%.1f' "$own_ms") ms" "-" "-" "-"
}

# --- no camera ------------------------------------------------------------------
# Prints the seconds from the start of "$@" until a line of its output says
# "no camera found", or "never" when it ends without saying so.
until_words() {
  local t0 line said=never
  t0=$EPOCHREALTIME
  while IFS= read -r line; do
    if [[ $line == *"no camera found"* ]]; then said=$(seconds "$t0" "$EPOCHREALTIME"); break; fi
  done < <("$@" 2>&1)
  wait $! 2>/dev/null || true
  echo "$said"
}
measure_no_camera() {
  no_camera=(env ZIRN_USB_VENDORS=ffff "$zirn" list)
  for where in terminal pipe; do
    times=()
    for _ in $(seq 1 "$runs"); do
      if [ "$where" = terminal ]; then
        t=$(until_words script -qfec "$(printf '%q ' "${no_camera[@]}")" /dev/null)
      else
        t=$(until_words "${no_camera[@]}")
      fi
      [ "$t" = never ] && { echo "no camera, $where: zirn never said \"no camera found\""; failed=1; t=999; }
      times+=("$t")
    done
    t=$(ms "$(median "${times[@]}")")
    label="on a terminal (script -qfec)"
    [ "$where" = pipe ] && label="off a terminal (a pipe)"
    row "no camera on the bus: \"no camera found\" $label, median of $runs" "$t ms" "<= 100 ms" \
        "$(ratio "$t" 100)" "$(verdict "$t" 100)"
  done
}

# --- the wire and serve's first screen, by their own scripts ----------------------
measure_wire() {
  if [ ! -f bench/wire_bench.sh ]; then
    row "the wire shares" "not measured: bench/wire_bench.sh is not on this branch" \
        ">= 97% uhci, >= 98% ehci, xhci" "-" "-"
  elif out=$(ZIRN_BENCH_RUNS=${ZIRN_BENCH_WIRE_RUNS:-3} bash bench/wire_bench.sh "$build" 2>&1); then
    echo "$out" | sed 's/^/# wire_bench: /'
    while read -r model one many; do
      goal=98
      [ "$model" = uhci ] && goal=97
      [ "$model" = wire ] && goal=
      what="\`get\` of the wire card on \`$model\`: share of 1,216,000 B/s, reads kept in flight (one in flight)"
      if [ -z "$goal" ]; then
        row "$what" "$many ($one)" "-" "-" "-"
      else
        share=${many%\%}
        row "$what" "$many ($one)" ">= $goal%" "$(ratio "$share" "$goal")" \
            "$(awk -v s="$share" -v g="$goal" 'BEGIN { if (s >= g) print "met"; else printf "missed by %.1f points\n", g - s }')"
      fi
    done < <(echo "$out" | grep -E '^(wire|uhci|ehci|xhci) +[0-9.]+% ')
    line=$(echo "$out" | grep -E '^uhci .*wire time' || true)
    if [ -n "$line" ]; then
      x=$(echo "$line" | sed -E 's/.*: ([0-9.]+)x.*/\1/')
      row "\`thumbs\` of 1,000 pictures on \`uhci\` against their wire time" \
          "$(echo "$line" | sed -E 's/^uhci +//; s/:.*//')" "<= 1.15x" "${x}x" "$(verdict "$x" 1.15)"
    fi
  else
    echo "$out" | sed 's/^/# wire_bench: /'
    row "the wire shares (bench/wire_bench.sh)" "not measured: the script failed" "-" "-" "-"
    failed=1
  fi
}

measure_serve() {
  if [ ! -f bench/serve_vs_thumbs.sh ]; then
    row "serve's first 24 thumbnails" "not measured: bench/serve_vs_thumbs.sh is not on this branch" \
        "<= 1.5x thumbs" "-" "-"
  elif out=$(ZIRN_BENCH_RUNS=${ZIRN_BENCH_SERVE_RUNS:-3} bash bench/serve_vs_thumbs.sh "$build" 2>&1); then
    echo "$out" | sed 's/^/# serve_vs_thumbs: /'
    while IFS= read -r line; do
      # "CARD card, pacing P: ratio serve/thumbs: R (goal: at most 1.5)"
      which=$(echo "$line" | sed -E 's/: ratio.*//')
      x=$(echo "$line" | sed -E 's/.*serve\/thumbs: ([0-9.]+).*/\1/')
      serve_s=$(echo "$out" | grep -F "$which: zirn serve" | sed -E 's/.*show: ([0-9.]+) s.*/\1/')
      thumbs_s=$(echo "$out" | grep -F "$which: zirn thumbs" | sed -E 's/.*tiles: ([0-9.]+) s.*/\1/')
      row "serve's first 24 thumbnails against \`thumbs\` of the same tiles, $which" \
          "$(printf '%.3f s; thumbs %.3f s' "$serve_s" "$thumbs_s")" "<= 1.5x" "${x}x" "$(verdict "$x" 1.5)"
    done < <(echo "$out" | grep 'ratio serve/thumbs')
  else
    echo "$out" | sed 's/^/# serve_vs_thumbs: /'
    row "serve's first 24 thumbnails (bench/serve_vs_thumbs.sh)" "not measured: the script failed" "-" "-" "-"
    failed=1
  fi
}

# --- the run -----------------------------------------------------------------------
for part in get version list no-camera wire serve; do
  if [[ $skip == *" $part "* ]]; then
    row "$part" "left out (ZIRN_BENCH_SKIP)" "-" "-" "-"
  else
    "measure_${part//-/_}"
  fi
done

# --- the table -----------------------------------------------------------------------
note "load after: $(uptime)"
echo
echo "Taken under the load above (a shared machine is slower, and noisier, than an idle one);"
echo "each figure the median of its runs (get and cp: $runs each, in turns$([ -z "$base_zirn" ] || echo ", the base build's get in the same turns"))."
echo
echo "| what | measured | goal | ratio | |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$failed"
