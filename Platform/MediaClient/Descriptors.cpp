#include "Platform/MediaClient/Descriptors.h"

#include <cstring>

namespace Orva {

// Each record is copied as one block of its own size; construction zeroes it.
#define ORVA_DESCRIPTOR_BODY(Record)                                       \
  Record::Record() { std::memset(static_cast<void*>(this), 0, sizeof(Record)); } \
  Record::Record(const Record& other) : Record() { *this = other; }        \
  Record& Record::operator=(const Record& other) {                         \
    if (this != &other)                                                    \
      std::memcpy(static_cast<void*>(this), &other, sizeof(Record));       \
    return *this;                                                          \
  }

ORVA_DESCRIPTOR_BODY(VideoDesc)
ORVA_DESCRIPTOR_BODY(VideoEncDesc)
ORVA_DESCRIPTOR_BODY(VideoRawDesc)
ORVA_DESCRIPTOR_BODY(AudioEncDesc)
ORVA_DESCRIPTOR_BODY(AudioRawDesc)

#undef ORVA_DESCRIPTOR_BODY

AudioDesc::AudioDesc() = default;
AudioDesc::AudioDesc(const AudioDesc&) = default;
AudioDesc& AudioDesc::operator=(const AudioDesc&) = default;

}  // namespace Orva
