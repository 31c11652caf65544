#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Platform/MediaClient/Impl/New/DecoderThreadBudget.h"
#include "Platform/MediaClient/Stream.h"
#include "Platform/MediaClient/StreamAllocator.h"
#include "Platform/Services/Clock.h"
#include "Platform/Services/Guid.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/PluginLoader.h"

namespace Orva {

// Turns encoded units of one stream into raw units through a decoder plug-in
// found with the engine's loader: finds and opens the decoder, negotiates the
// output format, allocates the raw unit from the host's allocator and has the
// plug-in fill it. At most one decoder is open at a time.
// Not thread-safe: used under its owner's lock (the engine's decodeTurn).
class CodecMgr {
 public:
  CodecMgr();
  virtual ~CodecMgr();
  CodecMgr(const CodecMgr&) = delete;
  CodecMgr& operator=(const CodecMgr&) = delete;

  virtual void SetStreamAllocator(StreamAllocator* allocator);  // borrowed
  virtual void SetCodecPlugins(const std::map<Guid, std::list<Guid>>& plugins);
  virtual void SetCodecFormats(const std::deque<uint32_t>& formats);
  virtual void SetPluginLoader(PluginLoader* loader);  // borrowed, outlives this
  virtual void GetCodecId(Guid& id);
  // The encoded unit stays the caller's; on 0 *out is a new raw unit the
  // caller owns. 104 for a unit that is not an encoded 125-byte-header unit,
  // and for a video unit whose width, height or skip sizes would size the
  // picture wrongly or place its data outside the payload (nothing is
  // allocated for it); 104 also when the decoder reports more output than
  // the room it was given, or a picture shorter than its format and size
  // need (the output is dropped). 1704 when a call into the plug-in threw:
  // the decoder is closed and deleted, and the stream waits for a key frame.
  // The raw unit's extension block, when it has one, is the encoded unit's,
  // right behind the payload.
  virtual int DecodeAudio(const Stream* unit, Stream** out);
  // As above; a width or height above kMaxPictureSide is refused with 104.
  // Every failure except 1705 leaves decoding waiting for the next key frame.
  virtual int DecodeVideo(const Stream* unit, Stream** out);
  virtual int IsFormatSupported(const Stream* unit, uint32_t format);
  virtual void CloseDecoder();
  // Appends the pictures the video decoder still holds, in presentation
  // order, to `pictures` (the caller owns them), then closes the decoder and
  // waits for a key frame, as a new holder does. A decoder without the timed
  // interface gives none. Pictures of a stream pushed with presentation times
  // bear their own, as do those of a decoder that does not reorder (its
  // GetDecoderDelay is 0); the others continue the spacing of the last two
  // units.
  void DrainVideo(std::vector<Stream*>& pictures);
  // The same a picture at a time, so that each can be handed on before the
  // next is made: true with the next held picture in *picture (the caller
  // owns it); false when none is left, the drain's limit is reached or no
  // unit can be allocated. EndDrain then closes the decoder.
  bool DrainNextPicture(Stream** picture);
  void EndDrain();
  // The client's decoding threads (borrowed, outlives this holder). A video
  // decoder opened for a stream too big for one thread takes some of them
  // (kCodecPropertyThreads, slice threads) and gives them back when it
  // closes; one measured too slow (SetClock) takes them with
  // kCodecThreadTypeAuto, frame threads where slices cannot share the work. Without a budget every
  // stream decodes on the caller's thread alone. Configuration: call before the first decode.
  void SetDecoderThreadBudget(DecoderThreadBudget* budget);
  // Opens the video decoder for `unit`'s stream ahead of its decoding and,
  // with `decode` when the plug-in allows it (kCodecPropertyWarmUp), decodes
  // `unit` once and resets the decoder, the picture thrown away: the holder
  // is then as new, its decoder open and warm. The unit stays the caller's;
  // the picture comes from the library's heap, never the host's allocator.
  // False when no decoder could be opened, or the reset failed or a call
  // threw (the decoder is then closed).
  bool WarmVideo(const Stream* unit, bool decode);
  // The clock decode times are measured with (borrowed, outlives this
  // holder); without one only the picture size decides on threads. A stream
  // decoding on one thread or on slice threads whose decodes take more than
  // 80 % of its frame interval over 30 units reopens its decoder at its next
  // key frame with threads of the automatic type, when the decoder holds no
  // picture back and the budget (with what the decoder gives back) has two
  // threads. Configuration.
  void SetClock(Clock* clock);
  // The threads the open decoder holds from the budget; 0 for none.
  int GetDecoderThreads() const { return decoderThreads; }

  // Picture bytes of one frame of `format` at width x height (0 for unknown
  // codes); -1 when the size is negative or does not fit 32 bits.
  static int64_t PictureSize(uint32_t format, int32_t width, int32_t height);

