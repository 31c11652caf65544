#!/usr/bin/env python3
"""Makes the real-media seeds of the decoding fuzzers with Debian's ffmpeg.

Encodes tiny clips of every codec the FFmpeg plug-in takes (H.264, HEVC,
MPEG-4, MJPEG, AAC, G.711, Opus, MP3) in the picture kinds a camera may send
(4:2:0, 4:2:2, 4:4:4, gray, 10-bit, odd sizes, B-frames, parameter sets that
change in mid-stream; mono to 7.1 audio), cuts them into units as a live
source would send them, wraps each unit in a 125-byte unit header and writes
the records of fuzz/FuzzRecords.h:
    [u8 selector][u8 flags][u16 little-endian length][unit bytes]
Some seeds lie on purpose: unit headers whose picture size differs from the
bitstream's, a JPEG frame header claiming a huge picture, AAC units mixing
channel layouts, a first key frame refused before any decoder is sought.

JPEG kinds that ffmpeg's encoder does not write (gray, 4:4:0, 4:1:1,
progressive, YCCK) are compressed with libjpeg-turbo's TurboJPEG library,
which the plug-in links anyway.

Usage: fuzz/make_seeds.py [FUZZER...]
    (rewrites the seeds under fuzz/corpus/, of the fuzzers named, or of all)
"""
import ctypes
import glob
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


# Codec ids of plugins/FFmpegDecoder/CodecIds.h, in the order of
# fuzz/FuzzCodecs.h (a record's selector names its codec by this index).
CODECS = [
    ("h264", True, guid(0x657A52C2, 0xF5E8, 0x444D, 0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32)),
    ("hevc", True, guid(0x2904961E, 0x205E, 0x4AA5, 0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3, 0x82)),
    ("mjpeg", True, guid(0x7CCF1BBE, 0x90F1, 0x4B8C, 0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC, 0xF4)),
    ("mpeg4", True, guid(0xB663CC2B, 0x8E25, 0x4697, 0xB9, 0x87, 0x23, 0xCF, 0x21, 0x35, 0xAE, 0xA8)),
    ("aac", False, guid(0xD4F403BE, 0x2C6C, 0x47A9, 0xA6, 0x06, 0xD1, 0xC2, 0x05, 0x42, 0x65, 0x0C)),
    ("g711u", False, guid(0x7897EF76, 0x7914, 0x4AAB, 0xA0, 0xF3, 0x85, 0x99, 0x8F, 0x18, 0x87, 0x84)),
    ("g711a", False, guid(0xACA3B52B, 0x1D21, 0x4973, 0x97, 0x42, 0x9B, 0x80, 0x94, 0xDE, 0x8C, 0xB0)),
    ("opus", False, guid(0x31298C07, 0xE081, 0x4F64, 0xB7, 0x1A, 0x76, 0x18, 0x04, 0x76, 0x7A, 0xD0)),
    ("mp3", False, guid(0xA817F713, 0xDEEE, 0x483A, 0x81, 0x30, 0xF0, 0x11, 0x82, 0xAC, 0xA5, 0xA4)),
]
SELECTOR = {name: i for i, (name, _, _) in enumerate(CODECS)}
CODEC_ID = {name: g for name, _, g in CODECS}
VIDEO_ID = guid(0x5EED0002, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + b"\x00"
AUDIO_ID = guid(0x5EED0003, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + b"\x00"

# Output formats in CodecMgrFuzzer's kFormats order; record flag 0x02 makes
# kFormats[selector >> 4] the only one.
FORMAT_COUNT = 11
ONE_FORMAT = 0x02

# Client harness flags (ClientFuzzHarness.h).
SETTLE, RESTART, KEY_ONLY, SYNC, THREADS, KEEP_HEADER = 0x01, 0x02, 0x04, 0x08, 0x20, 0x80


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args],
                   check=True)


def ffmpeg_bytes(tmp, name, *args):
    path = os.path.join(tmp, name)
    ffmpeg(*args, path)
    with open(path, "rb") as f:
        return f.read()


# --- Cutting elementary streams into units ------------------------------------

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


