#!/bin/sh
# Test streams of the host decode program, made at test time with Debian's
# ffmpeg and libx264 (access-unit delimiters on), each with ffmpeg's own
# decode as NV12 (NAME.nv12) and the display order ffprobe reports
# (NAME.order: coded_picture_number of each frame, one per line).
#   s320     320 x 180, 24 pictures, 2 B-frames, 3 references
#   gop      the same with an IDR picture every 8
#   lace     320 x 180: 8 progressive, 8 interlaced, 8 progressive pictures
#   refs6    1920 x 1080, 6 pictures, 6 references
#   hd       1280 x 720, 30 pictures (the benchmark's)
# and the MPEG-4, H.263 and Sorenson Spark pictures at the end.
set -e
out=$1
mkdir -p "$out"
x264() {
    name=$1; size=$2; frames=$3; shift 3
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" -pix_fmt yuv420p \
        -c:v libx264 -preset fast "$@" -f h264 "$out/$name"
}
ref() {
    ffmpeg -v error -y -i "$out/$1.h264" -f rawvideo -pix_fmt nv12 "$out/$1.nv12"
    ffprobe -v error -show_frames -show_entries frame=coded_picture_number -of csv=p=0 "$out/$1.h264" | cut -d, -f1 | grep -E "^[0-9]+$" \
        > "$out/$1.order"
}
x264 s320.h264 320x180 24 -bf 2 -refs 3 -x264-params aud=1
ref s320
x264 gop.h264 320x180 24 -bf 2 -refs 3 -x264-params aud=1:keyint=8:min-keyint=8:scenecut=0
ref gop
x264 lace1.h264 320x180 8 -bf 0 -refs 1 -x264-params aud=1
x264 lace2.h264 320x180 8 -bf 0 -refs 1 -x264-params aud=1:interlaced=1
x264 lace3.h264 320x180 8 -bf 0 -refs 1 -x264-params aud=1
cat "$out/lace1.h264" "$out/lace2.h264" "$out/lace3.h264" > "$out/lace.h264"
ref lace
x264 refs6.h264 1920x1080 6 -bf 0 -refs 6 -x264-params aud=1
ref refs6
x264 hd.h264 1280x720 30 -bf 2 -x264-params aud=1
# MPEG-4 Visual, H.263 and Sorenson Spark at 176 x 144 and 352 x 288, 12
# pictures each, split into one file per picture (NAME/1.bin, 2.bin, ...)
# with the image2 muxer, with ffmpeg's own decode as NV12 (NAME.nv12).
pictures() {
    name=$1; size=$2; codec=$3; fmt=$4
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v 12 -pix_fmt yuv420p -c:v "$codec" \
        -f "$fmt" "$out/$name.$fmt"
    rm -rf "$out/$name"
    mkdir -p "$out/$name"
    ffmpeg -v error -y -f "$fmt" -i "$out/$name.$fmt" -c copy -f image2 "$out/$name/%d.bin"
    ffmpeg -v error -y -f "$fmt" -i "$out/$name.$fmt" -f rawvideo -pix_fmt nv12 "$out/$name.nv12"
}
for size in 176x144 352x288; do
    pictures "mpeg4_$size" "$size" mpeg4 m4v
    pictures "h263_$size" "$size" h263 h263
    pictures "sorspk_$size" "$size" flv flv
done