  static const std::map<Guid, std::list<Guid>>& DefaultCodecPlugins();
  static const std::deque<uint32_t>& DefaultCodecFormats();

  // Reads the picture size and sample range from the parameter sets of the
  // encoded video `unit` (which stays the caller's) through a decoder of its
  // codec that has the VideoStreamInfoReader interface, opened for this
  // call and closed after it (CodecMgrStreamInfo.cpp). 0; 1719 when the unit
  // holds none; 104 for a unit that is not encoded video, or whose skip
  // sizes put its picture data outside the payload; 127 when no such
  // decoder takes the codec.
  int ReadVideoStreamInfo(const Stream* unit, VideoStreamInfo& info);

 private:
  // Finds and opens a decoder of `kind` for `id`: the listed class ids first,
  // then every loaded plug-in by index. 0 and *found on success; refused
  // candidates are closed and deleted.
  // `threads` above 1 are offered to every candidate before it opens;
  // *threaded says whether the accepted one took them.
  int FindDecoder(const Guid& id, uint32_t kind, Codec** found, int threads, int64_t threadType,
                  bool* threaded);
  // Keeps the open decoder when it is of `kind`, else closes it and finds
  // one. 0 on success, kResultNotAvailable otherwise.
  int OpenDecoder(const Guid& id, uint32_t kind);
  // The open decoder as the wanted interface, through OpenDecoder.
  int GetVideoDecoder(const Guid& id, VideoDecoder** out);
  int GetAudioDecoder(const Guid& id, AudioDecoder** out);
  // Closes and deletes a decoder that threw: the stream starts again at its
  // next key frame, with a new instance.
  void AbandonDecoder();
  // The open video decoder's GetDecoderDelay; -1 when it has none or the
  // call threw (the decoder is then given up).
  int DecoderDelay();
  // Has the open timed decoder write its next held picture into `out`, which
  // has room for exactly one picture of the last unit's format and size. 0
  // with the whole picture (and *pictureTime); a short picture is refused
  // (104); 1704 when the decoder threw (it is then closed).
  int DrainPicture(const int32_t* size, uint8_t* out, uint32_t capacity, int64_t* pictureTime);
  // The body of DecodeVideo, without the key-frame wait that its failures
  // bring.
  int DecodeVideoFrame(const Stream* unit, Stream** out);
  // A raw video unit for a picture of `capacity` bytes made from `unit`,
  // every header byte set; null when the allocator has none.
  Stream* MakeRawVideo(const Stream* unit, uint32_t format, uint32_t capacity, uint32_t extSize);
  // Remembers what DrainVideo needs of a unit that went into the decoder.
  void NoteDecodedUnit(const Stream* unit, uint32_t format, bool timed);
  Stream* AllocUnit(uint64_t size);
  void FreeUnit(Stream* unit);

  StreamAllocator* allocator = nullptr;
  PluginLoader* loader = nullptr;
  Codec* decoder = nullptr;
  // The open decoder's video interfaces, cast once when it is opened (null
  // while none is open, or for a decoder without them): every decode asks.
  VideoDecoder* videoDecoder = nullptr;
  TimedVideoDecoder* timedVideoDecoder = nullptr;
  int waitKeyFrame = 1;
  Guid codecId;
  std::map<Guid, std::list<Guid>> codecPlugins;
  std::deque<uint32_t> codecFormats;
  // The header of the last unit handed to the decoder, its format and
  // whether it carried a presentation time; the time of the unit before it.
  bool haveLastUnit = false;
  Stream lastUnit{};
  uint32_t lastFormat = 0;
  bool lastTimed = false;
  int64_t previousTime = 0;
  // Set when a plug-in call threw and the decoder was given up.
  bool decoderThrew = false;
  // Pictures the drain under way has given, and the time of the last one.
  int drainedCount = 0;
  int64_t drainedTime = 0;
  DecoderThreadBudget* threadBudget = nullptr;
  // Threads taken from threadBudget by the open decoder, and their type.
  int decoderThreads = 0;
  int64_t decoderThreadType = kCodecThreadTypeSlice;
  // Decode times of a single-threaded video decoder over a window of units
  // (microseconds, unit times of its first and last), and whether they
  // showed the stream needs threads.
  Clock* clock = nullptr;
  int64_t windowDecodeUs = 0;
  int windowUnits = 0;
  int64_t windowFirstTime = 0;
  int64_t windowLastTime = 0;
  bool needsThreads = false;
  // Notes one decode of `unit` that took `us` microseconds.
  void MeasureDecode(const Stream* unit, int64_t us);
  // The picture size of the unit a video decoder is opened for.
  int32_t openWidth = 0;
  int32_t openHeight = 0;
};

// Makes the engine's plug-in loader for `pluginDir`, loaded with the codec
// plug-in category; null when loading fails. The caller owns it.
PluginLoader* CreateCodecLoader(const std::wstring& pluginDir);

}  // namespace Orva
