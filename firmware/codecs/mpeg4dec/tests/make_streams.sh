#!/bin/sh
# Test streams of the MPEG-4/H.263 decoder, made at test time with Debian's
# ffmpeg, each with its reference: ffmpeg's own NV12 frame digests.
#   sp.m4v     MPEG-4 simple profile, 320 x 240, 24 frames, 25 a second,
#              sample aspect ratio 12:11, no B pictures
#   bf.m4v     MPEG-4, 320 x 240, 24 frames, two B pictures between references
#   cif.h263   H.263, CIF (352 x 288), 12 frames
#   spark.flv  Sorenson Spark in FLV, 320 x 240, 12 frames, 15 a second
#   alt.h264   H.264 (libx264), 320 x 240, 12 frames, for the alternation tests
#   pan.m4v    MPEG-4, 320 x 240, 6 frames at quantiser 5 of one noisy still
#              panned 4 pixels a frame to the left, I then P pictures
set -e
out=$1
mkdir -p "$out"
src() { echo "testsrc2=size=$1:rate=$2"; }
# MPEG-4 and H.263 leave the inverse transform's rounding to the decoder: the
# reference and the accelerator's model both use the plain integer one.
ref() { ffmpeg -v error -y -idct simple -i "$out/$1" -pix_fmt nv12 -f framemd5 "$out/$1.md5"; }
ffmpeg -v error -y -f lavfi -i "$(src 320x240 25)" -frames:v 24 -vf setsar=12/11 -pix_fmt yuv420p \
    -c:v mpeg4 -g 12 -bf 0 -q:v 4 -f m4v "$out/sp.m4v"
ffmpeg -v error -y -f lavfi -i "$(src 320x240 30)" -frames:v 24 -pix_fmt yuv420p \
    -c:v mpeg4 -g 12 -bf 2 -q:v 4 -f m4v "$out/bf.m4v"
ffmpeg -v error -y -f lavfi -i "$(src 352x288 30)" -frames:v 12 -pix_fmt yuv420p \
    -c:v h263 -g 6 -q:v 4 -f h263 "$out/cif.h263"
ffmpeg -v error -y -f lavfi -i "$(src 320x240 15)" -frames:v 12 -pix_fmt yuv420p \
    -c:v flv -g 6 -q:v 4 -f flv "$out/spark.flv"
ffmpeg -v error -y -f lavfi -i "$(src 320x240 30)" -frames:v 12 -pix_fmt yuv420p \
    -c:v libx264 -preset fast -profile:v main -bf 1 -g 12 -f h264 "$out/alt.h264"
ffmpeg -v error -y -f lavfi -i "$(src 640x240 25),noise=alls=100:allf=u,gblur=sigma=1.5,trim=end_frame=1,loop=loop=-1:size=1" \
    -frames:v 6 -vf "crop=320:240:4*n:0" -pix_fmt yuv420p -c:v mpeg4 -g 6 -bf 0 -q:v 5 -f m4v "$out/pan.m4v"
for s in pan.m4v sp.m4v bf.m4v cif.h263 spark.flv alt.h264; do ref $s; done
