#!/usr/bin/python3
"""What loss does to a camera's pictures under each --on-loss policy.

  scripts/loss_figures.py --player build/bin/orva-player [--seconds S]
                          [--drops 0.01,0.05] [--transport udp] [--work DIR]

A 720p30 H.264 clip with one key frame a second (testsrc2, x264 veryfast,
2 Mbit/s, no B-frames) is served by the loopback camera server, which throws
away each RTP packet with the given probability; orva-player plays it for S
seconds (10) with --on-loss wait and with --on-loss conceal and dumps what it
delivered. For every run the script prints:
  delivered   pictures delivered, as a share of the pictures that arrived
              (whole or damaged)
  next p50/p99  time from a damaged unit's push to the next picture
              delivered (the player's own figure)
  intact      delivered pictures bit-identical to a picture of the clean
              decode (compared by their hashes)
  PSNR        luma PSNR against the clean source picture of the delivered
              pictures that differ from it: mean and 5th percentile (dB)
Each delivered picture is matched to the source picture nearest to it among
the next few after the previous match (the pictures of testsrc2 all differ).
Needs numpy (python3-numpy) and GStreamer's RTSP server.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hosts", "sources"))
from rtsp_player_test import Server  # noqa: E402

WIDTH, HEIGHT, RATE = 1280, 720, 30
FRAME = WIDTH * HEIGHT * 3 // 2


def picture_offsets(data):
    """Where each picture of a y4m or raw 4:2:0 file starts."""
    if data.startswith(b"YUV4MPEG2"):
        offsets, pos = [], data.index(b"\n") + 1
        while pos < len(data):
            pos = data.index(b"\n", pos) + 1  # the FRAME line
            offsets.append(pos)
            pos += FRAME
        return offsets
    return list(range(0, len(data) - FRAME + 1, FRAME))


def luma_frames(path, width, height):
    """The luma planes of a y4m or raw 4:2:0 file, one array per picture."""
    with open(path, "rb") as f:
        data = f.read()
    return [np.frombuffer(data, np.uint8, width * height, pos).reshape(height, width)
            for pos in picture_offsets(data)]


def picture_hashes(path):
    """The SHA-256 of every whole picture (all three planes) of the file."""
    with open(path, "rb") as f:
        data = f.read()
    return [hashlib.sha256(data[pos:pos + FRAME]).hexdigest() for pos in picture_offsets(data)]


def psnr(a, b):
    mse = np.mean((a.astype(np.int32) - b.astype(np.int32)) ** 2)
    return 99.0 if mse == 0 else min(99.0, 10 * np.log10(255.0 ** 2 / mse))


def match(delivered, source, window=45):
    """Source index and PSNR of every delivered picture, in order."""
    out, start = [], 0
    # The first picture may be any of the source's; a coarse search finds it.
    for picture in delivered:
        candidates = range(start, min(len(source), start + window)) if out else range(len(source))
        best = max(candidates, key=lambda i: psnr(picture[::4, ::4], source[i][::4, ::4]))
        out.append((best, psnr(picture, source[best])))
        start = best + 1
    return out


def run(args, drop, policy, clip, source, clean_hashes):
    work = os.path.join(args.work, f"{policy}-{drop}")
    os.makedirs(work, exist_ok=True)
    dump = os.path.join(work, "dump")
    summary_path = os.path.join(work, "summary.json")
    server = Server([f"/cam={clip},video=h264"], "--drop", str(drop), "--seed", "3")
    try:
        cmd = [args.player, "--quiet", "--no-pictures", "--rtsp-transport", args.transport,
               "--on-loss", policy, "--duration", str(args.seconds), "--dump", dump,
               "--summary-json", summary_path, server.url("/cam")]
        print("$", " ".join(cmd), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    finally:
        server.stop()
    with open(summary_path) as f:
        summary = json.load(f)
    (video,) = [s for s in summary["streams"] if s["type"] == "video"]
    files = sorted(f for f in summary["dumps"] if f.endswith(".y4m"))
    delivered = [p for f in files for p in luma_frames(f, WIDTH, HEIGHT)]
    # A picture is intact when it is one of the clean decode's, bit for bit.
    intact = [h in clean_hashes for f in files for h in picture_hashes(f)]
    matched = match(delivered, source)
    differing = np.array([m[1] for m, whole in zip(matched, intact) if not whole])
    return {
        "drop": drop, "policy": policy, "delivered": len(delivered), "arrived": video["pushed"],
        "share": len(delivered) / video["pushed"] if video["pushed"] else 0.0,
        "intact": sum(intact),
        "nextP50": video["recoveryP50Ms"], "nextP99": video["recoveryP99Ms"],
        "psnrMean": float(differing.mean()) if differing.size else None,
        "psnrP5": float(np.percentile(differing, 5)) if differing.size else None,
        "lost": summary["cameras"][0]["lostPackets"], "damaged": video["losses"],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--player", required=True)
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--drops", default="0.01,0.05")
    ap.add_argument("--transport", default="udp", choices=["udp", "tcp"])
    ap.add_argument("--work", default="build/loss-figures")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    clip = os.path.join(args.work, "camera.mp4")
    seconds = int(args.seconds) + 5
    subprocess.run([args.ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={WIDTH}x{HEIGHT}:rate={RATE}", "-t", str(seconds),
                    "-c:v", "libx264", "-preset", "veryfast", "-b:v", "2M", "-g", str(RATE),
                    "-bf", "0", "-pix_fmt", "yuv420p", clip], check=True)
    clean = os.path.join(args.work, "clean.yuv")
    subprocess.run([args.ffmpeg, "-v", "error", "-y", "-i", clip, "-f", "rawvideo",
                    "-pix_fmt", "yuv420p", clean], check=True)
    source = luma_frames(clean, WIDTH, HEIGHT)
    clean_hashes = set(picture_hashes(clean))
    rows = []
    for drop in [float(d) for d in args.drops.split(",")]:
        for policy in ("wait", "conceal"):
            rows.append(run(args, drop, policy, clip, source, clean_hashes))
    print(f"\n{args.transport}, 720p30, one key frame a second, {args.seconds:g} s per run")
    print("| loss | --on-loss | delivered | next picture p50 / p99 | intact | PSNR of the others,"
          " mean / p5 | packets lost | units damaged |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        def ms(v):
            return "-" if v is None else f"{v:.0f} ms"

        def db(v):
            return "-" if v is None else f"{v:.1f} dB"
        print(f"| {r['drop'] * 100:g} % | {r['policy']} | {r['share'] * 100:.1f} % "
              f"({r['delivered']} of {r['arrived']}) | {ms(r['nextP50'])} / {ms(r['nextP99'])} | "
              f"{r['intact']} | {db(r['psnrMean'])} / {db(r['psnrP5'])} | {r['lost']} | "
              f"{r['damaged']} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
