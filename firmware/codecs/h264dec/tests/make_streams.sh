#!/bin/sh
# Test streams of the H.264 decoder, made at test time with Debian's ffmpeg
# and libx264, each with its reference: ffmpeg's own NV12 frame digests.
#   main.h264   320 x 232 (coded 320 x 240, cropped), 24 frames, B-frames, Main
#               profile, 30000/1001 frames a second (VUI: time_scale 60000,
#               num_units_in_tick 1001)
#   high.h264   1280 x 720, 12 frames, High profile, B-frames
#   slices.h264 320 x 240, 12 frames, four slices a picture
#   lowdelay.h264 320 x 240, 8 frames, no B-frames (each picture is shown
#               as soon as it is decoded)
#   big.h264    1920 x 1088, 2 frames, no B-frames
set -e
out=$1
mkdir -p "$out"
enc() {
    name=$1; size=$2; frames=$3; shift 3
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30000/1001" -frames:v "$frames" \
        -pix_fmt yuv420p -c:v libx264 -preset fast "$@" -f h264 "$out/$name.h264"
    ffmpeg -v error -y -i "$out/$name.h264" -pix_fmt nv12 -f framemd5 "$out/$name.md5"
}
enc main 320x232 24 -profile:v main -bf 2 -g 12 -x264-params b-pyramid=none
enc high 1280x720 12 -profile:v high -bf 3 -g 12
enc slices 320x240 12 -profile:v main -bf 1 -x264-params slices=4
enc lowdelay 320x240 8 -profile:v main -bf 0 -g 8
enc big 1920x1088 2 -profile:v high -bf 0 -preset ultrafast
