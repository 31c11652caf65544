#!/usr/bin/env python3
"""Makes the real-media seeds of the decoding fuzzers with Debian's ffmpeg.

Encodes tiny clips (H.264, HEVC, MPEG-4, MJPEG, AAC, G.711), cuts them into
units as a live source would send them, wraps each unit in a 125-byte unit
header and writes the records of fuzz/FuzzRecords.h:
    [u8 selector][u8 flags][u16 little-endian length][unit bytes]

Usage: fuzz/make_seeds.py   (writes into fuzz/corpus/, next to this script)
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def guid(d1, d2, d3, *rest):
    return struct.pack("<IHH", d1, d2, d3) + bytes(rest)


# Codec ids of plugins/FFmpegDecoder/CodecIds.h, in CodecMgrFuzzer's order.
CODECS = [
    ("h264", True, guid(0x657A52C2, 0xF5E8, 0x444D, 0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32)),
    ("hevc", True, guid(0x2904961E, 0x205E, 0x4AA5, 0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3, 0x82)),
    ("mjpeg", True, guid(0x7CCF1BBE, 0x90F1, 0x4B8C, 0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC, 0xF4)),
    ("mpeg4", True, guid(0xB663CC2B, 0x8E25, 0x4697, 0xB9, 0x87, 0x23, 0xCF, 0x21, 0x35, 0xAE, 0xA8)),
    ("aac", False, guid(0xD4F403BE, 0x2C6C, 0x47A9, 0xA6, 0x06, 0xD1, 0xC2, 0x05, 0x42, 0x65, 0x0C)),
    ("g711u", False, guid(0x7897EF76, 0x7914, 0x4AAB, 0xA0, 0xF3, 0x85, 0x99, 0x8F, 0x18, 0x87, 0x84)),
    ("g711a", False, guid(0xACA3B52B, 0x1D21, 0x4973, 0x97, 0x42, 0x9B, 0x80, 0x94, 0xDE, 0x8C, 0xB0)),
]
SELECTOR = {name: i for i, (name, _, _) in enumerate(CODECS)}
VIDEO_ID = guid(0x5EED0002, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + b"\x00"
AUDIO_ID = guid(0x5EED0003, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + b"\x00"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args],
                   check=True)


def start_codes(data):
    """Offsets of the 00 00 01 start codes (of 00 00 00 01 too, at its first zero)."""
    out, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            return out
        out.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
        i += 3


def nal_type_at(data, at, hevc):
    body = data.index(b"\x00\x00\x01", at) + 3
    return (data[body] >> 1) & 0x3F if hevc else data[body] & 0x1F


def split_annexb(data, hevc):
    """Access units, cut before each access unit delimiter; key = IDR/IRAP inside."""
    aud = 35 if hevc else 9
    cuts = [at for at in start_codes(data) if nal_type_at(data, at, hevc) == aud] + [len(data)]
    units = []
    for a, b in zip(cuts, cuts[1:]):
        unit = data[a:b]
        types = {nal_type_at(unit, at, hevc) for at in start_codes(unit)}
        key = bool(types & set(range(16, 22))) if hevc else 5 in types
        units.append((unit, key))
    return units


def split_mpeg4(data):
    """One VOP per unit, the headers before it included; key = I-VOP."""
    units, begin, has_vop = [], 0, False
    for at in start_codes(data):
        code = data[data.index(b"\x00\x00\x01", at) + 3]
        if has_vop and code in (0xB0, 0xB3, 0xB6):
            units.append(data[begin:at])
            begin, has_vop = at, False
        if code == 0xB6:
            has_vop = True
    units.append(data[begin:])
    out = []
    for unit in units:
        vop = unit.index(b"\x00\x00\x01\xb6") + 4
        out.append((unit, (unit[vop] >> 6) == 0))
    return out


def split_jpeg(data):
    cuts = []
    i = data.find(b"\xff\xd8")
    while i >= 0:
        cuts.append(i)
        i = data.find(b"\xff\xd8\xff", i + 2)
    cuts.append(len(data))
    return [(data[a:b], True) for a, b in zip(cuts, cuts[1:])]


def split_adts(data):
    units, i = [], 0
    while i + 7 <= len(data):
        length = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        units.append((data[i:i + length], True))
        i += length
    return units


def watermark_block(payload):
    """A one-entry extension block holding the payload's watermark (OWM1 + CRC-32)."""
    entry = struct.pack("<HIII", 2, 14, 0x314D574F, zlib.crc32(payload) & 0xFFFFFFFF)
    return struct.pack("<HI", 1, 0) + entry


def stream_set_unit(stream_id, value, first, second):
    """A control unit (state 3) carrying a stream-set entry."""
    body = bytearray(1034)
    struct.pack_into("<HIi", body, 0, 5, 1034, value)
    for i, g in enumerate(first):
        body[10 + 16 * i:26 + 16 * i] = g
    for i, g in enumerate(second):
        body[522 + 16 * i:538 + 16 * i] = g
    block = struct.pack("<HI", 1, 0) + bytes(body)
    h = bytearray(125)
    h[0], h[1], h[2], h[3] = 125, 1, 1, 3
    h[73:90] = stream_id
    struct.pack_into("<qII", h, 90, 0, 0, len(block))
    return bytes(h) + block


