/**
 * @file
 * @brief The C interface of the Orva live media client.
 *
 * A host written in C, or built with a compiler other than the library's
 * (MSVC against the MinGW DLLs), or a C#, Python or other program that calls
 * C functions, drives the live media client through these functions. They
 * wrap the C++ interface one to one: the same client, the same unit format,
 * the same threads and the same result codes. No C++ type, exception or
 * standard-library object crosses this interface.
 *
 * Everything a host hands over is borrowed for the length of the call and
 * copied where it is kept (paths, tables, stream lists, the observer and
 * allocator records), except the `context` pointers and the units: a context
 * is kept as it is and handed back to every callback; a unit belongs to
 * whoever holds it, as each function says.
 *
 * Threads: the functions may be called from any host thread. orva_client_push()
 * is expected from one thread at a time per client. The observer's callbacks
 * come from the client's own worker threads (on_buffer_full mostly from the
 * thread inside orva_client_push()), with no lock of the client held, so they may call
 * back into the client, stop it included; only orva_client_destroy(),
 * which waits for every worker thread, is refused from a callback.
 *
 * This is the one header a host includes. It includes orva_common.h (result
 * codes, output formats, codec ids, GUIDs and stream ids, the version, result
 * texts and the log) and orva_unit.h (the unit header fields and accessors).
 */
#ifndef ORVA_CLIENT_H
#define ORVA_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "Platform/MediaClientC/orva_common.h"
#include "Platform/MediaClientC/orva_unit.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @brief A live media client. Made by orva_client_create(), ended by
 *  orva_client_destroy(). */
typedef struct orva_client orva_client;

/**
 * @brief The host's unit allocator.
 *
 * The client makes every unit it builds (decoded pictures and samples) with
 * @p alloc, and gives every unit it takes over and does not hand to the
 * observer back with @p free: units the host pushed as well as those it made.
 * Both are called from any of the client's threads and from the thread of
 * orva_client_push(), so they must be thread-safe. They are callbacks like
 * the observer's: no lock of the client is held while they run, so they may
 * call back into the client or wait for a host thread that does.
 */
typedef struct orva_allocator {
  /** Handed back unchanged to both callbacks; borrowed, never freed. */
  void* context;
  /** A unit block of @p size bytes in total (header, payload, extension),
   *  valid until given to @p free; NULL when there is no memory. */
  orva_unit* (*alloc)(void* context, uint64_t size);
  /** Gives a unit back. */
  void (*free)(void* context, orva_unit* unit);
} orva_allocator;

/**
 * @brief The host's receiver of units and notices.
 *
 * Every callback gets the observer's @p context. A NULL callback is allowed:
 * the client then gives the unit back itself (on_video, on_audio) or skips
 * the notice.
 */
typedef struct orva_observer {
  /** Handed back unchanged to every callback; borrowed, never freed. */
  void* context;
  /** A video unit is due (decoded, unless the host pushed it raw). Called on a
   *  media thread, or on the delivery thread for a synchronised stream.
   *  Return 0 to let the client give the unit back at once; nonzero to keep
   *  it, and then give it back later the way the allocator's free would. */
  int (*on_video)(void* context, orva_client* client, orva_unit* unit);
  /** An audio unit is due; as on_video. */
  int (*on_audio)(void* context, orva_client* client, orva_unit* unit);
  /** A stream's buffer was full and the stream was flushed: @p count units
   *  were thrown away. Called on the host's thread inside orva_client_push(),
   *  which then returns ORVA_RESULT_BUFFER_FULL; for the synchronised pair,
   *  whose backlog is held to the same limits, also on a media thread. */
  void (*on_buffer_full)(void* context, const orva_stream_id* id, uint64_t count);
  /** A stream-set control unit came through a media thread: its value and its
   *  two GUID lists (sorted, no duplicates; valid during the call only). */
  void (*on_stream_set)(void* context, orva_client* client, int value, const orva_guid* first,
                        size_t first_count, const orva_guid* second, size_t second_count);
} orva_observer;

