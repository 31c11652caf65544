"""The Orva live media client from Python, over its C library (ctypes).

A client takes encoded audio and video units, buffers them per stream,
decodes them through the library's plug-ins on its media threads and hands
each decoded unit to the observer::

    import orva

    class Counter(orva.Observer):
        def on_video(self, picture):      # on a media thread
            print(picture.width, picture.height, len(picture.data))

    camera = orva.StreamId("0A11CE00-0001-0002-0102-030405060708")
    with orva.Client(observer=Counter(), formats=[orva.FORMAT_I420]) as client:
        client.start()
        client.want(video=[camera])
        client.push_video(camera, access_unit, time_ms, key=True,
                          width=320, height=240, codec=orva.CODEC_H264)

Units are blocks of Python memory (the client's allocator is this module's),
so a picture handed to the observer stays valid for as long as Python holds
it, after the callback too: `picture.data` is a memoryview of its payload and
`picture.array()` a numpy array over the same bytes, neither a copy.

Errors of a call raise `orva.Error`, whose `code` is the library's result
code (`orva.RESULT_...`). A push the client refuses (a stream waiting for a
key frame, a full buffer) is no error: `push` returns the code.
"""

import collections
import ctypes
import math
import numbers
import os
import struct
import sys
import threading
import uuid
import zlib

try:
    from . import _location  # written by the build and by cmake --install
except ImportError:  # installed by pip from the source tree
    _location = None

__all__ = [
    "Client", "Error", "Observer", "StreamFigures", "StreamId", "ThreadFigures", "Unit",
    "version", "result_string", "set_log_sink",
]

# Result codes (orva_client.h).
RESULT_OK = 0
RESULT_NOT_TAKEN = 1
RESULT_OUT_OF_MEMORY = 102
RESULT_INVALID_ARGUMENT = 104
RESULT_NOT_AVAILABLE = 105
RESULT_NOT_OPENED = 122
RESULT_NOT_STARTED = 124
RESULT_NOT_SUPPORTED = 127
RESULT_WAIT_KEY_FRAME = 1702
RESULT_DECODER_NOT_READY = 1704
RESULT_DECODE_FAILED = 1705
RESULT_WATERMARK_DAMAGED = 1709
RESULT_BUFFER_FULL = 1713
RESULT_BUFFER_WAIT_KEY_FRAME = 1714
RESULT_OUT_OF_ORDER = 1715
RESULT_NOT_DECODABLE_YET = 1716
RESULT_TIMED_OUT = 1717
RESULT_NO_OUTPUT_FORMAT = 1801

# Output formats of decoded video.
FORMAT_I420 = 0x100001
FORMAT_YV12 = 0x100002
FORMAT_NV12 = 0x100003
FORMAT_YUY2 = 0x100004
FORMAT_UYVY = 0x100005
FORMAT_YUV444 = 0x100006
FORMAT_GRAY8 = 0x200001
FORMAT_RGB565 = 0x200002
FORMAT_RGB555 = 0x200003
FORMAT_BGR24 = 0x200004
FORMAT_BGRA = 0x200005

# Codec ids of the FFmpeg plug-in.
CODEC_H264 = uuid.UUID("657A52C2-F5E8-444D-AFD6-261955521B32")
CODEC_HEVC = uuid.UUID("2904961E-205E-4AA5-BC11-615115A8D382")
CODEC_MJPEG = uuid.UUID("7CCF1BBE-90F1-4B8C-9ADE-C4555579BCF4")
CODEC_MPEG4 = uuid.UUID("B663CC2B-8E25-4697-B987-23CF2135AEA8")
CODEC_AAC = uuid.UUID("D4F403BE-2C6C-47A9-A606-D1C20542650C")
CODEC_G711U = uuid.UUID("7897EF76-7914-4AAB-A0F3-85998F188784")
CODEC_G711A = uuid.UUID("ACA3B52B-1D21-4973-9742-9B8094DE8CB0")
CODEC_OPUS = uuid.UUID("31298C07-E081-4F64-B71A-761804767AD0")
CODEC_MP3 = uuid.UUID("A817F713-DEEE-483A-8130-F01182ACA5A4")

