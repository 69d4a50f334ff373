#!/usr/bin/env bash
# Installs what is missing, builds zirn, and lists the pictures of the simulated
# camera (its generated demo card, or the folder given) through the plug-in.
#   bash scripts/demo.sh [--card FOLDER] [--verbose]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"; } \
    >build/demo-build.log 2>&1; then
  cat build/demo-build.log
  exit 1
fi
exec build/default/bin/zirn-demo "$@"
