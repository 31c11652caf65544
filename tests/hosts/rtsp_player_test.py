#!/usr/bin/python3
"""orva-player against the loopback camera server, one case per run.

  rtsp_player_test.py --player PATH --ffmpeg PATH --work DIR --case CASE
                      [--emulator PROGRAM]

  tcp:  three cameras over TCP (H.264 with AAC, HEVC, MJPEG), no loss: every
        stream plays, nothing arrives damaged; the password of an address is
        never shown
  udp:  one H.264 camera over UDP, no loss, ended by a Ctrl-C
  spread: one 640x480 H.264 camera at 10 frames a second over TCP, whose
        server leaves Nagle's algorithm on: each picture's packets reach
        the player together (first to last packet under 20 ms at the
        median; waiting for a delayed acknowledgement holds all but the
        first for 40 ms or more)
  loss: one H.264 camera losing 5 % of its RTP packets, over UDP and over
        TCP: the damaged units are refused (1709), their streams wait for a
        key frame (1714), pictures keep coming after the losses; with
        --on-loss conceal over UDP nothing is refused and more pictures come
  whole: one H.264 camera losing 1 % and 5 % of its RTP packets, over UDP
        and over TCP, through the player's relay and without it
        (ORVA_RTSP_RELAY=off), under --on-loss wait: every delivered picture
        is, bit for bit, one of the clean decode's
  cut:  one camera over TCP whose connection the server cuts mid-stream: the
        player reconnects and plays on
  cameras: eight cameras at once, one of them absent at first and started a
        second later: every camera delivers from its first key frame (each
        clip has a single one)
  signin: cameras asking for a user and password (digest and basic), the
        password in the address, in --password-file or in
        ORVA_CAMERA_PASSWORD: the right password plays, a wrong one is
        refused with exit status 2, the password appears in no output nor on
        the running player's command line; an unreadable password file, and
        one whose first line is longer than 4096 bytes, are refused with exit
        status 2
  record: --record writes the camera's units as received: ffprobe finds as
        many packets as were pushed, and the file decodes; a 15 fps MJPEG
        camera's recording (DIR/1-NAME.mkv) keeps the camera's times: ffprobe
        and the player read 15 fps, the pictures are 1/15 s apart, a seek
        lands where asked; a disk that fills
        up while recording ends the run with exit status 1 and the cause,
        and the recording cut short is not listed; a camera of a --cameras
        list is recorded as DIR/N-NAME.mkv with its number and listed name
  messages: a camera that never answers, one that never answers PLAY, and a
        FIFO given as a file: each refused with exit status 2 and its cause;
        a camera that plays and sends nothing: exit status 1, and the cause
        says no unit was pushed; cameras that answer 404, ask for a password
        none was given for, redirect to themselves (followed a few times
        only), listen on no port or whose host does not resolve: each cause
        in the player's words, said once, with none of libavformat's lines

Every case checks the summary's accounting of every pushed unit. The server
listens on 127.0.0.1 on a port the system picks, and is stopped at the end.
--emulator runs a cross-built player through that program (wine for the
Windows build), against the same server on this side.
Exit status 77 (skipped) when GStreamer's RTSP server or an element it needs
is missing.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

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


def make_clip(ffmpeg, path, codec, audio, seconds=8, size="320x240", gop=10, rate=30):
    """gop 0: a single key frame, at the start."""
    gop = gop or seconds * rate + 1
    video = {
        "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", str(gop)],
        "h265": ["-c:v", "libx265", "-preset", "ultrafast", "-bf", "0", "-g", str(gop),
                 "-x265-params", "log-level=error"],
        # RTP carries JPEG with the standard Huffman tables only.
        "jpeg": ["-c:v", "mjpeg", "-q:v", "5", "-huffman", "default"],
    }[codec]
    cmd = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
           f"testsrc2=size={size}:rate={rate}"]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-c:a", "aac"]
    cmd += ["-t", str(seconds), "-pix_fmt", "yuvj420p" if codec == "jpeg" else "yuv420p"]
    cmd += video + [path]
    subprocess.run(cmd, check=True)


class Server:
    """The camera server in the background; stopped by stop() or on exit."""

    def __init__(self, mounts, *extra, port=0):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "camera_server.py"), "--port", str(port), *extra,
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


def run_player(player, work, *args, interrupt_after=None, expect=0, output=None, env=None,
               quiet=True, cmdlines=None, file_limit=None):
    """Runs the player; with `interrupt_after` it gets a Ctrl-C (SIGINT) that
    many seconds after it started. Returns the JSON summary (None when the
    exit status is not 0); `output` collects what it printed, `cmdlines` the
    command line the running player shows to every user of the machine.
    `file_limit`: no file the player writes may grow past that many bytes,
    as on a full disk (a write past it fails with EFBIG)."""
    summary = os.path.join(work, "summary.json")
    if os.path.exists(summary):
        os.remove(summary)
    cmd = [*EMULATOR, player, *(["--quiet"] if quiet else []), "--no-pictures", "--summary-json",
           summary, *args]
    print("$", " ".join(cmd), flush=True)
    def limit_files():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a failed write, not a killed process
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))

    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=None if env is None else {**os.environ, **env},
                               preexec_fn=limit_files if file_limit else None)
    try:
        if cmdlines is not None:
            cmdlines.append(running_cmdline(process, summary))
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


def running_cmdline(process, summary):
    """/proc/PID/cmdline of `process` once it runs the player's own command
    line (the one that names `summary`)."""
    for _ in range(500):
        try:
            with open(f"/proc/{process.pid}/cmdline", "rb") as f:
                shown = f.read().decode(errors="replace")
        except OSError:
            shown = ""
        if summary in shown:
            return shown
        if process.poll() is not None:
            break
        time.sleep(0.01)
    raise AssertionError("the running player's command line was not seen")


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
    run_player(args.player, args.work, "--duration", "2", with_password, expect=2, output=printed)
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


def case_spread(args, server_clips):
    server = Server([f"/cam={server_clips['h264slow']},video=h264"])
    try:
        summary = run_player(args.player, args.work, "--duration", "4", server.url("/cam"))
    finally:
        server.stop()
    check_accounting(summary)
    (video,) = video_streams(summary)
    check(video["delivered"] > 0, "nothing delivered")
    if EMULATOR:
        # The emulator's sockets acknowledge as its host's do.
        print("packet spread not checked under", EMULATOR[0])
        return
    spread = video["packetSpreadP50Ms"]
    check(spread is not None and spread < 20,
          f"a picture's packets came {spread} ms apart at the median: they waited for an "
          "acknowledgement")


def case_loss(args, server_clips):
    server = Server([f"/cam={server_clips['h264']},video=h264"], "--drop", "0.05", "--seed", "7")
    runs = {}
    try:
        for transport, policy in (("udp", "wait"), ("tcp", "wait"), ("udp", "conceal")):
            runs[transport, policy] = run_player(
                args.player, args.work, "--rtsp-transport", transport, "--on-loss", policy,
                "--duration", "5", server.url("/cam"))
    finally:
        server.stop()
    for (transport, policy), summary in runs.items():
        where = f"{transport}, --on-loss {policy}"
        check_accounting(summary)
        (video,) = video_streams(summary)
        refused = video["refused"]
        check(summary["cameras"][0]["lostPackets"] > 0, f"{where}: the player saw no lost packets")
        check(video["losses"] > 0, f"{where}: no unit arrived damaged")
        check(video["delivered"] > 0, f"{where}: nothing delivered under loss")
        recovered = video["losses"] - video["unrecovered"]
        check(recovered > 0, f"{where}: no picture came after any loss")
        if policy == "wait":
            # A damaged unit is refused; the dependent frames after it wait
            # for the next key frame.
            check(refused.get("1709", 0) > 0, f"{where}: no damaged unit was refused")
            check(refused.get("1714", 0) > 0, f"{where}: no dependent frame waited for a key frame")
            # Key frames every third of a second; half of the losses are
            # followed by a picture well within a few key-frame intervals.
            check(video["recoveryP50Ms"] is not None and video["recoveryP50Ms"] < 2000,
                  f"{where}: median time from a loss to the next picture "
                  f"{video['recoveryP50Ms']} ms")
        else:
            check(video["refusedTotal"] == 0, f"{where}: units refused: {refused}")
    (waited,) = video_streams(runs["udp", "wait"])
    (concealed,) = video_streams(runs["udp", "conceal"])
    check(concealed["delivered"] > waited["delivered"],
          f"concealing delivered {concealed['delivered']} pictures, waiting {waited['delivered']}")


def y4m_picture_hashes(path, width, height):
    """The SHA-256 of every 4:2:0 picture of a y4m file or of raw pictures."""
    size = width * height * 3 // 2
    with open(path, "rb") as f:
        data = f.read()
    hashes, pos = [], 0
    if data.startswith(b"YUV4MPEG2"):
        pos = data.index(b"\n") + 1
        while pos < len(data):
            pos = data.index(b"\n", pos) + 1  # the FRAME line
            hashes.append(hashlib.sha256(data[pos:pos + size]).hexdigest())
            pos += size
    else:
        for pos in range(0, len(data) - size + 1, size):
            hashes.append(hashlib.sha256(data[pos:pos + size]).hexdigest())
    return hashes


def case_whole(args, server_clips):
    # Pictures of several RTP packets each, so that losses fall inside them,
    # at their ends and between them.
    width, height = 640, 360
    clip = os.path.join(args.work, "whole.mp4")
    make_clip(args.ffmpeg, clip, "h264", audio=False, seconds=8, size=f"{width}x{height}", gop=15)
    clean = os.path.join(args.work, "clean.yuv")
    subprocess.run([args.ffmpeg, "-v", "error", "-y", "-i", clip, "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", clean], check=True)
    clean_hashes = set(y4m_picture_hashes(clean, width, height))
    # The server's seeds are chosen so that some group of pictures starts
    # with a whole key frame in every run. With the relay the player reads
    # the RTP packets itself; without it, libavformat's pieces of them.
    runs = [(drop, seed, transport, relay) for drop, seed in (("0.01", "3"), ("0.05", "2"))
            for transport in ("udp", "tcp") for relay in ("on", "off")]
    failures = []

    def play(drop, seed, transport, relay):
        where = f"{transport}, {float(drop) * 100:g} % lost, relay {relay}"
        work = os.path.join(args.work, f"{transport}-{drop}-{relay}")
        os.makedirs(work)
        try:
            server = Server([f"/cam={clip},video=h264"], "--drop", drop, "--seed", seed)
            try:
                summary = run_player(args.player, work, "--rtsp-transport", transport,
                                     "--on-loss", "wait", "--duration", "5", "--dump",
                                     os.path.join(work, "dump"), server.url("/cam"),
                                     env={"ORVA_RTSP_RELAY": relay})
            finally:
                server.stop()
            check_accounting(summary)
            (video,) = video_streams(summary)
            check(summary["cameras"][0]["lostPackets"] > 0, f"{where}: no packet was lost")
            check(video["losses"] > 0, f"{where}: no unit arrived damaged")
            files = sorted(f for f in summary["dumps"] if f.endswith(".y4m"))
            delivered = [h for f in files for h in y4m_picture_hashes(f, width, height)]
            check(delivered, f"{where}: nothing delivered")
            differing = [i for i, h in enumerate(delivered) if h not in clean_hashes]
            check(not differing, f"{where}: {len(differing)} of {len(delivered)} delivered "
                  f"pictures differ from every picture of the clean decode (pictures {differing})")
        except (AssertionError, RuntimeError, subprocess.SubprocessError) as e:
            failures.append(f"{where}: {e}" if where not in str(e) else str(e))

    # Four runs at a time: each has its own server, and the losses follow
    # each server's seed, not the timing.
    for batch in (runs[:4], runs[4:]):
        threads = [threading.Thread(target=play, args=run) for run in batch]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    check(not failures, "; ".join(failures))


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def case_cameras(args, server_clips):
    clip = server_clips["h264once"]
    server = Server([f"/cam{i}={clip},video=h264" for i in range(1, 8)])
    late_port = free_port()
    late = []
    # The eighth camera's server starts once the player runs: until then the
    # player waits for it.
    starter = threading.Timer(1.0, lambda: late.append(Server([f"/cam8={clip},video=h264"],
                                                              port=late_port)))
    urls = [server.url(f"/cam{i}") for i in range(1, 8)] + [f"rtsp://127.0.0.1:{late_port}/cam8"]
    starter.start()
    try:
        summary = run_player(args.player, args.work, "--duration", "6", *urls)
    finally:
        starter.join()
        server.stop()
        for s in late:
            s.stop()
    check_accounting(summary)
    check(len(late) == 1, "the late camera's server did not start")
    check(all(c["opened"] for c in summary["cameras"]), f"cameras: {summary['cameras']}")
    videos = video_streams(summary)
    check(len(videos) == 8, f"{len(videos)} video streams, expected 8")
    for video in videos:
        # One key frame per clip: a camera whose first key frame is not
        # pushed delivers nothing, and its units are refused.
        check(video["delivered"] > 0, f"{video['name']} delivered nothing")
        check(video["refusedTotal"] == 0, f"{video['name']}: refused {video['refused']}")


def case_signin(args, server_clips):
    clip = server_clips["h264"]
    printed, cmdlines = [], []
    # Characters that mean something in an address: percent-encoded there.
    password = SECRET + " @:/%+"
    in_url = urllib.parse.quote(password, safe="")
    digest = Server([f"/cam={clip},video=h264"], "--user", "viewer", "--password", password)
    basic = Server([f"/cam={clip},video=h264"], "--user", "viewer", "--password", password,
                   "--auth", "basic")

    def password_file(name, text):
        path = os.path.join(args.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    right_file = password_file("right", password + "\nsecond line\n")
    wrong_file = password_file("wrong", "not-" + password + "\r\n")
    # The password comes from the file or the variable for a user without one.
    user_only = {s: s.url("/cam").replace("rtsp://", "rtsp://viewer@") for s in (digest, basic)}
    try:
        right = [run_player(args.player, args.work, "--duration", "2",
                            s.url("/cam").replace("rtsp://", f"rtsp://viewer:{in_url}@"),
                            output=printed) for s in (digest, basic)]
        # Shown without --quiet: the opening and progress lines are checked too.
        # Under an emulator the recording's path would be the emulated system's.
        record = [] if EMULATOR else ["--record", os.path.join(args.work, "record")]
        right += [run_player(args.player, args.work, "--duration", "2", *record,
                             "--password-file", right_file, user_only[digest], output=printed,
                             quiet=False, cmdlines=cmdlines),
                  run_player(args.player, args.work, "--duration", "2", user_only[basic],
                             env={"ORVA_CAMERA_PASSWORD": password}, output=printed, quiet=False,
                             cmdlines=cmdlines)]
        wrongs = [(s, [s.url("/cam").replace("rtsp://", "rtsp://viewer:not-" + in_url + "@")],
                   None) for s in (digest, basic)]
        wrongs += [(digest, ["--password-file", wrong_file, user_only[digest]], None),
                   (basic, [user_only[basic]], {"ORVA_CAMERA_PASSWORD": "not-" + password})]
        for s, player_args, env in wrongs:
            run_player(args.player, args.work, "--duration", "2", *player_args, expect=2,
                       output=printed, env=env)
            check("camera refused the user or password" in printed[-1],
                  "no message says the password was refused")
    finally:
        digest.stop()
        basic.stop()
    for path in (f for summary in right for f in summary["dumps"]):
        with open(path, "rb") as f:
            printed.append(f.read().decode("latin-1"))
    check(not any(SECRET in text for text in printed), "the password was shown")
    check(len(cmdlines) == 2 and not any(SECRET in text for text in cmdlines),
          "the password is on the running player's command line")
    for summary in right:
        check_accounting(summary)
        (video,) = video_streams(summary)
        check(video["delivered"] > 0, "nothing delivered with the right password")
    # A password file that cannot be read stops the start, naming the file.
    empty = password_file("empty", "\n")
    # A first line past 4096 bytes is refused before it is read whole: a
    # sparse file of 256 MB of zeros is one such line.
    too_long = password_file("too-long", "p" * 4097 + "\n")
    sparse = password_file("sparse", "")
    os.truncate(sparse, 256 << 20)
    for path, cause in ((os.path.join(args.work, "absent"), ""), (args.work, "not a regular file"),
                        (empty, "empty"), (too_long, "longer than 4096 bytes"),
                        (sparse, "longer than 4096 bytes")):
        printed = []
        run_player(args.player, args.work, "--password-file", path, "rtsp://viewer@127.0.0.1/cam",
                   expect=2, output=printed)
        check(path in printed[-1], f"no message names the password file {path}")
        check(cause in printed[-1], f"{path}: no message says '{cause}'")


def ffprobe_counts(ffprobe, path, option):
    out = subprocess.run([ffprobe, "-v", "error", option, "-show_entries",
                          "stream=codec_type,nb_read_packets,nb_read_frames", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def ffprobe_json(ffprobe, path, *options):
    out = subprocess.run([ffprobe, "-v", "error", *options, "-of", "json", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def check_recording_times(args, ffprobe, printed):
    """A 15 fps MJPEG camera: its recording keeps the camera's times, read
    as 15 fps by ffprobe and by the player, and it seeks."""
    clip = os.path.join(args.work, "jpeg15.mp4")
    make_clip(args.ffmpeg, clip, "jpeg", audio=False, seconds=8, rate=15)
    server = Server([f"/door={clip},video=jpeg"])
    record = os.path.join(args.work, "record15")
    try:
        summary = run_player(args.player, args.work, "--duration", "4", "--record", record,
                             server.url("/door"))
    finally:
        server.stop()
    check_accounting(summary)
    (path,) = [f for f in summary["dumps"] if f.endswith(".mkv")]
    check(os.path.basename(path) == "1-door.mkv", f"recording named {path}, not DIR/N-NAME.mkv")
    (stream,) = ffprobe_json(ffprobe, path, "-show_entries",
                             "stream=avg_frame_rate,r_frame_rate")["streams"]
    print("recording:", stream)
    for field in ("avg_frame_rate", "r_frame_rate"):
        num, den = map(int, stream[field].split("/"))
        check(den > 0 and abs(num / den - 15) < 0.2, f"the recording reads {stream[field]} fps")
    times = [float(p["pts_time"]) for p in ffprobe_json(
        ffprobe, path, "-select_streams", "v", "-show_entries", "packet=pts_time")["packets"]]
    steps = [round(b - a, 4) for a, b in zip(times, times[1:])]
    check(len(steps) > 30 and all(abs(s - 1 / 15) < 0.002 for s in steps),
          f"the pictures are not 1/15 s apart: {sorted(set(steps))}")
    # Seeking to 2 s lands on the picture of 2 s.
    (first,) = ffprobe_json(ffprobe, path, "-read_intervals", "2%+#1", "-select_streams", "v",
                            "-show_entries", "packet=pts_time")["packets"][:1]
    check(abs(float(first["pts_time"]) - 2) <= 0.1, f"a seek to 2 s lands at {first}")
    # The player reads the recording at the camera's rate too.
    run_player(args.player, args.work, "--fast", path, output=printed, quiet=False)
    check(re.search(r"video mjpeg +\d+x\d+ 15 fps", printed[-2]) is not None,
          "the player does not read the recording at 15 fps")


def check_listed_recording(args, server_clips):
    """A camera of a --cameras list is recorded under its number and its
    listed name, whatever its address and however many streams the cameras
    before it have."""
    server = Server([f"/stream1={server_clips['h264aac']},video=h264,audio=aac"])
    cameras = os.path.join(args.work, "cameras.toml")
    with open(cameras, "w") as f:
        # Camera 1 never answers, on its main stream nor on its sub stream.
        f.write(f'[[camera]]\nname = "Porch"\nurl = "rtsp://127.0.0.1:{free_port()}/main"\n'
                f'sub = "rtsp://127.0.0.1:{free_port()}/sub"\n\n'
                f'[[camera]]\nname = "Front door"\nurl = "{server.url("/stream1")}"\n')
    record = os.path.join(args.work, "record-listed")
    try:
        summary = run_player(args.player, args.work, "--duration", "3", "--record", record,
                             "--cameras", cameras)
    finally:
        server.stop()
    check_accounting(summary)
    files = sorted(os.path.basename(f) for f in summary["dumps"] if f.endswith(".mkv"))
    check(files == ["2-Front_door.mkv"], f"recordings of the listed cameras: {files}")
    check(sorted(os.listdir(record)) == files, f"files recorded: {os.listdir(record)}")


def case_record(args, server_clips):
    ffprobe = os.path.join(os.path.dirname(args.ffmpeg), "ffprobe")
    if not EMULATOR:
        check_recording_times(args, ffprobe, [])
    server = Server([f"/cam={server_clips['h264aac']},video=h264,audio=aac"])
    record = os.path.join(args.work, "record")
    full = os.path.join(args.work, "full")
    printed = []
    try:
        summary = run_player(args.player, args.work, "--duration", "3", "--record", record,
                             server.url("/cam"))
        # A disk that fills up while recording (files stop at 64 KB; the
        # summary is smaller): the run still sums up, says why the
        # recording stopped, does not list it, and ends with exit status 1.
        if not EMULATOR:
            run_player(args.player, args.work, "--duration", "3", "--record", full,
                       server.url("/cam"), expect=1, output=printed, file_limit=64 << 10)
    finally:
        server.stop()
    if not EMULATOR:
        check("File too large" in printed[-1] and os.path.join(full, "") in printed[-1],
              "no message says why the recording stopped")
        with open(os.path.join(args.work, "summary.json")) as f:
            cut_short = json.load(f)
        check(cut_short["accounted"], "the run with a full disk lost units")
        check(not any(f.endswith(".mkv") for f in cut_short["dumps"]),
              f"a recording cut short is listed as written: {cut_short['dumps']}")
    check_accounting(summary)
    files = [f for f in summary["dumps"] if f.endswith(".mkv")]
    check(len(files) == 1, f"recordings: {summary['dumps']}")
    if not EMULATOR:
        check_listed_recording(args, server_clips)
    packets = ffprobe_counts(ffprobe, files[0], "-count_packets")
    frames = ffprobe_counts(ffprobe, files[0], "-count_frames")
    by_type = {s["type"]: s for s in summary["streams"]}
    for kind in ("video", "audio"):
        check(int(packets[kind]["nb_read_packets"]) == by_type[kind]["pushed"],
              f"{kind}: {packets[kind]['nb_read_packets']} packets recorded, "
              f"{by_type[kind]['pushed']} pushed")
    check(int(frames["video"]["nb_read_frames"]) >= by_type["video"]["delivered"],
          f"{frames['video']['nb_read_frames']} pictures decode from the recording, "
          f"{by_type['video']['delivered']} were delivered")


class SilentCamera:
    """Accepts RTSP connections and answers every request up to `until`
    (a method name), then nothing; None: never answers at all."""

    SDP = ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=silent\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n")

    def __init__(self, until=None):
        self.until = until
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.talk, args=(connection,), daemon=True).start()

    def talk(self, connection):
        data = b""
        while self.until is not None:
            try:
                chunk = connection.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            data += chunk
            while b"\r\n\r\n" in data:
                request, _, data = data.partition(b"\r\n\r\n")
                lines = request.decode().split("\r\n")
                method = lines[0].split()[0]
                if method == self.until:
                    return
                cseq = next(l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("cseq"))
                headers, body = [f"CSeq: {cseq}"], ""
                if method == "DESCRIBE":
                    body = self.SDP
                    headers += ["Content-Type: application/sdp", f"Content-Length: {len(body)}"]
                elif method == "SETUP":
                    headers += ["Transport: RTP/AVP/TCP;unicast;interleaved=0-1", "Session: 1"]
                connection.sendall(("RTSP/1.0 200 OK\r\n" + "\r\n".join(headers) +
                                    "\r\n\r\n" + body).encode())

    def url(self):
        return f"rtsp://127.0.0.1:{self.port}/cam"

    def stop(self):
        self.listener.close()
        for c in self.connections:
            c.close()


class RefusingCamera:
    """Accepts RTSP connections and answers every request with `status`:
    401 asks for a user and password (basic), 302 redirects to itself, for
    ever. Counts the connections it took."""

    def __init__(self, status, path="/cam"):
        self.status = status
        self.path = path
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.talk, args=(connection,), daemon=True).start()

    def talk(self, connection):
        data = b""
        with connection:
            while True:
                try:
                    chunk = connection.recv(4096)
                except OSError:
                    return
                if not chunk:
                    return
                data += chunk
                while b"\r\n\r\n" in data:
                    request, _, data = data.partition(b"\r\n\r\n")
                    lines = request.decode(errors="replace").split("\r\n")
                    cseq = next((l.split(":", 1)[1].strip() for l in lines
                                 if l.lower().startswith("cseq")), "1")
                    headers = [f"CSeq: {cseq}"]
                    if self.status == 302:
                        headers.append(f"Location: {self.url()}")
                    elif self.status == 401:
                        headers.append('WWW-Authenticate: Basic realm="camera"')
                    try:
                        connection.sendall((f"RTSP/1.0 {self.status} Refused\r\n" +
                                            "\r\n".join(headers) + "\r\n\r\n").encode())
                    except OSError:
                        return

    def url(self):
        return f"rtsp://127.0.0.1:{self.port}{self.path}"

    def stop(self):
        self.listener.close()


def case_messages(args, server_clips):
    # A camera silent from the start, one silent after PLAY (each refused,
    # exit status 2), and one that plays but sends nothing: that run fails
    # for want of pictures (exit status 1) and says nothing was pushed, not
    # that all was refused.
    for until, seconds, expect, cause in (
            (None, "1", 2, "the camera does not answer"),
            ("PLAY", "1", 2, "the camera did not answer PLAY"),
            ("TEARDOWN", "2", 1, "no unit was pushed")):
        camera = SilentCamera(until)
        printed = []
        try:
            run_player(args.player, args.work, "--duration", seconds, camera.url(),
                       expect=expect, output=printed)
        finally:
            camera.stop()
        check(cause in printed[-1], f"no message says '{cause}'")
    # Cameras that refuse, redirect for ever, answer on no port or have a
    # host name that does not resolve: each is said in the player's words,
    # once, without libavformat's own lines; the redirects stop after a few.
    for status, cause in ((404, "with status 404 (no such stream)"),
                          (401, "asks for a user and password, and none was given"),
                          (302, "the camera keeps redirecting")):
        camera = RefusingCamera(status)
        printed = []
        try:
            run_player(args.player, args.work, "--duration", "1", camera.url(), expect=2,
                       output=printed, quiet=False)
        finally:
            camera.stop()
        check(cause in printed[-1], f"{status}: no message says '{cause}'")
        check(camera.connections <= 10, f"{status}: {camera.connections} connections")
    for url, cause in ((f"rtsp://127.0.0.1:{free_port()}/cam", "the camera does not answer"),
                       ("rtsp://no-such-camera.invalid/cam", "cannot resolve the host "
                                                             "'no-such-camera.invalid'")):
        printed = []
        run_player(args.player, args.work, "--duration", "1.5", url, expect=2, output=printed,
                   quiet=False)
        check(cause in printed[-1], f"{url}: no message says '{cause}'")
        check(printed[-1].count(cause) == 2, f"{url}: said other than once, and in the end")
        check("[tcp @" not in printed[-1], f"{url}: libavformat's own lines are shown")
    # A FIFO would block the open until a writer comes. Windows has none (the
    # emulated player sees this side's FIFO as an empty file).
    if EMULATOR:
        return
    fifo = os.path.join(args.work, "camera.fifo")
    os.mkfifo(fifo)
    printed = []
    run_player(args.player, args.work, fifo, expect=2, output=printed)
    check("is not a regular file" in printed[-1], "no message says the FIFO is no file")


CASES = {"tcp": case_tcp, "udp": case_udp, "spread": case_spread, "loss": case_loss,
         "whole": case_whole,
         "cut": case_cut,
         "cameras": case_cameras, "signin": case_signin, "record": case_record,
         "messages": case_messages}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--ffmpeg", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--case", required=True, choices=list(CASES))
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
    needed = {"tcp": ["h264aac", "h265", "jpeg"], "cameras": ["h264once"], "record": ["h264aac"],
              "messages": [], "whole": [], "spread": ["h264slow"]}.get(args.case, ["h264"])
    for name in needed:
        path = os.path.join(args.work, name + ".mp4")
        codec = {"h264aac": "h264", "h264once": "h264", "h264slow": "h264"}.get(name, name)
        # h264slow: pictures of several packets, further apart than a delayed
        # acknowledgement waits.
        make_clip(args.ffmpeg, path, codec, audio=name == "h264aac",
                  gop=0 if name == "h264once" else 10,
                  **({"size": "640x480", "rate": 10} if name == "h264slow" else {}))
        clips[name] = path
    CASES[args.case](args, clips)
    print("ok")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, RuntimeError, subprocess.SubprocessError) as e:
        print("FAILED:", e)
        sys.exit(1)
