#!/usr/bin/python3
"""What a camera wall costs: orva-player's window against one GStreamer
pipeline, N loopback 720p30 H.264 cameras on one Xvfb display, in one run.

  benchmarks/wall/wall_figures.py BUILD_DIR [--cameras 9,16] [--seconds S]
                                  [--cpus LIST] [--json FILE]

For each camera count, three runs of S seconds against the same cameras
(tests/hosts/camera_server.py, RTSP over TCP on 127.0.0.1):
  gst     one gst-launch-1.0 with a branch per camera:
          rtspsrc ! decodebin ! videoconvert ! videoscale ! ximagesink, each
          scaled to the wall's tile size (its own window), counted through
          fpsdisplaysink (its count every 100 ms: the last few pictures of
          each camera go uncounted)
  window  orva-player showing the cameras in its window
  none    orva-player --no-window: the library's latency without a window
The share shown "after the start" leaves out each camera's first 2 s: its
first second may come at once (read while libavformat probes the stream,
then pushed together), and all but the newest of those are replaced.
CPU is user + system time of the program and of the X server over the run
(the camera server is not counted). "Per shown picture" divides it by the
pictures that reached the screen; "shown" is the share of delivered pictures
the window drew (the rest were replaced by a newer one first). The latency
is the library's push-to-delivery p99, the largest over the cameras.
--cpus pins the programs and the X server (taskset), the same for each run.
"""

import argparse
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tests", "hosts", "camera_server.py")
SCREEN = (1280, 720)
TICK = os.sysconf("SC_CLK_TCK")


