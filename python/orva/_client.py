"""The client and its observer: a live media client over the C library,
with this module's allocator (units as blocks of Python memory) and the
host's observer behind the C callbacks."""

import collections
import ctypes
import math
import numbers
import os
import threading
import uuid

from ._capi import (_FIELD_EXT_SIZE, _FIELD_FRAME_TYPE, _FIELD_HEIGHT, _FIELD_OPAQUE1,
                    _FIELD_OPAQUE2, _FIELD_TIME, _FIELD_WIDTH, _I, _P, _SZ, _AllocFn, _Allocator,
                    _BufferFullFn, _CodecPlugins, _FreeFn, _Guid, _ObserverC, _StreamFiguresC,
                    _StreamIdC, _StreamingControl, _StreamSetFn, _ThreadFiguresC, _UnitFn,
                    _VideoInfoC, _default_plugin_dir, _lib)
from ._constants import (AUDIO, CODEC_AAC, CODEC_H264, HEADER_SIZE, RESULT_INVALID_ARGUMENT,
                         RESULT_NO_PARAMETER_SETS, RESULT_NOT_STARTED, RESULT_OK,
                         RESULT_OUT_OF_MEMORY, RESULT_TIMED_OUT, VIDEO)
from ._errors import Error, _check
from ._units import (StreamId, Unit, _extension_block, _guid, _presentation_time_entry, _uuid,
                     _watermark_entry)

def _milliseconds(seconds):
    """A time-out in seconds as the library's milliseconds (uint32). It must
    be a number (a text such as "2" is refused, not read); below 0 it is 0,
    past 49.7 days (infinity too) the longest wait the library has."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"a time-out is a number of seconds, not {seconds!r}")
    if math.isnan(seconds):
        raise ValueError("a time-out of NaN seconds")
    return int(max(0, min(0xFFFFFFFF, seconds * 1000)))


StreamFigures = collections.namedtuple("StreamFigures", [f for f, _ in _StreamFiguresC._fields_])
StreamFigures.__doc__ = """One stream's counts since its first push: units accepted,
refused (in all and by code), decoded, failed in the decoder, delivered,
flushed, and held now."""
ThreadFigures = collections.namedtuple("ThreadFigures", [f for f, _ in _ThreadFiguresC._fields_])
ThreadFigures.__doc__ = """One media thread: its streams, the units they hold, its busy
and running microseconds and busy share (0 to 1)."""


class VideoInfo(collections.namedtuple("VideoInfo", "width height sample_range")):
    """What a key frame's parameter sets say (Client.read_video_info): the
    picture size after cropping, and a SAMPLE_RANGE_ value."""

    __slots__ = ()


class _Blocks:
    """The client's unit allocator: every unit is a ctypes byte array that
    this table holds while the library owns it. A unit the library gives back
    leaves the table; its memory lives on while Python still refers to it, so
    a picture the observer keeps needs no care. Thread-safe: called from the
    library's threads."""

    def __init__(self):
        self.held = {}
        self.lock = threading.Lock()
        self.bad_frees = 0

    @staticmethod
    def new(size):
        return (ctypes.c_uint8 * size)()

    def hold(self, block):
        """Hands a block to the library; False when it holds it already."""
        address = ctypes.addressof(block)
        with self.lock:
            if address in self.held:
                return False
            self.held[address] = block
        return True

    def find(self, address):
        with self.lock:
            return self.held.get(address)

    def take(self, address):
        with self.lock:
            block = self.held.pop(address, None)
            if block is None:
                self.bad_frees += 1
        return block


# --- The observer and the client ------------------------------------------

class Observer:
    """What a host overrides to receive units and notices. Every method is
    called on one of the client's threads: video and audio on media threads
    (or the synchronised pair's delivery thread), on_buffer_full on the
    pushing thread inside push(). Callbacks may call back into the client,
    stop() included; close() raises RuntimeError there, the client staying
    alive. An exception a callback raises is raised again by the client's
    next call."""

    def on_video(self, unit):
        """A video unit is due: a decoded picture (or raw, as pushed)."""

    def on_audio(self, unit):
        """An audio unit is due."""

    def on_buffer_full(self, stream, count):
        """The stream's buffer was full: `count` units were thrown away."""

    def on_stream_set(self, value, first, second):
        """A stream-set control unit came through: its value and two lists of
        uuid.UUID."""


