/// @file
/// @brief The codec plug-in interface: the classes a plug-in implements,
/// its entry point, and the output picture formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/MediaClient/Descriptors.h"
#include "Platform/MediaClient/VideoStreamInfo.h"
#include "Platform/Services/Export.h"
#include "Platform/Services/Guid.h"

namespace Orva {

/// The category whose plug-ins are codecs.
constexpr Guid kCodecPluginCategory(0xE4069A28, 0xBB6E, 0x4776, 0xAF, 0x24, 0x16, 0x3D, 0xC7, 0x80,
                                    0x2B, 0x7F);

/// `kind` passed to PrepareCodec and OpenCodec.
constexpr uint32_t kCodecKindVideoDecoder = 0x20001;  ///< A video decoder is wanted.
constexpr uint32_t kCodecKindAudioDecoder = 0x20002;  ///< An audio decoder is wanted.

/// Output picture formats of video decoders (FormatCode) and their layouts.
/// The payload of a raw video unit holds the picture with no row padding:
/// every row of a plane directly follows the previous one. For a picture of
/// w x h, cw = (w + 1) / 2 and ch = (h + 1) / 2 (chroma of odd sizes rounds
/// up, so an odd-sized 4:2:0 or 4:2:2 picture is slightly larger than the
/// nominal w x h x 3 / 2 or w x h x 2). Multi-byte pixels are little-endian.
/// A unit says nothing of its samples' range, so the format code fixes it:
/// the YUV formats are limited (video) range, 16-235 luma, 16-240 chroma,
/// whatever the stream's (a full-range stream, such as JPEG or H.264 flagged
/// full range, is converted as ffmpeg's yuv420p converts it); Gray8 is full
/// range, 0-255; the RGB formats are converted with the stream's matrix
/// (BT.601 unless it says otherwise) and range.
constexpr uint32_t kFormatI420 = 0x100001;    ///< planar 4:2:0: Y w x h, U cw x ch, V cw x ch
constexpr uint32_t kFormatYV12 = 0x100002;    ///< planar 4:2:0: Y, then V, then U (sizes as I420)
constexpr uint32_t kFormatNV12 = 0x100003;    ///< Y w x h, then ch rows of cw interleaved U,V pairs
constexpr uint32_t kFormatYUY2 = 0x100004;    ///< packed 4:2:2, rows of cw x (Y0 U Y1 V)
constexpr uint32_t kFormatUYVY = 0x100005;    ///< packed 4:2:2, rows of cw x (U Y0 V Y1)
constexpr uint32_t kFormatYUV444 = 0x100006;  ///< planar 4:4:4 (I444): Y, U, V, each w x h
constexpr uint32_t kFormatGray8 = 0x200001;   ///< luma only, w x h
constexpr uint32_t kFormatRGB565 = 0x200002;  ///< 16 bits: R 15..11, G 10..5, B 4..0
constexpr uint32_t kFormatRGB555 = 0x200003;  ///< 16 bits: 0 (unused), R 14..10, G 9..5, B 4..0
constexpr uint32_t kFormatBGR24 = 0x200004;   ///< B, G, R bytes
constexpr uint32_t kFormatBGRA = 0x200005;    ///< B, G, R, A bytes; A is 255

/// @brief Every plug-in instance is a Plugin. Its destructor and CloseCodec
/// are the same operations as Codec's for an instance that is both.
///
/// No operation may throw. The client stops an exception thrown by any call
/// it makes all the same: the instance is then closed and deleted, the unit
/// fails with 1704 and the stream waits for its next key frame.
///
/// An instance is made by its class's `create` function and used by one
/// stream of one engine at a time, under that engine's lock: it need not be
/// thread-safe, but different instances run at once on different threads.
class ORVA_COMMON_API Plugin {
 public:
  /// Deleted by the client when its stream ends; closes what is open.
  virtual ~Plugin();
  virtual uint32_t GetPluginVersion() const;  ///< Not called by the client.
  /// Closes the codec opened by OpenCodec; called before the delete.
  virtual void CloseCodec() = 0;