def split_ogg(data):
    """The packets of an Ogg stream, without the two Opus header packets."""
    packets, partial, i = [], b"", 0
    while i + 27 <= len(data) and data[i:i + 4] == b"OggS":
        count = data[i + 26]
        lacing = data[i + 27:i + 27 + count]
        at = i + 27 + count
        for size in lacing:
            partial += data[at:at + size]
            at += size
            if size < 255:
                packets.append(partial)
                partial = b""
        i = at
    return [(p, True) for p in packets[2:]]


MP3_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
MP3_KBPS = {3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}


def split_mp3(data):
    """MPEG audio layer III frames, one per unit."""
    units, i = [], 0
    while i + 4 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xE0) != 0xE0:
            i += 1
            continue
        version = (data[i + 1] >> 3) & 3
        kbps = MP3_KBPS[3 if version == 3 else 2][data[i + 2] >> 4]
        rate = MP3_RATES[version][(data[i + 2] >> 2) & 3]
        padding = (data[i + 2] >> 1) & 1
        length = (144 if version == 3 else 72) * kbps * 1000 // rate + padding
        units.append((data[i:i + length], True))
        i += length
    return units


# --- JPEG through TurboJPEG ---------------------------------------------------

TJSAMP = {"444": 0, "422": 1, "420": 2, "gray": 3, "440": 4, "411": 5}
TJPF_RGB, TJPF_CMYK = 0, 11
TJFLAG_PROGRESSIVE = 16384


def turbojpeg_frames(rgb_frames, width, height, subsamp, flags=0, cmyk=False):
    tj = ctypes.CDLL("libturbojpeg.so.0")
    tj.tjInitCompress.restype = ctypes.c_void_p
    tj.tjCompress2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                               ctypes.c_int, ctypes.c_int,
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int, ctypes.c_int,
                               ctypes.c_int]
    tj.tjFree.argtypes = [ctypes.POINTER(ctypes.c_ubyte)]
    tj.tjDestroy.argtypes = [ctypes.c_void_p]
    handle = tj.tjInitCompress()
    out = []
    for rgb in rgb_frames:
        pixels, format = rgb, TJPF_RGB
        if cmyk:
            pixels = b"".join(bytes([255 - r, 255 - g, 255 - b, 0])
                              for r, g, b in zip(rgb[0::3], rgb[1::3], rgb[2::3]))
            format = TJPF_CMYK
        buf = ctypes.POINTER(ctypes.c_ubyte)()
        size = ctypes.c_ulong(0)
        if tj.tjCompress2(handle, pixels, width, 0, height, format, ctypes.byref(buf),
                          ctypes.byref(size), TJSAMP[subsamp], 60, flags) != 0:
            raise RuntimeError("tjCompress2 failed")
        out.append((ctypes.string_at(buf, size.value), True))
        tj.tjFree(buf)
    tj.tjDestroy(handle)
    return out


def patch_jpeg_size(jpeg, width, height):
    """The JPEG with its frame header (SOF0/SOF2) claiming another size."""
    for marker in (b"\xff\xc0", b"\xff\xc2"):
        at = jpeg.find(marker)
        if at >= 0:
            return jpeg[:at + 5] + struct.pack(">HH", height, width) + jpeg[at + 9:]
    raise ValueError("no frame header")


# --- Clips ----------------------------------------------------------------------

class Clip:
    """Units of one codec; `sizes` gives the picture size of each unit."""

    def __init__(self, codec, units, size=(0, 0)):
        self.codec = codec
        self.units = units
        self.sizes = [size] * len(units)

    def then(self, other):
        joined = Clip(self.codec, self.units + other.units)
        joined.sizes = self.sizes + other.sizes
        return joined

    def lying(self, sizes):
        """The same units under headers that cycle through `sizes`."""
        liar = Clip(self.codec, self.units)
        liar.sizes = [sizes[i % len(sizes)] for i in range(len(self.units))]
        return liar

    @property
    def video(self):
        return self.codec in ("h264", "hevc", "mjpeg", "mpeg4")


