#!/usr/bin/env bash
# scripts/demo.sh with a card folder that is not one: a clear line and exit 66,
# before anything is installed or built.
#   bash demo_card_test.sh PATH/TO/scripts/demo.sh
set -u
demo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/a-file"
failed=0
for card in "$scratch/no-such-card" "$scratch/a-file"; do
  err=$(cd "$scratch" && bash "$demo" "$card" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 66 ]; then
    echo "demo.sh $card: exit status $status, not 66: $err"
    failed=1
  elif [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] || [[ "$err" != *"$card"* ]]; then
    echo "demo.sh $card: not one line naming the folder: $err"
    failed=1
  fi
done
exit "$failed"