 private:
  friend class PluginLoader;
  /// Keeps the plug-in's library loaded while the instance lives; set by the
  /// loader that made the instance.
  std::shared_ptr<void> moduleRef;
};

/// @name Codec properties the client sets
/// Set through Codec::SetCodecProperty on a video decoder before OpenCodec,
/// for a stream whose pictures are too big to decode within a frame interval
/// on one thread. A plug-in that does not know a key answers 0, and the
/// stream then decodes on the caller's thread alone.
/// @{

/// The threads the decoder may use, the caller's included; 1 (the default):
/// the caller's alone.
constexpr uint32_t kCodecPropertyThreads = 1;
/// How those threads share the work: kCodecThreadTypeSlice (the default) or
/// kCodecThreadTypeAuto.
constexpr uint32_t kCodecPropertyThreadType = 4;
/// Threads decode parts (slices, wavefront rows) of one picture together:
/// no delay, but no gain for a stream whose pictures are one slice.
constexpr int64_t kCodecThreadTypeSlice = 0;
/// Slice threads where the stream's pictures have parts to share, else
/// threads decoding successive pictures together (frame threads): each
/// picture then comes out (threads - 1) units later, answered with 1718
/// while the decoder fills up, and DrainDecoder gives up what is held.
/// GetDecoderDelay counts reordering only: a timed decoder that answers 0
/// has each picture delivered under its own unit's time (DecodeTimed's
/// pictureTime), however late its threads let it out.
constexpr int64_t kCodecThreadTypeAuto = 1;
/// Read with Codec::GetCodecProperty from an open video decoder: 1 when it
/// may decode a copy of a new stream's first key frame ahead of the stream
/// and be made as new again by VideoDecoder::ResetDecoder (answering 0),
/// keeping only its memory; the client then does so on an idle core, so
/// that the stream's first picture costs its media thread no more than any
/// key frame. Anything else: the decoder is only opened ahead.
constexpr uint32_t kCodecPropertyWarmUp = 5;
/// @}

/// A codec plug-in instance, reached from its Plugin by dynamic_cast.
class ORVA_COMMON_API Codec {
 public:
  /// The same operation as Plugin's destructor.
  virtual ~Codec();
  /// Nonzero once a codec is open.
  virtual int IsCodecOpen() = 0;
  /// The same operation as Plugin::CloseCodec.
  virtual void CloseCodec() = 0;
  /// @name Name and properties
  /// @{

  /// Not called by the client; hosts and tools may use them (the FFmpeg
  /// plug-in's properties are in CodecIds.h). 0 on success.
  virtual int GetCodecName(std::wstring& name) const;
  virtual int GetCodecProperty(uint32_t key, int64_t& value) const;
  virtual int SetCodecProperty(uint32_t key, int64_t value);
  /// @}
  /// Nonzero: the instance takes the codec and will decode it.
  virtual int OpenCodec(const Guid& codecId, const uint32_t& kind) = 0;
  /// Called first on every candidate; the result is ignored.
  virtual int PrepareCodec(const Guid& codecId, const uint32_t& kind) = 0;
};

/// A video decoder, reached from its Codec by dynamic_cast.
class ORVA_COMMON_API VideoDecoder {
 public:
  /// @name Reset, flush and delay
  /// @{

  /// Not called by the client. GetDecoderDelay: the number of units a
  /// reordering stream takes before its first picture.
  virtual int ResetDecoder();
  virtual int FlushDecoder();
  virtual int GetDecoderDelay() const;
  /// @}
  /// Nonzero: can write pictures in that FormatCode.
  virtual int IsOutputFormat(uint32_t format) = 0;
  /// Decodes one unit's picture data into `out` (at most `capacity` bytes) in
  /// `format`; `size` points at the unit's width then height. Stores the bytes
  /// produced in *outLength (which holds `capacity` on entry) and never
  /// writes past `capacity`; a picture fills the whole room, and a shorter
  /// one counts as a failure. 0 = success; 1705 = no picture, but decoding can
  /// go on without a key frame; any other code = the stream waits for its
  /// next key frame.
  virtual int Decode(const uint8_t* data, uint32_t length, const int32_t* size, uint16_t frameType,
                     uint8_t* out, uint32_t capacity, uint32_t* outLength, uint32_t format) = 0;

