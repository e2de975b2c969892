#!/bin/sh
# Raw input of the host encode program, made at test time with Debian's
# ffmpeg: 30 frames of testsrc2, 176 x 144, NV12 (in.nv12), and 60 frames
# of 320 x 240 at 30 frames per second (in320.nv12), and 30 frames of
# 176 x 144 at 30 frames per second (in30.nv12).
set -e
out=$1
mkdir -p "$out"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=176x144:rate=15" -frames:v 30 -pix_fmt nv12 -f rawvideo "$out/in.nv12"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30" -frames:v 60 -pix_fmt nv12 -f rawvideo "$out/in320.nv12"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 30 -pix_fmt nv12 -f rawvideo "$out/in30.nv12"