def video_clip(tmp, codec, size, frames, pix_fmt, extra=()):
    w, h = size
    src = "testsrc2=size=%dx%d:rate=25" % (w, h)
    args = {
        "h264": ["-c:v", "libx264", "-preset", "veryfast", "-g", "4", "-bf", "0",
                 "-x264-params", "aud=1", "-f", "h264"],
        "hevc": ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                 "bframes=0:keyint=4:min-keyint=4:repeat-headers=1:aud=1:log-level=error",
                 "-f", "hevc"],
        "mpeg4": ["-c:v", "mpeg4", "-q:v", "8", "-g", "4", "-bf", "0", "-f", "m4v"],
        "mjpeg": ["-c:v", "mjpeg", "-q:v", "20", "-f", "mjpeg"],
    }[codec]
    # Later options override the defaults above (B-frames, GOP length).
    data = ffmpeg_bytes(tmp, "%s-%dx%d-%s" % (codec, w, h, pix_fmt), "-f", "lavfi", "-i", src,
                        "-frames:v", str(frames), "-pix_fmt", pix_fmt, *args[:-2], *extra,
                        *args[-2:])
    split = {"h264": lambda d: split_annexb(d, False), "hevc": lambda d: split_annexb(d, True),
             "mpeg4": split_mpeg4, "mjpeg": split_jpeg}[codec]
    return Clip(codec, split(data), size)


def huge_clip(tmp, codec, crop):
    """One gray key frame coded at 4096x4096, its parameter sets cropping it to
    64x64 when `crop`: what the decoder allocates for, under a small header."""
    enc = {"h264": ["-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "aud=1"],
           "hevc": ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                    "repeat-headers=1:aud=1:log-level=error"]}[codec]
    bsf = ["-bsf:v", "%s_metadata=crop_right=4032:crop_bottom=4032" % codec] if crop else []
    data = ffmpeg_bytes(tmp, "%s-huge-%d" % (codec, crop), "-f", "lavfi", "-i",
                        "color=gray:size=4096x4096:rate=25", "-frames:v", "1", "-pix_fmt",
                        "yuv420p", *enc, *bsf, "-f", codec)
    return Clip(codec, split_annexb(data, codec == "hevc"), (64, 64))


def parameter_sets_after_slice(small, huge):
    """The small stream's first key frame with the huge one's parameter sets
    after its slices, then the huge key frame's slices alone."""
    hevc = small.codec == "hevc"
    sets = (32, 33, 34) if hevc else (7, 8)
    unit = huge.units[0][0]
    cuts = start_codes(unit) + [len(unit)]
    nals = [unit[a:b] for a, b in zip(cuts, cuts[1:])]
    params = b"".join(n for n in nals if nal_type_at(n, 0, hevc) in sets)
    slices = b"".join(n for n in nals if nal_type_at(n, 0, hevc) not in sets)
    joined = Clip(small.codec, [(small.units[0][0] + params, True), (slices, True)] +
                  small.units[1:])
    joined.sizes = [small.sizes[0]] * len(joined.units)
    return joined


def rgb_frames(tmp, size, frames):
    w, h = size
    data = ffmpeg_bytes(tmp, "rgb-%dx%d" % size, "-f", "lavfi", "-i",
                        "testsrc2=size=%dx%d:rate=25" % (w, h), "-frames:v", str(frames),
                        "-pix_fmt", "rgb24", "-f", "rawvideo")
    n = w * h * 3
    return [data[i:i + n] for i in range(0, len(data), n)]


def audio_clip(tmp, codec, rate, channels, seconds, args, fmt, split, name):
    data = ffmpeg_bytes(tmp, name, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=%d:duration=%s" % (rate, seconds),
                        "-ac", str(channels), *args, "-f", fmt)
    return Clip(codec, split(data))