/** @brief Which streams the host wants. Zeroed, it wants none. */
typedef struct orva_streaming_control {
  /** Play direction of the synchronised pair: 1 forward (0 counts as 1), 2
   *  backward. */
  int direction;
  int all_video;                       /**< Nonzero: every video stream is wanted. */
  int all_audio;                       /**< Nonzero: every audio stream is wanted. */
  const orva_stream_id* video_streams; /**< Wanted video streams when all_video is 0. */
  size_t video_count;                  /**< Entries of video_streams. */
  const orva_stream_id* audio_streams; /**< Wanted audio streams when all_audio is 0. */
  size_t audio_count;                  /**< Entries of audio_streams. */
} orva_streaming_control;

/** @brief One entry of the codec plug-in table: the plug-in classes tried
 *  first, in order, for one codec id. */
typedef struct orva_codec_plugins {
  orva_guid codec_id;         /**< The codec. */
  const orva_guid* class_ids; /**< Plug-in class ids, tried in this order. */
  size_t class_count;         /**< Entries of class_ids. */
} orva_codec_plugins;

/**
 * @brief Makes a live media client.
 *
 * @param out receives the client; the caller owns it and ends it with
 * orva_client_destroy().
 * @param paced_video nonzero paces each video stream's delivery against its
 * unit times; 0 delivers each unit as soon as it is decoded.
 * @return ORVA_RESULT_OK; ORVA_RESULT_OUT_OF_MEMORY (@p out unchanged);
 * ORVA_RESULT_INVALID_ARGUMENT for a NULL @p out.
 */
ORVA_C_API int orva_client_create(orva_client** out, int paced_video);

/**
 * @brief Stops the client if it runs, gives back every unit it holds through
 * the allocator, and frees it. NULL is ignored.
 *
 * No callback comes after it returns, also while another host thread's
 * orva_client_stop() or orva_client_close() is still under way: it waits for
 * that call to end too. Called from a callback of the same client it does
 * nothing but log at level 2: the client stays alive, and the host destroys
 * it later from one of its own threads.
 */
ORVA_C_API void orva_client_destroy(orva_client* client);

/**
 * @brief Sets the unit allocator; needed before orva_client_start().
 *
 * The record is copied; its context is kept. NULL removes the allocator. Set
 * it before starting and keep it while the client holds units: engines made
 * while one allocator was set keep using it, and a unit given back with none
 * set is freed as a plain C++ byte array.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client;
 * ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_set_allocator(orva_client* client, const orva_allocator* allocator);

/**
 * @brief Sets the observer; needed before orva_client_start().
 *
 * The record is copied; its context is kept. NULL removes the observer: units
 * that come due then go back to the allocator. A callback already running for
 * the old record may still finish after this returns.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client;
 * ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_set_observer(orva_client* client, const orva_observer* observer);

/**
 * @brief Names the folder the codec plug-ins are loaded from (UTF-8).
 *
 * Every library in it that exports the plug-in entry point is loaded when a
 * stream first needs a decoder; nothing is loaded from anywhere else. Takes
 * effect for media threads made afterwards: set it before orva_client_start().
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL argument or
 * text that is not UTF-8; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_set_plugin_dir(orva_client* client, const char* dir);

/**
 * @brief Sets the plug-in classes tried first for some codecs.
 *
 * Replaces the whole table; @p count 0 brings back the default one (H.264,
 * HEVC and MJPEG to the FFmpeg plug-in's classes for them). For a codec
 * without an entry, every loaded plug-in is asked in turn. Takes effect for
 * media threads made afterwards: set it before orva_client_start().
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client, or
 * a NULL array with a nonzero count; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_set_codec_plugins(orva_client* client, const orva_codec_plugins* table,
                                             size_t count);

/**
 * @brief Sets the output formats of decoded video, in order of preference
 * (@ref orva_formats).
 *
 * The first format the stream's decoder can write is used. @p count 0 brings
 * back the default list: YUY2, YV12, NV12, BGR24, BGRA. Takes effect for
 * media threads made afterwards: set it before orva_client_start().
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client, or
 * a NULL array with a nonzero count; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_set_codec_formats(orva_client* client, const uint32_t* formats,
                                             size_t count);

/**
 * @brief Sets the number of media threads, 1 to 20, applied at the next
 * orva_client_start().
 *
 * Without a count, the first pushed unit makes one media thread.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a count outside 1
 * to 20 (the old count stays) or a NULL client.
 */
ORVA_C_API int orva_client_set_thread_count(orva_client* client, size_t count);

/**
 * @brief Opens the client.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client.
 */
ORVA_C_API int orva_client_open(orva_client* client);

