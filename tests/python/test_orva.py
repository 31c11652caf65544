"""The Python module `orva` and the Python example host, against the build
tree's C library and FFmpeg plug-in. Every case ends with the client's
allocator back to zero units held and no unit given back twice."""

import os
import subprocess
import sys
import threading
import unittest

import orva

WORK = os.environ.get("ORVA_TEST_WORK", "python-test")
FFMPEG = os.environ.get("ORVA_TEST_FFMPEG", "ffmpeg")
EXAMPLE = os.environ.get("ORVA_TEST_EXAMPLE", "")
CAMERA = orva.StreamId("0A11CE00-0001-0002-0102-030405060708", 3)
OTHER = orva.StreamId("0A11CE00-0001-0002-0102-0304050607FF")
PICTURES = 25
WIDTH, HEIGHT = 320, 240


def make_clip(name, *encoder):
    """An H.264 Annex B clip of PICTURES test pictures, and ffmpeg's own
    decode of it as I420."""
    os.makedirs(WORK, exist_ok=True)
    clip = os.path.join(WORK, name + ".h264")
    reference = os.path.join(WORK, name + ".yuv")
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", "-frames:v", str(PICTURES),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", *encoder, "-f", "h264", clip],
                   check=True)
    subprocess.run([FFMPEG, "-v", "error", "-y", "-i", clip, "-f", "rawvideo", "-pix_fmt",
                    "yuv420p", reference], check=True)
    with open(reference, "rb") as f:
        return clip, f.read()


def load_example():
    import importlib.util
    spec = importlib.util.spec_from_file_location("decode_h264", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Collect(orva.Observer):
    def __init__(self):
        self.units = []
        self.full = []
        self.changed = threading.Condition()

    def on_video(self, unit):
        with self.changed:
            self.units.append(unit)
            self.changed.notify_all()

    def on_buffer_full(self, stream, count):
        self.full.append((stream, count))

    def wait_for(self, count):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.units) >= count, 20)


class ClientCase(unittest.TestCase):
    def assertAllBack(self, client):
        self.assertEqual(client.units_held, 0, "units the client never gave back")
        self.assertEqual(client.bad_frees, 0, "units given back twice or never lent")


