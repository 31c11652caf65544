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
 */
#ifndef ORVA_CLIENT_H
#define ORVA_CLIENT_H

#include <stddef.h>
#include <stdint.h>

/** @brief Marks the functions the library exports (imports, to a host). */
#if defined(_WIN32)
#if defined(ORVA_C_BUILD)
#define ORVA_C_API __declspec(dllexport)
#else
#define ORVA_C_API __declspec(dllimport)
#endif
#else
#define ORVA_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup orva_results Result codes
 * @brief What every `int` result of this interface means.
 *
 * The codes are those of the C++ interface (`Platform/MediaClient/ResultCodes.h`).
 * orva_result_string() gives a text for each, for log lines.
 * @{
 */
/** Success. */
#define ORVA_RESULT_OK 0
/** The unit was not taken: its stream is not wanted, or no media thread could
 *  take it. The caller keeps the unit; subscribe the stream to have it taken. */
#define ORVA_RESULT_NOT_TAKEN 1
/** Out of memory. Nothing was changed; the caller keeps what it passed. */
#define ORVA_RESULT_OUT_OF_MEMORY 102
/** An argument is invalid: a null pointer, a unit that is malformed or not in
 *  forward play, a thread count outside 1 to 20, a start without observer or
 *  allocator, a null stream id. Fix the call; retrying it unchanged fails
 *  again. */
#define ORVA_RESULT_INVALID_ARGUMENT 104
/** Not available: orva_client_start_av_sync() for a stream that is not
 *  wanted, or whose delivery thread could not start. */
#define ORVA_RESULT_NOT_AVAILABLE 105
/** orva_client_start() before orva_client_open(). */
#define ORVA_RESULT_NOT_OPENED 122
/** orva_client_push() before orva_client_start() (or after a stop). */
#define ORVA_RESULT_NOT_STARTED 124
/** The decoder cannot produce a requested output format. */
#define ORVA_RESULT_NOT_SUPPORTED 127
/** A video unit was refused while its stream waits for a key frame: keep
 *  pushing; the stream resumes at its next key frame. */
#define ORVA_RESULT_WAIT_KEY_FRAME 1702
/** The decoder is not ready (waits for a key frame, or no decoder). */
#define ORVA_RESULT_DECODER_NOT_READY 1704
/** A decode failed; decoding goes on with the next unit. */
#define ORVA_RESULT_DECODE_FAILED 1705
/** The unit's watermark says it is damaged: it was refused. */
#define ORVA_RESULT_WATERMARK_DAMAGED 1709
/** The stream's buffer was full: the stream was flushed, on_buffer_full was
 *  called, and this unit was not taken. The stream resumes at its next key
 *  frame; push more slowly, or consume faster. */
#define ORVA_RESULT_BUFFER_FULL 1713
/** The buffer waits for a key frame, or the picture size changed without
 *  one. Keep pushing; the next key frame is taken. */
#define ORVA_RESULT_BUFFER_WAIT_KEY_FRAME 1714
/** The unit's time is not after the stream's last time (out of order, or a
 *  duplicate). A stream whose times jumped back is refused until its times
 *  pass the last one again; a host that sees a run of these can unsubscribe
 *  the stream and subscribe it again to start it afresh. */
#define ORVA_RESULT_OUT_OF_ORDER 1715
/** Backward play: no unit that decoding can start from yet. */
#define ORVA_RESULT_NOT_DECODABLE_YET 1716
/** A wait ran out of time: orva_client_push_wait() found no room (the caller
 *  keeps the unit; try again later), or the drain of orva_client_end_stream()
 *  is not done yet (it still happens). */
#define ORVA_RESULT_TIMED_OUT 1717
/** A decoder plug-in holds a unit's picture back to reorder it (plug-ins
 *  only; never returned to a host). */
#define ORVA_RESULT_PICTURE_HELD 1718
/** orva_client_read_video_info(): the unit holds no parameter set a picture
 *  size can be read from (not a key frame, parameter sets sent separately, or
 *  damaged ones). Try the next key frame. */
#define ORVA_RESULT_NO_PARAMETER_SETS 1719
/** No output format of the list is accepted by the decoder, or no decoder
 *  exists for the codec. */
#define ORVA_RESULT_NO_OUTPUT_FORMAT 1801
/** @} */

/**
 * @defgroup orva_formats Output formats
 * @brief Picture formats of decoded video (the unit's ORVA_FIELD_RAW_FORMAT).
 *
 * Pictures have no row padding; for w x h, cw = (w + 1) / 2 and
 * ch = (h + 1) / 2. Layouts as in `Platform/Services/Plugin.h`.
 * @{
 */
#define ORVA_FORMAT_I420 0x100001u   /**< Planar 4:2:0: Y w x h, U cw x ch, V cw x ch. */
#define ORVA_FORMAT_YV12 0x100002u   /**< Planar 4:2:0: Y, then V, then U. */
#define ORVA_FORMAT_NV12 0x100003u   /**< Y w x h, then ch rows of cw U,V pairs. */
#define ORVA_FORMAT_YUY2 0x100004u   /**< Packed 4:2:2, rows of cw x (Y0 U Y1 V). */
#define ORVA_FORMAT_UYVY 0x100005u   /**< Packed 4:2:2, rows of cw x (U Y0 V Y1). */
#define ORVA_FORMAT_YUV444 0x100006u /**< Planar 4:4:4: Y, U, V, each w x h. */
#define ORVA_FORMAT_GRAY8 0x200001u  /**< Luma only, w x h. */
#define ORVA_FORMAT_RGB565 0x200002u /**< 16 bits: R 15..11, G 10..5, B 4..0. */
#define ORVA_FORMAT_RGB555 0x200003u /**< 16 bits: 0, R 14..10, G 9..5, B 4..0. */
#define ORVA_FORMAT_BGR24 0x200004u  /**< B, G, R bytes. */
#define ORVA_FORMAT_BGRA 0x200005u   /**< B, G, R, A bytes; A is 255. */
/** @} */

/**
 * @defgroup orva_codecs Codec ids
 * @brief The codec ids of the FFmpeg plug-in, as text for
 * orva_guid_from_string().
 *
 * What each codec's units carry is said in `plugins/FFmpegDecoder/CodecIds.h`:
 * H.264 and HEVC as Annex B access units with parameter sets before every key
 * frame, MJPEG one JPEG picture per unit, AAC one ADTS frame per unit.
 * @{
 */
#define ORVA_CODEC_H264 "657A52C2-F5E8-444D-AFD6-261955521B32"  /**< H.264. */
#define ORVA_CODEC_HEVC "2904961E-205E-4AA5-BC11-615115A8D382"  /**< HEVC. */
#define ORVA_CODEC_MJPEG "7CCF1BBE-90F1-4B8C-9ADE-C4555579BCF4" /**< Motion JPEG. */
#define ORVA_CODEC_MPEG4 "B663CC2B-8E25-4697-B987-23CF2135AEA8" /**< MPEG-4 Part 2. */
#define ORVA_CODEC_AAC "D4F403BE-2C6C-47A9-A606-D1C20542650C"   /**< AAC in ADTS. */
#define ORVA_CODEC_G711U "7897EF76-7914-4AAB-A0F3-85998F188784" /**< G.711 mu-law. */
#define ORVA_CODEC_G711A "ACA3B52B-1D21-4973-9742-9B8094DE8CB0" /**< G.711 A-law. */
#define ORVA_CODEC_OPUS "31298C07-E081-4F64-B71A-761804767AD0"  /**< Opus. */
#define ORVA_CODEC_MP3 "A817F713-DEEE-483A-8130-F01182ACA5A4"   /**< MPEG audio layer III. */
/** @} */

/** @brief A 16-byte GUID in the platform's layout: a little-endian uint32, two
 *  little-endian uint16, then eight bytes. */
typedef struct orva_guid {
  uint8_t bytes[16]; /**< The GUID's bytes in memory order. */
} orva_guid;

/** @brief A stream's identity: a GUID and an index byte (17 bytes, no
 *  padding). The null id (all zero) stands for no stream. */
typedef struct orva_stream_id {
  orva_guid guid; /**< The stream's GUID. */
  uint8_t index;  /**< Tells apart streams that share one GUID. */
} orva_stream_id;

/** @brief One media unit: a block of a 125-byte header, the payload and an
 *  optional extension block. Opaque here; read and write its header with the
 *  orva_unit_* functions, or at the byte offsets the host guide gives. */
typedef struct orva_unit orva_unit;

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
 * @brief Gives the library's version (the same as its file names and
 * package).
 *
 * Any pointer may be NULL.
 */
