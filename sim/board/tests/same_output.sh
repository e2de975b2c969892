#!/usr/bin/env bash
# Runs the board's main job SAME_OUTPUT_RUNS times (default 2) with the same
# options and compares every output byte for byte with the first: a board
# gives the same result on every run. The runs go SAME_OUTPUT_JOBS at a time
# (default 4); each is its own process with its own board.
# SAME_OUTPUT_PASSED is the line that says the job passed (by default the
# playback job's); SAME_OUTPUT_LINES, lines separated by '|', must each be in
# the output too.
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
runs=${SAME_OUTPUT_RUNS:-2}
jobs=${SAME_OUTPUT_JOBS:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=1
while [ "$i" -le "$runs" ]; do
    pids=()
    for ((k = i; k < i + jobs && k <= runs; ++k)); do
        ( "${emu[@]}" "$runner" "$@" "$desc" > "$out/run$k.txt" 2>&1; echo $? > "$out/rc$k" ) &
        pids+=($!)
    done
    wait "${pids[@]}"
    for ((k = i; k < i + jobs && k <= runs; ++k)); do
        if [ "$(cat "$out/rc$k")" != 0 ]; then
            echo "run $k ended with status $(cat "$out/rc$k"):"
            cat "$out/run$k.txt"
            exit 1
        fi
    done
    i=$((i + jobs))
done
for ((k = 2; k <= runs; ++k)); do
    if ! cmp -s "$out/run1.txt" "$out/run$k.txt"; then
        echo "runs 1 and $k differ:"
        diff "$out/run1.txt" "$out/run$k.txt" | head -40
        exit 1
    fi
done
grep -qF "${SAME_OUTPUT_PASSED:-mp4_play: passed}" "$out/run1.txt" || { cat "$out/run1.txt"; exit 1; }
if [ -n "${SAME_OUTPUT_LINES:-}" ]; then
    IFS='|' read -r -a lines <<< "$SAME_OUTPUT_LINES"
    for l in "${lines[@]}"; do
        grep -qF -- "$l" "$out/run1.txt" || { echo "no line \"$l\" in the output:"; cat "$out/run1.txt"; exit 1; }
    done
fi
echo "$runs runs, $(wc -l < "$out/run1.txt") identical lines"
