#!/usr/bin/env bash
# Runs the camera preview's board twice, each run writing its pictures into
# a folder of its own, and compares the two consoles and the two runs' PNG
# files byte for byte: the board gives the same result on every run.
# Usage: same_output_pngs.sh BOARD_DESCRIPTION RUNNER [EMULATOR...] [-- RUNNER OPTIONS...]
set -euo pipefail
desc=$1
runner=$2
shift 2
emu=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do emu+=("$1"); shift; done
[ $# -gt 0 ] && shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in 1 2; do
    mkdir "$out/pictures$i"
    "${emu[@]}" "$runner" "$@" --set "app.out=$out/pictures$i" "$desc" > "$out/run$i.txt" 2>&1 || { cat "$out/run$i.txt"; exit 1; }
done
if ! cmp -s "$out/run1.txt" "$out/run2.txt"; then
    echo "the two consoles differ:"
    diff "$out/run1.txt" "$out/run2.txt" | head -40
    exit 1
fi
grep -qF "camera_preview: passed" "$out/run1.txt" || { cat "$out/run1.txt"; exit 1; }
for f in camera_preview_first.png camera_preview_last.png; do
    [ -s "$out/pictures1/$f" ] || { echo "no $f written"; exit 1; }
    cmp "$out/pictures1/$f" "$out/pictures2/$f" || { echo "$f differs between the runs"; exit 1; }
done
echo "two runs, $(wc -l < "$out/run1.txt") identical lines, the same PNG bytes"