def make_clips(tmp):
    c = {}
    # H.264: the profiles a camera may use, B-frames, odd sizes.
    c["h264_420"] = video_clip(tmp, "h264", (64, 48), 9, "yuv420p")
    c["h264_bframes"] = video_clip(tmp, "h264", (64, 48), 10, "yuv420p",
                                   ["-g", "8", "-bf", "2"])
    c["h264_422"] = video_clip(tmp, "h264", (64, 48), 5, "yuv422p")
    c["h264_444"] = video_clip(tmp, "h264", (64, 48), 5, "yuv444p")
    c["h264_gray"] = video_clip(tmp, "h264", (64, 48), 5, "gray")
    c["h264_10bit"] = video_clip(tmp, "h264", (64, 48), 5, "yuv420p10le")
    c["h264_cropped"] = video_clip(tmp, "h264", (34, 18), 5, "yuv420p")
    c["h264_odd_444"] = video_clip(tmp, "h264", (33, 17), 5, "yuv444p")
    c["h264_odd_gray"] = video_clip(tmp, "h264", (31, 7), 5, "gray")
    # New parameter sets in mid-stream: size, chroma format and bit depth change.
    c["h264_pschange"] = c["h264_420"].then(video_clip(tmp, "h264", (48, 32), 5, "yuv444p")) \
        .then(video_clip(tmp, "h264", (32, 64), 5, "yuv420p10le"))
    # Parameter sets for 4096x4096: cropped to the header's 64x64, and after
    # the slice of a unit of the header's size.
    c["h264_huge_cropped"] = huge_clip(tmp, "h264", True)
    c["h264_sets_after_slice"] = parameter_sets_after_slice(c["h264_420"],
                                                            huge_clip(tmp, "h264", False))
    # HEVC.
    c["hevc_420"] = video_clip(tmp, "hevc", (64, 48), 9, "yuv420p")
    c["hevc_bframes"] = video_clip(tmp, "hevc", (64, 48), 10, "yuv420p", [
        "-x265-params",
        "bframes=2:keyint=8:min-keyint=8:repeat-headers=1:aud=1:log-level=error"])
    c["hevc_422"] = video_clip(tmp, "hevc", (64, 48), 5, "yuv422p")
    c["hevc_444"] = video_clip(tmp, "hevc", (64, 48), 5, "yuv444p")
    c["hevc_gray"] = video_clip(tmp, "hevc", (64, 48), 5, "gray")
    c["hevc_10bit"] = video_clip(tmp, "hevc", (64, 48), 5, "yuv420p10le")
    c["hevc_odd_444"] = video_clip(tmp, "hevc", (33, 17), 5, "yuv444p")
    c["hevc_pschange"] = c["hevc_420"].then(video_clip(tmp, "hevc", (64, 32), 5, "yuv422p10le"))
    c["hevc_huge_cropped"] = huge_clip(tmp, "hevc", True)
    c["hevc_sets_after_slice"] = parameter_sets_after_slice(c["hevc_420"],
                                                            huge_clip(tmp, "hevc", False))
    # MPEG-4 Part 2.
    c["mpeg4_420"] = video_clip(tmp, "mpeg4", (64, 48), 9, "yuv420p")
    c["mpeg4_bframes"] = video_clip(tmp, "mpeg4", (64, 48), 10, "yuv420p",
                                    ["-g", "8", "-bf", "2"])
    c["mpeg4_odd"] = video_clip(tmp, "mpeg4", (35, 19), 5, "yuv420p")
    c["mpeg4_pschange"] = c["mpeg4_420"].then(video_clip(tmp, "mpeg4", (48, 32), 5, "yuv420p"))
    # MJPEG: ffmpeg's encoder for the common kinds, TurboJPEG for the rest.
    c["mjpeg_420"] = video_clip(tmp, "mjpeg", (32, 24), 3, "yuvj420p")
    c["mjpeg_422"] = video_clip(tmp, "mjpeg", (32, 24), 3, "yuvj422p")
    c["mjpeg_444"] = video_clip(tmp, "mjpeg", (32, 24), 3, "yuvj444p")
    c["mjpeg_odd"] = video_clip(tmp, "mjpeg", (31, 7), 2, "yuvj420p") \
        .then(video_clip(tmp, "mjpeg", (33, 17), 2, "yuvj422p"))
    frames = rgb_frames(tmp, (32, 24), 2)
    odd = rgb_frames(tmp, (35, 13), 1)
    for kind in ("gray", "440", "411"):
        c["mjpeg_" + kind] = Clip("mjpeg", turbojpeg_frames(frames, 32, 24, kind), (32, 24)) \
            .then(Clip("mjpeg", turbojpeg_frames(odd, 35, 13, kind), (35, 13)))
    c["mjpeg_progressive"] = Clip("mjpeg", turbojpeg_frames(frames, 32, 24, "420",
                                                            TJFLAG_PROGRESSIVE), (32, 24))
    c["mjpeg_ycck"] = Clip("mjpeg", turbojpeg_frames(frames[:1], 32, 24, "420", cmyk=True),
                           (32, 24))
    jpeg = c["mjpeg_420"].units[0][0]
    c["mjpeg_huge"] = Clip("mjpeg", [(patch_jpeg_size(jpeg, 16384, 16384), True),
                                     (patch_jpeg_size(jpeg, 65535, 65535), True),
                                     (jpeg, True)], (32, 24))

    # Audio.
    aac = (["-c:a", "aac", "-b:a", "24k"], "adts", split_adts)
    c["aac_mono"] = audio_clip(tmp, "aac", 8000, 1, 0.4, *aac, "aac1")
    c["aac_stereo"] = audio_clip(tmp, "aac", 48000, 2, 0.1, *aac, "aac2")
    c["aac_51"] = audio_clip(tmp, "aac", 48000, 6, 0.1, *aac, "aac6")
    c["aac_71"] = audio_clip(tmp, "aac", 44100, 8, 0.06, *aac, "aac8")
    stereo, surround = c["aac_stereo"].units, c["aac_51"].units
    # Units of two ADTS frames, one stereo and one 5.1, and the layout
    # changing from unit to unit.
    mixed = [(stereo[i][0] + surround[i][0], True) for i in range(2)]
    mixed += [stereo[2], surround[2], stereo[3], (surround[3][0] + surround[4][0], True)]
    c["aac_mixed"] = Clip("aac", mixed)
    for name, fmt in (("g711u", "mulaw"), ("g711a", "alaw")):
        data = ffmpeg_bytes(tmp, name, "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=8000:duration=0.06",
                            "-c:a", "pcm_" + fmt, "-f", fmt)
        c[name] = Clip(name, [(data[i:i + 160], True) for i in range(0, len(data), 160)])
    opus = lambda *more: (["-c:a", "libopus", "-b:a", "24k", *more], "ogg", split_ogg)
    c["opus_stereo"] = audio_clip(tmp, "opus", 48000, 2, 0.1, *opus(), "opus2")
    c["opus_mono"] = audio_clip(tmp, "opus", 16000, 1, 0.2,
                                *opus("-application", "voip", "-frame_duration", "60"), "opus1")
    c["opus_lowdelay"] = audio_clip(tmp, "opus", 48000, 2, 0.03,
                                    *opus("-application", "lowdelay", "-frame_duration", "2.5"),
                                    "opus3")
    mp3 = lambda kbps: (["-c:a", "libmp3lame", "-b:a", kbps, "-id3v2_version", "0",
                         "-write_xing", "0"], "mp3", split_mp3)
    c["mp3_stereo"] = audio_clip(tmp, "mp3", 44100, 2, 0.1, *mp3("64k"), "mp3a")
    c["mp3_mono"] = audio_clip(tmp, "mp3", 22050, 1, 0.2, *mp3("32k"), "mp3b")
    c["mp3_8k"] = audio_clip(tmp, "mp3", 8000, 1, 0.3, *mp3("8k"), "mp3c")
    frames = c["mp3_stereo"].units
    c["mp3_multi"] = Clip("mp3", [(frames[0][0] + frames[1][0] + frames[2][0], True)] +
                          frames[3:5])
    return c


