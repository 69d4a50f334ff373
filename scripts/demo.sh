#!/usr/bin/env bash
# Installs what is missing, builds zirn, and runs it on the simulated camera:
# lists the card (its generated demo card, or the folder given), downloads it
# into a folder with progress, and writes the thumbnails and a contact sheet.
#   bash scripts/demo.sh [CARD_FOLDER]
set -euo pipefail

# The card folder is taken from where the script was started, and checked
# before anything is installed or built.
card=
if [ $# -gt 0 ]; then
  if [ ! -d "$1" ]; then
    if [ -e "$1" ]; then why="is not a folder"; else why="does not exist"; fi
    echo "demo.sh: the card folder $1 $why; give a folder that holds DCIM, or DCIM itself" >&2
    exit 66
  fi
  card=$(cd "$1" && pwd)
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"; } \
    >build/demo-build.log 2>&1; then
  cat build/demo-build.log
  exit 1
fi

zirn=build/default/bin/zirn
simulate=--simulate
if [ -n "$card" ]; then simulate="--simulate=$card"; fi
out="$PWD/build/demo"
rm -rf "$out"
# The demo's download history and log stay with the demo, not in your own
# state folder (where a real import would find them).
export XDG_STATE_HOME="$out/state"

echo "== zirn list"
"$zirn" "$simulate" list
echo
echo "== zirn get -o $out/pictures"
"$zirn" "$simulate" get -o "$out/pictures"
echo
echo "== zirn thumbs -o $out/thumbnails"
"$zirn" "$simulate" thumbs -o "$out/thumbnails"
echo
echo "The pictures are in $out/pictures,"
echo "their thumbnails and the contact sheet (contact-sheet.png) in $out/thumbnails;"
echo "the download history and the log in $out/state/zirn."
echo
echo "To pick and import pictures on a web page in your browser, run:"
echo "  XDG_STATE_HOME=$out/state $zirn $simulate serve -o $out/pictures"
echo "(zirn --simulate serve: Ctrl-C stops it)."