/** @brief 1 when the client is open, 0 when not (or for NULL). */
ORVA_C_API int orva_client_is_opened(orva_client* client);

/**
 * @brief Closes the client, stopping it first if it runs. NULL is ignored.
 *
 * From a host thread it returns, as orva_client_stop() does, only once no
 * callback runs.
 */
ORVA_C_API void orva_client_close(orva_client* client);

/**
 * @brief Starts the media threads; pushes are taken from now on.
 * @return ORVA_RESULT_OK; ORVA_RESULT_NOT_OPENED before orva_client_open();
 * ORVA_RESULT_INVALID_ARGUMENT without observer or allocator, or for a NULL
 * client.
 */
ORVA_C_API int orva_client_start(orva_client* client);

/** @brief 1 when the client is started, 0 when not (or for NULL). */
ORVA_C_API int orva_client_is_started(orva_client* client);

/**
 * @brief Stops the client: ends synchronisation, stops the media threads,
 * gives every buffered unit back through the allocator and forgets the
 * wanted streams. NULL is ignored.
 *
 * From a host thread it returns only once no callback of the client runs,
 * whichever thread began the stop: a second stop, close or destroy made
 * while another host thread's stop waits for its workers waits for them as
 * well. May be called from a callback: it then returns without waiting, and
 * the calling worker winds down when the callback returns.
 */
ORVA_C_API void orva_client_stop(orva_client* client);

/**
 * @brief Pushes one unit into the client.
 *
 * On ORVA_RESULT_OK the client owns the unit; on any other result the caller
 * keeps it (and usually gives it back to its allocator).
 * @return ORVA_RESULT_OK; ORVA_RESULT_NOT_STARTED; ORVA_RESULT_NOT_TAKEN for
 * a stream that is not wanted; ORVA_RESULT_INVALID_ARGUMENT;
 * ORVA_RESULT_WAIT_KEY_FRAME; the buffer's refusals
 * ORVA_RESULT_WATERMARK_DAMAGED, ORVA_RESULT_BUFFER_FULL,
 * ORVA_RESULT_BUFFER_WAIT_KEY_FRAME and ORVA_RESULT_OUT_OF_ORDER;
 * ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_push(orva_client* client, orva_unit* unit);

/**
 * @brief Says which streams the host wants.
 *
 * Units of other streams are refused with ORVA_RESULT_NOT_TAKEN. A video
 * stream that leaves the set is dropped at once with its buffer, decoder and
 * pacing state, its units given back through the allocator. The arrays are
 * copied.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL argument, or
 * a NULL array with a nonzero count; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_apply_streaming_control(orva_client* client,
                                                   const orva_streaming_control* control);

/**
 * @brief Reads back which streams the host wants.
 *
 * Fills @p direction, @p all_video and @p all_audio, copies up to
 * @p *video_count ids into @p video and up to @p *audio_count into @p audio,
 * and stores the full numbers of ids in @p *video_count and @p *audio_count.
 * Call it with counts of 0 (and NULL arrays) to learn the sizes. Any of the
 * flag pointers may be NULL.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client or
 * count pointer, or a NULL array with a nonzero count; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_get_streaming_control(orva_client* client, int* direction,
                                                 int* all_video, int* all_audio,
                                                 orva_stream_id* video, size_t* video_count,
                                                 orva_stream_id* audio, size_t* audio_count);

/**
 * @brief With @p key_frame_only nonzero, only key frames of video streams are
 * taken (others get ORVA_RESULT_WAIT_KEY_FRAME); 0 takes every frame again
 * from each stream's next key frame.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client.
 */
ORVA_C_API int orva_client_set_key_frame_only(orva_client* client, int key_frame_only);

/**
 * @brief Synchronises one video stream with one audio stream.
 *
 * Both must be wanted. Their units are gathered into time windows and
 * delivered, merged by time, from a delivery thread of the client's own,
 * @p buffer_span_seconds behind the live edge; the audio is delivered under
 * the video's stream id. Any synchronisation running before is stopped.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL argument or
 * a null stream id; ORVA_RESULT_NOT_AVAILABLE for a stream that is not
 * wanted, or a delivery thread that could not start.
 */
ORVA_C_API int orva_client_start_av_sync(orva_client* client, const orva_stream_id* video,
                                         const orva_stream_id* audio, int64_t buffer_span_seconds);

