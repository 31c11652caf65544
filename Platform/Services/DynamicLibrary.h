#pragma once

#include <string>
#include <vector>

#include "Platform/Services/Export.h"

namespace Orva {

// The system's dynamic-library calls behind the plug-in loader: dlopen and a
// directory listing on POSIX systems, LoadLibraryW and FindFirstFileW on
// Windows. Paths are UTF-8 text on both. Exported for the tests only.
// Thread-safe (each call stands alone).
class ORVA_COMMON_API DynamicLibrary {
 public:
  // The file-name ending of loadable libraries: ".so" or ".dll".
  static const char* const kSuffix;

  // The absolute paths of the regular files in `dir` whose names end in
  // kSuffix, in name order. False when the directory cannot be read.
  static bool ListFiles(const std::string& dir, std::vector<std::string>& paths);

  // Loads the library at the absolute `path`, its own symbols kept from the
  // others'. Null and the reason in `error` when it cannot, also for a file
  // that does not hold everything its headers declare (a copy cut short),
  // which the system's loader could not load without crashing.
  static void* Open(const std::string& path, std::string& error);
  // The address of an exported function, or null.
  static void* Symbol(void* library, const char* name);
  static void Close(void* library);
};

}  // namespace Orva
