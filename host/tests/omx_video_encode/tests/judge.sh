#!/bin/sh
# Judges an encoded stream with the host's ffprobe and ffmpeg:
#   judge.sh STREAM INPUT.nv12 OUTPREFIX [WIDTHxHEIGHT [FORMAT]]
# (FORMAT the stream's ffmpeg format: h264, the default, m4v or h263)
# writes OUTPREFIX.streams (ffprobe -show_streams, key=value),
# OUTPREFIX.frames (one line per frame: key_frame), OUTPREFIX.nals (NAL unit
# types in stream order, from ffmpeg's trace_headers; H.264 only) and OUTPREFIX.psnr
# (one line per frame: psnr_y psnr_u psnr_v of the decode against the input,
# frames paired by their order).
set -e
stream=$1; input=$2; out=$3; size=${4:-176x144}; fmt=${5:-h264}
ffprobe -v error -f "$fmt" -show_streams -of default=nw=1 "$stream" > "$out.streams"
ffprobe -v error -f "$fmt" -show_frames -show_entries frame=key_frame -of csv=p=0 "$stream" > "$out.frames"
: > "$out.nals"
if [ "$fmt" = h264 ]; then
    ffmpeg -hide_banner -nostats -v info -y -f h264 -i "$stream" -c copy -bsf:v trace_headers -f null - 2>&1 |
        sed -n 's/.*nal_unit_type *[0-9]* = \([0-9]*\)$/\1/p' > "$out.nals"
fi
ffmpeg -v error -y -f "$fmt" -i "$stream" -f rawvideo -s "$size" -pix_fmt nv12 -i "$input" \
    -fps_mode passthrough -lavfi "[0:v]format=nv12,settb=1/15,setpts=N[a];[1:v]settb=1/15,setpts=N[b];[a][b]psnr=stats_file=$out.psnr.log" -f null -
sed -n 's/.*psnr_y:\([0-9.inf]*\) psnr_u:\([0-9.inf]*\) psnr_v:\([0-9.inf]*\).*/\1 \2 \3/p' "$out.psnr.log" > "$out.psnr"
