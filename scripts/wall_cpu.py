#!/usr/bin/python3
"""What a camera wall costs with and without sub streams: 16 loopback cameras
(tests/hosts/camera_server.py) in the player's window under an Xvfb of the
script's own, once from a --cameras list of main streams only and once from
the same list with a sub stream for each camera, for a fixed time each.

  scripts/wall_cpu.py BUILD_DIR [--seconds S] [--cameras N] [--threads N]

The main streams are 1280x720, the sub streams 320x180, both 25 fps H.264
(libx264 veryfast, a key frame a second, no B-frames), made by ffmpeg
beforehand. CPU is user + system time of the player (from wait4) and of
the Xvfb server (from /proc, over the player's run); the camera server's is
not counted, it is the cameras'.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "hosts", "camera_server.py")


def make_clip(path, size, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=25", "-t", str(seconds), "-c:v", "libx264",
                    "-preset", "veryfast", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", path],
                   check=True)


def cpu_of(pid):
    """User + system seconds of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--cameras", type=int, default=16)
    ap.add_argument("--threads", type=int, default=4)
    args = ap.parse_args()
    player = os.path.join(args.build, "bin", "orva-player")
    work = tempfile.mkdtemp(prefix="orva-wall-cpu-")
    try:
        main_clip, sub_clip = os.path.join(work, "main.mp4"), os.path.join(work, "sub.mp4")
        make_clip(main_clip, "1280x720", args.seconds + 20)
        make_clip(sub_clip, "320x180", args.seconds + 20)
        mounts = []
        for k in range(args.cameras):
            mounts += [f"/main{k + 1}={main_clip},video=h264", f"/sub{k + 1}={sub_clip},video=h264"]
        server = subprocess.Popen(["/usr/bin/python3", SERVER, "--port", "0", *mounts],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        port = int(server.stdout.readline().split()[1])
        threading.Thread(target=server.stdout.read, daemon=True).start()
        display = Display()
        env = dict(os.environ, DISPLAY=display.name, SDL_RENDER_DRIVER="software",
                   SDL_FRAMEBUFFER_ACCELERATION="0", SDL_AUDIODRIVER="dummy")
        rows = []
        try:
            for with_sub in (False, True):
                listed = os.path.join(work, f"cameras-{int(with_sub)}.toml")
                with open(listed, "w") as f:
                    f.write('layout = "grid"\n')
                    for k in range(args.cameras):
                        f.write(f'\n[[camera]]\nname = "CAM{k + 1}"\n'
                                f'url = "rtsp://127.0.0.1:{port}/main{k + 1}"\n')
                        if with_sub:
                            f.write(f'sub = "rtsp://127.0.0.1:{port}/sub{k + 1}"\n')
                summary = os.path.join(work, "summary.json")
                cmd = [player, "--quiet", "--no-pictures", "--threads", str(args.threads),
                       "--duration", str(args.seconds), "--summary-json", summary,
                       "--cameras", listed]
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                x_before = cpu_of(display.process.pid)
                done = subprocess.run(cmd, env=env, capture_output=True, text=True)
                x_after = cpu_of(display.process.pid)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                if done.returncode != 0:
                    sys.exit(f"orva-player failed ({done.returncode}):\n{done.stderr}")
                with open(summary) as f:
                    s = json.load(f)
                rows.append({
                    "wall": "sub streams" if with_sub else "main streams",
                    "player": (after.ru_utime - before.ru_utime) +
                              (after.ru_stime - before.ru_stime),
                    "xvfb": x_after - x_before,
                    "delivered": sum(r["delivered"] for r in s["streams"]),
                    "shown": (s.get("window") or {}).get("shown", 0),
                    "wallSeconds": s["wallSeconds"],
                })
        finally:
            display.stop()
            server.terminate()
            server.wait(10)
        print(f"{args.cameras} cameras, {args.seconds:g} s each, {args.threads} media threads")
        print("| wall | player CPU s | Xvfb CPU s | together | delivered | shown | run s |")
        print("|---|---|---|---|---|---|---|")
        for r in rows:
            print(f"| {r['wall']} | {r['player']:.2f} | {r['xvfb']:.2f} | "
                  f"{r['player'] + r['xvfb']:.2f} | {r['delivered']} | {r['shown']} | "
                  f"{r['wallSeconds']:.1f} |")
        ratio = (rows[1]["player"] + rows[1]["xvfb"]) / (rows[0]["player"] + rows[0]["xvfb"])
        print(f"sub streams cost {ratio:.2f} of main streams")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
