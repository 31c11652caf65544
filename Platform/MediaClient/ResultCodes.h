/// @file
/// @brief The library's result codes: 0 is success.
///
/// Every operation that can fail returns one of these as a plain int; codes
/// from deeper layers (the stream buffer, the decoders) reach the host
/// unchanged. ResultString (Platform/Services/ResultString.h) gives each a
/// text for log lines. The host guide says what a host does on each.
#pragma once

namespace Orva {

/// Success.
constexpr int kResultOk = 0;
/// The unit was not taken: its stream is not wanted, or no media thread or
/// engine could take it; also a decode step that produced nothing.
constexpr int kResultNotTaken = 1;
/// Out of memory: the client could not be made, or the allocator gave null
/// for a decoded unit.
constexpr int kResultOutOfMemory = 102;
/// Invalid argument: a null or malformed unit (header size not 125, encoded
/// video with frame type 0; a picture side above kMaxPictureSide fails its
/// decode with this code), a unit not
/// in forward play, a thread count outside 1 to 20, Start without observer
/// or allocator, StartAvSync with a null id.
constexpr int kResultInvalidArgument = 104;
/// StartAvSync: a stream of the pair is not wanted, or the delivery thread
/// did not start; inside the engine, no unit to take.
constexpr int kResultNotAvailable = 105;
/// Start before Open.
constexpr int kResultNotOpened = 122;
/// PushStream before Start.
constexpr int kResultNotStarted = 124;
/// The decoder cannot produce a requested output format; audio asked for
/// while the engine plays backward.
constexpr int kResultNotSupported = 127;
/// A video unit refused while its stream waits for a key frame (after a
/// flush, a drop, or in key-frame-only mode); no synchronised group ready.
constexpr int kResultWaitKeyFrame = 1702;
/// Decoder not ready: video waits for a key frame or has no decoder; audio
/// has no decoder, or it is not ready.
constexpr int kResultDecoderNotReady = 1704;
/// A decode failed, but decoding can go on without a key frame.
constexpr int kResultDecodeFailed = 1705;
/// The watermark checker found the unit damaged.
constexpr int kResultWatermarkDamaged = 1709;
/// The stream's buffer is full: the stream was flushed and the unit not
/// taken.
constexpr int kResultBufferFull = 1713;
/// The buffer waits for a key frame, or the picture size changed without
/// one.
constexpr int kResultBufferWaitKeyFrame = 1714;
/// The unit's time is out of order, or a duplicate of the last one.
constexpr int kResultDuplicate = 1715;
/// Backward play: the chosen video stream holds no unit that decoding can
/// start from yet.
constexpr int kResultNotDecodableYet = 1716;
/// A wait ran out of time: PushStreamWait found no room (the unit stays the
/// caller's), or EndStream's drain is not done yet (it still happens).
constexpr int kResultTimedOut = 1717;
/// A decoder plug-in holds the unit's picture back to reorder it; it comes
/// out with a later unit or when the stream ends. Not a failure.
constexpr int kResultPictureHeld = 1718;
/// The unit holds no parameter set a picture size can be read from
/// (ReadVideoStreamInfo): a unit that is not a key frame, or one whose
/// parameter sets came separately or are damaged.
constexpr int kResultNoParameterSets = 1719;
/// No output format of the list is accepted by the decoder (also when no
/// decoder exists for the codec).
constexpr int kResultNoOutputFormat = 1801;

}  // namespace Orva
