/**
 * @file
 * @brief Media units in the C interface of the Orva live media client: the
 * unit handle, its header fields and the calls that read and write them.
 *
 * Hosts include orva_client.h, which includes this header.
 */
#ifndef ORVA_UNIT_H
#define ORVA_UNIT_H

#include <stddef.h>
#include <stdint.h>

#include "Platform/MediaClientC/orva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @brief One media unit: a block of a 125-byte header, the payload and an
 *  optional extension block. Opaque here; read and write its header with the
 *  orva_unit_* functions, or at the byte offsets the host guide gives. */
typedef struct orva_unit orva_unit;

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

#ifdef __cplusplus
}
#endif

#endif /* ORVA_UNIT_H */
