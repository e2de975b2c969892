#!/bin/sh
# Inputs of the image program's board tests, made at test time with
# Debian's ffmpeg and libjpeg-turbo's cjpeg and djpeg:
#   pp640.uyvy      three 640 x 480 CbYCrY frames (testsrc2)
#   pp320.nv12      ffmpeg's scale=320:240 of them as NV12
#   pp650.nv12      ffmpeg's scale=650:480 of them as NV12
#   pp640.nv12      the frames as NV12 at their own size
#   NAME.jpg        cjpeg files from ffmpeg-made PPM pictures: s420, s422,
#                   s444 (interleaved), r420 (-restart 1), small (100 x 100
#                   4:2:0), prog (-progressive), grey (-grayscale), s411
#                   (-sample 4x1), trunc (s420 cut short), noise (random
#                   bytes of a seeded noise source)
set -e
out=$1
mkdir -p "$out"
ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i "testsrc2=size=640x480:rate=30" -frames:v 3 -pix_fmt uyvy422 -f rawvideo "$out/pp640.uyvy"
for s in 320:240 650:480 640:480; do
    n=${s%%:*}
    ff -f rawvideo -pix_fmt uyvy422 -s 640x480 -i "$out/pp640.uyvy" -vf "scale=$s" -sws_flags bilinear \
        -pix_fmt nv12 -f rawvideo "$out/pp$n.nv12"
done
ff -f lavfi -i "testsrc2=size=640x480" -frames:v 1 "$out/p640.ppm"
ff -f lavfi -i "testsrc2=size=100x100" -frames:v 1 "$out/p100.ppm"
cjpeg -quality 90 -sample 2x2 -outfile "$out/s420.jpg" "$out/p640.ppm"
cjpeg -quality 90 -sample 2x1 -outfile "$out/s422.jpg" "$out/p640.ppm"
cjpeg -quality 90 -sample 1x1 -outfile "$out/s444.jpg" "$out/p640.ppm"
cjpeg -quality 90 -sample 2x2 -restart 1 -outfile "$out/r420.jpg" "$out/p640.ppm"
cjpeg -quality 90 -sample 2x2 -outfile "$out/small.jpg" "$out/p100.ppm"
cjpeg -quality 90 -sample 2x2 -progressive -outfile "$out/prog.jpg" "$out/p640.ppm"
cjpeg -quality 90 -grayscale -outfile "$out/grey.jpg" "$out/p640.ppm"
cjpeg -quality 90 -sample 4x1 -outfile "$out/s411.jpg" "$out/p640.ppm"
head -c 20000 "$out/s420.jpg" > "$out/trunc.jpg"
ff -f lavfi -i "anoisesrc=seed=7:d=0.5:sample_rate=16000" -f u8 -ac 1 "$out/noise.jpg"