ORVA_C_API void orva_version(int* major, int* minor, int* patch);

/**
 * @brief The text of a result code, for log lines (UTF-8, never NULL; a
 * generic text for codes this library does not use). The text is static.
 */
ORVA_C_API const char* orva_result_string(int code);

/**
 * @brief Parses a GUID from its text, with or without braces, in any letter
 * case ("657A52C2-F5E8-444D-AFD6-261955521B32").
 * @return ORVA_RESULT_OK, or ORVA_RESULT_INVALID_ARGUMENT for malformed text
 * or a NULL pointer (@p out is then unchanged).
 */
ORVA_C_API int orva_guid_from_string(const char* text, orva_guid* out);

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

/**
 * @defgroup orva_unit_fields Unit header fields
 * @brief The integer fields of a unit header, for orva_unit_get() and
 * orva_unit_set(), with their byte offset and width.
 * @{
 */
/** @brief A unit header field. */
typedef enum orva_unit_field {
  ORVA_FIELD_HEADER_SIZE = 0,      /**< Offset 0, uint8: always 125. */
  ORVA_FIELD_TYPE = 1,             /**< Offset 1, uint8: 1 video, 2 audio. */
  ORVA_FIELD_DIRECTION = 2,        /**< Offset 2, uint8: 1 forward. */
  ORVA_FIELD_STATE = 3,            /**< Offset 3, uint8: 3 marks a control unit. */
  ORVA_FIELD_ENCODED = 4,          /**< Offset 4, uint8: 0 raw, nonzero compressed. */
  ORVA_FIELD_OPAQUE1 = 5,          /**< Offset 16, uint32: carried into decoded video. */
  ORVA_FIELD_OPAQUE2 = 6,          /**< Offset 20, uint32: carried into decoded video. */
  ORVA_FIELD_WIDTH = 7,            /**< Offset 27, int32: picture width (video). */
  ORVA_FIELD_HEIGHT = 8,           /**< Offset 31, int32: picture height (video). */
  ORVA_FIELD_SKIP_SIZE0 = 9,       /**< Offset 35, int32: payload bytes before the picture data. */
  ORVA_FIELD_SKIP_SIZE1 = 10,      /**< Offset 39, int32: more such bytes. */
  ORVA_FIELD_SKIP_SIZE2 = 11,      /**< Offset 43, int32: more such bytes. */
  ORVA_FIELD_SKIP_SIZE3 = 12,      /**< Offset 47, int32: more such bytes. */
  ORVA_FIELD_FRAME_TYPE = 13,      /**< Offset 68, uint16: encoded video, 2 key frame, 0 invalid. */
  ORVA_FIELD_RAW_FORMAT = 14,      /**< Offset 52, uint32: decoded video's format. */
  ORVA_FIELD_RAW_FRAME_TYPE = 15,  /**< Offset 56, uint16: decoded video's frame type. */
  ORVA_FIELD_CHANNELS = 16,        /**< Offset 24, uint16: decoded audio. */
  ORVA_FIELD_SAMPLE_RATE = 17,     /**< Offset 26, uint32: decoded audio. */
  ORVA_FIELD_BITS_PER_SAMPLE = 18, /**< Offset 30, uint16: decoded audio. */
  ORVA_FIELD_OPAQUE3 = 19,         /**< Offset 72, uint8: carried into decoded video. */
  ORVA_FIELD_TIME = 20,            /**< Offset 90, int64: unit time in milliseconds. */
  ORVA_FIELD_DATA_SIZE = 21,       /**< Offset 98, uint32: payload bytes. */
  ORVA_FIELD_EXT_SIZE = 22,        /**< Offset 102, uint32: extension block bytes. */
} orva_unit_field;
/** @} */