VIDEO = 1
AUDIO = 2
HEADER_SIZE = 125

# orva_unit_field values.
_FIELD_TYPE = 1
_FIELD_ENCODED = 4
_FIELD_OPAQUE1 = 5
_FIELD_OPAQUE2 = 6
_FIELD_WIDTH = 7
_FIELD_HEIGHT = 8
_FIELD_FRAME_TYPE = 13
_FIELD_RAW_FORMAT = 14
_FIELD_CHANNELS = 16
_FIELD_SAMPLE_RATE = 17
_FIELD_BITS_PER_SAMPLE = 18
_FIELD_TIME = 20
_FIELD_DATA_SIZE = 21
_FIELD_EXT_SIZE = 22

# Extension entries.
_EXT_WATERMARK = 2
_EXT_PRESENTATION_TIME = 6
_WATERMARK_MAGIC = 0x314D574F  # "OWM1"


class Error(Exception):
    """A call of the library failed; `code` is its result code."""

    def __init__(self, code, what=""):
        self.code = code
        text = result_string(code)
        super().__init__(f"{what}: {code} {text}" if what else f"{code} {text}")


# --- The C library ---------------------------------------------------------

class _Guid(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_uint8 * 16)]


class _StreamIdC(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("guid", _Guid), ("index", ctypes.c_uint8)]


class _StreamingControl(ctypes.Structure):
    _fields_ = [
        ("direction", ctypes.c_int),
        ("all_video", ctypes.c_int),
        ("all_audio", ctypes.c_int),
        ("video_streams", ctypes.POINTER(_StreamIdC)),
        ("video_count", ctypes.c_size_t),
        ("audio_streams", ctypes.POINTER(_StreamIdC)),
        ("audio_count", ctypes.c_size_t),
    ]


class _CodecPlugins(ctypes.Structure):
    _fields_ = [
        ("codec_id", _Guid),
        ("class_ids", ctypes.POINTER(_Guid)),
        ("class_count", ctypes.c_size_t),
    ]


_AllocFn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)
_FreeFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_UnitFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
_BufferFullFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_StreamIdC),
                                 ctypes.c_uint64)
_StreamSetFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                ctypes.POINTER(_Guid), ctypes.c_size_t,
                                ctypes.POINTER(_Guid), ctypes.c_size_t)
_LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)


class _StreamFiguresC(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "accepted", "refused", "refused_invalid", "refused_wait_key_frame", "refused_watermark",
        "refused_buffer_full", "refused_buffer_wait_key_frame", "refused_out_of_order",
        "refused_timed_out", "refused_other", "decoded", "decode_failed", "delivered", "flushed",
        "held")]


class _ThreadFiguresC(ctypes.Structure):
    _fields_ = [("streams", ctypes.c_uint64), ("held", ctypes.c_uint64),
                ("busy_us", ctypes.c_uint64), ("run_us", ctypes.c_uint64),
                ("busy_share", ctypes.c_double)]


StreamFigures = collections.namedtuple("StreamFigures", [f for f, _ in _StreamFiguresC._fields_])
StreamFigures.__doc__ = """One stream's counts since its first push: units accepted,
refused (in all and by code), decoded, failed in the decoder, delivered,
flushed, and held now."""
ThreadFigures = collections.namedtuple("ThreadFigures", [f for f, _ in _ThreadFiguresC._fields_])
ThreadFigures.__doc__ = """One media thread: its streams, the units they hold, its busy
and running microseconds and busy share (0 to 1)."""


class _Allocator(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("alloc", _AllocFn), ("free", _FreeFn)]


class _ObserverC(ctypes.Structure):
    _fields_ = [
        ("context", ctypes.c_void_p),
        ("on_video", _UnitFn),
        ("on_audio", _UnitFn),
        ("on_buffer_full", _BufferFullFn),
        ("on_stream_set", _StreamSetFn),
    ]


def _load_library():
    path = os.environ.get("ORVA_LIBRARY") or (_location.library() if _location else None)
    if not path:
        return _load_from_loader_path()
    if sys.platform == "win32":
        # The DLLs beneath the C library lie beside it.
        os.add_dll_directory(os.path.dirname(os.path.abspath(path)))
    return ctypes.CDLL(path)


