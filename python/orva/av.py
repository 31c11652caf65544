"""Units for the client from any file or stream PyAV opens (optional: needs
Debian's python3-av; the module ``orva`` itself does not).

PyAV's packets become the client's units: H.264 and HEVC as Annex B access
units (mp4's and mkv's length-prefixed units converted, the parameter sets
of the extradata put before every key frame), MPEG-4 Part 2 with its VOL
header before key frames, AAC as ADTS frames, the others as they are; each
with its codec id, key flag, decode-order time and presentation time in
milliseconds. A host that plays a file::

    import sys, orva, orva.av

    class Show(orva.Observer):
        def on_video(self, picture):
            print("video", picture.presentation_time, picture.width, picture.height)
        def on_audio(self, samples):
            print("audio", samples.time, len(samples.data))

    orva.av.play_file(sys.argv[1], Show(), formats=[orva.FORMAT_I420])
"""

import struct
import uuid
from typing import Any, Dict, Iterator, List, NamedTuple, Optional

import av  # PyAV

import orva

__all__ = ["AvUnit", "codec_of", "units", "play_file"]

_CODECS: Dict[str, uuid.UUID] = {
    "h264": orva.CODEC_H264, "hevc": orva.CODEC_HEVC, "mpeg4": orva.CODEC_MPEG4,
    "mjpeg": orva.CODEC_MJPEG, "aac": orva.CODEC_AAC, "pcm_mulaw": orva.CODEC_G711U,
    "pcm_alaw": orva.CODEC_G711A, "opus": orva.CODEC_OPUS, "mp3": orva.CODEC_MP3,
}

# ADTS sampling frequency indexes.
_AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
              8000, 7350]


class AvUnit(NamedTuple):
    """One unit for the client, from one packet of a PyAV stream."""
    kind: int                 # orva.VIDEO or orva.AUDIO
    stream: int               # the PyAV stream's index
    codec: uuid.UUID          # an orva.CODEC_ id
    payload: bytes
    key: bool
    time_ms: int              # decode order: rises from unit to unit
    presentation_ms: int      # when it is shown (video), or played (audio)


def codec_of(stream: Any) -> Optional[uuid.UUID]:
    """The orva.CODEC_ id of a PyAV stream; None for a codec the FFmpeg
    plug-in does not take."""
    return _CODECS.get(stream.codec_context.name)


def _avc_parameter_sets(extra: bytes, hevc: bool):
    """(length size, Annex B parameter sets) of an avcC or hvcC record; None
    when the extradata is already Annex B (or empty)."""
    if len(extra) < 7 or extra[0] != 1:
        return None
    sets = []
    if not hevc:
        length_size = (extra[4] & 3) + 1
        at, count = 6, extra[5] & 0x1F
        for group in range(2):
            for _ in range(count):
                size = struct.unpack_from(">H", extra, at)[0]
                sets.append(extra[at + 2:at + 2 + size])
                at += 2 + size
            if group == 0 and at < len(extra):
                count, at = extra[at], at + 1
    else:
        length_size = (extra[21] & 3) + 1
        arrays, at = extra[22], 23
        for _ in range(arrays):
            count = struct.unpack_from(">H", extra, at + 1)[0]
            at += 3
            for _ in range(count):
                size = struct.unpack_from(">H", extra, at)[0]
                sets.append(extra[at + 2:at + 2 + size])
                at += 2 + size
    return length_size, b"".join(b"\x00\x00\x00\x01" + s for s in sets)


def _annexb(data: bytes, length_size: int) -> bytes:
    out, at = [], 0
    while at + length_size <= len(data):
        size = int.from_bytes(data[at:at + length_size], "big")
        at += length_size
        out.append(b"\x00\x00\x00\x01" + data[at:at + size])
        at += size
    return b"".join(out)


def _adts_header(extra: bytes, size: int) -> bytes:
    """The ADTS header of one raw AAC frame of `size` bytes, from the
    stream's AudioSpecificConfig."""
    profile = (extra[0] >> 3) - 1
    rate_index = ((extra[0] & 7) << 1) | (extra[1] >> 7)
    channels = (extra[1] >> 3) & 0xF
    length = size + 7
    return bytes([0xFF, 0xF1, (profile << 6) | (rate_index << 2) | (channels >> 2),
                  ((channels & 3) << 6) | (length >> 11), (length >> 3) & 0xFF,
                  ((length & 7) << 5) | 0x1F, 0xFC])