/** @brief Bytes of a unit header; the payload starts at this offset. */
#define ORVA_UNIT_HEADER_SIZE 125

/**
 * @brief Makes a fresh header at the start of a unit block: zeroes the 125
 * header bytes, then sets header size 125, @p type (1 video, 2 audio), forward
 * direction, encoded 1, the payload size and no extension block.
 *
 * The block must hold at least 125 + @p data_size bytes.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL unit.
 */
ORVA_C_API int orva_unit_init(orva_unit* unit, int type, uint32_t data_size);

/**
 * @brief Reads an integer header field, widened to int64 (unsigned fields
 * keep their value, signed ones their sign). 0 for a NULL unit or an unknown
 * field.
 */
ORVA_C_API int64_t orva_unit_get(const orva_unit* unit, orva_unit_field field);

/**
 * @brief Writes an integer header field, cut to the field's width.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL unit or an
 * unknown field.
 */
ORVA_C_API int orva_unit_set(orva_unit* unit, orva_unit_field field, int64_t value);

/** @brief The unit's stream id (header offset 73); a NULL unit or output is
 *  ignored. */
ORVA_C_API void orva_unit_get_stream_id(const orva_unit* unit, orva_stream_id* id);

/** @brief Sets the unit's stream id; a NULL argument is ignored. */
ORVA_C_API void orva_unit_set_stream_id(orva_unit* unit, const orva_stream_id* id);

