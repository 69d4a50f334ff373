#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60), all of them at once (one
# core each), each on a working copy of its seed corpus. An input that makes a target fail lands in its
# regressions folder, which the test suite replays; commit it with the fix.
#   bash scripts/fuzz.sh [SECONDS]
#
#   target               seeds                regressions
#   fuzz_dir_parser      fuzz/corpus          fuzz/regressions
#   fuzz_exif_parse      fuzz/corpus_exif     fuzz/regressions_exif
#                        (+ the heads of the sample pictures, when at hand)
#   fuzz_hostile_camera  fuzz/corpus_hostile  fuzz/regressions_hostile
#
# A target whose seeds folder is not in this tree is skipped. Every target runs
# with a memory bound (ZIRN_FUZZ_RSS_MB, default 300 MiB): nothing a camera
# announces may make the process grow past it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
rss_mb=${ZIRN_FUZZ_RSS_MB:-300}
# AddressSanitizer holds freed memory back (256 MiB by default), which a fast
# target fills within seconds: bounded here, so that the memory bound measures
# the code and not the quarantine. Options already given come later and win.
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
samples=${ZIRN_SAMPLES:-../shared/samples}
rows=(
  "fuzz_dir_parser fuzz/corpus fuzz/regressions"
  "fuzz_exif_parse fuzz/corpus_exif fuzz/regressions_exif"
  "fuzz_hostile_camera fuzz/corpus_hostile fuzz/regressions_hostile"
)

targets=()
for row in "${rows[@]}"; do
  read -r target seeds _ <<<"$row"
  [ -d "$seeds" ] && targets+=("$target")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no seeds folder here; nothing to run"; exit 0; }
# Only the fuzz targets and what they link are built (not the whole tree), and
# built again where a source changed.
[ -f build/fuzz/CMakeCache.txt ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work=$(mktemp -d /tmp/zirn-fuzz-corpus.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The EXIF scanner's input is the announced length (u32, little-endian) and the
# bytes sent: the first 8 KiB of each sample picture, which hold its head. The
# pictures stay outside the repository.
sample_heads() {
  local into=$1 file
  [ -d "$samples" ] || return 0
  for file in "$samples"/*.jpg; do
    [ -f "$file" ] || continue
    { printf '\x00\x20\x00\x00'; head -c 8192 "$file"; } >"$into/sample_$(basename "$file" .jpg)"
  done
}

run() {
  local target=$1 seeds=$2 regressions=$3
  local corpus="$work/$target"
  mkdir -p "$corpus" "$regressions"
  cp "$seeds"/* "$corpus"/
  [ "$target" = fuzz_exif_parse ] && sample_heads "$corpus"
  "build/fuzz/bin/$target" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" \
    -print_final_stats=1 -artifact_prefix="$regressions/" "$corpus" "$regressions" \
    >"$work/$target.log" 2>&1
}

# The targets run side by side; each one's output is shown whole once all are
# done, and the script fails if any of them failed.
pids=()
names=()
for row in "${rows[@]}"; do
  read -r target seeds regressions <<<"$row"
  [ -d "$seeds" ] || continue
  run "$target" "$seeds" "$regressions" &
  pids+=($!)
  names+=("$target")
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
for target in "${names[@]}"; do
  printf '\n---- %s, %ss ----\n' "$target" "$seconds"
  cat "$work/$target.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