 protected:
  ~VideoDecoder() = default;
};

/// @brief Optional: a video decoder that carries each unit's presentation
/// time to the picture made from it, and gives up the pictures it holds when
/// its stream ends. Reached from its Codec by dynamic_cast.
///
/// The client uses DecodeTimed in place of VideoDecoder::Decode for a
/// decoder that has this interface, and calls DrainDecoder when the stream
/// ends; a decoder without it is driven through VideoDecoder alone and its
/// held pictures are lost when the stream ends.
class ORVA_COMMON_API TimedVideoDecoder {
 public:
  /// As VideoDecoder::Decode, with @p time, the unit's presentation time in
  /// milliseconds. On 0 *pictureTime is the time that came with the unit the
  /// written picture was made from (pictures of a reordering stream come out
  /// in presentation order). 1718 (kResultPictureHeld): no picture now, the
  /// decoder holds this unit's picture back; not a failure.
  virtual int DecodeTimed(const uint8_t* data, uint32_t length, const int32_t* size,
                          uint16_t frameType, int64_t time, uint8_t* out, uint32_t capacity,
                          uint32_t* outLength, uint32_t format, int64_t* pictureTime) = 0;
  /// Writes the next picture the decoder still holds, in presentation
  /// order, as DecodeTimed writes one: 0 with a picture; 105 when none is
  /// left, and the decoder then waits for a key frame as a fresh one does.
  /// @p size is the stream's last width and height. The default holds none.
  virtual int DrainDecoder(const int32_t* size, uint8_t* out, uint32_t capacity,
                           uint32_t* outLength, uint32_t format, int64_t* pictureTime);

 protected:
  ~TimedVideoDecoder() = default;
};

/// @brief Optional: a video decoder that reads a stream's picture size and
/// sample range from a key frame's parameter sets, without decoding the
/// stream. Reached from its Codec by dynamic_cast; a plug-in without it still
/// loads and decodes, and the client answers 127 for its codecs.
class ORVA_COMMON_API VideoStreamInfoReader {
 public:
  /// Reads the parameter sets of one encoded unit of the codec the instance
  /// was opened for (@p data, @p length bytes: the unit's payload). 0 fills
  /// @p info; 1719 (kResultNoParameterSets) when the unit holds none that
  /// can be read. The default reads none.
  virtual int ReadVideoStreamInfo(const uint8_t* data, uint32_t length, VideoStreamInfo* info);

 protected:
  ~VideoStreamInfoReader() = default;
};

/// An audio decoder, reached from its Codec by dynamic_cast.
class ORVA_COMMON_API AudioDecoder {
 public:
  virtual int ResetDecoder();  ///< Not called by the client.
  /// Nonzero when the decoder can take units.
  virtual int IsDecoderReady() = 0;
  /// Fills `desc` with the output format; 0 = not filled. The int is 0.
  virtual int GetOutputDesc(int reserved, AudioRawDesc* desc) = 0;
  virtual int FlushDecoder();  ///< Not called by the client.
  /// Decodes one unit's payload into `out` (at most `capacity` bytes), stores
  /// the bytes produced in *outLength and may update `desc`. 0 = success.
  virtual int Decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
                     uint32_t* outLength, AudioRawDesc* desc) = 0;

 protected:
  ~AudioDecoder() = default;
};

/// What a plug-in library exports: the C function kPluginEntryPoint
/// (PluginModuleEntry), giving a table of its plug-in classes.
constexpr uint32_t kPluginInterfaceVersion = 1;
/// The name of the entry point function a plug-in library exports.
constexpr const char* kPluginEntryPoint = "OrvaPluginModule";

/// One plug-in class of a library's table.
struct PluginClass {
  Guid categoryId;      ///< kCodecPluginCategory for codecs.
  Guid classId;         ///< The class's own id, as codec tables name it.
  const wchar_t* name;  ///< A name for logs.
  Plugin* (*create)();  ///< a new instance, or null
};

/// What the entry point returns: the library's table of classes, static for
/// the life of the library.
struct PluginModule {
  uint32_t interfaceVersion;   ///< kPluginInterfaceVersion
  uint32_t classCount;         ///< Entries of classes.
  const PluginClass* classes;  ///< The classes.
};

/// The entry point's type.
using PluginModuleEntry = const PluginModule* (*)();

}  // namespace Orva

/// A plug-in library defines its entry point with this macro:
/// `ORVA_PLUGIN_MODULE_EXPORT const Orva::PluginModule* OrvaPluginModule()`.
#define ORVA_PLUGIN_MODULE_EXPORT extern "C" ORVA_DECL_EXPORT
