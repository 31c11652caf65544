"""orva.av and orva.annexb: files PyAV opens played through a client by the
10-line example host, checked against ffmpeg's own decode."""

import os
import subprocess
import sys
import unittest

import orva
import orva.annexb

WORK = os.environ.get("ORVA_TEST_WORK", "python-test")
FFMPEG = os.environ.get("ORVA_TEST_FFMPEG", "ffmpeg")
HOST = os.environ.get("ORVA_TEST_PLAY_FILE", "")
FF = [FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]


def make(name, *args):
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, name)
    subprocess.run(FF + list(args) + [path], check=True, timeout=100)
    return path


def framemd5(path):
    """The MD5 of every picture ffmpeg decodes, in presentation order."""
    out = subprocess.run(FF + ["-i", path, "-map", "0:v", "-pix_fmt", "yuv420p", "-f", "framemd5",
                               "-"], check=True, capture_output=True, text=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if not line.startswith("#")]


def packet_times(path, kind):
    """The presentation time (ms) of every packet of the file's first stream
    of `kind`, in the file's order."""
    import av
    with av.open(path) as container:
        stream = getattr(container.streams, kind)[0]
        return [int(round(p.pts * p.time_base * 1000)) for p in container.demux(stream)
                if p.size]


class PlayFileTest(unittest.TestCase):
    def play(self, path):
        run = subprocess.run([sys.executable, HOST, path], capture_output=True, text=True,
                             timeout=100)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [line.split() for line in run.stdout.splitlines()]
        video = [(int(t), md5) for kind, t, md5 in (l for l in lines if l[0] == "video")]
        audio = [int(t) for kind, t, _ in (l for l in lines if l[0] == "audio")]
        return video, audio

    def check(self, path, pictures):
        video, audio = self.play(path)
        self.assertEqual([md5 for _, md5 in video], framemd5(path))
        self.assertEqual(len(video), pictures)
        times = [t for t, _ in video]
        self.assertEqual(times, sorted(packet_times(path, "video")), "not in presentation order")
        self.assertEqual(audio, packet_times(path, "audio"), "audio lost or out of order")

    def test_a_b_frame_mp4_with_aac(self):
        path = make("bframes.mp4", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                    "-c:v", "libx264", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p",
                    "-c:a", "aac")
        self.check(path, 50)

    def test_an_hevc_mkv_with_aac(self):
        path = make("hevc.mkv", "-f", "lavfi", "-i", "testsrc2=size=200x120:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                    "-c:v", "libx265", "-x265-params", "log-level=error:bframes=2",
                    "-pix_fmt", "yuv420p", "-c:a", "aac")
        self.check(path, 50)


class StreamInfoTest(unittest.TestCase):
    def test_the_size_comes_from_the_first_key_frame(self):
        cases = [
            ("h264", orva.CODEC_H264, ["-c:v", "libx264", "-pix_fmt", "yuv420p"], "h264"),
            ("hevc", orva.CODEC_HEVC, ["-c:v", "libx265", "-x265-params", "log-level=error"],
             "hevc"),
        ]
        for name, codec, args, fmt in cases:
            with self.subTest(name):
                path = make("sized." + name, "-f", "lavfi", "-i",
                            "testsrc2=size=98x58:rate=25:duration=0.4", *args, "-f", fmt)
                units = list(orva.annexb.read_file(path))
                self.assertTrue(units[0][1], "the first unit is a key frame")
                with orva.Client() as client:
                    info = client.read_video_info(units[0][0], codec)
                    self.assertEqual((info.width, info.height), (98, 58))
                    self.assertIsNone(client.read_video_info(units[1][0], codec))

    def test_the_example_host_takes_the_size_from_the_stream(self):
        example = os.environ.get("ORVA_TEST_EXAMPLE", "")
        path = make("example.h264", "-f", "lavfi", "-i", "testsrc2=size=130x66:rate=25:duration=1",
                    "-c:v", "libx264", "-g", "10", "-bf", "2", "-pix_fmt", "yuv420p", "-f", "h264")
        out = os.path.join(WORK, "example.yuv")
        run = subprocess.run([sys.executable, example, path, "--expect", "25", "--yuv", out],
                             capture_output=True, text=True, timeout=100)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("picture size 130x66", run.stdout)
        reference = subprocess.run(FF + ["-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                                   check=True, capture_output=True).stdout
        with open(out, "rb") as f:
            self.assertEqual(f.read(), reference, "the pictures are not ffmpeg's")

    def test_the_annexb_cutter_takes_any_piece_sizes(self):
        path = make("cut.h264", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1",
                    "-c:v", "libx264", "-g", "10", "-bf", "2", "-pix_fmt", "yuv420p", "-f", "h264")
        with open(path, "rb") as f:
            data = f.read()
        whole = list(orva.annexb.access_units(data))
        self.assertEqual(len(whole), 25)
        self.assertEqual([key for _, key in whole].count(True), 3)
        for piece in (1, 7, 4096):
            cutter = orva.annexb.Cutter(orva.CODEC_H264)
            got = []
            for at in range(0, len(data), piece):
                got += cutter.feed(data[at:at + piece])
            got += cutter.flush()
            self.assertEqual(got, whole, f"pieces of {piece}")
        # From a socket, as a camera's bytes come, in pieces of its own.
        import socket
        import threading
        ours, theirs = socket.socketpair()

        def send():
            with theirs:
                for at in range(0, len(data), 1000):
                    theirs.sendall(data[at:at + 1000])

        sender = threading.Thread(target=send)
        sender.start()
        with ours:
            self.assertEqual(list(orva.annexb.read_stream(ours, chunk=333)), whole)
        sender.join()


class ModuleSurfaceTest(unittest.TestCase):
    def test_the_type_hints_cover_the_module(self):
        import ast
        import inspect
        stub = os.path.join(os.path.dirname(orva.__file__), "__init__.pyi")
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(orva.__file__), "py.typed")))
        with open(stub, encoding="utf-8") as f:
            tree = ast.parse(f.read())
        declared, members = set(), {}
        for node in tree.body:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                declared.add(node.name)
                if isinstance(node, ast.ClassDef):
                    members[node.name] = [n.target.id if isinstance(n, ast.AnnAssign) else n.name
                                          for n in node.body
                                          if isinstance(n, (ast.FunctionDef, ast.AnnAssign))]
            elif isinstance(node, ast.AnnAssign):
                declared.add(node.target.id)
        self.assertEqual(sorted(set(orva.__all__) - declared), [], "names without hints")
        for name in ("Client", "Unit", "Observer", "StreamId"):
            cls = getattr(orva, name)
            public = {n for n, _ in inspect.getmembers(cls) if not n.startswith("_")}
            self.assertEqual(sorted(public - set(members[name])), [], name)
        for name in ("StreamFigures", "ThreadFigures", "VideoInfo"):
            self.assertEqual(tuple(members[name]), getattr(orva, name)._fields, name)

    def test_help_lists_every_constant(self):
        import pydoc
        text = pydoc.render_doc(orva, renderer=pydoc.plaintext)
        for name in ("RESULT_BUFFER_FULL", "RESULT_NO_PARAMETER_SETS", "FORMAT_I420",
                     "CODEC_H264", "SAMPLE_RANGE_FULL"):
            self.assertIn(name, orva.__all__)
            self.assertIn(name, text)
        for name in orva.__all__:
            self.assertTrue(hasattr(orva, name), name)


if __name__ == "__main__":
    unittest.main()