# --- Records ----------------------------------------------------------------------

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


def unit_bytes(clip, i, stream_id, time):
    payload, key = clip.units[i]
    w, h = clip.sizes[i]
    return header(clip.video, CODEC_ID[clip.codec], key, time, w, h, payload, stream_id) + payload


def with_flags(rec, flags):
    return rec[:1] + bytes([rec[1] | flags]) + rec[2:]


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


# The fuzzers whose seeds are rewritten (all when empty).
ONLY = set(sys.argv[1:])


def write(fuzzer, name, records):
    if ONLY and fuzzer not in ONLY:
        return
    folder = os.path.join(CORPUS, fuzzer)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"".join(records))


def codec_mgr_records(clip):
    """One stream's units; video units take the output formats in turn (the
    last turn keeps the default list), the clip played again from its start
    until every format had its turn."""
    stream_id = VIDEO_ID if clip.video else AUDIO_ID
    count = max(len(clip.units), FORMAT_COUNT + 1) if clip.video else len(clip.units)
    out = []
    for i in range(count):
        turn = i % (FORMAT_COUNT + 1)
        selector, flags = SELECTOR[clip.codec], 0
        if clip.video and turn < FORMAT_COUNT:
            selector |= turn << 4
            flags = ONE_FORMAT
        unit = unit_bytes(clip, i % len(clip.units), stream_id, 40 * (i + 1))
        out.append(record(selector, flags, unit))
    return out