/** @brief Sets the codec id of an encoded unit, where its type keeps it
 *  (offset 52 for video, 24 for audio: set the type first); a NULL argument
 *  is ignored. */
ORVA_C_API void orva_unit_set_codec_id(orva_unit* unit, const orva_guid* codec);

/** @brief The payload, at byte 125 of the unit; NULL for a NULL unit. */
ORVA_C_API uint8_t* orva_unit_payload(orva_unit* unit);

/** @brief Extension entry type of a presentation time (an int64 in
 *  milliseconds after the entry's 6-byte header). */
#define ORVA_EXT_PRESENTATION_TIME 6
/** @brief Bytes of the extension block orva_unit_set_presentation_time()
 *  writes: the block's 6-byte header and one 14-byte entry. */
#define ORVA_PRESENTATION_TIME_EXT_SIZE 20

/**
 * @brief Gives an encoded video unit its presentation time: writes an
 * extension block of one presentation-time entry right behind the payload
 * and sets the extension size to ORVA_PRESENTATION_TIME_EXT_SIZE (replacing
 * any block it had).
 *
 * Push such units with rising times in decode order (the unit time); the
 * decoded picture then comes out with this presentation time as its time.
 * The block must hold 125 + data size + ORVA_PRESENTATION_TIME_EXT_SIZE
 * bytes: set the data size first.
 * @return ORVA_RESULT_OK; ORVA_RESULT_INVALID_ARGUMENT for a NULL unit.
 */
ORVA_C_API int orva_unit_set_presentation_time(orva_unit* unit, int64_t time);

/**
 * @brief Reads the presentation time of a unit's extension block into
 * @p time.
 * @return ORVA_RESULT_OK; ORVA_RESULT_NOT_AVAILABLE when the unit has no such
 * entry; ORVA_RESULT_INVALID_ARGUMENT for a NULL argument.
 */
ORVA_C_API int orva_unit_get_presentation_time(const orva_unit* unit, int64_t* time);

/**
 * @brief Receives the library's log lines: level 2 problems, 5 traces; the
 * text and names are UTF-8 and valid during the call only.
 */
typedef void (*orva_log_sink)(void* context, int level, const char* function, const char* file,
                              int line, const char* text);

/**
 * @brief Sends the library's log lines of @p max_level or more severe
 * (numerically lower) to @p sink, from whichever thread writes them. NULL or
 * level 0 turns logging off (the default).
 */
ORVA_C_API void orva_log_set_sink(orva_log_sink sink, void* context, int max_level);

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
