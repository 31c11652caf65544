"""Cutting H.264 and HEVC Annex B byte streams into access units.

A raw ``.h264`` or ``.hevc`` file, or the bytes of a socket, is one long run
of NAL units behind start codes; the client takes one access unit (one
picture, its parameter sets before it) per push::

    import orva, orva.annexb

    cutter = orva.annexb.Cutter(orva.CODEC_H264)
    for chunk in chunks:                      # any sizes, e.g. socket reads
        for unit, key in cutter.feed(chunk):
            ...                               # push unit
    for unit, key in cutter.flush():          # the stream's last unit
        ...

Needs nothing beyond the standard library.
"""

from typing import Iterator, List, Optional, Tuple, Union
import uuid

__all__ = ["Cutter", "access_units", "read_file", "read_stream", "nal_units"]

_H264 = uuid.UUID("657A52C2-F5E8-444D-AFD6-261955521B32")
_HEVC = uuid.UUID("2904961E-205E-4AA5-BC11-615115A8D382")

AccessUnit = Tuple[bytes, bool]


def nal_units(data: bytes) -> List[bytes]:
    """The NAL units of an Annex B buffer, without their start codes."""
    starts = []
    at = data.find(b"\x00\x00\x01")
    while at >= 0:
        starts.append(at + 3)
        at = data.find(b"\x00\x00\x01", at + 3)
    out = []
    for i, begin in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        while end > begin and data[end - 1] == 0 and i + 1 < len(starts):
            end -= 1  # the leading zero of a 4-byte start code, trailing zeros
        out.append(bytes(data[begin:end]))
    return out


class Cutter:
    """Cuts an Annex B byte stream of `codec` (orva.CODEC_H264 or
    orva.CODEC_HEVC) into access units, fed in pieces of any size.

    feed() yields each (unit, key_frame) once the next one has begun; flush()
    yields the last. Every unit is Annex B with 4-byte start codes. A key
    frame is an IDR picture (H.264) or an IRAP picture (HEVC)."""

    def __init__(self, codec: Union[uuid.UUID, str] = _H264):
        codec = uuid.UUID(str(codec))
        if codec not in (_H264, _HEVC):
            raise ValueError("an Annex B cutter takes H.264 or HEVC")
        self._hevc = codec == _HEVC
        self._pending = bytearray()
        self._unit: List[bytes] = []
        self._seen_picture = False
        self._key = False

    def _classify(self, nal: bytes) -> Tuple[bool, bool, bool]:
        """(is a picture's slice, starts a new picture, key)."""
        if self._hevc:
            if len(nal) < 2:
                return False, False, False
            kind = (nal[0] >> 1) & 0x3F
            if kind < 32:
                first = len(nal) > 2 and bool(nal[2] & 0x80)
                return True, first, 16 <= kind <= 23
            # VPS, SPS, PPS, AUD, prefix SEI begin the next access unit.
            return False, kind in (32, 33, 34, 35, 39), False
        kind = nal[0] & 0x1F
        if kind in (1, 5):
            first = len(nal) > 1 and bool(nal[1] & 0x80)  # first_mb_in_slice == 0
            return True, first, kind == 5
        return False, kind in (6, 7, 8, 9), False

    def _take(self, nal: bytes) -> Iterator[AccessUnit]:
        if not nal:
            return
        slice_, begins, key = self._classify(nal)
        if self._seen_picture and begins:
            yield self._emit()
        self._unit.append(nal)
        if slice_:
            self._seen_picture = True
            self._key = self._key or key

    def _emit(self) -> AccessUnit:
        unit = b"".join(b"\x00\x00\x00\x01" + n for n in self._unit)
        key = self._key
        self._unit, self._seen_picture, self._key = [], False, False
        return unit, key

    def feed(self, data: bytes) -> Iterator[AccessUnit]:
        """Takes more bytes; yields the access units now complete."""
        self._pending += data
        # Every NAL unit but the last is complete: the last may go on in the
        # next piece.
        first = self._pending.find(b"\x00\x00\x01")
        last = self._pending.rfind(b"\x00\x00\x01")
        if first < 0 or last == first:
            return
        # The zeros before the start code (a 4-byte one, trailing zeros) are
        # no part of the NAL unit before it.
        cut = last
        while cut > first + 3 and self._pending[cut - 1] == 0:
            cut -= 1
        complete = bytes(self._pending[:cut])
        del self._pending[:last]
        for nal in nal_units(complete):
            yield from self._take(nal)

    def flush(self) -> Iterator[AccessUnit]:
        """Ends the stream: yields what is left as its last access unit."""
        rest, self._pending = bytes(self._pending), bytearray()
        for nal in nal_units(rest):
            yield from self._take(nal)
        if self._unit and self._seen_picture:
            yield self._emit()
        self._unit, self._seen_picture, self._key = [], False, False


def access_units(data: bytes, codec: Union[uuid.UUID, str] = _H264) -> Iterator[AccessUnit]:
    """The (unit, key_frame) access units of a whole Annex B buffer."""
    cutter = Cutter(codec)
    yield from cutter.feed(data)
    yield from cutter.flush()


def read_file(path: str, codec: Optional[Union[uuid.UUID, str]] = None,
              chunk: int = 1 << 16) -> Iterator[AccessUnit]:
    """The access units of a raw Annex B file, read a piece at a time. The
    codec defaults from the name: ``.hevc``, ``.h265`` and ``.265`` are HEVC,
    anything else H.264."""
    if codec is None:
        codec = _HEVC if path.lower().endswith((".hevc", ".h265", ".265")) else _H264
    cutter = Cutter(codec)
    with open(path, "rb") as f:
        while True:
            piece = f.read(chunk)
            if not piece:
                break
            yield from cutter.feed(piece)
    yield from cutter.flush()


def read_stream(source, codec: Union[uuid.UUID, str] = _H264,
                chunk: int = 1 << 16) -> Iterator[AccessUnit]:
    """The access units of a byte stream as they arrive: `source` is a
    connected socket (read with recv) or a binary file object (read), until
    it ends (b"")."""
    read = source.recv if hasattr(source, "recv") else source.read
    cutter = Cutter(codec)
    while True:
        piece = read(chunk)
        if not piece:
            break
        yield from cutter.feed(piece)
    yield from cutter.flush()
