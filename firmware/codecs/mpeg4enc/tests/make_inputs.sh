#!/bin/sh
# Raw NV12 input pictures of the MPEG-4/H.263 encoder's tests, made at test
# time with Debian's ffmpeg: 30 pictures of testsrc2 at 128 x 96, 176 x 144
# and 352 x 288.
set -e
out=$1
mkdir -p "$out"
for size in 128x96 176x144 352x288; do
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v 30 -pix_fmt nv12 -f rawvideo "$out/in$size.nv12"
done
