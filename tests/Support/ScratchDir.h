#pragma once

#include <string>

namespace Orva {
namespace Test {

// A fresh folder of the test's own under the system's temporary folder,
// removed with everything in it when the object goes. Portable (POSIX
// systems and Windows); paths are UTF-8 text. Not thread-safe.
class ScratchDir {
 public:
  // `leaf` non-empty: `path` is a folder of that name inside `root`;
  // otherwise `path` is `root`. Both stay empty when the folder cannot be
  // made.
  explicit ScratchDir(const std::string& leaf = std::string());
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // An empty regular file named `name` in `path`; returns its path.
  std::string AddFile(const std::string& name);
  // A file named `name` in `path` standing for the file `target`: a link, or
  // a copy on Windows, where links need rights that a test may not have.
  // Empty text on success, else the reason.
  std::string LinkFile(const std::string& target, const std::string& name);

  std::string root;
  std::string path;
};

}  // namespace Test
}  // namespace Orva
