#!/usr/bin/env bash
# Installs what is missing, builds zirn and runs every test: the default build,
# the AddressSanitizer build, the ThreadSanitizer build (thread-sensitive tests),
# the emulated-USB tests (in the default and ASan builds, as part of ctest) and
# a 60-second fuzzing run of the fuzz targets side by side (listing parser, EXIF
# scanner, hostile camera).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${ZIRN_FUZZ_SECONDS:-60}

step() { printf '\n==== %s ====\n' "$*"; }

build() {
  local preset=$1
  step "build: $preset"
  cmake --preset "$preset" -DZIRN_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

build default
step "tests: default"
ctest --preset default -j "$jobs"

build asan
step "tests: asan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --preset asan -j "$jobs"

build tsan
step "tests: tsan (threaded parts)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j "$jobs" -L tsan

# The fuzz build is for its three fuzzers alone: fuzz.sh builds just those.
step "build: fuzz (the fuzz targets)"
cmake --preset fuzz -DZIRN_WERROR=ON >/dev/null
step "fuzz: every target at once, ${fuzz_seconds}s"
bash scripts/fuzz.sh "$fuzz_seconds"

step "all tests passed"
