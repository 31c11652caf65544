/// @file
/// @brief The codec ids of the FFmpeg codec plug-in, its class ids and
/// properties, and what each codec's units carry.
#pragma once

/// Codec ids (the `codecId` of encoded units) understood by the FFmpeg codec
/// plug-in, and the plug-in's class ids. Hosts stamp units with these ids.
///
/// What the units carry, codec by codec:
///   kH264, kHevc  Annex B byte streams (start codes), one access unit per
///                 unit, parameter sets in band before every key frame; no
///                 out-of-band extradata is needed or read.
///   kMjpeg        one baseline or progressive JPEG picture per unit; decoded
///                 with libjpeg-turbo.
///   kMpeg4        MPEG-4 Part 2 elementary stream, one VOP per unit, the VOL
///                 header in band before every key frame.
///   kAac          one ADTS frame per unit (header included).
///   kG711U/kG711A G.711 bytes, 8000 Hz mono unless set with the properties.
///   kOpus         one Opus packet per unit, 48000 Hz stereo unless set.
///   kMp3          one or more MPEG audio layer III frames per unit.
/// Video comes out in any FormatCode of Plugin.h; audio as interleaved signed
/// 16-bit samples at the stream's own rate and channel count.
///
/// One decoder context per stream, on the caller's thread (and libavcodec's
/// threads when kPropertyThreads asks for more). A stream without
/// B-frames gives every unit its own picture. A stream that reorders gives no
/// picture (1705) for the first units, as many as its reorder delay
/// (VideoDecoder::GetDecoderDelay), and then for every unit the next picture
/// in display order: pictures come out in order, that many units late, under
/// the times of the units that went in.
///
/// Results of VideoDecoder::Decode:
///   0     the picture is in the output.
///   1705  no picture for this unit, decoding goes on: the reorder delay is
///         filling, or a dependent frame or an MJPEG picture was damaged (a
///         damaged picture is never handed out, even where libavcodec would
///         have concealed the damage).
///   1704  decoding must restart at a key frame: the key frame was damaged, or
///         the unit failed before the stream gave any picture; dependent
///         frames get 1704 until the next key frame.
///   104   the output room is too small for the picture, or the size is not
///         positive or above 16384 on a side; 127 for a FormatCode that is not
///         in Plugin.h.
/// Nothing is ever written outside the output's `capacity` bytes. The picture
/// always has the unit header's size: one the bitstream gives at another size
/// is scaled to it, except a picture wider or higher than the header, which
/// is refused with 1705 before anything is allocated for it (a JPEG frame
/// header or an H.264 or HEVC parameter set alone could otherwise claim
/// hundreds of megabytes). For H.264 and HEVC every parameter set of the
/// unit is judged, wherever it sits, and so are the ones in force: the
/// cropped size must be within the header, the coded size within the header
/// rounded up to whole 64-sample blocks.
/// Samples: every YUV FormatCode comes out in limited (video) range, JPEG's
/// full range converted as ffmpeg's yuv420p converts it; Gray8 in full range
/// 0-255, as ffmpeg's gray; RGB from the stream's matrix and range.
/// FFmpeg's log: what libavcodec and libswscale log on the plug-in's behalf
/// goes to the platform's log (SysLog, module "Orva": errors and warnings at
/// level 2, information at level 5), never to standard error; FFmpeg's own
/// level (av_log_set_level) filters it first. FFmpeg has one log callback per
/// process, which the plug-in sets when its first instance is made; lines of
/// the host's own use of FFmpeg go on to FFmpeg's printer. A host that sets
/// a callback of its own later takes every line, the plug-in's too.
/// AudioDecoder::Decode gives 1705 for a damaged unit and for one whose
/// samples would not fit the output (it is refused whole, nothing is written
/// past the room given). A unit's samples are of one channel layout and rate,
/// those of its first frame: frames of the unit in another layout or rate
/// are dropped (the stream's next unit comes out in its own).
///
/// The three ids of the client's default codec table name H.264, HEVC and
/// MJPEG; the plug-in registers one class under each of their class ids
/// (taking that codec only), and a general class that takes every codec
/// below, video and audio.

#include <cstdint>

#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"

