// What concerns the library as a whole: its version, the texts of its result
// codes and the parsing of GUIDs; and the check that the header's codes are
// the C++ client's.

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Platform/MediaClient/ResultCodes.h"
#include "Platform/MediaClientC/orva_internal.h"
#include "Platform/Services/Plugin.h"
#include "Platform/Services/ResultString.h"
#include "Platform/Services/Utf8.h"

// Gives C callers the library's version, a UTF-8 text for each result code and GUID parsing, after
// compile-time checks that the C header's sizes and codes agree with the C++ ones. The three
// functions need no client handle and can be called in any order. Only the result texts keep state
// between calls: one map shared by all threads behind a mutex.
static_assert(sizeof(orva_guid) == sizeof(Orva::Guid), "orva_guid matches Guid");
// A 16-byte GUID and one index byte make 17 bytes, so padding in only one of the two structs stops
// the build here.
static_assert(sizeof(orva_stream_id) == sizeof(Orva::StreamId), "orva_stream_id matches StreamId");
// C++ results are handed to the host untranslated, as orva_client_apply_streaming_control does, so
// a value changed on one side only must not compile. One pair differs in name:
// ORVA_RESULT_OUT_OF_ORDER is kResultDuplicate.
static_assert(ORVA_RESULT_OK == Orva::kResultOk && ORVA_RESULT_NOT_TAKEN == Orva::kResultNotTaken &&
                  ORVA_RESULT_OUT_OF_MEMORY == Orva::kResultOutOfMemory &&
                  ORVA_RESULT_INVALID_ARGUMENT == Orva::kResultInvalidArgument &&
                  ORVA_RESULT_NOT_AVAILABLE == Orva::kResultNotAvailable &&
                  ORVA_RESULT_NOT_OPENED == Orva::kResultNotOpened &&
                  ORVA_RESULT_NOT_STARTED == Orva::kResultNotStarted &&
                  ORVA_RESULT_NOT_SUPPORTED == Orva::kResultNotSupported &&
                  ORVA_RESULT_WAIT_KEY_FRAME == Orva::kResultWaitKeyFrame &&
                  ORVA_RESULT_DECODER_NOT_READY == Orva::kResultDecoderNotReady &&
                  ORVA_RESULT_DECODE_FAILED == Orva::kResultDecodeFailed &&
                  ORVA_RESULT_WATERMARK_DAMAGED == Orva::kResultWatermarkDamaged &&
                  ORVA_RESULT_BUFFER_FULL == Orva::kResultBufferFull &&
                  ORVA_RESULT_BUFFER_WAIT_KEY_FRAME == Orva::kResultBufferWaitKeyFrame &&
                  ORVA_RESULT_OUT_OF_ORDER == Orva::kResultDuplicate &&
                  ORVA_RESULT_NOT_DECODABLE_YET == Orva::kResultNotDecodableYet &&
                  ORVA_RESULT_NO_OUTPUT_FORMAT == Orva::kResultNoOutputFormat &&
                  ORVA_RESULT_TIMED_OUT == Orva::kResultTimedOut &&
                  ORVA_RESULT_PICTURE_HELD == Orva::kResultPictureHeld,
              "the C result codes are the C++ ones");
static_assert(ORVA_FORMAT_I420 == Orva::kFormatI420 && ORVA_FORMAT_YV12 == Orva::kFormatYV12 &&
                  ORVA_FORMAT_NV12 == Orva::kFormatNV12 && ORVA_FORMAT_YUY2 == Orva::kFormatYUY2 &&
                  ORVA_FORMAT_UYVY == Orva::kFormatUYVY &&
                  ORVA_FORMAT_YUV444 == Orva::kFormatYUV444 &&
                  ORVA_FORMAT_GRAY8 == Orva::kFormatGray8 &&
                  ORVA_FORMAT_RGB565 == Orva::kFormatRGB565 &&
                  ORVA_FORMAT_RGB555 == Orva::kFormatRGB555 &&
                  ORVA_FORMAT_BGR24 == Orva::kFormatBGR24 && ORVA_FORMAT_BGRA == Orva::kFormatBGRA,
              "the C format codes are the C++ ones");

namespace {

using Orva::Guid;
using Orva::WideToUtf8Lossy;
using Orva::CInterface::Guarded;

}  // namespace

extern "C" {

void orva_version(int* major, int* minor, int* patch) {
  if (major) *major = ORVA_VERSION_MAJOR;
  if (minor) *minor = ORVA_VERSION_MINOR;
  if (patch) *patch = ORVA_VERSION_PATCH;
}

// The returned pointer outlives the lock because inserting into a std::map never moves its other
// entries, and nothing here erases or changes one. Erasing entries would leave callers with
// dangling texts.
const char* orva_result_string(int code) {
  // ResultString gives texts from a fixed table, so the converted texts are
  // kept by their source's address and never change or go away.
  static std::mutex lock;
  // The map is never deleted, so texts stay valid even while static objects are destroyed at exit.
  // Its key compares addresses, not characters: codes that share one source text share one entry.
  static std::map<const wchar_t*, std::string>* texts = new std::map<const wchar_t*, std::string>;
  const wchar_t* wide = Orva::ResultString(code);
  try {
    std::lock_guard<std::mutex> guard(lock);
    auto it = texts->find(wide);
    // Conversion runs only the first time a text is asked for; later calls find the entry.
    if (it == texts->end()) it = texts->emplace(wide, WideToUtf8Lossy(wide)).first;
    return it->second.c_str();
  } catch (...) {
    // A literal needs no allocation, so this works when the conversion or the insertion has
    // thrown. Nothing was stored then, and the next call tries again.
    return "out of memory";
  }
}

int orva_guid_from_string(const char* text, orva_guid* out) {
  if (text == nullptr || out == nullptr) return ORVA_RESULT_INVALID_ARGUMENT;
  return Guarded([&] {
    Guid g;
    // Parsing goes into a local GUID, so malformed text leaves the caller's record as it was.
    if (!Guid::FromString(text, g)) return ORVA_RESULT_INVALID_ARGUMENT;
    std::memcpy(out->bytes, g.bytes, sizeof out->bytes);
    return ORVA_RESULT_OK;
  });
}

}  // extern "C"
