#!/usr/bin/env python3
"""decode_h264.py FILE [--expect N] [--yuv OUT]: plays a raw H.264 stream
(Annex B, as `ffmpeg ... -f h264` writes it) through a live media client
from Python and prints how many pictures came out. The picture size comes
from the stream's first key frame (Client.read_video_info). --yuv writes
the I420 pictures one after the other (what `ffmpeg -i FILE -f rawvideo`
writes); --expect makes the exit status 1 unless N pictures came out.

Run it with the module on the path: PYTHONPATH=BUILD/python from a build
tree, PREFIX/lib/orva/python once installed.
"""

import argparse
import sys
import threading

import orva
# Cuts an Annex B byte stream into (access unit, key frame) pairs.
from orva.annexb import access_units


class Pictures(orva.Observer):
    """Keeps every decoded picture (no copy: each is the unit the client
    made). Called on a media thread."""

    def __init__(self):
        self.pictures = []
        self.lock = threading.Lock()

    def on_video(self, picture):
        with self.lock:
            self.pictures.append(picture)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    # Older command lines gave the size; it serves only where the stream
    # says nothing.
    parser.add_argument("width", type=int, nargs="?", default=0, help=argparse.SUPPRESS)
    parser.add_argument("height", type=int, nargs="?", default=0, help=argparse.SUPPRESS)
    parser.add_argument("--expect", type=int, help="pictures that must come out")
    parser.add_argument("--yuv", help="write the I420 pictures to this file")
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()

    camera = orva.StreamId("0A11CE00-0001-0002-0102-030405060708")
    observer = Pictures()
    pushed = refused = 0
    with orva.Client(observer, formats=[orva.FORMAT_I420], threads=1) as client:
        client.start()
        client.want(video=[camera])
        size = None
        for time_ms, (unit, key) in enumerate(access_units(data)):
            if size is None and key:
                info = client.read_video_info(unit, orva.CODEC_H264)
                size = (info.width, info.height) if info else (args.width, args.height)
                print(f"picture size {size[0]}x{size[1]}")
            # A file reads faster than real time: when the stream's buffer is
            # full, wait for room (up to 5 s) instead of having it flushed.
            result = client.push_video(camera, unit, 40 * (time_ms + 1), key=key,
                                       width=size[0] if size else 0,
                                       height=size[1] if size else 0, wait=5)
            if result == orva.RESULT_OK:
                pushed += 1
            else:
                refused += 1
                print(f"push refused: {result} {orva.result_string(result)}", file=sys.stderr)
        # The decoder holds its last pictures (B-frames) until the end.
        if pushed and not client.end_stream(camera, timeout=20):
            print("the end of the stream took longer than 20 s", file=sys.stderr)
        expected = pushed if args.expect is None else args.expect
    # The client is closed; the pictures it made are Python's. They came out
    # in presentation order.
    pictures = observer.pictures
    if args.yuv:
        with open(args.yuv, "wb") as out:
            for picture in pictures:
                out.write(picture.data)
    print(f"pushed {pushed} access units ({refused} refused), decoded {len(pictures)} pictures")
    return 0 if len(pictures) == expected else 1


if __name__ == "__main__":
    sys.exit(main())
