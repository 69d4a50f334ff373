#!/bin/sh
# list, get, thumbs and delete with the built zirn on the libusb backend, run
# under zirn-usb-emul (which emulates the camera): no --simulate here.
#   libusb_scenario.sh ZIRN PLUGIN WORK_FOLDER
set -eu
zirn=$1
work=$3
rm -rf "$work"
mkdir -p "$work/home"
export ZIRN_PLUGIN_PATH="$2" HOME="$work/home" XDG_STATE_HOME="$work/state"
# For the ThreadSanitizer build (other builds ignore the variable): see the file.
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$(dirname "$0")/umockdev_preload.tsan.supp"
fail() { echo "libusb scenario: $*" >&2; cat "$work/state/zirn/zirn.log" >&2 || true; exit 1; }

"$zirn" --json list >"$work/list.json" || fail "list failed"
count=$(grep -c '"index"' "$work/list.json")
[ "$count" -gt 1 ] || fail "the listing holds $count pictures"

"$zirn" get -o "$work/out" || fail "get failed"
[ "$(ls "$work/out" | wc -l)" -eq "$count" ] || fail "get placed $(ls "$work/out" | wc -l) of $count"
[ -z "$(find "$work/out" -name '.zirn-staging-*')" ] || fail "a staging folder was left"

"$zirn" thumbs -o "$work/thumbs" || fail "thumbs failed"
[ -s "$work/thumbs/contact-sheet.png" ] || fail "no contact sheet"

"$zirn" delete --yes 1 >"$work/after-delete.txt" || fail "delete failed"
"$zirn" --json list >"$work/list-after.json" || fail "list after delete failed"
after=$(grep -c '"index"' "$work/list-after.json")
[ "$after" -eq $((count - 1)) ] || fail "after the delete the camera lists $after of $count"
echo "libusb scenario: $count pictures listed, fetched, previewed; one deleted"
