#!/usr/bin/env bash
# The runner's exit status, one board run per row: what a script that runs
# the board can rely on.
# Usage: exit_status.sh BOARD_DESCRIPTION RUNNER [EMULATOR...]
set -uo pipefail
desc=$1
shift
runner=$1
shift
emu=("$@")
root=$(sed -n 's/^set host.root //p' "$desc")
tmp=$(mktemp -d)
clip="no_video_$$.mp4"
trap 'rm -rf "$tmp" "$root/Temp/$clip"' EXIT
# A file that has an audio stream and no video stream.
ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac -ac 2 \
    -fflags +bitexact -flags:a +bitexact -f mp4 "$root/Temp/$clip" || { echo "ffmpeg failed"; exit 1; }

failures=0
row() {
    local want=$1 what=$2
    shift 2
    "${emu[@]}" "$runner" "$@" > "$tmp/out.txt" 2>&1
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAILED: $what: exit status $got, expected $want"
        tail -n 15 "$tmp/out.txt"
        failures=$((failures + 1))
    else
        echo "ok: $what: exit status $got"
    fi
    cp "$tmp/out.txt" "$tmp/last.txt"
}

row 0 "the main job passes" "$desc"
grep -qF "[board] job mp4_play: passed" "$tmp/last.txt" || { echo "FAILED: no passed job line"; failures=$((failures + 1)); }
row 1 "a file with no video stream" --set "app.file=\\Temp\\$clip" "$desc"
grep -qF "[board] job mp4_play: failed" "$tmp/last.txt" || { echo "FAILED: no failed job line"; failures=$((failures + 1)); }
row 2 "a firmware assertion" --set test.assert_after_ms=200 "$desc"
grep -qF "AppM3: halted, status" "$tmp/last.txt" || { echo "FAILED: AppM3 did not halt"; failures=$((failures + 1)); }
row 3 "an option nothing reads" --set app.flie=x "$desc"
grep -qF "app.flie: nothing on this board reads that option" "$tmp/last.txt" || { echo "FAILED: no message"; failures=$((failures + 1)); }
row 3 "a missing board file" "$tmp/missing.board"
row 3 "a malformed option" --set novalue "$desc"
printf 'procesor AppM3 x.so\n' > "$tmp/bad.board"
row 3 "a malformed description" "$tmp/bad.board"
printf 'job mp4_play\nprocessor AppM3 %s\n' "$tmp/none.so" > "$tmp/noimage.board"
row 3 "an image that does not load" "$tmp/noimage.board"
exit $((failures > 0))