def av_records(video, audio, last_flags=SETTLE):
    """A video and an audio stream interleaved, as a camera sends them."""
    out = []
    for i in range(max(len(video.units), len(audio.units))):
        if i < len(video.units):
            out.append(record(SELECTOR[video.codec], 0, unit_bytes(video, i, VIDEO_ID, 40 * (i + 1))))
        if i < len(audio.units):
            out.append(record(SELECTOR[audio.codec], 0, unit_bytes(audio, i, AUDIO_ID, 40 * (i + 1))))
    # Settling after the first pair lets the decoders open before the rest
    # arrives, as they would between a camera's first units.
    out[1] = with_flags(out[1], SETTLE)
    out[-1] = with_flags(out[-1], last_flags)
    return out


# --- The C interface's script (fuzz/CInterfaceFuzzer.cpp) ---------------------

(C_PUSH, C_PUSH_WAIT, C_START, C_STOP, C_CLOSE, C_OPEN, C_WANT, C_READ_WANTED, C_KEY_ONLY,
 C_START_SYNC, C_STOP_SYNC, C_END_STREAM, C_ROOM, C_FIGURES, C_READ_INFO, C_GUID_TEXT,
 C_RESULT_TEXT, C_SETTINGS, C_LOG, C_DESTROY, C_HABITS, C_SETTLE, C_TWO_STOPS,
 C_BAD_ARGUMENTS) = range(24)
C_HABIT_KEEP, C_HABIT_DESTROY, C_HABIT_DESTROY_ALLOC, C_HABIT_STOP, C_HABIT_END, C_HABIT_ROOM = \
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20
C_READ_SIZE_FIRST, C_PRESENTATION = 0x20, 0x10


def c_stream_id(n):
    """The fuzzer's stream n: streams 0 and 1 share a GUID and differ in the index."""
    family = 0 if n == 0 else n - 1
    g = bytearray(16)
    g[0], g[1], g[15] = 0xC0, family, 0x5E
    return bytes(g) + bytes([1 if n == 1 else 0])


def c_record(op, arg=0, body=b""):
    return record(op, arg, body)


def c_pushes(clip, stream, op=C_PUSH, arg_more=0, first_time=40):
    out = []
    for i in range(len(clip.units)):
        arg = SELECTOR[clip.codec] | arg_more
        if i == 0 and clip.video:
            arg |= C_READ_SIZE_FIRST
        out.append(c_record(op, arg, unit_bytes(clip, i, c_stream_id(stream), first_time + 40 * i)))
    return out


def interleave(a, b):
    out = []
    for i in range(max(len(a), len(b))):
        out += a[i:i + 1] + b[i:i + 1]
    return out