def header(video, codec, key, time, width, height, payload, stream_id, ext_size=0):
    h = bytearray(125)
    h[0] = 125
    h[1] = 1 if video else 2
    h[2] = 1  # forward
    h[4] = 1  # encoded
    if video:
        struct.pack_into("<ii", h, 27, width, height)
        h[52:68] = codec
        struct.pack_into("<H", h, 68, 2 if key else 1)
    else:
        h[24:40] = codec
    h[73:90] = stream_id
    struct.pack_into("<qII", h, 90, time, len(payload), ext_size)
    h[120:124] = b"seed"
    return bytes(h)


def record(selector, flags, unit):
    assert len(unit) < 65536
    return struct.pack("<BBH", selector, flags, len(unit)) + unit


def write(fuzzer, name, records):
    folder = os.path.join(CORPUS, fuzzer)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"".join(records))


def main():
    tmp = tempfile.mkdtemp(prefix="orva-seeds-")
    src = "testsrc2=size=64x48:rate=25:duration=1"
    clips = {
        "h264": ("h264", ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                          "-g", "3", "-bf", "0", "-x264-params", "aud=1"], 6),
        "hevc": ("hevc", ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          "-x265-params",
                          "bframes=0:keyint=3:min-keyint=3:repeat-headers=1:aud=1:log-level=error"],
                 4),
        "mpeg4": ("m4v", ["-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-q:v", "8", "-g", "3",
                          "-bf", "0"], 4),
        "mjpeg": ("mjpeg", ["-c:v", "mjpeg", "-q:v", "20", "-pix_fmt", "yuvj420p",
                            "-vf", "scale=32:24"], 2),
    }
    units = {}
    for name, (fmt, args, frames) in clips.items():
        path = os.path.join(tmp, name)
        ffmpeg("-f", "lavfi", "-i", src, "-frames:v", str(frames), *args, "-f", fmt, path)
        data = open(path, "rb").read()
        units[name] = {"h264": lambda d: split_annexb(d, False),
                       "hevc": lambda d: split_annexb(d, True),
                       "mpeg4": split_mpeg4, "mjpeg": split_jpeg}[name](data)
    aac = os.path.join(tmp, "aac")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.4",
           "-c:a", "aac", "-b:a", "16k", "-f", "adts", aac)
    units["aac"] = split_adts(open(aac, "rb").read())[:4]
    for name, fmt in (("g711u", "mulaw"), ("g711a", "alaw")):
        path = os.path.join(tmp, name)
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.06",
               "-c:a", "pcm_" + fmt, "-f", fmt, path)
        data = open(path, "rb").read()
        units[name] = [(data[i:i + 160], True) for i in range(0, len(data), 160)][:3]

    sizes = {"h264": (64, 48), "hevc": (64, 48), "mpeg4": (64, 48), "mjpeg": (32, 24)}

    def unit_bytes(name, i, payload, key, stream_id, time):
        video = name in sizes
        w, h = sizes.get(name, (0, 0))
        return header(video, CODECS[SELECTOR[name]][2], key, time, w, h, payload,
                      stream_id) + payload

    for name, clip in units.items():
        stream_id = VIDEO_ID if name in sizes else AUDIO_ID
        records = [record(SELECTOR[name], 0, unit_bytes(name, i, p, k, stream_id, 40 * (i + 1)))
                   for i, (p, k) in enumerate(clip)]
        write("CodecMgrFuzzer", "seed_" + name, records)

    # The client fuzzers: records of whole units; flags from ClientFuzzHarness.h.
    settle, sync, restart, key_only = 0x01, 0x08, 0x02, 0x04

    def av_records(video_name, audio_name, last_flags=settle):
        video = units[video_name]
        audio = units[audio_name]
        out = []
        for i in range(max(len(video), len(audio))):
            if i < len(video):
                p, k = video[i]
                out.append(record(0, 0, unit_bytes(video_name, i, p, k, VIDEO_ID, 40 * (i + 1))))
            if i < len(audio):
                p, k = audio[i]
                out.append(record(0, 0, unit_bytes(audio_name, i, p, k, AUDIO_ID, 40 * (i + 1))))
        out[-1] = out[-1][:1] + bytes([last_flags]) + out[-1][2:]
        return out

    write("ClientFFmpegFuzzer", "seed_h264_aac", av_records("h264", "aac"))
    write("ClientFFmpegFuzzer", "seed_hevc_g711", av_records("hevc", "g711u"))
    write("ClientFFmpegFuzzer", "seed_mjpeg_g711", av_records("mjpeg", "g711a"))
    write("ClientFFmpegFuzzer", "seed_mpeg4_aac", av_records("mpeg4", "aac"))
    # Synchronised: the first audio unit asks for the pair to be synchronised.
    synced = av_records("h264", "aac")
    synced[1] = synced[1][:1] + bytes([sync]) + synced[1][2:]
    write("ClientFFmpegFuzzer", "seed_h264_aac_sync", synced)

    # The test decoder takes any codec: the payloads need not decode.
    mixed = av_records("h264", "g711u", settle | key_only)
    p, k = units["h264"][0]
    marked = header(True, CODECS[0][2], True, 1000, 64, 48, p, VIDEO_ID, 20) + p + \
        watermark_block(p)
    mixed.append(record(0, settle, marked))
    others = [guid(0x5EED0100 + i, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1) for i in range(3)]
    mixed.append(record(0, settle, stream_set_unit(VIDEO_ID, 7, others, others[:1])))
    write("ClientFuzzer", "seed_mixed", mixed)
    write("ClientFuzzer", "seed_sync", synced)
    restarted = av_records("mpeg4", "aac", settle | restart)
    write("ClientFuzzer", "seed_restart", restarted)
    print("seeds written under", CORPUS)


if __name__ == "__main__":
    sys.exit(main())
