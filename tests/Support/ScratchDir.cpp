#include "Support/ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace Orva {
namespace Test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& leaf) {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return;
  // A random name: tests run in parallel processes.
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path base = temp / ("orva-test-" + std::to_string(random()));
    if (!fs::create_directory(base, error)) continue;
    const fs::path inner = leaf.empty() ? base : base / fs::u8path(leaf);
    if (!leaf.empty() && !fs::create_directory(inner, error)) {
      fs::remove_all(base, error);
      return;
    }
    root = base.u8string();
    path = inner.u8string();
    return;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!root.empty()) fs::remove_all(fs::u8path(root), ignored);
}

std::string ScratchDir::AddFile(const std::string& name) {
  const fs::path file = fs::u8path(path) / fs::u8path(name);
  std::ofstream(file).close();
  return file.u8string();
}

std::string ScratchDir::LinkFile(const std::string& target, const std::string& name) {
  const fs::path file = fs::u8path(path) / fs::u8path(name);
  std::error_code error;
#if defined(_WIN32)
  fs::copy_file(fs::u8path(target), file, error);
#else
  fs::create_symlink(fs::u8path(target), file, error);
#endif
  return error ? error.message() : std::string();
}

}  // namespace Test
}  // namespace Orva
