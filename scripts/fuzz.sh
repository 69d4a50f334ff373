#!/usr/bin/env bash
# Runs the directory listing fuzzer for SECONDS (default 60) on a working copy of
# its seed corpus. An input that makes it fail lands in fuzz/regressions/, which
# the test suite replays; commit it with the fix.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
fuzzer=build/fuzz/bin/fuzz_dir_parser
if [ ! -x "$fuzzer" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzz_dir_parser
fi

corpus=$(mktemp -d /tmp/zirn-fuzz-corpus.XXXXXX)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/

"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=fuzz/regressions/ "$corpus" fuzz/regressions