def proc_cpu(pid):
    """User + system seconds of a running process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def pinned(cmd, cpus):
    return (["taskset", "-c", cpus] + cmd) if cpus else cmd


class Background:
    """A helper process that prints a line once it is ready."""

    def __init__(self, cmd, ready, env=None):
        self.process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, env=env)
        self.lines = []
        self.value = None
        got = threading.Event()

        def read():
            for line in self.process.stdout:
                self.lines.append(line.rstrip())
                m = re.match(ready, line)
                if m and self.value is None:
                    self.value = m.group(1)
                    got.set()
            got.set()

        threading.Thread(target=read, daemon=True).start()
        got.wait(30)
        if self.value is None:
            self.stop()
            raise RuntimeError(f"{cmd[0]} did not start:\n" + "\n".join(self.lines[-20:]))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_xvfb(cpus):
    read, write = os.pipe()
    cmd = pinned(["Xvfb", "-displayfd", str(write), "-screen", "0",
                  f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"], cpus)
    process = subprocess.Popen(cmd, pass_fds=(write,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        process.kill()
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def timed_child(cmd, env, seconds, stop_signal):
    """Runs `cmd`, sends it `stop_signal` after `seconds` (None: it ends by
    itself), returns (CPU seconds, exit status, output)."""
    with tempfile.TemporaryFile("w+") as out:
        process = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT, text=True)
        # Reaped here, not by Popen, for the child's resource usage.
        deadline = time.monotonic() + seconds
        signalled = stop_signal is None
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            if not signalled and time.monotonic() >= deadline:
                os.kill(process.pid, stop_signal)
                signalled = True
            time.sleep(0.02)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return usage.ru_utime + usage.ru_stime, process.returncode, out.read()


def grid(count):
    columns = math.ceil(math.sqrt(count))
    rows = math.ceil(count / columns)
    return columns, rows


def run_player(player, urls, seconds, window, env, xvfb, cpus, work):
    summary = os.path.join(work, "summary.json")
    cmd = [player, "--quiet", "--no-pictures", "--no-sync", "--format", "i420", "--duration",
           str(seconds),
           "--summary-json", summary] + urls
    if not window:
        cmd.insert(1, "--no-window")
    x0 = proc_cpu(xvfb.pid)
    cpu, status, output = timed_child(pinned(cmd, cpus), env, seconds + 30, signal.SIGINT)
    x1 = proc_cpu(xvfb.pid)
    if status != 0:
        raise RuntimeError(f"orva-player failed ({status}):\n{output[-2000:]}")
    with open(summary) as f:
        s = json.load(f)
    video = [r for r in s["streams"] if r.get("width", 1)]
    delivered = sum(r["delivered"] for r in video)
    w = s.get("window")
    if window and not w:
        raise RuntimeError("no window was opened:\n" + output[-2000:])
    return {
        "cpu": cpu, "xcpu": x1 - x0, "delivered": delivered,
        "shown": w["shown"] if w else 0, "offered": w["offered"] if w else 0,
        "replaced": w["replaced"] if w else 0,
        "offeredLater": w.get("offeredLater", 0) if w else 0,
        "replacedLater": w.get("replacedLater", 0) if w else 0, "renderer": w["renderer"] if w else "",
        "frames": w["frames"] if w else 0,
        "p99": max((r["latencyP99Ms"] or 0) for r in video),
        "p50": max((r["latencyP50Ms"] or 0) for r in video),
    }


def run_gst(urls, seconds, env, xvfb, cpus):
    columns, rows = grid(len(urls))
    tw, th = SCREEN[0] // columns // 2 * 2, SCREEN[1] // rows // 2 * 2
    # -v for the sinks' counts, without the RTP sessions' statistics.
    cmd = ["gst-launch-1.0", "-v", "-X", "stats", "-e"]
    for k, url in enumerate(urls):
        cmd += ["rtspsrc", f"location={url}", "protocols=tcp", "!", "decodebin", "!",
                "videoconvert", "!", "videoscale", "!", f"video/x-raw,width={tw},height={th}", "!",
                "fpsdisplaysink", f"name=sink{k}", "video-sink=ximagesink", "text-overlay=false",
                "fps-update-interval=100"]
    x0 = proc_cpu(xvfb.pid)
    cpu, _, output = timed_child(pinned(cmd, cpus), env, seconds, signal.SIGINT)
    x1 = proc_cpu(xvfb.pid)
    last = {}
    for m in re.finditer(r":sink(\d+): last-message = rendered: (\d+), dropped: (\d+)", output):
        last[int(m.group(1))] = (int(m.group(2)), int(m.group(3)))
    if len(last) < len(urls):
        raise RuntimeError(f"gst-launch showed {len(last)} of {len(urls)} cameras:\n"
                           + output[-2000:])
    return {"cpu": cpu, "xcpu": x1 - x0, "shown": sum(v[0] for v in last.values()),
            "dropped": sum(v[1] for v in last.values()), "tile": f"{tw}x{th}"}


def make_clip(path, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=30", "-t", str(seconds), "-c:v", "libx264",
                    "-preset", "ultrafast", "-bf", "0", "-g", "30",
                    "-pix_fmt", "yuv420p", path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--cameras", default="9,16")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--cpus", default="", help="taskset CPU list for the programs and Xvfb")
    parser.add_argument("--json", default="")
    args = parser.parse_args()
    player = os.path.join(os.path.abspath(args.build), "bin", "orva-player")
    for tool in ("Xvfb", "ffmpeg", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(f"skipped: needs {tool}")
    counts = [int(c) for c in args.cameras.split(",")]
    work = tempfile.mkdtemp(prefix="wall-figures-")
    clip = os.path.join(work, "cam.mp4")
    make_clip(clip, int(args.seconds) + 15)
    xvfb, display = start_xvfb(args.cpus)
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    env.pop("SDL_RENDER_DRIVER", None)
    results = []
    try:
        for count in counts:
            server = Background(["/usr/bin/python3", SERVER, "--port", "0"]
                                + [f"/cam{k}={clip}" for k in range(1, count + 1)],
                                r"port (\d+)")
            try:
                urls = [f"rtsp://127.0.0.1:{server.value}/cam{k}" for k in range(1, count + 1)]
                gst = run_gst(urls, args.seconds, env, xvfb, args.cpus)
                window = run_player(player, urls, args.seconds, True, env, xvfb, args.cpus, work)
                none = run_player(player, urls, args.seconds, False, env, xvfb, args.cpus, work)
            finally:
                server.stop()
            gst_ms = (gst["cpu"] + gst["xcpu"]) / max(1, gst["shown"]) * 1e3
            ours_ms = (window["cpu"] + window["xcpu"]) / max(1, window["shown"]) * 1e3
            # None from a player without the later counts.
            steady = (1 - window["replacedLater"] / window["offeredLater"]
                      if window["offeredLater"] else None)
            results.append({"cameras": count, "gst": gst, "window": window, "none": none,
                            "steadyShownShare": steady,
                            "gstMsPerShown": gst_ms, "msPerShown": ours_ms,
                            "ratio": ours_ms / gst_ms,
                            "shownShare": window["shown"] / max(1, window["offered"]),
                            "p99Ratio": window["p99"] / max(1e-9, none["p99"])})
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.seconds:g} s per run, Xvfb {SCREEN[0]}x{SCREEN[1]}, "
          f"cpus {args.cpus or 'any'}")
    for r in results:
        g, w, n = r["gst"], r["window"], r["none"]
        print(f"{r['cameras']} x 720p30: window ({w['renderer']}) {r['msPerShown']:.2f} ms CPU per "
              f"shown picture (player {w['cpu']:.2f} s + X {w['xcpu']:.2f} s, {w['shown']} shown "
              f"of {w['offered']}, {w['frames']} frames) against gst-launch "
              f"{r['gstMsPerShown']:.2f} ms (gst {g['cpu']:.2f} s + X {g['xcpu']:.2f} s, "
              f"{g['shown']} shown at {g['tile']}, {g['dropped']} dropped): "
              f"{r['ratio']:.2f} x; shown {r['shownShare'] * 100:.1f} % "
              + (f"({r['steadyShownShare'] * 100:.2f} % after the start); "
                 if r["steadyShownShare"] is not None else "; ")
              + f"library p99 {w['p99']:.1f} ms with the window, {n['p99']:.1f} ms without "
              f"({r['p99Ratio']:.2f} x)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