namespace Orva {
/// @brief Codec ids, class ids and properties of the FFmpeg plug-in.
namespace Codecs {

/// Video.
/// H.264.
constexpr Guid kH264(0x657A52C2, 0xF5E8, 0x444D, 0xAF, 0xD6, 0x26, 0x19, 0x55, 0x52, 0x1B, 0x32);
/// HEVC.
constexpr Guid kHevc(0x2904961E, 0x205E, 0x4AA5, 0xBC, 0x11, 0x61, 0x51, 0x15, 0xA8, 0xD3, 0x82);
/// Motion JPEG.
constexpr Guid kMjpeg(0x7CCF1BBE, 0x90F1, 0x4B8C, 0x9A, 0xDE, 0xC4, 0x55, 0x55, 0x79, 0xBC, 0xF4);
/// MPEG-4 Part 2.
constexpr Guid kMpeg4(0xB663CC2B, 0x8E25, 0x4697, 0xB9, 0x87, 0x23, 0xCF, 0x21, 0x35, 0xAE, 0xA8);

/// Audio.
/// AAC in ADTS frames.
constexpr Guid kAac(0xD4F403BE, 0x2C6C, 0x47A9, 0xA6, 0x06, 0xD1, 0xC2, 0x05, 0x42, 0x65, 0x0C);
/// G.711 mu-law.
constexpr Guid kG711U(0x7897EF76, 0x7914, 0x4AAB, 0xA0, 0xF3, 0x85, 0x99, 0x8F, 0x18, 0x87, 0x84);
/// G.711 A-law.
constexpr Guid kG711A(0xACA3B52B, 0x1D21, 0x4973, 0x97, 0x42, 0x9B, 0x80, 0x94, 0xDE, 0x8C, 0xB0);
/// Opus.
constexpr Guid kOpus(0x31298C07, 0xE081, 0x4F64, 0xB7, 0x1A, 0x76, 0x18, 0x04, 0x76, 0x7A, 0xD0);
/// MPEG audio layer III.
constexpr Guid kMp3(0xA817F713, 0xDEEE, 0x483A, 0x81, 0x30, 0xF0, 0x11, 0x82, 0xAC, 0xA5, 0xA4);

/// Plug-in class ids: one per codec of the default table, one general.
/// The class that takes H.264.
constexpr Guid kH264DecoderClass(0x3DD85B73, 0x8A51, 0x4F30, 0x97, 0xE3, 0x6A, 0x38, 0x39, 0xFF,
                                 0x92, 0x58);
/// The class that takes HEVC.
constexpr Guid kHevcDecoderClass(0xDC80ED4D, 0x35FD, 0x417E, 0xA0, 0xBF, 0xB1, 0xE9, 0xD4, 0xC9,
                                 0xD1, 0x96);
/// The class that takes MJPEG.
constexpr Guid kMjpegDecoderClass(0xD2B36BED, 0x7035, 0x440F, 0xB9, 0xEE, 0x67, 0x22, 0x11, 0xAD,
                                  0xBA, 0xC0);
/// The class that takes every codec above.
constexpr Guid kFFmpegDecoderClass(0xC88B8B3F, 0xE18F, 0x452D, 0xA3, 0xDC, 0x81, 0xC4, 0xFA, 0x27,
                                   0x40, 0x29);

/// Codec property keys (Codec::SetCodecProperty, GetCodecProperty), read when
/// the codec is opened.
/// Video decoding threads: 1 (the default) decodes on the caller's thread;
/// more use libavcodec's threads, of the kind kPropertyThreadType says.
constexpr uint32_t kPropertyThreads = kCodecPropertyThreads;
/// kCodecThreadTypeSlice (the default): slice threads only, which never hold
/// a picture back. kCodecThreadTypeAuto: slice threads for a stream whose
/// key frame has several slices (H.264, HEVC) or wavefront rows (HEVC), frame
/// threads otherwise; frame threads hand each picture out (threads - 1) units
/// later (1718 until they are full), on top of any reorder delay.
constexpr uint32_t kPropertyThreadType = kCodecPropertyThreadType;
/// Read only: 1 for an open video codec, whose ResetDecoder makes it as new
/// but for the memory it allocated (frame pools, tables): a decoder that
/// decoded a stream's first key frame ahead is warm for it.
constexpr uint32_t kPropertyWarmUp = kCodecPropertyWarmUp;
/// Sample rate and channel count for audio codecs whose units do not say
/// (G.711, Opus); 0 keeps the codec's default.
constexpr uint32_t kPropertySampleRate = 2;
/// As kPropertySampleRate, the channel count.
constexpr uint32_t kPropertyChannels = 3;

}  // namespace Codecs
}  // namespace Orva
