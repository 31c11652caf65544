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
MIC = orva.StreamId("0A11CE00-0001-0002-0102-030405060709")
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

    def test_close_while_another_threads_stop_waits_returns_after_the_callback(self):
        entered, closed, left = threading.Event(), threading.Event(), threading.Event()

        class Held(Collect):
            def on_video(self, unit):
                super().on_video(unit)
                if not entered.is_set():
                    entered.set()
                    # Long enough for a close() that does not wait to return first.
                    closed.wait(0.3)
                    left.set()

        client = orva.Client(Held(), formats=[orva.FORMAT_I420], threads=1)
        client.start()
        client.want(video=[CAMERA])
        for i, (unit, key) in enumerate(self.units):
            client.push_video(CAMERA, unit, 40 * (i + 1), key=key, width=WIDTH, height=HEIGHT)
            if entered.wait(0.01):
                break
        self.assertTrue(entered.wait(20))
        stopper = threading.Thread(target=client.stop)
        stopper.start()
        while client.started:  # the stop has taken the media thread out and waits for it
            threading.Event().wait(0.001)
        client.close()
        self.assertTrue(left.is_set(), "a callback still ran when close() returned")
        closed.set()
        stopper.join(20)
        self.assertAllBack(client)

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

    def test_audio_comes_out_as_ffmpeg_decodes_it(self):
        aac = os.path.join(WORK, "tone.aac")
        subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "1", "-ac", "2", "-c:a",
                        "aac", "-f", "adts", aac], check=True)
        reference = subprocess.run([FFMPEG, "-v", "error", "-i", aac, "-f", "s16le", "-"],
                                   check=True, capture_output=True).stdout
        with open(aac, "rb") as f:
            data = f.read()
        frames, at = [], 0
        while at + 7 <= len(data):  # ADTS: the frame length is 13 bits from bit 30
            length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
            frames.append(data[at:at + length])
            at += length

        class Samples(orva.Observer):
            units = []

            def on_audio(self, unit):
                self.units.append(unit)

        observer = Samples()
        with orva.Client(observer) as client:
            client.start()
            client.want(audio=[MIC])
            for i, frame in enumerate(frames):
                self.assertEqual(client.push_audio(MIC, frame, 1 + i * 1024 * 1000 // 48000,
                                                   wait=5), orva.RESULT_OK)
            self.assertTrue(client.end_stream(MIC, timeout=10))
        self.assertAllBack(client)
        first = observer.units[0]
        self.assertEqual((first.type, first.encoded, first.channels, first.sample_rate,
                          first.bits_per_sample), (orva.AUDIO, False, 2, 48000, 16))
        self.assertEqual(first.array().shape[1], 2)
        self.assertEqual(b"".join(u.bytes() for u in observer.units), reference)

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

    def test_a_time_out_is_a_number_and_a_refused_one_lends_nothing(self):
        unit, key = self.units[0]
        with orva.Client(formats=[orva.FORMAT_I420], threads=1) as client:
            client.start()
            client.want(video=[CAMERA])
            for wait, error in ((float("nan"), ValueError), ("abc", TypeError),
                                ("2", TypeError), (True, TypeError)):
                with self.subTest(wait=wait):
                    with self.assertRaises(error):
                        client.push_video(CAMERA, unit, 40, key=key, width=WIDTH,
                                          height=HEIGHT, wait=wait)
                    self.assertEqual(client.units_held, 0)
                    with self.assertRaises(error):
                        client.end_stream(CAMERA, timeout=wait)
            # Infinity is the longest wait there is; with room the push goes in.
            self.assertEqual(client.push_video(CAMERA, unit, 40, key=key, width=WIDTH,
                                               height=HEIGHT, wait=float("inf")), orva.RESULT_OK)
            self.assertTrue(client.end_stream(CAMERA, timeout=float("inf")))
        self.assertAllBack(client)

    def test_close_from_a_callback_raises_and_the_client_goes_on(self):
        outcomes = []

        class Closing(Collect):
            def on_video(self, unit):
                if not outcomes:
                    try:
                        client.close()
                        outcomes.append("closed")
                    except RuntimeError as e:
                        outcomes.append(e)
                super().on_video(unit)

        observer = Closing()
        client = orva.Client(observer, formats=[orva.FORMAT_I420], threads=1)
        with client:
            client.start()
            client.want(video=[CAMERA])
            for i, (unit, key) in enumerate(self.units[:2]):
                client.push_video(CAMERA, unit, 40 * (i + 1), key=key, width=WIDTH, height=HEIGHT)
            self.assertTrue(observer.wait_for(2), "the client stopped delivering")
            self.assertEqual(len(outcomes), 1)
            self.assertIsInstance(outcomes[0], RuntimeError)
            self.assertTrue(client.started)
        self.assertAllBack(client)


