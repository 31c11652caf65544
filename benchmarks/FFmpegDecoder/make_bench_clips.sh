#!/usr/bin/env bash
# Makes the clips the FFmpeg plug-in benchmarks decode: H.264 at 720p and
# 1080p without B-frames (one slice a picture, as x264 makes them, and four
# slices a picture, as some cameras send), and 720p MJPEG.
# Usage: make_bench_clips.sh OUTPUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
src() { echo "testsrc2=size=$1:rate=25,noise=alls=6:allf=t"; }
x264=(-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -g 50 -bf 0)
"${ff[@]}" -f lavfi -i "$(src 1280x720)" -frames:v 100 "${x264[@]}" -f h264 "$out/h264_720p.h264"
"${ff[@]}" -f lavfi -i "$(src 1920x1080)" -frames:v 100 "${x264[@]}" -f h264 "$out/h264_1080p.h264"
"${ff[@]}" -f lavfi -i "$(src 1920x1080)" -frames:v 100 "${x264[@]}" -x264-params slices=4 \
  -f h264 "$out/h264_1080p_slices.h264"
"${ff[@]}" -f lavfi -i "$(src 1280x720)" -frames:v 50 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p \
  -f mjpeg "$out/mjpeg_720p.mjpeg"