class ModuleTest(ClientCase):
    @classmethod
    def setUpClass(cls):
        clip, cls.reference = make_clip("module", "-g", "10", "-bf", "0")
        with open(clip, "rb") as f:
            cls.units = list(load_example().access_units(f.read()))

    def test_pictures_are_the_decoders_and_outlive_the_client(self):
        observer = Collect()
        with orva.Client(observer, formats=[orva.FORMAT_I420], threads=2) as client:
            client.start()
            client.want(video=[CAMERA])
            for i, (unit, key) in enumerate(self.units):
                observer.wait_for(i - 4)
                self.assertEqual(client.push_video(CAMERA, unit, 40 * (i + 1), key=key,
                                                   width=WIDTH, height=HEIGHT, opaque=(7, i)),
                                 orva.RESULT_OK)
            self.assertTrue(observer.wait_for(PICTURES))
        self.assertAllBack(client)
        # Read after the client is gone: the pictures are Python's memory.
        import numpy
        frame = WIDTH * HEIGHT * 3 // 2
        for i, picture in enumerate(sorted(observer.units, key=lambda u: u.time)):
            self.assertEqual((picture.type, picture.encoded, picture.format),
                             (orva.VIDEO, False, orva.FORMAT_I420))
            self.assertEqual((picture.stream, picture.time, picture.opaque),
                             (CAMERA, 40 * (i + 1), (7, i)))
            self.assertEqual(picture.bytes(), self.reference[i * frame:(i + 1) * frame])
            y, u, v = picture.planes()
            self.assertEqual((y.shape, u.shape, v.shape),
                             ((HEIGHT, WIDTH), (HEIGHT // 2, WIDTH // 2), (HEIGHT // 2, WIDTH // 2)))
            # No copy: the arrays are the picture's own bytes.
            picture.data[WIDTH * HEIGHT] ^= 0xFF
            self.assertEqual(u[0, 0], picture.data[WIDTH * HEIGHT])
            self.assertTrue(numpy.shares_memory(picture.array(), y))

    def test_errors_carry_the_result_code_and_refusals_are_returned(self):
        observer = Collect()
        with orva.Client(observer) as client:
            unit, key = self.units[0]
            cases = [
                (lambda: client.push_video(CAMERA, unit, 40, key=key, width=WIDTH,
                                           height=HEIGHT), orva.RESULT_NOT_STARTED),
                (lambda: client.set_thread_count(21), orva.RESULT_INVALID_ARGUMENT),
                (lambda: client.start_av_sync(CAMERA, OTHER, 1), orva.RESULT_NOT_AVAILABLE),
            ]
            for call, code in cases:
                with self.subTest(code=code):
                    with self.assertRaises(orva.Error) as raised:
                        call()
                    self.assertEqual(raised.exception.code, code)
                    self.assertIn(orva.result_string(code), str(raised.exception))
            client.start()
            client.want(video=[CAMERA])
            # Refusals are outcomes, the unit back with Python.
            self.assertEqual(client.push_video(OTHER, unit, 40, key=True, width=WIDTH,
                                               height=HEIGHT), orva.RESULT_NOT_TAKEN)
            second, _ = self.units[1]
            self.assertEqual(client.push_video(CAMERA, second, 40, key=False, width=WIDTH,
                                               height=HEIGHT), orva.RESULT_WAIT_KEY_FRAME)
            self.assertEqual(client.push_video(CAMERA, unit, 80, key=True, width=WIDTH,
                                               height=HEIGHT), orva.RESULT_OK)
            self.assertEqual(client.push_video(CAMERA, unit, 80, key=True, width=WIDTH,
                                               height=HEIGHT), orva.RESULT_OUT_OF_ORDER)
            # A unit the client holds cannot be pushed again.
            held = client.make_unit(orva.VIDEO, CAMERA, second, 120, codec=orva.CODEC_H264,
                                    width=WIDTH, height=HEIGHT)
            self.assertEqual(client.push(held), orva.RESULT_OK)
            with self.assertRaises(ValueError):
                client.push(held)
            # A watermark the payload no longer matches refuses the unit.
            for damaged, code in ((False, orva.RESULT_OK), (True, orva.RESULT_WATERMARK_DAMAGED)):
                stamped = client.make_unit(orva.VIDEO, CAMERA, second, 160 + damaged,
                                           codec=orva.CODEC_H264, width=WIDTH, height=HEIGHT,
                                           watermark=True)
                if damaged:
                    stamped.data[-1] ^= 1
                self.assertEqual(client.push(stamped), code)
        self.assertAllBack(client)
        with self.assertRaises(ValueError):
            client.start()

    def test_wanted_streams_and_ids_cross_intact(self):
        with orva.Client() as client:
            client.want(video=[CAMERA, OTHER], audio=[OTHER], all_audio=True)
            wanted = client.wanted()
        self.assertEqual(sorted(map(repr, wanted["video"])), sorted(map(repr, [CAMERA, OTHER])))
        self.assertEqual((wanted["audio"], wanted["all_audio"], wanted["all_video"]),
                         ([OTHER], True, False))
        self.assertEqual(CAMERA, orva.StreamId(CAMERA.guid.bytes_le, 3))

    def test_a_callback_failure_is_raised_by_the_next_call(self):
        class Failing(orva.Observer):
            failed = False

            def on_video(self, unit):
                if not self.failed:
                    self.failed = True
                    raise RuntimeError("the host's callback failed")

        client = orva.Client(Failing(), formats=[orva.FORMAT_I420])
        client.start()
        client.want(video=[CAMERA])
        unit, key = self.units[0]
        client.push_video(CAMERA, unit, 40, key=key, width=WIDTH, height=HEIGHT)
        with self.assertRaisesRegex(RuntimeError, "callback failed"):
            for i, (unit, key) in enumerate(self.units[1:]):
                client.push_video(CAMERA, unit, 80 + 40 * i, key=key, width=WIDTH, height=HEIGHT)
                threading.Event().wait(0.02)
            client.close()
        client.close()
        self.assertAllBack(client)


class ExampleTest(ClientCase):
    def test_example_decodes_every_picture_of_a_file(self):
        clip, reference = make_clip("example", "-g", "12", "-bf", "0")
        out = os.path.join(WORK, "example-out.yuv")
        run = subprocess.run([sys.executable, EXAMPLE, clip, str(WIDTH), str(HEIGHT),
                              "--expect", str(PICTURES), "--yuv", out],
                             capture_output=True, text=True, timeout=100)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"decoded {PICTURES} pictures", run.stdout)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), reference, "the pictures are not ffmpeg's")


if __name__ == "__main__":
    unittest.main()