class Client:
    """A live media client. Use it in a `with` block (or call close()): the
    client stops, gives back every unit it holds and is freed on leaving it.

    `plugin_dir` defaults to the plug-ins installed with this module;
    `formats` is the list of output formats, `threads` the media thread
    count. Thread contract: calls from any host thread; push from one thread
    at a time."""

    def __init__(self, observer=None, *, paced_video=False, plugin_dir=None, formats=None,
                 threads=None, codec_plugins=None):
        self._handle = None
        self._blocks = _Blocks()
        self._failure = None
        self._callback_depth = threading.local()  # .value: this thread's callbacks running
        self._observer = observer if observer is not None else Observer()
        handle = _P()
        _check(_lib.orva_client_create(ctypes.byref(handle), 1 if paced_video else 0), "create")
        self._handle = handle
        self._callbacks = self._make_callbacks()
        allocator = _Allocator(None, self._callbacks["alloc"], self._callbacks["free"])
        _check(_lib.orva_client_set_allocator(self._handle, ctypes.byref(allocator)),
               "set_allocator")
        observer_c = _ObserverC(None, self._callbacks["video"], self._callbacks["audio"],
                                self._callbacks["buffer_full"], self._callbacks["stream_set"])
        _check(_lib.orva_client_set_observer(self._handle, ctypes.byref(observer_c)),
               "set_observer")
        if plugin_dir is None:
            plugin_dir = os.environ.get("ORVA_PLUGIN_DIR") or _default_plugin_dir()
        self.set_plugin_dir(plugin_dir)
        if formats is not None:
            self.set_formats(formats)
        if threads is not None:
            self.set_thread_count(threads)
        if codec_plugins is not None:
            self.set_codec_plugins(codec_plugins)

    # Lifetime

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None):
            _lib.orva_client_destroy(self._handle)
            self._handle = None

    def close(self):
        """Stops the client, gives back every unit it holds and frees it; no
        callback comes after, also while another thread's stop() is still
        under way. Raises what a callback raised, if anything."""
        if self._handle:
            # From one of this client's callbacks the library refuses: it
            # would wait for the very callback that calls it.
            if getattr(self._callback_depth, "value", 0):
                raise RuntimeError("close() called from a callback of the same client; "
                                   "the client stays open")
            _lib.orva_client_destroy(self._handle)
            self._handle = None
        self._raise_failure()

    @property
    def units_held(self):
        """Units the library holds now (pushed and not yet given back,
        pictures being made). 0 after close(): none was lost."""
        return len(self._blocks.held)

    @property
    def bad_frees(self):
        """Units the library gave back that it never had: always 0."""
        return self._blocks.bad_frees

    def _c(self):
        if not self._handle:
            raise ValueError("the client is closed")
        self._raise_failure()
        return self._handle

    def _raise_failure(self):
        failure, self._failure = self._failure, None
        if failure is not None:
            raise failure

    def _make_callbacks(self):
        blocks = self._blocks

        depth = self._callback_depth

        def guarded(fn, default):
            def call(*args):
                depth.value = getattr(depth, "value", 0) + 1
                try:
                    return fn(*args)
                except BaseException as e:  # kept for the host's next call
                    if self._failure is None:
                        self._failure = e
                    return default
                finally:
                    depth.value -= 1
            return call

        def alloc(_context, size):
            block = blocks.new(size)
            blocks.hold(block)
            return ctypes.addressof(block)

        def free(_context, address):
            blocks.take(address)

        def deliver(method):
            def call(_context, _client, address):
                block = blocks.find(address)
                if block is not None:
                    handler = getattr(self._observer, method, None)
                    if handler is not None:
                        handler(Unit(block))
                return 0  # the library gives the block back: Python's references keep it
            return call

        def buffer_full(_context, stream, count):
            self._observer.on_buffer_full(StreamId._from_c(stream.contents), count)

        def stream_set(_context, _client, value, first, first_count, second, second_count):
            self._observer.on_stream_set(value, [_uuid(first[i]) for i in range(first_count)],
                                         [_uuid(second[i]) for i in range(second_count)])

        return {
            # The allocator has no way to report a Python failure but null.
            "alloc": _AllocFn(guarded(alloc, None)),
            "free": _FreeFn(guarded(free, None)),
            "video": _UnitFn(guarded(deliver("on_video"), 0)),
            "audio": _UnitFn(guarded(deliver("on_audio"), 0)),
            "buffer_full": _BufferFullFn(guarded(buffer_full, None)),
            "stream_set": _StreamSetFn(guarded(stream_set, None)),
        }

    # Settings, before start()

    def set_plugin_dir(self, path):
        """The folder the decoder plug-ins are loaded from."""
        _check(_lib.orva_client_set_plugin_dir(self._c(), os.fsencode(path)), "set_plugin_dir")

    def set_formats(self, formats):
        """Output formats of decoded video, in order of preference; [] brings
        back the default list."""
        array = (ctypes.c_uint32 * len(formats))(*formats)
        _check(_lib.orva_client_set_codec_formats(self._c(), array, len(formats)), "set_formats")

    def set_thread_count(self, count):
        """Media threads, 1 to 20, applied at the next start()."""
        _check(_lib.orva_client_set_thread_count(self._c(), count), "set_thread_count")

    def set_codec_plugins(self, table):
        """The plug-in classes tried first per codec: {codec: [class, ...]};
        {} brings back the default table."""
        entries = (_CodecPlugins * len(table))()
        keep = []
        for entry, (codec, classes) in zip(entries, table.items()):
            ids = (_Guid * len(classes))(*[_guid(c) for c in classes])
            keep.append(ids)
            entry.codec_id = _guid(codec)
            entry.class_ids = ids
            entry.class_count = len(classes)
        _check(_lib.orva_client_set_codec_plugins(self._c(), entries, len(table)),
               "set_codec_plugins")

    # Running

    def open(self):
        """Opens the client (start() does it when needed)."""
        _check(_lib.orva_client_open(self._c()), "open")

    @property
    def opened(self):
        return _lib.orva_client_is_opened(self._c()) == 1

    @property
    def started(self):
        return _lib.orva_client_is_started(self._c()) == 1

    def start(self):
        """Starts the media threads, opening the client first if need be."""
        if not self.opened:
            self.open()
        _check(_lib.orva_client_start(self._c()), "start")

    def stop(self):
        """Stops the media threads, gives every buffered unit back and forgets
        the wanted streams. Returns once no callback runs, also when another
        thread's stop() or close() began the stop. May be called from a
        callback, where it returns without waiting."""
        _lib.orva_client_stop(self._c())

    def want(self, video=(), audio=(), *, all_video=False, all_audio=False, direction=1):
        """Says which streams the host wants (lists of StreamId); the others'
        units are refused with RESULT_NOT_TAKEN."""
        videos = (_StreamIdC * len(video))(*[s._c() for s in video])
        audios = (_StreamIdC * len(audio))(*[s._c() for s in audio])
        control = _StreamingControl(direction, int(all_video), int(all_audio), videos,
                                    len(video), audios, len(audio))
        _check(_lib.orva_client_apply_streaming_control(self._c(), ctypes.byref(control)),
               "want")

    def wanted(self):
        """The wanted streams: a dict of direction, all_video, all_audio,
        video and audio (lists of StreamId)."""
        flags = [_I(), _I(), _I()]
        counts = [_SZ(0), _SZ(0)]
        while True:
            arrays = [(_StreamIdC * max(1, n.value))() for n in counts]
            asked = [n.value for n in counts]
            _check(_lib.orva_client_get_streaming_control(
                self._c(), *[ctypes.byref(f) for f in flags], arrays[0], ctypes.byref(counts[0]),
                arrays[1], ctypes.byref(counts[1])), "wanted")
            if all(n.value <= a for n, a in zip(counts, asked)):
                break
        return {
            "direction": flags[0].value,
            "all_video": bool(flags[1].value),
            "all_audio": bool(flags[2].value),
            "video": [StreamId._from_c(arrays[0][i]) for i in range(counts[0].value)],
            "audio": [StreamId._from_c(arrays[1][i]) for i in range(counts[1].value)],
        }

    def set_key_frame_only(self, on):
        """True: only key frames of video streams are taken."""
        _check(_lib.orva_client_set_key_frame_only(self._c(), int(bool(on))), "set_key_frame_only")

    def start_av_sync(self, video, audio, span_seconds):
        """Synchronises one wanted video stream with one wanted audio stream."""
        _check(_lib.orva_client_start_av_sync(self._c(), ctypes.byref(video._c()),
                                              ctypes.byref(audio._c()), span_seconds),
               "start_av_sync")

    def stop_av_sync(self):
        """Ends synchronisation."""
        _check(_lib.orva_client_stop_av_sync(self._c()), "stop_av_sync")

    # Pushing

    def make_unit(self, kind, stream, payload, time_ms, *, codec=None, key=False, width=0,
                  height=0, opaque=(0, 0), watermark=False, presentation_time=None):
        """An encoded unit holding a copy of `payload`, ready for push().
        `watermark` stamps it with the payload's checksum, which the client
        checks (a damaged unit is refused with RESULT_WATERMARK_DAMAGED).
        `presentation_time` (milliseconds) gives a video unit pushed in decode
        order the time its picture comes out with; `time_ms` stays the decode
        order's, rising from unit to unit."""
        payload = memoryview(payload).cast("B")
        entries = []
        if watermark:
            entries.append(_watermark_entry(payload))
        if presentation_time is not None:
            entries.append(_presentation_time_entry(presentation_time))
        extension = _extension_block(entries)
        block = self._blocks.new(HEADER_SIZE + len(payload) + len(extension))
        address = ctypes.addressof(block)
        _lib.orva_unit_init(address, kind, len(payload))
        if extension:
            _lib.orva_unit_set(address, _FIELD_EXT_SIZE, len(extension))
            ctypes.memmove(address + HEADER_SIZE + len(payload), extension, len(extension))
        if kind == VIDEO:
            _lib.orva_unit_set(address, _FIELD_WIDTH, width)
            _lib.orva_unit_set(address, _FIELD_HEIGHT, height)
            _lib.orva_unit_set(address, _FIELD_FRAME_TYPE, 2 if key else 1)
        _lib.orva_unit_set(address, _FIELD_TIME, time_ms)
        _lib.orva_unit_set(address, _FIELD_OPAQUE1, opaque[0])
        _lib.orva_unit_set(address, _FIELD_OPAQUE2, opaque[1])
        if codec is not None:
            _lib.orva_unit_set_codec_id(address, ctypes.byref(_guid(codec)))
        _lib.orva_unit_set_stream_id(address, ctypes.byref(stream._c()))
        ctypes.memmove(address + HEADER_SIZE, bytes(payload), len(payload))
        return Unit(block)

    def push(self, unit, wait=None):
        """Pushes a unit made by make_unit(). Returns RESULT_OK when the
        client took it, or the code of its refusal (RESULT_NOT_TAKEN,
        RESULT_WAIT_KEY_FRAME, RESULT_BUFFER_FULL, ...): a refused unit is
        simply dropped. Raises Error when the call itself is wrong (not
        started, a malformed unit, no memory).

        With `wait` (seconds, a number), a full buffer is waited on for up to
        that long instead of flushed: RESULT_TIMED_OUT when no room came,
        RESULT_NOT_TAKEN when the stream was dropped meanwhile, Error
        RESULT_NOT_STARTED when the client stopped."""
        handle = self._c()
        timeout = None if wait is None else _milliseconds(wait)  # before the unit is lent
        if not self._blocks.hold(unit._block):
            raise ValueError("the client holds this unit already")
        address = unit._address
        if timeout is None:
            result = _lib.orva_client_push(handle, address)
        else:
            result = _lib.orva_client_push_wait(handle, address, timeout)
        if result != RESULT_OK:
            self._blocks.take(address)  # refused: still Python's
        self._raise_failure()
        if result in (RESULT_INVALID_ARGUMENT, RESULT_NOT_STARTED, RESULT_OUT_OF_MEMORY):
            raise Error(result, "push")
        return result

    def push_video(self, stream, payload, time_ms, *, key, width, height, codec=CODEC_H264,
                   opaque=(0, 0), watermark=False, presentation_time=None, wait=None):
        """Pushes one encoded picture (for H.264 and HEVC one Annex B access
        unit, parameter sets before each key frame); as make_unit() and
        push()."""
        return self.push(self.make_unit(VIDEO, stream, payload, time_ms, codec=codec, key=key,
                                        width=width, height=height, opaque=opaque,
                                        watermark=watermark,
                                        presentation_time=presentation_time), wait=wait)

    def push_audio(self, stream, payload, time_ms, *, codec=CODEC_AAC, watermark=False,
                   wait=None):
        """Pushes one encoded audio unit (AAC: one ADTS frame); as make_unit()
        and push()."""
        return self.push(self.make_unit(AUDIO, stream, payload, time_ms, codec=codec,
                                        watermark=watermark), wait=wait)

    def room(self, stream, kind=VIDEO):
        """(held, limit): the units the stream's buffer holds now and can
        hold; a push finds room while held is below limit."""
        held, limit = ctypes.c_uint64(), ctypes.c_uint64()
        _check(_lib.orva_client_get_stream_room(self._c(), ctypes.byref(stream._c()), kind,
                                                ctypes.byref(held), ctypes.byref(limit)), "room")
        return held.value, limit.value

    def end_stream(self, stream, timeout=10):
        """Ends a stream: once what was pushed is decoded, the decoder's held
        pictures (B-frames) are delivered, in order, and the stream is as new
        (a key frame next; its times may start again). Waits up to `timeout`
        seconds: True when every picture is out, False when the time ran out
        first (the drain still happens). Raises Error for a stream the client
        does not serve (RESULT_NOT_TAKEN) or a stopped client."""
        result = _lib.orva_client_end_stream(self._c(), ctypes.byref(stream._c()),
                                             _milliseconds(timeout))
        self._raise_failure()
        if result == RESULT_TIMED_OUT:
            return False
        _check(result, "end_stream")
        return True

    def figures(self, stream):
        """The stream's StreamFigures; Error RESULT_NOT_TAKEN for a stream
        without figures (never pushed while wanted, or dropped since)."""
        out = _StreamFiguresC()
        _check(_lib.orva_client_get_stream_figures(self._c(), ctypes.byref(stream._c()),
                                                   ctypes.byref(out)), "figures")
        return StreamFigures(*[getattr(out, f) for f in StreamFigures._fields])

    def thread_figures(self):
        """A ThreadFigures for each media thread, in the pool's order."""
        while True:
            count = _SZ(0)
            _check(_lib.orva_client_get_thread_figures(self._c(), None, ctypes.byref(count)),
                   "thread_figures")
            asked = count.value
            out = (_ThreadFiguresC * max(1, asked))()
            _check(_lib.orva_client_get_thread_figures(self._c(), out, ctypes.byref(count)),
                   "thread_figures")
            if count.value <= asked:
                return [ThreadFigures(*[getattr(out[i], f) for f in ThreadFigures._fields])
                        for i in range(count.value)]

    # Reading a stream's size

    def read_video_info(self, payload, codec=CODEC_H264):
        """The VideoInfo (width, height, sample_range) that an encoded key
        frame's parameter sets give, read through the plug-in of `codec`
        (H.264 or HEVC: an Annex B access unit with its SPS; MPEG-4 Part 2: a
        VOP after its VOL header; MJPEG: any picture). The size to pass to
        push_video(). None when the unit holds no parameter set (not a key
        frame, or parameter sets sent apart); Error RESULT_NOT_SUPPORTED when
        no plug-in reads the codec's. Needs no started client."""
        unit = self.make_unit(VIDEO, StreamId(uuid.UUID(int=1)), payload, 0, codec=codec,
                              key=True)
        info = _VideoInfoC()
        result = _lib.orva_client_read_video_info(self._c(), unit._address, ctypes.byref(info))
        if result == RESULT_NO_PARAMETER_SETS:
            return None
        _check(result, "read_video_info")
        return VideoInfo(info.width, info.height, info.sample_range)