def _load_from_loader_path():
    # The C library as the system's loader finds it: a system install, or a
    # prefix on LD_LIBRARY_PATH.
    names = (["Orva-Platform-LiveMediaClient-C.dll", "libOrva-Platform-LiveMediaClient-C.dll"]
             if sys.platform == "win32" else
             ["libOrva-Platform-LiveMediaClient-C.so.1", "libOrva-Platform-LiveMediaClient-C.so"])
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    raise ImportError("orva: the C library (libOrva-Platform-LiveMediaClient-C) is not on the "
                      "loader's path; install it, add its folder to LD_LIBRARY_PATH, or set "
                      "ORVA_LIBRARY to its file")


def _loaded_library_path():
    # The file the loader took the C library from: on Windows the module's
    # own name, on Linux the process's map.
    if sys.platform == "win32":
        name = ctypes.create_unicode_buffer(32768)
        got = ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(_lib._handle), name,
                                                        len(name))
        return name.value if got else None
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                if "libOrva-Platform-LiveMediaClient-C" in line:
                    return line.split(None, 5)[-1].strip()
    except OSError:
        pass
    return None


def _default_plugin_dir():
    if _location:
        return _location.plugin_dir()
    # The plug-ins are installed beside the library: LIBDIR/orva/plugins
    # (Windows: BINDIR/plugins).
    path = _loaded_library_path()
    if path is None:
        return ""
    folder = os.path.dirname(os.path.realpath(path))
    if sys.platform == "win32":
        return os.path.join(folder, "plugins")
    return os.path.join(folder, "orva", "plugins")


_lib = _load_library()

_P = ctypes.c_void_p
_I = ctypes.c_int
_SZ = ctypes.c_size_t
_SIGNATURES = {
    "orva_version": (None, [ctypes.POINTER(_I)] * 3),
    "orva_result_string": (ctypes.c_char_p, [_I]),
    "orva_guid_from_string": (_I, [ctypes.c_char_p, ctypes.POINTER(_Guid)]),
    "orva_client_create": (_I, [ctypes.POINTER(_P), _I]),
    "orva_client_destroy": (None, [_P]),
    "orva_client_set_allocator": (_I, [_P, ctypes.POINTER(_Allocator)]),
    "orva_client_set_observer": (_I, [_P, ctypes.POINTER(_ObserverC)]),
    "orva_client_set_plugin_dir": (_I, [_P, ctypes.c_char_p]),
    "orva_client_set_codec_plugins": (_I, [_P, ctypes.POINTER(_CodecPlugins), _SZ]),
    "orva_client_set_codec_formats": (_I, [_P, ctypes.POINTER(ctypes.c_uint32), _SZ]),
    "orva_client_set_thread_count": (_I, [_P, _SZ]),
    "orva_client_open": (_I, [_P]),
    "orva_client_is_opened": (_I, [_P]),
    "orva_client_close": (None, [_P]),
    "orva_client_start": (_I, [_P]),
    "orva_client_is_started": (_I, [_P]),
    "orva_client_stop": (None, [_P]),
    "orva_client_push": (_I, [_P, _P]),
    "orva_client_apply_streaming_control": (_I, [_P, ctypes.POINTER(_StreamingControl)]),
    "orva_client_get_streaming_control": (
        _I, [_P, ctypes.POINTER(_I), ctypes.POINTER(_I), ctypes.POINTER(_I),
             ctypes.POINTER(_StreamIdC), ctypes.POINTER(_SZ),
             ctypes.POINTER(_StreamIdC), ctypes.POINTER(_SZ)]),
    "orva_client_set_key_frame_only": (_I, [_P, _I]),
    "orva_client_start_av_sync": (
        _I, [_P, ctypes.POINTER(_StreamIdC), ctypes.POINTER(_StreamIdC), ctypes.c_int64]),
    "orva_client_stop_av_sync": (_I, [_P]),
    "orva_client_push_wait": (_I, [_P, _P, ctypes.c_uint32]),
    "orva_client_get_stream_room": (
        _I, [_P, ctypes.POINTER(_StreamIdC), _I, ctypes.POINTER(ctypes.c_uint64),
             ctypes.POINTER(ctypes.c_uint64)]),
    "orva_client_end_stream": (_I, [_P, ctypes.POINTER(_StreamIdC), ctypes.c_uint32]),
    "orva_client_get_stream_figures": (
        _I, [_P, ctypes.POINTER(_StreamIdC), ctypes.POINTER(_StreamFiguresC)]),
    "orva_client_get_thread_figures": (
        _I, [_P, ctypes.POINTER(_ThreadFiguresC), ctypes.POINTER(_SZ)]),
    "orva_unit_get_presentation_time": (_I, [_P, ctypes.POINTER(ctypes.c_int64)]),
    "orva_unit_init": (_I, [_P, _I, ctypes.c_uint32]),
    "orva_unit_get": (ctypes.c_int64, [_P, _I]),
    "orva_unit_set": (_I, [_P, _I, ctypes.c_int64]),
    "orva_unit_get_stream_id": (None, [_P, ctypes.POINTER(_StreamIdC)]),
    "orva_unit_set_stream_id": (None, [_P, ctypes.POINTER(_StreamIdC)]),
    "orva_unit_set_codec_id": (None, [_P, ctypes.POINTER(_Guid)]),
    "orva_log_set_sink": (None, [_LogFn, _P, _I]),
}
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _fn = getattr(_lib, _name)
    _fn.restype = _restype
    _fn.argtypes = _argtypes


