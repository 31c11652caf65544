/**
 * @file
 * @brief What every part of the C interface of the Orva live media client
 * uses: the export mark, the result codes, the output formats, the codec ids,
 * GUIDs and stream ids, and the calls that concern the library as a whole
 * (its version, the texts of its result codes, GUIDs from text, its log).
 *
 * Hosts include orva_client.h, which includes this header.
 */
#ifndef ORVA_COMMON_H
#define ORVA_COMMON_H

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

#ifdef __cplusplus
}
#endif

#endif /* ORVA_COMMON_H */
