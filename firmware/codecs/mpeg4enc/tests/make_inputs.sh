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
# A pan over a texture with no flat parts: the picture moves 2 pixels to the
# left at every step (motion data).
ffmpeg -v error -y -f lavfi \
    -i "nullsrc=s=240x144:r=30,geq=lum='128+90*sin(X*0.37)*sin(Y*0.29)+30*sin((X+2*Y)*0.11)':cb='128+40*sin(X*0.13)':cr='128+40*cos(Y*0.17)'" \
    -vf "crop=176:144:2*n:0" -frames:v 10 -pix_fmt nv12 -f rawvideo "$out/pan176x144.nv12"
