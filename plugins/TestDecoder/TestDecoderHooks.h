#pragma once

// The test decoder module's side of the script: every plug-in operation of a
// test instance asks the script of its class what to do and is counted.
// Implemented in libOrvaTestDecoderScript.so beside the test-side API of
// tests/Support/TestDecoderScript.h. Thread-safe.

#include <cstdint>

#include "Platform/MediaClient/Descriptors.h"
#include "Support/TestDecoderScript.h"

namespace Orva {
namespace Test {
namespace Hooks {

ORVA_TEST_SCRIPT_API DecoderRole Role(int testClass);
ORVA_TEST_SCRIPT_API void Created(int testClass);
ORVA_TEST_SCRIPT_API void Deleted(int testClass);
ORVA_TEST_SCRIPT_API void CloseCodec(int testClass);
ORVA_TEST_SCRIPT_API int IsCodecOpen(int testClass);
ORVA_TEST_SCRIPT_API void PrepareCodec(int testClass, const Guid& codecId, uint32_t kind);
ORVA_TEST_SCRIPT_API int OpenCodec(int testClass, const Guid& codecId, uint32_t kind,
                                   int64_t threads = 0);
ORVA_TEST_SCRIPT_API int SetCodecProperty(int testClass, uint32_t key, int64_t value);
ORVA_TEST_SCRIPT_API int GetDecoderDelay(int testClass);
ORVA_TEST_SCRIPT_API int IsOutputFormat(int testClass, uint32_t format);
ORVA_TEST_SCRIPT_API int IsDecoderReady(int testClass);
ORVA_TEST_SCRIPT_API int GetOutputDesc(int testClass, int reserved, AudioRawDesc* desc);
ORVA_TEST_SCRIPT_API int DecodeVideo(int testClass, const uint8_t* data, uint32_t length,
                                     const int32_t* size, uint16_t frameType, uint8_t* out,
                                     uint32_t capacity, uint32_t* outLength, uint32_t format);
// TimedVideoDecoder::DrainDecoder: the next drain step while any is left,
// else one of the `drainPictures` whole pictures, else 105.
ORVA_TEST_SCRIPT_API int DrainVideo(int testClass, uint8_t* out, uint32_t capacity,
                                    uint32_t* outLength);
ORVA_TEST_SCRIPT_API int DecodeAudio(int testClass, const uint8_t* data, uint32_t length,
                                     uint8_t* out, uint32_t capacity, uint32_t* outLength,
                                     AudioRawDesc* desc);

}  // namespace Hooks
}  // namespace Test
}  // namespace Orva