/**
 * @brief Ends synchronisation; the pair's held units go back through the
 * allocator. May be called from a callback.
 * @return ORVA_RESULT_OK (also when none runs); ORVA_RESULT_INVALID_ARGUMENT
 * for a NULL client.
 */
ORVA_C_API int orva_client_stop_av_sync(orva_client* client);

/**
 * @brief Pushes one unit as orva_client_push() does, but waits for room when
 * the stream's buffer is full instead of flushing it.
 *
 * Waits up to @p timeout_ms milliseconds (0: not at all) for the media thread
 * to take units of the stream; nothing is flushed and on_buffer_full is not
 * called. On ORVA_RESULT_OK the client owns the unit; on any other result the
 * caller keeps it. Call it from the thread that pushes. From a callback on
 * one of the client's threads it does not wait (that thread may be the one
 * to make room): a full buffer answers ORVA_RESULT_TIMED_OUT at once.
 * @return the results of orva_client_push() except ORVA_RESULT_BUFFER_FULL;
 * ORVA_RESULT_TIMED_OUT when the time ran out with the buffer still full;
 * ORVA_RESULT_NOT_STARTED when the client stops while the push waits;
 * ORVA_RESULT_NOT_TAKEN when the stream is dropped from the wanted streams
 * meanwhile; ORVA_RESULT_WAIT_KEY_FRAME when the stream was ended
 * (orva_client_end_stream()) meanwhile and the unit is not a key frame.
 */
ORVA_C_API int orva_client_push_wait(orva_client* client, orva_unit* unit, uint32_t timeout_ms);

/**
 * @brief How many units of media @p type (1 video, 2 audio) the stream's
 * buffer holds now (@p held), and how many it can hold (@p limit: 31 for
 * video, 1001 for audio). A push finds room while held is below limit; a
 * wanted stream not pushed yet has held 0. Either output may be NULL.
 * @return ORVA_RESULT_OK; ORVA_RESULT_NOT_STARTED; ORVA_RESULT_INVALID_ARGUMENT
 * for a NULL client or id, a null id or another type; ORVA_RESULT_NOT_TAKEN
 * for a stream that is not wanted.
 */
ORVA_C_API int orva_client_get_stream_room(orva_client* client, const orva_stream_id* id, int type,
                                           uint64_t* held, uint64_t* limit);

/**
 * @brief Ends one stream: once the units pushed so far are decoded and
 * delivered, the media thread drains the stream's decoder and delivers the
 * pictures it held (a decoder that reorders B-frames holds its last ones), in
 * order, through on_video, each as soon as it is drained; the stream is then
 * as new.
 *
 * As new: its next video unit must be a key frame (others get
 * ORVA_RESULT_WAIT_KEY_FRAME), its times may start again from any value. The
 * end takes effect for pushes at once; the call waits up to @p timeout_ms
 * milliseconds for the drain to be done.
 * @return ORVA_RESULT_OK when every held picture has been delivered;
 * ORVA_RESULT_TIMED_OUT when the time ran out first (the drain still happens);
 * ORVA_RESULT_NOT_STARTED when not started, or when the client stopped while
 * the call waited (a stop, also one from a callback, ends the drain: the
 * pictures not yet delivered go with the decoder);
 * ORVA_RESULT_INVALID_ARGUMENT for a NULL client or id, or a null id;
 * ORVA_RESULT_NOT_TAKEN for a stream the client does not serve (never pushed,
 * or dropped from the wanted streams, also while the call waited);
 * ORVA_RESULT_NOT_AVAILABLE for a stream of the synchronised pair. From a
 * callback on a media thread it does not wait (that thread may be the one to
 * drain): it marks the end and returns ORVA_RESULT_TIMED_OUT.
 */
ORVA_C_API int orva_client_end_stream(orva_client* client, const orva_stream_id* id,
                                      uint32_t timeout_ms);

/** @brief The counts of one stream since its first accepted push, until it is
 *  dropped from the wanted streams or the client stops (refusals before the
 *  first accepted push are not counted). 64-bit counters, no padding. */