def c_interface_seeds(clips):
    h264, hevc, aac = clips["h264_420"], clips["hevc_bframes"], clips["aac_stereo"]
    # A camera's pair pushed and delivered, looked at, ended, then calls
    # after stop and close.
    plain = [c_record(C_START, 1)]
    plain += interleave(c_pushes(h264, 0), c_pushes(aac, 4))
    plain += [c_record(C_SETTLE, 20), c_record(C_FIGURES, 0 | 2 << 3), c_record(C_ROOM, 4 | 2 << 3),
              c_record(C_END_STREAM, 0 | 1 << 6), c_record(C_STOP)]
    plain += c_pushes(h264, 0, first_time=2000)[:1]
    plain += [c_record(C_END_STREAM, 0), c_record(C_CLOSE), c_record(C_ROOM, 0 | 1 << 3),
              c_record(C_DESTROY, 0)]
    write("CInterfaceFuzzer", "seed_h264_aac", plain)
    # Waiting pushes of an HEVC stream with B-frames synchronised with its
    # audio, observers that keep units, stop and try to destroy the client
    # from callbacks, two host threads stopping at once, a restart.
    synced = [c_record(C_START, 2),
              c_record(C_HABITS, C_HABIT_KEEP | C_HABIT_DESTROY | C_HABIT_DESTROY_ALLOC |
                       C_HABIT_END | C_HABIT_ROOM),
              c_record(C_START_SYNC, 0 | 4 << 3, b"\x01")]
    synced += interleave(c_pushes(hevc, 0, C_PUSH_WAIT, 1 << 6 | C_PRESENTATION),
                         c_pushes(aac, 4, C_PUSH_WAIT, 2 << 6))
    synced += [c_record(C_SETTLE, 25), c_record(C_STOP_SYNC), c_record(C_TWO_STOPS, 2),
               c_record(C_START, 3), c_record(C_HABITS, C_HABIT_STOP | C_HABIT_KEEP)]
    synced += c_pushes(h264, 2)
    synced += [c_record(C_SETTLE, 10), c_record(C_TWO_STOPS, 1), c_record(C_DESTROY, 1),
               c_record(C_START, 1)]
    synced += c_pushes(h264, 0)[:3]
    write("CInterfaceFuzzer", "seed_hevc_sync_callbacks", synced)
    # The calls around the pushes: texts, settings, the log, wanted streams,
    # key frames only, a key frame's size, null arguments, and calls on a
    # closed client and on a new one.
    calls = [c_record(C_LOG, 5), c_record(C_GUID_TEXT, 0, b"{657a52c2-f5e8-444d-afd6-261955521b32}"),
             c_record(C_GUID_TEXT, 0, b"2904961E-205E-4AA5-BC11-615115A8D38"),
             c_record(C_RESULT_TEXT, 0, struct.pack("<i", 1713)),
             c_record(C_RESULT_TEXT, 0, struct.pack("<i", -5)),
             c_record(C_SETTINGS, 0, struct.pack("<III", 0x100001, 0x200005, 0x80001234)),
             c_record(C_SETTINGS, 5), c_record(C_BAD_ARGUMENTS),
             c_record(C_READ_INFO, 0, unit_bytes(h264, 0, c_stream_id(0), 40)),
             c_record(C_READ_INFO, 1, unit_bytes(hevc, 0, c_stream_id(0), 40)),
             c_record(C_READ_INFO, 0, unit_bytes(h264, 1, c_stream_id(0), 80)),
             c_record(C_START, 4), c_record(C_WANT, 0, bytes([1, 0, 0, 0, 2, 0x84])),
             c_record(C_READ_WANTED, 3), c_record(C_KEY_ONLY, 1)]
    calls += interleave(c_pushes(h264, 0), c_pushes(aac, 4))
    calls += [c_record(C_KEY_ONLY, 0), c_record(C_SETTINGS, 3 | 0x40), c_record(C_SETTLE, 10),
              c_record(C_SETTINGS, 3), c_record(C_SETTINGS, 4), c_record(C_BAD_ARGUMENTS),
              c_record(C_CLOSE), c_record(C_BAD_ARGUMENTS), c_record(C_OPEN),
              c_record(C_DESTROY, 1), c_record(C_LOG, 0)]
    write("CInterfaceFuzzer", "seed_calls", calls)
    # Destroyed while started (the first record's arg 0x40; 0x03 asks for one
    # media thread), with callbacks that try to destroy the client from the
    # allocator and the observer while the destroy gives units back.
    started = [c_record(C_START, 0x43),
               c_record(C_HABITS, C_HABIT_DESTROY_ALLOC | C_HABIT_DESTROY | C_HABIT_KEEP)]
    started += interleave(c_pushes(h264, 0), c_pushes(aac, 4))
    started += [c_record(C_SETTLE, 2)] + c_pushes(h264, 0, first_time=1000)
    write("CInterfaceFuzzer", "seed_destroy_while_started", started)


