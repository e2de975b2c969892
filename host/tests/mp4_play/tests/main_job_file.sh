#!/usr/bin/env bash
# The main job with app.file naming a host file outside the board root: an
# ffmpeg-made MP4 with B-frames plays with every picture and audio frame
# equal to ffmpeg's decode, the PNG files are pictures of the clip's size, and the
# copy in the board root is gone; a file whose video is not H.264 gets a
# clear error, the firmware is still let go, and the runner's exit status
# is 1 (the job failed).
# Usage: main_job_file.sh BOARD_DESCRIPTION BOARD_ROOT RUNNER [EMULATOR...]
set -euo pipefail
desc=$1 root=$2
shift 2
runner=$1
shift
emu=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$1"; cat "$tmp/out.txt"; exit 1; }

# case_of NAME VIDEO-OPTIONS STATUS PATTERN...: the runner exits with
# STATUS and every extended regular expression matches a line of the
# board's output.
case_of() {
    local name=$1 video=$2 status=$3
    shift 3
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30 \
        -f lavfi -i sine=frequency=660:sample_rate=44100 -t 2 $video -c:a aac -ac 2 -b:a 64k "$tmp/$name.mp4"
    local got=0
    "${emu[@]}" "$runner" --set "app.file=$tmp/$name.mp4" --set "app.out=$tmp/$name" "$desc" > "$tmp/out.txt" 2>&1 ||
        got=$?
    [ "$got" -eq "$status" ] || fail "the runner's exit status is $got, not $status"
    local want
    for want in "$@"; do grep -qE -- "$want" "$tmp/out.txt" || fail "no line matching: $want"; done
    grep -qF "[board] AppM3: halted, status 0 (exit)" "$tmp/out.txt" || fail "the firmware did not end"
    ! ls "$root/Temp" | grep -q "_$name.mp4" || fail "the copy of $name.mp4 is left in the board root"
}

mkdir -p "$tmp/bframes" "$tmp/mpeg4"
case_of bframes "-c:v libx264 -profile:v high -bf 3 -g 30" 0 \
    "mp4_play: playing bframes\.mp4$" \
    "mp4_play: H\.264 320x240, 60 pictures with B-frames; 2 channels of AAC at 44100 Hz" \
    "mp4_play: 1 s of media: 30 pictures" "mp4_play: 2 s of media \(the end\)" \
    "mp4_play: passed: 60 of 60 pictures rendered, 60 equal to ffmpeg's decode; ([0-9]+) of \1 audio frames\
 rendered, \1 equal to ffmpeg's decode; firmware exit 0$"
for png in first last; do
    size=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$tmp/bframes/mp4_play_$png.png")
    [ "$size" = "png,320,240" ] || fail "mp4_play_$png.png: $size"
done
case_of mpeg4 "-c:v mpeg4" 1 "mp4_play: FAILED: 0 of 0 pictures" "mp4_play: failed: the video is mpeg4, not H\.264$"
echo "both files as expected"