def _milliseconds(seconds):
    """A time-out in seconds as the library's milliseconds (uint32). It must
    be a number (a text such as "2" is refused, not read); below 0 it is 0,
    past 49.7 days (infinity too) the longest wait the library has."""
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"a time-out is a number of seconds, not {seconds!r}")
    if math.isnan(seconds):
        raise ValueError("a time-out of NaN seconds")
    return int(max(0, min(0xFFFFFFFF, seconds * 1000)))


def _check(code, what):
    if code != RESULT_OK:
        raise Error(code, what)


def version():
    """The library's version as (major, minor, patch)."""
    parts = [_I(), _I(), _I()]
    _lib.orva_version(*[ctypes.byref(p) for p in parts])
    return tuple(p.value for p in parts)


def result_string(code):
    """The library's text for a result code."""
    return _lib.orva_result_string(code).decode("utf-8", "replace")


_log_sink = None  # the ctypes callback, kept alive while the library holds it


def set_log_sink(sink, max_level=5):
    """Sends the library's log lines of `max_level` or more severe (2
    problems, 5 traces) to `sink(level, text, function, file, line)`, from
    whichever thread writes them; None turns logging off."""
    global _log_sink
    if sink is None:
        _lib.orva_log_set_sink(_LogFn(), None, 0)
        _log_sink = None
        return

    def call(_context, level, function, file, line, text):
        try:
            sink(level, text.decode("utf-8", "replace"),
                 (function or b"").decode("utf-8", "replace"),
                 (file or b"").decode("utf-8", "replace"), line)
        except Exception:  # a log line must not take the library down
            pass

    callback = _LogFn(call)
    _lib.orva_log_set_sink(callback, None, max_level)
    _log_sink = callback


def _guid(value):
    """A _Guid from a uuid.UUID, its text, or 16 bytes in the platform's
    layout."""
    if isinstance(value, str):
        value = uuid.UUID(value)
    raw = value.bytes_le if isinstance(value, uuid.UUID) else bytes(value)
    if len(raw) != 16:
        raise ValueError("a GUID has 16 bytes")
    guid = _Guid()
    ctypes.memmove(guid.bytes, raw, 16)
    return guid


def _uuid(guid):
    return uuid.UUID(bytes_le=bytes(guid.bytes))


def _watermark_entry(payload):
    """The watermark entry (type 2): the magic "OWM1" and zlib's CRC-32 of
    the payload."""
    return struct.pack("<HIII", _EXT_WATERMARK, 14, _WATERMARK_MAGIC, zlib.crc32(payload))


def _presentation_time_entry(time_ms):
    """The presentation-time entry (type 6): an int64 in milliseconds."""
    return struct.pack("<HIq", _EXT_PRESENTATION_TIME, 14, time_ms)


