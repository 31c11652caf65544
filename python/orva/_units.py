"""Units and stream ids: a unit's header fields, payload and extension
block over a block of Python memory, and the GUIDs that name streams and
codecs."""

import ctypes
import struct
import uuid
import zlib

from ._capi import (_FIELD_BITS_PER_SAMPLE, _FIELD_CHANNELS, _FIELD_DATA_SIZE, _FIELD_ENCODED,
                    _FIELD_FRAME_TYPE, _FIELD_HEIGHT, _FIELD_OPAQUE1, _FIELD_OPAQUE2,
                    _FIELD_RAW_FORMAT, _FIELD_SAMPLE_RATE, _FIELD_TIME, _FIELD_TYPE, _FIELD_WIDTH,
                    _Guid, _StreamIdC, _lib)
from ._constants import (AUDIO, FORMAT_BGR24, FORMAT_BGRA, FORMAT_GRAY8, FORMAT_I420, FORMAT_NV12,
                         FORMAT_RGB555, FORMAT_RGB565, FORMAT_UYVY, FORMAT_YUV444, FORMAT_YUY2,
                         FORMAT_YV12, HEADER_SIZE, RESULT_OK, VIDEO)

# Extension entries.
_EXT_WATERMARK = 2
_EXT_PRESENTATION_TIME = 6
_WATERMARK_MAGIC = 0x314D574F  # "OWM1"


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
