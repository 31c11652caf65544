#!/usr/bin/env bash
# CPU time per frame of decoding plus conversion into each output format with
# Debian's ffmpeg command line (one thread) and with GStreamer's avdec_h264
# (one thread) and videoconvert, on the benchmark's 1080p H.264 clip looped
# five times. Prints: format, ffmpeg ms/frame, GStreamer ms/frame.
# Usage: [RUNS=3] compare_cli.sh CLIP_DIR (pin it with taskset for steadier
# figures).
set -euo pipefail
clip=$1/h264_1080p.h264
loops=5
frames=$(( $(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames -of csv=p=0 "$clip") * loops ))
# The clip starts with a key frame and its parameter sets, so copies of it
# back to back are one longer stream.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
looped=$work/clip.h264
for i in $(seq $loops); do cat "$clip"; done > "$looped"

# cpu_ms COMMAND...: user + system CPU of the command in milliseconds, the
# least of three runs (the least disturbed by other work on the machine).
runs=${RUNS:-3}
cpu_ms() {
  local best=
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" < /dev/null > /dev/null 2>&1
    local t
    t=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/time")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
per_frame() { awk -v t="$1" -v n="$frames" 'BEGIN { printf "%.2f", t / n }'; }

have_gst=0
if command -v gst-launch-1.0 > /dev/null && gst-inspect-1.0 avdec_h264 > /dev/null 2>&1 &&
  gst-inspect-1.0 h264parse > /dev/null 2>&1; then
  have_gst=1
fi

printf "%-8s %10s %10s\n" format ffmpeg gstreamer
while read -r name ff gst; do
  if [ "$ff" = none ]; then
    f=$(cpu_ms ffmpeg -nostdin -threads 1 -i "$looped" -f null -)
  else
    f=$(cpu_ms ffmpeg -nostdin -threads 1 -i "$looped" -pix_fmt "$ff" -f null -)
  fi
  g=-
  if [ $have_gst = 1 ]; then
    g=$(cpu_ms gst-launch-1.0 -q filesrc location="$looped" ! h264parse ! \
      avdec_h264 max-threads=1 ! videoconvert ! "video/x-raw,format=$gst" ! fakesink)
    g=$(per_frame "$g")
  fi
  printf "%-8s %10s %10s\n" "$name" "$(per_frame "$f")" "$g"
done <<'TABLE'
decode none I420
I420 yuv420p I420
YV12 yuv420p YV12
NV12 nv12 NV12
YUY2 yuyv422 YUY2
UYVY uyvy422 UYVY
YUV444 yuv444p Y444
Gray8 gray GRAY8
RGB565 rgb565le RGB16
RGB555 rgb555le RGB15
BGR24 bgr24 BGR
BGRA bgra BGRA
TABLE