def packet_times(clip):
    """The presentation times (ms) of the clip's packets, in decode order."""
    ffprobe = os.path.join(os.path.dirname(FFMPEG), "ffprobe")  # installed beside ffmpeg
    run = subprocess.run([ffprobe, "-v", "error", "-select_streams", "v:0",
                          "-show_entries", "packet=pts_time", "-of", "csv=p=0", clip],
                         check=True, capture_output=True, text=True)
    return [round(float(t) * 1000) for t in run.stdout.split()]


class HostCallsTest(ClientCase):
    """Waiting pushes, room, end of stream, presentation times, figures."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        mp4 = os.path.join(WORK, "bframes.mp4")
        subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", "-frames:v", str(PICTURES),
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-g", "12", mp4],
                       check=True)
        clip = os.path.join(WORK, "bframes.h264")
        subprocess.run([FFMPEG, "-v", "error", "-y", "-i", mp4, "-c", "copy", "-bsf:v",
                        "h264_mp4toannexb", "-f", "h264", clip], check=True)
        reference = subprocess.run([FFMPEG, "-v", "error", "-i", clip, "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", "-"], check=True,
                                   capture_output=True).stdout
        frame = WIDTH * HEIGHT * 3 // 2
        cls.reference = [reference[i:i + frame] for i in range(0, len(reference), frame)]
        with open(clip, "rb") as f:
            cls.units = list(load_example().access_units(f.read()))
        cls.pts = packet_times(mp4)
        assert len(cls.units) == len(cls.pts) == PICTURES, (len(cls.units), len(cls.pts))
        assert cls.pts != sorted(cls.pts), "the clip has no B-frames"

    def push(self, client, i, **extra):
        """Pushes access unit i of the clip (going round it again past its
        end) at decode time 40 (i + 1)."""
        unit, key = self.units[i % PICTURES]
        return client.push_video(CAMERA, unit, 40 * (i + 1), key=key, width=WIDTH,
                                 height=HEIGHT, **extra)

    def test_b_frames_come_out_whole_in_order_with_their_presentation_times(self):
        observer = Collect()
        with orva.Client(observer, formats=[orva.FORMAT_I420], threads=1) as client:
            client.start()
            client.want(video=[CAMERA])
            self.assertEqual(client.room(CAMERA)[0], 0)
            for i in range(PICTURES):
                # Faster than the decoder: a plain push would flush the buffer.
                self.assertEqual(self.push(client, i, presentation_time=1000 + self.pts[i],
                                           wait=10), orva.RESULT_OK)
            self.assertTrue(client.end_stream(CAMERA, timeout=20))
            self.assertEqual(len(observer.units), PICTURES)
            figures = client.figures(CAMERA)
            self.assertEqual((figures.accepted, figures.decoded, figures.delivered,
                              figures.flushed, figures.refused, figures.held),
                             (PICTURES, PICTURES, PICTURES, 0, 0, 0))
            self.assertEqual(observer.full, [])
            self.assertEqual(sum(t.streams for t in client.thread_figures()), 1)
            # As new: a dependent frame is refused, a key frame starts it again
            # at any time.
            self.assertEqual(self.push(client, 1), orva.RESULT_WAIT_KEY_FRAME)
            self.assertEqual(self.push(client, 0), orva.RESULT_OK)
        self.assertAllBack(client)
        times = [p.time for p in observer.units[:PICTURES]]
        self.assertEqual(times, sorted(1000 + t for t in self.pts))
        for i, picture in enumerate(observer.units[:PICTURES]):
            self.assertEqual(picture.bytes(), self.reference[i], f"picture {i}")

    def test_a_push_waiting_for_room_ends_on_time_out_drop_and_stop(self):
        release = threading.Event()
        entered = threading.Event()

        class Stalled(Collect):
            def on_video(self, unit):  # holds the media thread until released
                super().on_video(unit)
                entered.set()
                release.wait(30)

        observer = Stalled()
        pushed = 0

        def fill(client):
            """Pushes from a key frame on until a push finds no room in 0.2 s
            while the media thread is held in the callback: until then it
            takes units, and a slow machine would find room come and go."""
            nonlocal pushed
            for i in range(4 * PICTURES):
                held_in_callback = entered.wait(0.05)
                result = self.push(client, pushed, wait=0.2 if held_in_callback else 20)
                if not held_in_callback and result == orva.RESULT_TIMED_OUT:
                    continue
                if result == orva.RESULT_TIMED_OUT:
                    return
                self.assertEqual(result, orva.RESULT_OK)
                pushed += 1
            self.fail("the buffer never filled")

        with orva.Client(observer, formats=[orva.FORMAT_I420], threads=1) as client:
            client.start()
            client.want(video=[CAMERA])
            outcomes = []

            def waiting_push():
                try:
                    outcomes.append(self.push(client, pushed, wait=20))
                except orva.Error as e:
                    outcomes.append(e.code)

            # The stop waits for the stalled media thread: it runs on a thread
            # of its own, and the media thread is released once the push is out.
            stopper = threading.Thread(target=client.stop)
            for end, expected in ((lambda: client.want(video=[]), orva.RESULT_NOT_TAKEN),
                                  (stopper.start, orva.RESULT_NOT_STARTED)):
                with self.subTest(expected=expected):
                    if expected == orva.RESULT_NOT_TAKEN:
                        fill(client)
                        held, limit = client.room(CAMERA)
                        self.assertEqual(held, limit)
                        # The buffer's units and the picture held in the callback.
                        self.assertEqual(client.units_held, held + 1)
                    else:
                        client.want(video=[CAMERA])
                        pushed -= pushed % PICTURES  # a key frame first, as for a new stream
                        fill(client)
                    outcomes.clear()
                    pusher = threading.Thread(target=waiting_push)
                    pusher.start()
                    pusher.join(0.3)
                    self.assertTrue(pusher.is_alive(), "the push did not wait")
                    end()
                    pusher.join(20)
                    self.assertEqual(outcomes, [expected])
            release.set()
            stopper.join(20)
        self.assertAllBack(client)

    def test_end_stream_answers_false_when_its_time_runs_out(self):
        release = threading.Event()
        entered = threading.Event()

        class Stalled(Collect):
            def on_video(self, unit):  # holds the media thread until released
                super().on_video(unit)
                entered.set()
                release.wait(30)

        observer = Stalled()
        with orva.Client(observer, formats=[orva.FORMAT_I420], threads=1) as client:
            client.start()
            client.want(video=[CAMERA])
            pushed = 0
            while not entered.is_set():  # the decoder holds its first pictures back
                self.assertLess(pushed, PICTURES, "no picture came")
                self.assertEqual(self.push(client, pushed), orva.RESULT_OK)
                pushed += 1
                entered.wait(0.05)
            self.assertEqual(self.push(client, pushed), orva.RESULT_OK)
            # The media thread is held in the callback, the last unit buffered.
            self.assertFalse(client.end_stream(CAMERA, timeout=0))
            release.set()
            self.assertTrue(client.end_stream(CAMERA, timeout=20))
        self.assertAllBack(client)

    def test_end_stream_refuses_a_stream_it_does_not_serve(self):
        with orva.Client() as client:
            client.start()
            client.want(video=[CAMERA])
            for stream in (CAMERA, OTHER):
                with self.subTest(stream=stream):
                    with self.assertRaises(orva.Error) as raised:
                        client.end_stream(stream, timeout=1)
                    self.assertEqual(raised.exception.code, orva.RESULT_NOT_TAKEN)
                    with self.assertRaises(orva.Error):
                        client.figures(stream)
        self.assertAllBack(client)


class ExampleTest(ClientCase):
    def test_example_decodes_every_picture_of_a_b_frame_file(self):
        clip, reference = make_clip("example", "-g", "12", "-bf", "2")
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
