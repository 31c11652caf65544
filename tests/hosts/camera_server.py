#!/usr/bin/python3
"""A loopback RTSP camera server for orva-player's tests and demo.

Serves media files as RTSP cameras on 127.0.0.1 with GStreamer's RTSP server
(Debian's gir1.2-gst-rtsp-server-1.0 and python3-gi; run it with
/usr/bin/python3, whose modules those packages install).

  camera_server.py [--port N] [--drop P] [--cut-after S] [--seed N]
                   [--user U --password P [--auth basic|digest]]
                   /NAME=FILE[,video=h264|h265|jpeg][,audio=aac] ...

Each mount /NAME plays FILE (mp4, mov or mkv), its first video and audio
tracks packetised as RTP. --drop P throws away each RTP packet with the
probability P (0 to 1) after it left the payloader; --cut-after S closes every
client connection once, S seconds after the first client started playing.
The server prints "port N" on stdout once it listens (--port 0 picks a free
port) and runs until it is stopped (SIGTERM or SIGINT).

With --user and --password every mount asks for that user and password, by
digest (the default) or basic authentication.

video=jpeg: RTP carries a JPEG picture with the standard Huffman tables only
(RFC 2435). ffmpeg's mjpeg encoder writes optimal tables by default: make such
a clip with "-huffman default", or the pictures cannot be decoded.
"""

import argparse
import os
import random
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = {
    "h264": "h264parse config-interval=-1 ! rtph264pay config-interval=-1",
    "h265": "h265parse config-interval=-1 ! rtph265pay config-interval=-1",
    "jpeg": "jpegparse ! rtpjpegpay",
}
AUDIO = {"aac": "aacparse ! rtpmp4gpay"}


# The code-length counts of the standard Huffman tables of JPEG (ITU T.81
# annex K), by (class, id): the only tables an RTP JPEG stream can carry.
STANDARD_HUFFMAN = {
    (0, 0): bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]),
    (0, 1): bytes([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]),
    (1, 0): bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]),
    (1, 1): bytes([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]),
}


def has_own_huffman_tables(path):
    """True when the first JPEG picture of the clip defines Huffman tables
    other than the standard ones (ffmpeg's mjpeg encoder does by default)."""
    with open(path, "rb") as f:
        data = f.read(4 << 20)
    pos = data.find(b"\xff\xd8\xff")
    if pos < 0:
        return False
    pos += 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker, length = data[pos + 1], int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker == 0xDA:  # start of scan: the tables are all behind
            break
        if marker == 0xC4:
            table, end = pos + 4, pos + 2 + length
            while table + 17 <= end:
                kind = (data[table] >> 4, data[table] & 15)
                counts = data[table + 1:table + 17]
                if STANDARD_HUFFMAN.get(kind) != counts:
                    return True
                table += 17 + sum(counts)
        pos += 2 + length
    return False


def launch_line(path, video, audio):
    demux = "matroskademux" if path.endswith(".mkv") else "qtdemux"
    parts = [f'filesrc location="{path}" ! {demux} name=d']
    n = 0
    # Each payloader is followed by an identity named payN: the server takes
    # its output, and its drop-probability is the damage knob.
    if video:
        parts.append(f"d.video_0 ! queue ! {VIDEO[video]} pt={96 + n} ! identity name=pay{n}")
        n += 1
    if audio:
        parts.append(f"d.audio_0 ! queue ! {AUDIO[audio]} pt={96 + n} ! identity name=pay{n}")
    return "( " + " ".join(parts) + " )"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--port", type=int, default=8554)
    ap.add_argument("--drop", type=float, default=0.0)
    ap.add_argument("--cut-after", type=float, default=0.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--auth", choices=["basic", "digest"], default="digest")
    ap.add_argument("mounts", nargs="+")
    args = ap.parse_args()
    if not 0.0 <= args.drop <= 1.0:
        ap.error("--drop expects a probability from 0 to 1")
    if (args.user is None) != (args.password is None):
        ap.error("--user and --password go together")

    Gst.init(None)
    rng = random.Random(args.seed)
    stats = {"sent": 0, "dropped": 0}
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    permissions = None
    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", "media.factory.access", True)
        permissions.add_permission_for_role("viewer", "media.factory.construct", True)

    def drop_probe(_pad, info):
        # identity passes buffer lists on one buffer at a time, so every
        # packet comes here on its own.
        stats["sent"] += 1
        if rng.random() < args.drop:
            stats["dropped"] += 1
            return Gst.PadProbeReturn.DROP
        return Gst.PadProbeReturn.OK

    def on_configure(_factory, media):
        element = media.get_element()
        for n in range(2):
            pay = element.get_by_name(f"pay{n}")
            if pay is not None and args.drop > 0:
                pay.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, drop_probe)
        if args.cut_after > 0 and not state["cut_armed"]:
            state["cut_armed"] = True
            GLib.timeout_add(int(args.cut_after * 1000), cut)

    state = {"cut_armed": False}

    def cut():
        def remove(_server, _client):
            return GstRtspServer.RTSPFilterResult.REMOVE
        server.client_filter(remove)
        print("cut", flush=True)
        return False

    for spec in args.mounts:
        name, _, rest = spec.partition("=")
        fields = rest.split(",")
        path, options = os.path.abspath(fields[0]), dict(f.split("=", 1) for f in fields[1:])
        if not name.startswith("/") or not os.path.isfile(path):
            ap.error(f"bad mount '{spec}' (expected /NAME=FILE[,video=..][,audio=..])")
        video, audio = options.get("video", "h264"), options.get("audio")
        if video == "none":
            video = None
        if (video and video not in VIDEO) or (audio and audio not in AUDIO):
            ap.error(f"bad codec in '{spec}'")
        if video == "jpeg" and has_own_huffman_tables(path):
            print(f"camera_server.py: warning: {name}: the JPEG pictures of {fields[0]} use "
                  "Huffman tables of their own, which RTP cannot carry: the player will fail to "
                  "decode every picture; make the clip with ffmpeg's '-huffman default'",
                  file=sys.stderr, flush=True)
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch_line(path, video, audio))
        factory.set_shared(True)
        if permissions is not None:
            factory.set_permissions(permissions)
        factory.connect("media-configure", on_configure)
        mounts.add_factory(name, factory)

    loop = GLib.MainLoop()
    if server.attach(None) == 0:
        print(f"cannot listen on 127.0.0.1:{args.port}", file=sys.stderr)
        return 1
    print(f"port {server.get_bound_port()}", flush=True)

    def stop(*_):
        loop.quit()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # Python signal handlers run only between GLib iterations.
    GLib.timeout_add(200, lambda: True)
    loop.run()
    print(f"packets {stats['sent']} dropped {stats['dropped']}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