def _extension_block(entries):
    """An extension block holding `entries` (each with its 6-byte header of
    type and length), or nothing for none."""
    if not entries:
        return b""
    return struct.pack("<HI", len(entries), 0) + b"".join(entries)


class StreamId:
    """A stream's identity: a GUID and an index byte. Hashable."""

    __slots__ = ("guid", "index")

    def __init__(self, guid, index=0):
        self.guid = guid if isinstance(guid, uuid.UUID) else _uuid(_guid(guid))
        self.index = int(index)
        if not 0 <= self.index <= 255:
            raise ValueError("a stream index is 0 to 255")

    def _c(self):
        return _StreamIdC(_guid(self.guid), self.index)

    @classmethod
    def _from_c(cls, c):
        return cls(_uuid(c.guid), c.index)

    def __eq__(self, other):
        return isinstance(other, StreamId) and (self.guid, self.index) == (other.guid, other.index)

    def __hash__(self):
        return hash((self.guid, self.index))

    def __repr__(self):
        return f"StreamId('{self.guid}', {self.index})"


# --- Units -----------------------------------------------------------------

class Unit:
    """One media unit: the 125-byte header, the payload and an extension
    block, in a block of Python memory. The observer gets decoded units
    (pictures and samples); they stay valid for as long as Python holds them.
    """

    __slots__ = ("_block", "__weakref__")

    def __init__(self, block):
        self._block = block

    @property
    def _address(self):
        return ctypes.addressof(self._block)

    def _get(self, field):
        return _lib.orva_unit_get(self._address, field)

    @property
    def type(self):
        """VIDEO (1) or AUDIO (2)."""
        return self._get(_FIELD_TYPE)

    @property
    def encoded(self):
        """True for a compressed unit, False for a picture or samples."""
        return self._get(_FIELD_ENCODED) != 0

    @property
    def stream(self):
        """The unit's StreamId."""
        c = _StreamIdC()
        _lib.orva_unit_get_stream_id(self._address, ctypes.byref(c))
        return StreamId._from_c(c)

    @property
    def time(self):
        """The unit's time in milliseconds."""
        return self._get(_FIELD_TIME)

    @property
    def presentation_time(self):
        """The presentation time the host gave an encoded unit, in
        milliseconds; None without one."""
        value = ctypes.c_int64()
        if _lib.orva_unit_get_presentation_time(self._address, ctypes.byref(value)) != RESULT_OK:
            return None
        return value.value

    @property
    def width(self):
        """Picture width (video)."""
        return self._get(_FIELD_WIDTH)

    @property
    def height(self):
        """Picture height (video)."""
        return self._get(_FIELD_HEIGHT)

    @property
    def format(self):
        """A decoded picture's format, one of FORMAT_..."""
        return self._get(_FIELD_RAW_FORMAT)

    @property
    def key_frame(self):
        """True for an encoded key frame."""
        return self._get(_FIELD_FRAME_TYPE) == 2

    @property
    def opaque(self):
        """The host's (opaque1, opaque2) words, carried into decoded video."""
        return self._get(_FIELD_OPAQUE1), self._get(_FIELD_OPAQUE2)

    @property
    def channels(self):
        """Channel count (decoded audio)."""
        return self._get(_FIELD_CHANNELS)

    @property
    def sample_rate(self):
        """Samples per second (decoded audio)."""
        return self._get(_FIELD_SAMPLE_RATE)

    @property
    def bits_per_sample(self):
        """Bits of each sample (decoded audio: 16, signed)."""
        return self._get(_FIELD_BITS_PER_SAMPLE)

    @property
    def data(self):
        """The payload as a writable memoryview of the unit's own bytes."""
        size = self._get(_FIELD_DATA_SIZE)
        return memoryview(self._block).cast("B")[HEADER_SIZE:HEADER_SIZE + size]

    def bytes(self):
        """A copy of the payload."""
        return bytes(self.data)

    def array(self):
        """The payload as a numpy array over the unit's bytes (no copy),
        shaped by its content: (height, width) for GRAY8, (height, width, 3)
        for BGR24, (height, width, 4) for BGRA, (height, width * 2) for the
        packed 4:2:2 and 16-bit formats, (samples, channels) int16 for decoded
        audio, and flat uint8 for the rest (planes() cuts planar pictures)."""
        import numpy
        flat = numpy.frombuffer(self.data, dtype=numpy.uint8)
        if self.encoded:
            return flat
        if self.type == AUDIO:
            channels = max(1, self.channels)
            return flat.view(numpy.int16).reshape(-1, channels)
        w, h, fmt = self.width, self.height, self.format
        if fmt == FORMAT_GRAY8:
            return flat[:w * h].reshape(h, w)
        if fmt == FORMAT_BGR24:
            return flat[:w * h * 3].reshape(h, w, 3)
        if fmt == FORMAT_BGRA:
            return flat[:w * h * 4].reshape(h, w, 4)
        if fmt in (FORMAT_YUY2, FORMAT_UYVY):
            cw = (w + 1) // 2
            return flat[:4 * cw * h].reshape(h, 4 * cw)
        if fmt in (FORMAT_RGB565, FORMAT_RGB555):
            return flat[:2 * w * h].reshape(h, 2 * w)
        return flat

    def planes(self):
        """The planes of a planar picture as numpy arrays over the unit's
        bytes (no copy): (Y, U, V) for I420, YV12 and YUV444 (in that order
        whatever the layout), (Y, UV) for NV12 with UV shaped (ch, cw, 2)."""
        import numpy
        flat = numpy.frombuffer(self.data, dtype=numpy.uint8)
        w, h, fmt = self.width, self.height, self.format
        cw, ch = (w + 1) // 2, (h + 1) // 2
        y = flat[:w * h].reshape(h, w)
        if fmt == FORMAT_NV12:
            return y, flat[w * h:w * h + 2 * cw * ch].reshape(ch, cw, 2)
        if fmt == FORMAT_YUV444:
            return y, flat[w * h:2 * w * h].reshape(h, w), flat[2 * w * h:3 * w * h].reshape(h, w)
        if fmt in (FORMAT_I420, FORMAT_YV12):
            first = flat[w * h:w * h + cw * ch].reshape(ch, cw)
            second = flat[w * h + cw * ch:w * h + 2 * cw * ch].reshape(ch, cw)
            return (y, first, second) if fmt == FORMAT_I420 else (y, second, first)
        raise ValueError(f"format {self.format:#x} is not planar")

    def __repr__(self):
        kind = {VIDEO: "video", AUDIO: "audio"}.get(self.type, "unit")
        return (f"<orva.Unit {kind}{'' if self.encoded else ' decoded'} {self.stream} "
                f"t={self.time} {len(self.data)} bytes>")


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


