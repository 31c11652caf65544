#!/usr/bin/python3
"""What the player's window costs: CPU per displayed picture and pictures lost,
for 8 x 720p30 and 16 x 360p30 cameras, each with and without the window, in
one run.

  scripts/viewer_cost.py BUILD_DIR [--seconds S] [--threads N]

The cameras are copies of one H.264 clip made with ffmpeg (30 fps, a key
frame a second, no B-frames), pushed in live timing. Without a display of
its own the script starts an Xvfb server for the window runs. CPU is the
player's user + system time (the built-in encoding of the scene is not part
of these runs: the clip is encoded beforehand). A picture counts as shown
when it reached the window; "unshown" pictures were given back because a
newer one came before the window drew; "lost" pictures were pushed and never
delivered by the library.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile


def make_clip(path, size, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=30", "-t", str(seconds), "-c:v", "libx264",
                    "-preset", "veryfast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p", path],
                   check=True)


def run(player, clip, copies, threads, window, env, work):
    summary = os.path.join(work, "summary.json")
    cmd = [player, "--quiet", "--no-pictures", "--no-sync", "--threads", str(threads),
           "--copies", str(copies), "--summary-json", summary, clip]
    if not window:
        cmd.insert(1, "--no-window")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, env=env, capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"orva-player failed ({done.returncode}):\n{done.stderr}")
    with open(summary) as f:
        s = json.load(f)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    pushed = sum(r["pushed"] for r in s["streams"])
    delivered = sum(r["delivered"] for r in s["streams"])
    w = s.get("window")
    if window and w is None:
        sys.exit("no window was opened:\n" + done.stderr)
    shown = w["shown"] if w else delivered
    return {
        "cpu": cpu,
        "wall": s["wallSeconds"],
        "pushed": pushed,
        "delivered": delivered,
        "shown": shown,
        "unshown": w["replaced"] if w else 0,
        "renderer": w["renderer"] if w else "",
        "p50": max(r["latencyP50Ms"] or 0 for r in s["streams"]),
        "p99": max(r["latencyP99Ms"] or 0 for r in s["streams"]),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    player = os.path.join(args.build, "bin", "orva-player")
    work = tempfile.mkdtemp(prefix="viewer-cost-")
    xvfb = None
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    if not env.get("DISPLAY"):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                 "1920x1080x24", "-nolisten", "tcp"], pass_fds=(write,),
                                stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
    try:
        rows = []
        for size, copies in (("1280x720", 8), ("640x360", 16)):
            clip = os.path.join(work, f"camera-{size}.mp4")
            make_clip(clip, size, args.seconds)
            for window in (False, True):
                r = run(player, clip, copies, args.threads, window, env, work)
                rows.append((f"{copies} x {size.split('x')[1]}p30", window, r))
        print(f"orva-player, {args.threads} media threads, {args.seconds:g} s of content, "
              f"{os.cpu_count()} cores visible")
        renderers = sorted({r["renderer"] for _, _, r in rows if r["renderer"]})
        print("window renderer:", ", ".join(renderers))
        print("| cameras | window | CPU s | CPU ms per shown picture | shown | unshown | "
              "lost (pushed - delivered) | latency p50 / p99 ms |")
        print("|---|---|---|---|---|---|---|---|")
        for name, window, r in rows:
            per = 1000 * r["cpu"] / r["shown"] if r["shown"] else float("nan")
            print(f"| {name} | {'yes' if window else 'no'} | {r['cpu']:.2f} | {per:.3f} | "
                  f"{r['shown']} | {r['unshown']} | {r['pushed'] - r['delivered']} | "
                  f"{r['p50']:.0f} / {r['p99']:.0f} |")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
