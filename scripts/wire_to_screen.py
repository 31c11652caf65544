#!/usr/bin/python3
"""From a camera's first RTP packet of a picture to that picture on screen:
orva-player against GStreamer, one after the other in one run.

  scripts/wire_to_screen.py --player build/bin/orva-player [--seconds S]
                            [--work DIR]

A 720p30 H.264 clip (testsrc2, x264 veryfast, 2 Mbit/s, a key frame a
second, no B-frames) carries its frame number as a barcode along its bottom
edge: 12 boxes, white for a set bit, and a 13th always white. The loopback
camera server serves it over RTSP/TCP through a small relay of this script's
that notes when each picture's first and last RTP packets arrive, and
acknowledges them at once (see PacketClock). An Xvfb of the
script's own shows first orva-player's window (with the renderer the player
picks for the machine, named in the output), then GStreamer's
(`rtspsrc latency=0 ! decodebin ! videoconvert ! ximagesink sync=false`),
each for S seconds (12) against a fresh server; ffmpeg's x11grab reads the
barcode's row of the screen at 250 captures a second. For each player the
script prints the time from a picture's first packet to the first capture
showing its number (p50, p99, over the pictures after the first two
seconds), how many of the pictures sent were seen, and how long the camera
took from a picture's first packet to its last. The captures are 4 ms
apart: each figure is late by up to 4 ms, the same for both players, and a
picture shown for less than 4 ms before the next one may not be seen at
all (as when pictures arrive in pairs).
Needs Xvfb, ffmpeg with x11grab, GStreamer's RTSP server and ximagesink
(Debian's gstreamer1.0-x).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hosts", "sources"))
from rtsp_player_test import Server  # noqa: E402

WIDTH, HEIGHT, RATE = 1280, 720, 30
BITS, BOX, ROW = 12, 40, 700  # the boxes' count and size, the row read (its centre)


def make_clip(ffmpeg, path, seconds):
    boxes = [f"drawbox=x=0:y={HEIGHT - BOX}:w={(BITS + 1) * BOX}:h={BOX}:color=black:t=fill",
             f"drawbox=x={BITS * BOX}:y={HEIGHT - BOX}:w={BOX}:h={BOX}:color=white:t=fill"]
    for k in range(BITS):
        boxes.append(f"drawbox=x={k * BOX}:y={HEIGHT - BOX}:w={BOX}:h={BOX}:color=white:t=fill:"
                     f"enable='eq(mod(floor(n/{1 << k}),2),1)'")
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={WIDTH}x{HEIGHT}:rate={RATE}", "-t", str(seconds),
                    "-vf", ",".join(boxes), "-c:v", "libx264", "-preset", "veryfast", "-b:v", "2M",
                    "-g", str(RATE), "-bf", "0", "-pix_fmt", "yuv420p", path], check=True)


class PacketClock:
    """A TCP relay in front of the camera server: the arrival time of the
    first and of the last interleaved RTP packet of each RTP timestamp on
    channel 0.

    The relay acknowledges what the camera sends at once. The camera server
    leaves Nagle's algorithm on: it sends a picture's first packet and holds
    the rest until that one is acknowledged, and a delayed acknowledgement
    (40 ms on Linux) made every other picture arrive that much after its
    first packet, together with the next one, for either player. A player
    reading the camera itself decides that on its own socket; through the
    relay both players get the pictures as the camera sends them."""

    def __init__(self, upstream_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.upstream_port = upstream_port
        self.first = {}  # RTP timestamp -> arrival (time.time())
        self.last = {}  # RTP timestamp -> arrival of its last packet
        self.order = []  # RTP timestamps in arrival order
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.listener.settimeout(0.2)
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, True), daemon=True).start()

    def pump(self, source, sink, from_camera):
        pending = b""
        try:
            while not self.stopping:
                data = source.recv(65536)
                if not data:
                    break
                if from_camera:
                    # Linux leaves the quick mode by itself: asked after
                    # every read.
                    source.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                    now = time.time()
                    pending += data
                    pending = self.read_frames(pending, now)
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def read_frames(self, data, now):
        """Notes the RTP packets of `data`; returns what is left to read."""
        pos = 0
        while pos < len(data):
            if data[pos] == 0x24:  # '$'
                if len(data) - pos < 4:
                    break
                length = int.from_bytes(data[pos + 2:pos + 4], "big")
                if len(data) - pos < 4 + length:
                    break
                if data[pos + 1] == 0 and length >= 12:
                    stamp = int.from_bytes(data[pos + 8:pos + 12], "big")
                    if stamp not in self.first:
                        self.first[stamp] = now
                        self.order.append(stamp)
                    self.last[stamp] = now
                pos += 4 + length
                continue
            end = data.find(b"\r\n\r\n", pos)
            if end < 0:
                break
            header = data[pos:end].decode(errors="replace")
            match = re.search(r"(?im)^content-length:\s*(\d+)", header)
            body = int(match.group(1)) if match else 0
            if len(data) - end - 4 < body:
                break
            pos = end + 4 + body
        return data[pos:]

    def arrivals(self):
        """Arrival of the first packet of frame n, by n (frame 0: the first
        timestamp the server sent, a fresh media starts at the clip's start)."""
        if not self.order:
            return {}
        base = self.order[0]
        return {round(((stamp - base) & 0xFFFFFFFF) / 3000): at for stamp, at in self.first.items()}

    def spreads(self, frames):
        """From the first packet to the last of each of frames `frames`, in ms."""
        if not self.order:
            return []
        base = self.order[0]
        by_frame = {round(((stamp - base) & 0xFFFFFFFF) / 3000): stamp for stamp in self.first}
        return [(self.last[by_frame[n]] - self.first[by_frame[n]]) * 1000 for n in frames
                if n in by_frame]

    def stop(self):
        self.stopping = True
        self.thread.join(2)
        self.listener.close()


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten",
             "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def capture(ffmpeg, display):
    """Starts reading the screen's row ROW until SIGINT; returns the process,
    its reader threads, and the rows and their times as they fill."""
    # The capture's own times (the wall clock), every capture as it came.
    cmd = [ffmpeg, "-v", "info", "-nostats", "-f", "x11grab", "-framerate", "250",
           "-video_size", f"{WIDTH}x1", "-i", f"{display}+0,{ROW}", "-copyts",
           "-vsync", "passthrough", "-vf", "showinfo", "-pix_fmt", "gray", "-f", "rawvideo", "-"]
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rows, times = [], []

    def read_rows():
        while True:
            row = process.stdout.read(WIDTH)
            if len(row) < WIDTH:
                break
            rows.append(row)

    def read_times():
        for line in process.stderr:
            match = re.search(rb" pts:\s*([0-9]+)", line)
            if match and b"showinfo" in line:
                times.append(int(match.group(1)) / 1e6)

    threads = [threading.Thread(target=read_rows), threading.Thread(target=read_times)]
    for t in threads:
        t.start()
    return process, threads, rows, times


def decode(row, left, scale):
    """The frame number in one screen row, or None when the barcode is not
    there (its always-white box is not white)."""
    def bit(k):
        x = int(left + (k * BOX + BOX / 2) * scale)
        return 0 <= x < WIDTH and row[x] > 128
    if not bit(BITS):
        return None
    return sum(1 << k for k in range(BITS) if bit(k))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p * (len(values) - 1))))]


