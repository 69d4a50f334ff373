#!/usr/bin/env bash
# Runs serve_page.test.cjs: run_browser_test.sh ZIRN WRITE_DEMO_CARD BUILD_DIR.
# Playwright comes from the npm registry with `npm ci` (the versions that
# package-lock.json pins) into BUILD_DIR/node, again only when the lock file
# changed; the browser is the system's chromium. Output (the screenshot) goes
# to BUILD_DIR/output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zirn=$1 writer=$2 build=$3
for tool in node npm chromium; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh"; exit 1; }
done
mkdir -p "$build/node" "$build/output"
if ! cmp -s "$here/package-lock.json" "$build/node/package-lock.json" ||
   [ ! -d "$build/node/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$build/node/"
  (cd "$build/node" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
cp "$here/serve_page.test.cjs" "$build/node/"
export ZIRN_BIN=$zirn ZIRN_WRITE_DEMO_CARD=$writer ZIRN_TEST_OUTPUT=$build/output
export CHROMIUM_PATH=$(command -v chromium)
cd "$build/node"
exec node --test serve_page.test.cjs
