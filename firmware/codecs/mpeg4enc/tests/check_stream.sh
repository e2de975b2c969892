#!/bin/sh
# Checks an encoded stream with ffprobe and ffmpeg: prints one line
#   frames=N size=WxH types=IPPP... psnr=DB
# (the picture types in decoding order, the average PSNR against the NV12
# input the stream was coded from, picture by picture in order).
#   check_stream.sh STREAM FORMAT INPUT.nv12 WIDTH HEIGHT
stream=$1 format=$2 input=$3 w=$4 h=$5
info=$(ffprobe -v error -f "$format" -i "$stream" -select_streams v:0 -show_entries frame=pict_type,width,height -of csv=p=0)
frames=$(echo "$info" | grep -c .)
size=$(echo "$info" | head -1 | cut -d, -f1,2 | tr , x)
types=$(echo "$info" | cut -d, -f3 | tr -d '\n')
psnr=$(ffmpeg -hide_banner -f rawvideo -pix_fmt nv12 -s "${w}x${h}" -i "$input" -f "$format" -i "$stream" \
    -lavfi "[1:v]setpts=N/(30*TB)[a];[0:v]setpts=N/(30*TB)[b];[a][b]psnr" -f null - 2>&1 | sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p' | tail -1)
echo "frames=$frames size=$size types=$types psnr=$psnr"