class _Converter:
    """Turns the packets of one PyAV stream into payloads for the client."""

    def __init__(self, stream: Any, codec: uuid.UUID):
        self.codec = codec
        extra = bytes(stream.codec_context.extradata or b"")
        self.length_size = 0
        self.prefix = b""
        self.adts = False
        self.extra = extra
        if codec in (orva.CODEC_H264, orva.CODEC_HEVC):
            found = _avc_parameter_sets(extra, codec == orva.CODEC_HEVC)
            if found:
                self.length_size, self.prefix = found
            else:
                self.prefix = extra  # Annex B extradata, if any
        elif codec == orva.CODEC_MPEG4:
            self.prefix = extra  # the VOL header
        elif codec == orva.CODEC_AAC:
            self.adts = len(extra) >= 2

    def payload(self, data: bytes, key: bool) -> bytes:
        if self.length_size:
            data = _annexb(data, self.length_size)
        if self.adts and not (len(data) > 1 and data[0] == 0xFF and data[1] & 0xF0 == 0xF0):
            data = _adts_header(self.extra, len(data)) + data
        if key and self.prefix and not data.startswith(self.prefix):
            data = self.prefix + data
        return data


def _ms(value: Optional[int], base: Any) -> Optional[int]:
    return None if value is None else int(round(value * base * 1000))


def units(container: Any, streams: Optional[List[Any]] = None) -> Iterator[AvUnit]:
    """The units of an open PyAV input container (av.open(...)), in the
    file's order, of its video and audio streams whose codec the FFmpeg
    plug-in takes (or of `streams`). Packets with no data (the demuxer's
    flush packets) are left out."""
    if streams is None:
        streams = [s for s in container.streams
                   if s.type in ("video", "audio") and codec_of(s) is not None]
    converters = {s.index: _Converter(s, codec_of(s)) for s in streams}
    last_time: Dict[int, int] = {}
    for packet in container.demux(streams):
        if packet.size == 0 or packet.stream.index not in converters:
            continue
        stream = packet.stream
        convert = converters[stream.index]
        key = bool(packet.is_keyframe)
        shown = _ms(packet.pts, packet.time_base)
        decoded = _ms(packet.dts, packet.time_base)
        if decoded is None:
            decoded = shown if shown is not None else last_time.get(stream.index, -1) + 1
        if shown is None:
            shown = decoded
        # Decode-order times rise from unit to unit, as the client wants them.
        decoded = max(decoded, last_time.get(stream.index, decoded - 1) + 1)
        last_time[stream.index] = decoded
        kind = orva.VIDEO if stream.type == "video" else orva.AUDIO
        yield AvUnit(kind, stream.index, convert.codec, convert.payload(bytes(packet), key), key,
                     decoded, shown)


def _stream_id(index: int) -> "orva.StreamId":
    return orva.StreamId(uuid.UUID(int=0x0A0F11E0 << 96 | index), index & 0xFF)


def play_file(path: str, observer: "orva.Observer", **client_options: Any) -> None:
    """Plays every video and audio stream of the file at `path` through a
    client of its own (made with `client_options`, e.g. formats=[...],
    threads=2), as fast as the client takes the units (waiting pushes), and
    returns once each stream has ended: every picture and sample delivered to
    `observer`. The picture size comes from each video stream's first key
    frame (Client.read_video_info). Raises orva.Error when the client
    refuses a call, and what the observer raised."""
    with av.open(path) as container, orva.Client(observer, **client_options) as client:
        chosen = [s for s in container.streams
                  if s.type in ("video", "audio") and codec_of(s) is not None]
        client.start()
        ids = {s.index: _stream_id(s.index) for s in chosen}
        client.want(video=[ids[s.index] for s in chosen if s.type == "video"],
                    audio=[ids[s.index] for s in chosen if s.type == "audio"])
        sizes: Dict[int, Any] = {}
        pushed = set()
        for unit in units(container, chosen):
            stream = ids[unit.stream]
            if unit.kind == orva.VIDEO:
                if unit.stream not in sizes:
                    if not unit.key:
                        continue  # a stream starts at a key frame
                    info = client.read_video_info(unit.payload, unit.codec)
                    context = container.streams[unit.stream].codec_context
                    sizes[unit.stream] = (info.width, info.height) if info else (
                        context.width, context.height)
                width, height = sizes[unit.stream]
                made = client.make_unit(orva.VIDEO, stream, unit.payload, unit.time_ms,
                                        codec=unit.codec, key=unit.key, width=width,
                                        height=height, presentation_time=unit.presentation_ms)
            else:
                made = client.make_unit(orva.AUDIO, stream, unit.payload,
                                        unit.presentation_ms, codec=unit.codec)
            result = client.push(made, wait=10)
            while result == orva.RESULT_TIMED_OUT:  # a slow observer: keep waiting
                result = client.push(made, wait=10)
            if result == orva.RESULT_OK:
                pushed.add(unit.stream)
        for index in sorted(pushed):
            while not client.end_stream(ids[index], timeout=10):
                pass
