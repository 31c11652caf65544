#!/usr/bin/python3
"""orva-player against the loopback camera server, one case per run.

  rtsp_player_test.py --player PATH --ffmpeg PATH --work DIR --case CASE
                      [--emulator PROGRAM]

  tcp:  three cameras over TCP (H.264 with AAC, HEVC, MJPEG), no loss: every
        stream plays, nothing arrives damaged; the password of an address is
        never shown
  udp:  one H.264 camera over UDP, no loss, ended by a Ctrl-C
  loss: one H.264 camera over UDP losing 5 % of its RTP packets: the damaged
        units are refused (1709), their streams wait for a key frame (1714),
        pictures keep coming after the losses
  cut:  one camera over TCP whose connection the server cuts mid-stream: the
        player reconnects and plays on

Every case checks the summary's accounting of every pushed unit. The server
listens on 127.0.0.1 on a port the system picks, and is stopped at the end.
--emulator runs a cross-built player through that program (wine for the
Windows build), against the same server on this side.
Exit status 77 (skipped) when GStreamer's RTSP server or an element it needs
is missing.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def have_gstreamer():
    try:
        import gi
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        from gi.repository import Gst, GstRtspServer  # noqa: F401
    except (ImportError, ValueError) as e:
        return f"GStreamer's RTSP server is not available to /usr/bin/python3 ({e})"
    Gst.init(None)
    for element in ("qtdemux", "h264parse", "rtph264pay", "h265parse", "rtph265pay", "jpegparse",
                    "rtpjpegpay", "aacparse", "rtpmp4gpay", "identity"):
        if Gst.ElementFactory.find(element) is None:
            return f"the GStreamer element {element} is missing"
    return None


def make_clip(ffmpeg, path, codec, audio, seconds=8, size="320x240", gop=10):
    video = {
        "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", str(gop)],
        "h265": ["-c:v", "libx265", "-preset", "ultrafast", "-bf", "0", "-g", str(gop),
                 "-x265-params", "log-level=error"],
        # RTP carries JPEG with the standard Huffman tables only.
        "jpeg": ["-c:v", "mjpeg", "-q:v", "5", "-huffman", "default"],
    }[codec]
    cmd = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
           f"testsrc2=size={size}:rate=30"]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-c:a", "aac"]
    cmd += ["-t", str(seconds), "-pix_fmt", "yuvj420p" if codec == "jpeg" else "yuv420p"]
    cmd += video + [path]
    subprocess.run(cmd, check=True)


class Server:
    """The camera server in the background; stopped by stop() or on exit."""

    def __init__(self, mounts, *extra):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "camera_server.py"), "--port", "0", *extra,
             *mounts], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.port = None
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                self.lines.append(line.rstrip())
                if line.startswith("port ") and self.port is None:
                    self.port = int(line.split()[1])
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        ready.wait(20)
        if self.port is None:
            self.stop()
            raise RuntimeError("the camera server did not start:\n" + "\n".join(self.lines))

    def url(self, mount):
        return f"rtsp://127.0.0.1:{self.port}{mount}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)
        print("camera server:", *self.lines, sep="\n  ")


EMULATOR = []


def run_player(player, work, *args, interrupt_after=None, expect=0, output=None):
    """Runs the player; with `interrupt_after` it gets a Ctrl-C (SIGINT) that
    many seconds after it started. Returns the JSON summary (None when the
    exit status is not 0); `output` collects what it printed."""
    summary = os.path.join(work, "summary.json")
    if os.path.exists(summary):
        os.remove(summary)
    cmd = [*EMULATOR, player, "--quiet", "--no-pictures", "--summary-json", summary, *args]
    print("$", " ".join(cmd), flush=True)
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if interrupt_after is not None:
            try:
                process.wait(interrupt_after)
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    print(out, err, sep="\n", flush=True)
    if output is not None:
        output.append(out + err)
    if process.returncode != expect:
        raise AssertionError(f"orva-player exited with {process.returncode}, expected {expect}")
    if expect != 0:
        return None
    with open(summary) as f:
        output is not None and output.append(f.read())
    with open(summary) as f:
        return json.load(f)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_accounting(summary):
    check(summary["accounted"], "the summary says units went astray")
    for s in summary["streams"]:
        parts = (s["refusedTotal"] + s["delivered"] + s["decodeFailed"] + s["reorderHeld"] +
                 s["flushed"] + s["unsubscribed"] + s["leftAtStop"])
        check(s["pushed"] == parts and s["missing"] == 0 and s["unmatched"] == 0,
              f"{s['name']}: pushed {s['pushed']}, accounted {parts}, missing {s['missing']}, "
              f"unmatched {s['unmatched']}")
    check(summary["allocator"]["live"] == 0 and summary["allocator"]["badFrees"] == 0,
          f"allocator: {summary['allocator']}")
    check(summary["badPictures"] == 0, "delivered pictures disagree with their headers")


def video_streams(summary):
    return [s for s in summary["streams"] if s["type"] == "video"]


SECRET = "s3cret-Pa55"


def case_tcp(args, server_clips):
    server = Server([f"/cam1={server_clips['h264aac']},video=h264,audio=aac",
                     f"/cam2={server_clips['h265']},video=h265",
                     f"/cam3={server_clips['jpeg']},video=jpeg"])
    # A password in an address is never shown: not in the log, the table or
    # the JSON, not when the camera cannot be reached.
    with_password = server.url("/cam2").replace("rtsp://", f"rtsp://viewer:{SECRET}@")
    printed = []
    try:
        summary = run_player(args.player, args.work, "--duration", "3", server.url("/cam1"),
                             with_password, server.url("/cam3"), output=printed)
    finally:
        server.stop()
    run_player(args.player, args.work, with_password, expect=2, output=printed)
    check(not any(SECRET in text for text in printed), "the password was shown")
    check("viewer:***@" in printed[-1], "no message names the unreachable camera")
    check_accounting(summary)
    check(len(summary["streams"]) == 4, f"{len(summary['streams'])} streams, expected 4")
    for s in summary["streams"]:
        check(s["delivered"] > 0, f"{s['name']} delivered nothing")
        check(s["losses"] == 0, f"{s['name']}: {s['losses']} damaged units without loss")
    check(all(c["reconnects"] == 0 for c in summary["cameras"]), "reconnects without a cut")


def case_udp(args, server_clips):
    # No duration: the run ends with a Ctrl-C, and still prints its summary.
    server = Server([f"/cam={server_clips['h264']},video=h264"])
    try:
        summary = run_player(args.player, args.work, "--rtsp-transport", "udp", server.url("/cam"),
                             interrupt_after=3)
    finally:
        server.stop()
    check_accounting(summary)
    (video,) = video_streams(summary)
    check(video["delivered"] > 0, "nothing delivered over UDP")
    check(summary["wallSeconds"] < 30, "the Ctrl-C did not end the run")


def case_loss(args, server_clips):
    server = Server([f"/cam={server_clips['h264']},video=h264"], "--drop", "0.05", "--seed", "7")
    try:
        summary = run_player(args.player, args.work, "--rtsp-transport", "udp", "--duration", "5",
                             server.url("/cam"))
    finally:
        server.stop()
    check_accounting(summary)
    (video,) = video_streams(summary)
    refused = video["refused"]
    check(summary["cameras"][0]["lostPackets"] > 0, "the player saw no lost packets")
    check(video["losses"] > 0, "no unit arrived damaged")
    # A damaged unit is refused; the dependent frames after it wait for the
    # next key frame.
    check(refused.get("1709", 0) > 0, "no damaged unit was refused")
    check(refused.get("1714", 0) > 0, "no dependent frame waited for a key frame")
    check(video["delivered"] > 0, "nothing delivered under loss")
    recovered = video["losses"] - video["unrecovered"]
    check(recovered > 0, "no picture came after any loss")
    # Key frames every third of a second; half of the losses are followed by
    # a picture well within a few key-frame intervals.
    check(video["recoveryP50Ms"] is not None and video["recoveryP50Ms"] < 2000,
          f"median time from a loss to the next picture {video['recoveryP50Ms']} ms")


def case_cut(args, server_clips):
    server = Server([f"/cam={server_clips['h264']},video=h264"], "--cut-after", "1.5")
    try:
        summary = run_player(args.player, args.work, "--duration", "5", server.url("/cam"))
    finally:
        server.stop()
    check(any(line == "cut" for line in server.lines), "the server never cut the connection")
    check_accounting(summary)
    check(summary["cameras"][0]["reconnects"] >= 1, "the player did not reconnect")
    (video,) = video_streams(summary)
    # 1.5 s played before the cut; far more than that means play went on.
    check(video["delivered"] > 75, f"only {video['delivered']} pictures around the cut")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--ffmpeg", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--case", required=True, choices=["tcp", "udp", "loss", "cut"])
    ap.add_argument("--emulator", default="")
    args = ap.parse_args()
    if args.emulator:
        EMULATOR.append(args.emulator)
    why = have_gstreamer()
    if why is None and not (args.ffmpeg and os.path.exists(args.ffmpeg)):
        why = "no ffmpeg program to make the clips"
    if why is not None:
        print("skipped:", why)
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    clips = {}
    needed = {"tcp": ["h264aac", "h265", "jpeg"]}.get(args.case, ["h264"])
    for name in needed:
        path = os.path.join(args.work, name + ".mp4")
        codec = {"h264aac": "h264"}.get(name, name)
        make_clip(args.ffmpeg, path, codec, audio=name == "h264aac")
        clips[name] = path
    {"tcp": case_tcp, "udp": case_udp, "loss": case_loss, "cut": case_cut}[args.case](args, clips)
    print("ok")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, RuntimeError, subprocess.SubprocessError) as e:
        print("FAILED:", e)
        sys.exit(1)