def measure(args, clip, display, name, command, layout):
    server = Server([f"/cam={clip},video=h264"])
    clock = PacketClock(server.port)
    url = f"rtsp://127.0.0.1:{clock.port}/cam"
    # The player picks the renderer for the machine, as it does for its
    # users. SDL_RENDER_DRIVER=software alone drew the window through SDL's
    # OpenGL texture of its surface (llvmpipe under Xvfb): 5 ms a present.
    env = {k: v for k, v in os.environ.items()
           if k not in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION")}
    env.update(DISPLAY=display.name, SDL_AUDIODRIVER="dummy")
    grab, threads, rows, times = capture(args.ffmpeg, display.name)
    time.sleep(0.5)
    print("$", " ".join(command(url)), flush=True)
    player = subprocess.Popen(command(url), env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        player.wait(args.seconds + 20)
    except subprocess.TimeoutExpired:
        player.send_signal(signal.SIGINT)
        try:
            player.wait(10)
        except subprocess.TimeoutExpired:
            player.kill()
    time.sleep(0.5)
    grab.send_signal(signal.SIGINT)
    grab.wait(20)
    for t in threads:
        t.join()
    clock.stop()
    server.stop()
    left, scale = layout()
    arrivals = clock.arrivals()
    seen = {}
    for row, at in zip(rows, times):
        n = decode(row, left, scale)
        if n is not None and n not in seen:
            seen[n] = at
    start = min(arrivals.values()) if arrivals else 0
    counted = [n for n in arrivals if arrivals[n] - start >= 2.0]
    delays = [(seen[n] - arrivals[n]) * 1000 for n in counted if n in seen]
    spreads = clock.spreads(counted)
    return {"player": name, "pictures": len(delays), "sent": len(counted),
            "captures": len(rows),
            "p50": percentile(delays, 0.5) if delays else None,
            "p99": percentile(delays, 0.99) if delays else None,
            "spread50": percentile(spreads, 0.5) if spreads else None,
            "spread99": percentile(spreads, 0.99) if spreads else None}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--player", required=True)
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--gst-launch", default="gst-launch-1.0")
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--work", default="build/wire-to-screen")
    args = ap.parse_args()
    for tool in ("Xvfb", args.gst_launch, args.ffmpeg):
        if shutil.which(tool) is None:
            print(f"wire_to_screen.py: {tool} is missing", file=sys.stderr)
            return 2
    os.makedirs(args.work, exist_ok=True)
    clip = os.path.join(args.work, "numbered.mp4")
    make_clip(args.ffmpeg, clip, int(args.seconds) + 10)
    shot = os.path.join(args.work, "orva.png")
    summary = os.path.join(args.work, "orva.json")

    def orva(url):
        return [args.player, "--quiet", "--no-pictures", "--rtsp-transport", "tcp",
                "--duration", str(args.seconds), "--screenshot", f"3:{shot}",
                "--summary-json", summary, url]

    def orva_layout():
        # Where the window put the picture: from the screenshot's record.
        with open(shot + ".json") as f:
            x, _, w, _ = json.load(f)["tiles"][0]["picture"]
        return x, w / WIDTH

    def gst(url):
        return [args.gst_launch, "-q", "rtspsrc", f"location={url}", "latency=0", "protocols=tcp",
                "!", "decodebin", "!", "videoconvert", "!", "ximagesink", "sync=false"]

    display = Display()
    try:
        rows = [measure(args, clip, display, "orva-player", orva, orva_layout)]
        gst_args = args.seconds

        def gst_timed(url):
            return ["timeout", "-s", "INT", str(gst_args)] + gst(url)
        rows.append(measure(args, clip, display, "GStreamer ximagesink", gst_timed,
                            lambda: (0, 1.0)))
    finally:
        display.stop()
    with open(summary) as f:
        renderer = json.load(f)["window"]["renderer"]
    print(f"\n720p30 H.264 over RTSP/TCP, {args.seconds:g} s each, first packet to screen "
          f"(orva-player's renderer: {renderer})")
    print("| player | pictures seen / sent | p50 | p99 | camera's first to last packet p50 / p99 |")
    print("|---|---|---|---|---|")
    for r in rows:
        def ms(v):
            return "-" if v is None else f"{v:.1f} ms"
        print(f"| {r['player']} | {r['pictures']} / {r['sent']} | {ms(r['p50'])} | {ms(r['p99'])} "
              f"| {ms(r['spread50'])} / {ms(r['spread99'])} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
