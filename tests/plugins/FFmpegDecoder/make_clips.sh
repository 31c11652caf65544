#!/usr/bin/env bash
# Makes the small clips the FFmpeg plug-in tests decode, and what Debian's
# ffmpeg command line decodes from them: per-frame MD5s (framemd5) in the
# decoder's own layout, and raw pictures in converted formats.
# Usage: make_clips.sh OUTPUT_DIR. Does nothing when OUTPUT_DIR holds clips
# made by this very script.
set -euo pipefail

out=$1
mkdir -p "$out"
stamp="$out/.stamp"
sum=$(md5sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then exit 0; fi
rm -f "$out"/*

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
# The ffmpeg runs of each step go side by side; a failed one fails the script.
pids=()
bg() { "$@" & pids+=($!); }
waitall() { for p in "${pids[@]}"; do wait "$p"; done; pids=(); }
# The test pattern at WxH; odd sizes are cut from an RGB picture, since the
# generator itself rounds them to even.
pattern() {
  local w=${1%x*} h=${1#*x}
  echo "testsrc2=size=$(((w + 1) / 2 * 2))x$(((h + 1) / 2 * 2)):rate=25:duration=1,format=rgb24,crop=$w:$h:0:0"
}

# video NAME SIZE FRAMES MUXER CODEC_ARGS...
video() {
  local name=$1 size=$2 frames=$3 format=$4; shift 4
  bg "${ff[@]}" -f lavfi -i "$(pattern "$size")" -frames:v "$frames" "$@" -f "$format" "$out/$name"
}

# H.264 and HEVC in Annex B with parameter sets before every key frame.
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 6)
video h264_176x144.h264 176x144 12 h264 "${x264[@]}" -bf 0
video h264_320x180.h264 320x180 12 h264 "${x264[@]}" -bf 0
video h264_bframes_176x144.h264 176x144 12 h264 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -bf 2 -b_strategy 0
x265=(-c:v libx265 -preset ultrafast -pix_fmt yuv420p)
x265p="bframes=0:keyint=6:min-keyint=6:repeat-headers=1:log-level=error"
video hevc_176x144.hevc 176x144 12 hevc "${x265[@]}" -x265-params "$x265p"
video hevc_200x120.hevc 200x120 12 hevc "${x265[@]}" -x265-params "$x265p"
# Pictures of several slices, and HEVC without wavefront rows (x265 codes
# them by default): what decides between slice and frame threads.
video h264_slices_176x144.h264 176x144 12 h264 "${x264[@]}" -bf 0 -x264-params slices=4
video hevc_nowpp_176x144.hevc 176x144 12 hevc "${x265[@]}" -x265-params "$x265p:wpp=0"
video mpeg4_176x144.m4v 176x144 12 m4v -c:v mpeg4 -pix_fmt yuv420p -q:v 4 -g 6 -bf 0
video mpeg4_175x143.m4v 175x143 12 m4v -c:v mpeg4 -pix_fmt yuv420p -q:v 4 -g 6 -bf 0
video mjpeg_161x97.mjpeg 161x97 6 mjpeg -c:v mjpeg -q:v 3 -pix_fmt yuvj420p
video mjpeg_170x100.mjpeg 170x100 6 mjpeg -c:v mjpeg -q:v 3 -pix_fmt yuvj420p
video mjpeg_320x240_422.mjpeg 320x240 6 mjpeg -c:v mjpeg -q:v 3 -pix_fmt yuvj422p
video mjpeg_96x64_444.mjpeg 96x64 4 mjpeg -c:v mjpeg -q:v 3 -pix_fmt yuvj444p
video mjpeg_64x48_gray.mjpeg 64x48 3 mjpeg -c:v mjpeg -q:v 3 -pix_fmt gray
# Odd and tiny pictures, whose rows end in the middle of any converter's SIMD
# block.
for size in 31x20 33x18 35x14 62x30; do
  video "mpeg4_$size.m4v" "$size" 2 m4v -c:v mpeg4 -pix_fmt yuv420p -q:v 4 -g 6 -bf 0
done
# Other samplings and depths, which reach the converters by other paths.
video h264_444_33x18.h264 33x18 2 h264 -c:v libx264 -preset veryfast -pix_fmt yuv444p -g 6 -bf 0
video h264_422_62x30.h264 62x30 2 h264 -c:v libx264 -preset veryfast -pix_fmt yuv422p -g 6 -bf 0
video h264_full_34x14.h264 34x14 2 h264 -c:v libx264 -preset veryfast -pix_fmt yuvj420p -g 6 -bf 0
video hevc_10bit_66x34.hevc 66x34 2 hevc "${x265[@]/yuv420p/yuv420p10le}" -x265-params "$x265p"
# 48x40, 48x36 and 64x48: widths of whole 16-sample blocks, the first with a
# last band of 8 rows, the second with one of 4 rows inside a block of 8.
for size in 1x92 3x3 4x4 5x7 31x20 48x40 48x36 64x48; do
  video "mjpeg_$size.mjpeg" "$size" 2 mjpeg -c:v mjpeg -q:v 3 -pix_fmt yuvj420p
done

# The first 300 bytes of a key frame whose parameter sets claim 8192x8192
# (8000x8000 for MPEG-4, whose limit is 8191): headers and the start of the
# picture data, with no SEI.
# claim NAME FORMAT SIZE CODEC_ARGS...
claim() {
  local name=$1 format=$2 size=$3; shift 3
  "${ff[@]}" -f lavfi -i "color=black:size=$size:rate=25" -frames:v 1 "$@" -f "$format" \
    "$out/$name.whole"
  head -c 300 "$out/$name.whole" > "$out/$name"
  rm "$out/$name.whole"
}
bg claim h264_claims_8192x8192.part h264 8192x8192 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -bsf:v filter_units=remove_types=6
bg claim hevc_claims_8192x8192.part hevc 8192x8192 "${x265[@]}" -x265-params log-level=error \
  -bsf:v filter_units=remove_types=39
bg claim mpeg4_claims_8000x8000.part m4v 8000x8000 -c:v mpeg4 -q:v 31

# Two frames at 4096x4096, and the same stream with its parameter sets
# cropping it to 64x64: a size a check of the cropped size alone lets
# through, though the decoder allocates for the coded one.
# big NAME FORMAT METADATA_BSF CODEC_ARGS...
big() {
  local name=$1 format=$2 bsf=$3; shift 3
  "${ff[@]}" -f lavfi -i "color=gray:size=4096x4096:rate=25" -frames:v 2 "$@" -f "$format" \
    "$out/$name"
  "${ff[@]}" -i "$out/$name" -c copy -bsf:v "$bsf=crop_right=4032:crop_bottom=4032" \
    -f "$format" "$out/${name%.*}_crop64x64.${name##*.}"
}
bg big h264_4096x4096.h264 h264 h264_metadata -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -g 6 -bf 0 -bsf:v filter_units=remove_types=6
bg big hevc_4096x4096.hevc hevc hevc_metadata "${x265[@]}" -x265-params "$x265p" \
  -bsf:v filter_units=remove_types=39

# Audio: AAC in ADTS, G.711 at 8000 Hz mono, MP3 and Opus for smoke tests.
tone="sine=frequency=440:sample_rate=44100:duration=0.5"
bg "${ff[@]}" -f lavfi -i "$tone" -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=0.5" \
  -filter_complex amerge -c:a aac -b:a 96k -f adts "$out/aac_44100_2.aac"
bg "${ff[@]}" -f lavfi -i "$tone" -ac 6 -c:a aac -b:a 192k -f adts "$out/aac_44100_6.aac"
bg "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" -c:a pcm_mulaw -f mulaw "$out/g711u_8000_1.ul"
bg "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" -c:a pcm_alaw -f alaw "$out/g711a_8000_1.al"
bg "${ff[@]}" -f lavfi -i "$tone" -c:a libmp3lame -b:a 64k -f mp3 "$out/mp3_44100_1.mp3"
bg "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.5" -ac 2 -c:a libopus \
  -b:a 48k -f ogg "$out/opus_48000_2.ogg"

waitall

# What ffmpeg decodes: frame by frame in the decoder's own layout, and the
# whole clip in converted formats.
for clip in "$out"/*.h264 "$out"/*.hevc "$out"/*.m4v "$out"/*.mjpeg; do
  bg "${ff[@]}" -i "$clip" -fps_mode passthrough -f framemd5 "$clip.framemd5"
done
# Which unit, in decoding order, each picture of the B-frame clip comes from,
# picture by picture in display order, as libavcodec numbers them.
bframes="$out/h264_bframes_176x144.h264"
bg sh -c "ffprobe -v error -select_streams v -show_entries frame=coded_picture_number \
  -of csv=p=0 '$bframes' | grep -o '^[0-9]*' > '$bframes.coded'"
# raw CLIP PIX_FMT [SWS_FLAGS]
raw() {
  bg "${ff[@]}" -i "$1" -fps_mode passthrough -sws_flags "${3:-bicubic}" -pix_fmt "$2" \
    -f rawvideo "$1.$2"
}
for fmt in nv12 yuyv422 uyvy422 rgb565le rgb555le bgr24 bgra; do
  raw "$out/h264_176x144.h264" "$fmt"
done
# Chroma resampled by averaging, as libyuv does it.
raw "$out/h264_176x144.h264" yuv444p area
# Gray8 is full range, as ffmpeg's gray; YUV limited, as ffmpeg's yuv420p.
raw "$out/h264_176x144.h264" gray
raw "$out/h264_full_34x14.h264" yuv420p
# JPEG pictures are full range: YUV comes out in limited range as ffmpeg's
# yuv420p does, gray as it stands.
for clip in "$out"/mjpeg_*.mjpeg; do
  for fmt in yuv420p nv12 yuyv422 yuv444p gray bgr24 bgra; do raw "$clip" "$fmt"; done
done
bg "${ff[@]}" -i "$out/aac_44100_2.aac" -f framemd5 "$out/aac_44100_2.aac.framemd5"
for clip in "$out"/*.ul "$out"/*.al; do
  fmt=mulaw; [ "${clip##*.}" = al ] && fmt=alaw
  bg "${ff[@]}" -f "$fmt" -ar 8000 -ac 1 -i "$clip" -f s16le "$clip.s16"
done

waitall

echo "$sum" > "$stamp"
