#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace Orva {
namespace Host {

// The text of an FFmpeg error code.
inline std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace Host
}  // namespace Orva