# A decoder plug-in holds a picture back to reorder it (plug-ins only; never
# returned to a host).
RESULT_PICTURE_HELD = 1718
# A key frame's parameter sets give nothing to read (read_video_info).
RESULT_NO_PARAMETER_SETS = 1719

# VideoInfo.sample_range: what the stream says of its samples.
SAMPLE_RANGE_UNKNOWN = 0  # the stream does not say
SAMPLE_RANGE_LIMITED = 1  # limited ("TV") range: luma 16 to 235
SAMPLE_RANGE_FULL = 2  # full ("PC", JPEG) range: 0 to 255


class VideoInfo(collections.namedtuple("VideoInfo", "width height sample_range")):
    """What a key frame's parameter sets say (Client.read_video_info): the
    picture size after cropping, and a SAMPLE_RANGE_ value."""

    __slots__ = ()


class _VideoInfoC(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("sample_range", ctypes.c_int32)]


_lib.orva_client_read_video_info.restype = _I
_lib.orva_client_read_video_info.argtypes = [_P, _P, ctypes.POINTER(_VideoInfoC)]

# Every public constant is listed, so that help(orva) shows them.
__all__ += ["VideoInfo", "VIDEO", "AUDIO", "HEADER_SIZE"] + sorted(
    _n for _n in list(globals())
    if _n.startswith(("RESULT_", "FORMAT_", "CODEC_", "SAMPLE_RANGE_")))

__version__ = "%d.%d.%d" % version()
__all__ += ["__version__"]