typedef struct orva_stream_figures {
  uint64_t accepted;                      /**< Pushes answered ORVA_RESULT_OK. */
  uint64_t refused;                       /**< Pushes refused, all codes below together. */
  uint64_t refused_invalid;               /**< ORVA_RESULT_INVALID_ARGUMENT. */
  uint64_t refused_wait_key_frame;        /**< ORVA_RESULT_WAIT_KEY_FRAME. */
  uint64_t refused_watermark;             /**< ORVA_RESULT_WATERMARK_DAMAGED. */
  uint64_t refused_buffer_full;           /**< ORVA_RESULT_BUFFER_FULL (flushed). */
  uint64_t refused_buffer_wait_key_frame; /**< ORVA_RESULT_BUFFER_WAIT_KEY_FRAME. */
  uint64_t refused_out_of_order;          /**< ORVA_RESULT_OUT_OF_ORDER. */
  uint64_t refused_timed_out;             /**< ORVA_RESULT_TIMED_OUT of orva_client_push_wait(). */
  uint64_t refused_other;                 /**< Any other code. */
  uint64_t decoded;       /**< Units out of the decoder, drained pictures included. */
  uint64_t decode_failed; /**< Failed decodes (pictures held back to reorder are not). */
  uint64_t delivered;     /**< Units handed to on_video or on_audio. */
  uint64_t flushed;       /**< Units thrown away by the flush of a full buffer. */
  uint64_t held;          /**< Units buffered now, not yet taken by the media thread. */
} orva_stream_figures;

/**
 * @brief Copies the figures of one stream into @p out.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL argument;
 * ORVA_RESULT_NOT_TAKEN for a stream with no figures (none of its pushes
 * accepted, dropped, or the client stopped since).
 */
ORVA_C_API int orva_client_get_stream_figures(orva_client* client, const orva_stream_id* id,
                                              orva_stream_figures* out);

/** @brief What one media thread of the pool does. */
typedef struct orva_thread_figures {
  uint64_t streams; /**< Streams it serves. */
  uint64_t held;    /**< Units buffered in its streams now. */
  /** Microseconds spent taking, decoding and delivering units since it
   *  started (callbacks included). */
  uint64_t busy_us;
  uint64_t run_us;   /**< Microseconds since it started. */
  double busy_share; /**< busy_us / run_us, 0 to 1; 0 before it ran. */
} orva_thread_figures;

/**
 * @brief Copies the figures of up to @p *count media threads, in the pool's
 * order, into @p out, and stores the number of media threads in @p *count.
 * Call it with a count of 0 (and NULL @p out) to learn the number.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL client or
 * count, or a NULL array with a nonzero count; ORVA_RESULT_OUT_OF_MEMORY.
 */
ORVA_C_API int orva_client_get_thread_figures(orva_client* client, orva_thread_figures* out,
                                              size_t* count);

/** @brief orva_video_info.sample_range: what a stream says of its samples. */
typedef enum orva_sample_range {
  ORVA_SAMPLE_RANGE_UNKNOWN = 0, /**< The stream does not say. */
  ORVA_SAMPLE_RANGE_LIMITED = 1, /**< Limited ("TV") range: luma 16 to 235. */
  ORVA_SAMPLE_RANGE_FULL = 2     /**< Full ("PC", JPEG) range: 0 to 255. */
} orva_sample_range;

/** @brief What an encoded video key frame's parameter sets say. */
typedef struct orva_video_info {
  int32_t width;        /**< Picture width in pixels (after cropping). */
  int32_t height;       /**< Picture height in pixels (after cropping). */
  int32_t sample_range; /**< An orva_sample_range value. */
} orva_video_info;

/**
 * @brief Reads the picture size and, where the stream says, the sample range
 * from the parameter sets of the encoded video @p unit (an H.264, HEVC or
 * MPEG-4 Part 2 key frame that carries them, or any JPEG picture), through
 * the decoder plug-in of its codec: the size to put in the headers of the
 * stream's units. The unit stays the caller's and is not pushed; the client
 * need not be opened or started, only its plug-in folder and codec table set.
 * @return ORVA_RESULT_OK with @p info filled; ORVA_RESULT_NO_PARAMETER_SETS
 * when the unit holds none that can be read; ORVA_RESULT_INVALID_ARGUMENT for
 * a NULL argument or a unit that is not encoded video;
 * ORVA_RESULT_NOT_SUPPORTED when no plug-in that reads parameter sets takes
 * the codec.
 */
ORVA_C_API int orva_client_read_video_info(orva_client* client, const orva_unit* unit,
                                           orva_video_info* info);

#ifdef __cplusplus
}
#endif

#endif /* ORVA_CLIENT_H */
