#!/usr/bin/env bash
# Runs the board's main job twice with the same options and compares the
# two outputs byte for byte: a board gives the same result on every run.
# Usage: same_output.sh BOARD_DESCRIPTION RUNNER [EMULATOR...] -- [RUNNER OPTIONS...]
set -euo pipefail
desc=$1
shift
cmd=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmd+=("$1"); shift; done
[ $# -gt 0 ] && shift
# The runner is the first argument after the emulator's; put it last.
runner=${cmd[0]}
emu=("${cmd[@]:1}")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in 1 2; do
    "${emu[@]}" "$runner" "$@" "$desc" > "$out/run$i.txt" 2>&1 || { cat "$out/run$i.txt"; exit 1; }
done
if ! cmp -s "$out/run1.txt" "$out/run2.txt"; then
    echo "the two runs differ:"
    diff "$out/run1.txt" "$out/run2.txt" | head -40
    exit 1
fi
# The line that says the job passed (SAME_OUTPUT_PASSED, by default the
# playback job's).
grep -qF "${SAME_OUTPUT_PASSED:-mp4_play: passed}" "$out/run1.txt" || { cat "$out/run1.txt"; exit 1; }
echo "two runs, $(wc -l < "$out/run1.txt") identical lines"
