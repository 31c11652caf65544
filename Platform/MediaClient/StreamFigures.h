/// @file
/// @brief StreamFigures and MediaThreadFigures: what a live client counts
/// for each stream and each media thread.
#pragma once

#include <cstdint>

namespace Orva {

/// @brief The counts of one stream since its first pushed unit.
///
/// A plain record of 64-bit counters, laid out as the C interface's
/// `orva_stream_figures`. Counted from the stream's first accepted push
/// until the stream is dropped from the wanted streams or the client stops;
/// a stream that ends with EndStream keeps counting. Refusals before the
/// first accepted push are not counted: a refused unit leaves nothing behind.
struct StreamFigures {
  uint64_t accepted = 0;  ///< Pushes answered 0.
  /// Pushes refused, all codes below together.
  uint64_t refused = 0;
  uint64_t refusedInvalid = 0;             ///< 104: malformed, or not forward play.
  uint64_t refusedWaitKeyFrame = 0;        ///< 1702: the stream waited for a key frame.
  uint64_t refusedWatermark = 0;           ///< 1709: damaged watermark.
  uint64_t refusedBufferFull = 0;          ///< 1713: the buffer was full (and flushed).
  uint64_t refusedBufferWaitKeyFrame = 0;  ///< 1714: the buffer waited for a key frame.
  uint64_t refusedOutOfOrder = 0;          ///< 1715: time not after the last one.
  uint64_t refusedTimedOut = 0;            ///< 1717: PushStreamWait found no room in time.
  uint64_t refusedOther = 0;               ///< Any other code.
  /// Decoded units that came out of the decoder (pictures drained at the end
  /// of the stream included).
  uint64_t decoded = 0;
  /// Decodes that failed (the decoder's code, 1705 included); units the
  /// decoder holds back to reorder them are not failures.
  uint64_t decodeFailed = 0;
  /// Units handed to the observer.
  uint64_t delivered = 0;
  /// Units thrown away by a flush of a full buffer.
  uint64_t flushed = 0;
  /// Units buffered now, not yet taken by the media thread.
  uint64_t held = 0;
};

/// @brief What one media thread of the pool does; laid out as the C
/// interface's `orva_thread_figures`.
struct MediaThreadFigures {
  uint64_t streams = 0;  ///< Streams it serves.
  uint64_t held = 0;     ///< Units buffered in its streams now.
  /// Microseconds it spent taking, decoding and delivering units since it
  /// started (observer callbacks included).
  uint64_t busyUs = 0;
  uint64_t runUs = 0;      ///< Microseconds since it started.
  double busyShare = 0.0;  ///< busyUs / runUs, 0 to 1; 0 before it ran.
};

}  // namespace Orva
