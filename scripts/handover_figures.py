#!/usr/bin/python3
"""How long a camera's pictures wait in the player before they are pushed.

  scripts/handover_figures.py --player build/bin/orva-player [--seconds S]
                              [--work DIR]

A 720p30 H.264 clip (testsrc2, x264 veryfast, 2 Mbit/s, one key frame a
second) and the same as MJPEG are served by the loopback camera server;
orva-player plays each for S seconds (10) over TCP and over UDP. For every
run the script prints, from the player's summary, the time from the arrival
of a picture's last RTP packet to its push (hand-over p50 / p99) and the
library's push-to-delivery p50. Needs GStreamer's RTSP server.
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hosts", "sources"))
from rtsp_player_test import Server  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--player", required=True)
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--work", default="build/handover-figures")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    source = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", str(int(args.seconds) + 5)]
    clips = {
        "h264": (["-c:v", "libx264", "-preset", "veryfast", "-b:v", "2M", "-g", "30", "-bf", "0",
                  "-pix_fmt", "yuv420p"], "h264"),
        # RTP carries JPEG with the standard Huffman tables only.
        "mjpeg": (["-c:v", "mjpeg", "-q:v", "5", "-huffman", "default", "-pix_fmt", "yuvj420p"],
                  "jpeg"),
    }
    rows = []
    for name, (codec, video) in clips.items():
        clip = os.path.join(args.work, name + ".mp4")
        subprocess.run([args.ffmpeg, "-v", "error", "-y", *source, *codec, clip], check=True)
        server = Server([f"/cam={clip},video={video}"])
        try:
            for transport in ("tcp", "udp"):
                summary_path = os.path.join(args.work, f"{name}-{transport}.json")
                cmd = [args.player, "--quiet", "--no-pictures", "--rtsp-transport", transport,
                       "--duration", str(args.seconds), "--summary-json", summary_path,
                       server.url("/cam")]
                print("$", " ".join(cmd), flush=True)
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
                with open(summary_path) as f:
                    (v,) = [s for s in json.load(f)["streams"] if s["type"] == "video"]
                rows.append((name, transport, v))
        finally:
            server.stop()
    print(f"\n720p30, {args.seconds:g} s per run")
    print("| codec | transport | pictures pushed | hand-over p50 / p99 | push to delivery p50 |")
    print("|---|---|---|---|---|")
    for name, transport, v in rows:
        print(f"| {name} | {transport} | {v['pushed']} | {v['handOverP50Ms']:.1f} ms / "
              f"{v['handOverP99Ms']:.1f} ms | {v['latencyP50Ms']:.1f} ms |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