def main():
    tmp = tempfile.mkdtemp(prefix="orva-seeds-")
    clips = make_clips(tmp)
    liars = {
        # Header sizes that differ from the bitstream's: tiny, odd, one row
        # or column, larger than the picture.
        "h264_liar": clips["h264_420"].lying([(1, 92), (3, 3), (4, 4), (5, 7), (31, 1),
                                              (65, 49), (128, 96), (2, 2), (1, 1)]),
        "hevc_liar": clips["hevc_420"].lying([(5, 7), (1, 92), (63, 47), (3, 3)]),
        "mpeg4_liar": clips["mpeg4_420"].lying([(4, 4), (1, 92), (33, 25), (3, 3)]),
        "mjpeg_liar": clips["mjpeg_420"].lying([(64, 48), (1, 92), (3, 3)]),
    }
    for folder in ("CodecMgrFuzzer", "ClientFFmpegFuzzer", "ClientFuzzer", "CInterfaceFuzzer"):
        if ONLY and folder not in ONLY:
            continue
        for old in glob.glob(os.path.join(CORPUS, folder, "seed_*")):
            os.remove(old)

    for name, clip in list(clips.items()) + list(liars.items()):
        write("CodecMgrFuzzer", "seed_" + name, codec_mgr_records(clip))

    # The client with the FFmpeg plug-in: camera-like pairs of streams.
    pairs = [("h264_420", "aac_stereo"), ("h264_bframes", "opus_stereo"),
             ("h264_pschange", "aac_mixed"), ("h264_liar", "mp3_stereo"),
             ("hevc_bframes", "aac_51"), ("hevc_10bit", "g711u"), ("hevc_liar", "opus_mono"),
             ("mjpeg_422", "g711a"), ("mjpeg_odd", "mp3_mono"), ("mjpeg_liar", "aac_mono"),
             ("mpeg4_bframes", "aac_71"), ("mpeg4_odd", "mp3_multi")]
    all_clips = dict(clips, **liars)
    for v, a in pairs:
        write("ClientFFmpegFuzzer", "seed_%s_%s" % (v, a), av_records(all_clips[v], all_clips[a]))
    # Synchronised: the first audio unit asks for the pair to be synchronised.
    synced = av_records(clips["h264_420"], clips["aac_stereo"])
    synced[1] = with_flags(synced[1], SYNC)
    write("ClientFFmpegFuzzer", "seed_h264_aac_sync", synced)
    # Several media threads, restarts and key-frame-only mode on the way.
    busy = av_records(clips["hevc_420"], clips["opus_stereo"])
    busy[0] = bytes([busy[0][0] | 0x30]) + with_flags(busy[0], THREADS)[1:]  # four threads
    busy[5] = with_flags(busy[5], KEY_ONLY | SETTLE)
    busy[9] = with_flags(busy[9], RESTART)
    write("ClientFFmpegFuzzer", "seed_hevc_opus_threads", busy)
    # A first key frame refused before a decoder is sought (a negative
    # width): the loader loads the plug-in and drops it unused.
    refused = bytearray(unit_bytes(clips["h264_420"], 0, VIDEO_ID, 40))
    struct.pack_into("<i", refused, 27, -1)
    write("ClientFFmpegFuzzer", "seed_refused_first", [record(0, SETTLE, bytes(refused))])

    # The test decoder takes any codec: the payloads need not decode.
    h264, aac = clips["h264_420"], clips["aac_mono"]
    mixed = av_records(h264, clips["g711u"], SETTLE | KEY_ONLY)
    p = h264.units[0][0]
    marked = header(True, CODEC_ID["h264"], True, 1000, 64, 48, p, VIDEO_ID, 20) + p + \
        watermark_block(p)
    mixed.append(record(0, SETTLE, marked))
    others = [guid(0x5EED0100 + i, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1) for i in range(3)]
    mixed.append(record(0, SETTLE | KEEP_HEADER, stream_set_unit(VIDEO_ID, 7, others, others[:1])))
    write("ClientFuzzer", "seed_mixed", mixed)
    synced = av_records(h264, aac)
    synced[1] = with_flags(synced[1], SYNC)
    write("ClientFuzzer", "seed_sync", synced)
    write("ClientFuzzer", "seed_restart", av_records(clips["mpeg4_420"], aac, SETTLE | RESTART))
    # The test decoder's faults, chosen by the first byte of the picture
    # data: it throws, writes a picture of one byte, or one a byte short, or
    # fails; a key frame after each.
    faults = []
    for i, first in enumerate((0xF0, 0xF1, 0xF2, 0xF3, 0xF4)):
        for key, lead in ((True, 0x00), (False, first), (True, 0x00)):
            payload = bytes([lead]) + h264.units[0][0][:63]
            time = 40 * (len(faults) + 1)
            faults.append(record(0, 0, header(True, CODEC_ID["h264"], key, time, 64, 48, payload,
                                              VIDEO_ID) + payload))
    faults[-1] = with_flags(faults[-1], SETTLE)
    write("ClientFuzzer", "seed_plugin_faults", faults)
    c_interface_seeds(clips)
    print("seeds written under", CORPUS)


if __name__ == "__main__":
    sys.exit(main())
