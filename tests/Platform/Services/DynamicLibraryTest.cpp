/*
 * Exercises DynamicLibrary against real files in a scratch folder: listing candidates, then
 * refusing what cannot be loaded. The fixture makes the folder anew for each test, and every path
 * handed to the library goes through UTF-8 text. No genuine library is ever opened, so the open,
 * symbol and close calls are checked only on their failure and null paths.
 */
#include "Platform/Services/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Support/ScratchDir.h"

namespace Orva {
namespace {

namespace fs = std::filesystem;

// A scratch folder with a name outside ASCII: paths cross the system
// boundary as UTF-8 text.
class DynamicLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path.empty());
    dir = fs::u8path(scratch.path);
  }
  void WriteFile(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a test lists or opens it.
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string Utf8(const fs::path& path) { return path.u8string(); }

  // The two escaped bytes are one UTF-8 letter, giving "plüg-ins"; the second escape ends at 'g',
  // which is no hex digit.
  Orva::Test::ScratchDir scratch{"pl\xC3\xBCg-ins"};
  fs::path dir;
};

TEST_F(DynamicLibraryTest, ListsLibraryFilesOnlyByAbsolutePathInNameOrder) {
  const std::string suffix = DynamicLibrary::kSuffix;
  WriteFile("b" + suffix, "x");
  WriteFile("a" + suffix, "x");
  WriteFile("notes.txt", "x");
  WriteFile(suffix, "x");  // nothing before the ending: no library name
  fs::create_directories(dir / ("folder" + suffix));

  // The old entry must vanish: five entries are created below dir, and exactly two may remain in
  // the list.
  std::vector<std::string> paths{"stale"};
  ASSERT_TRUE(DynamicLibrary::ListFiles(Utf8(dir), paths));
  ASSERT_EQ(2u, paths.size());
  EXPECT_EQ("a" + suffix, Utf8(fs::u8path(paths[0]).filename()));
  EXPECT_EQ("b" + suffix, Utf8(fs::u8path(paths[1]).filename()));
  for (const std::string& path : paths) {
    EXPECT_TRUE(fs::u8path(path).is_absolute()) << path;
    // Compares the files on disk rather than the text, so a different spelling of the same folder
    // still passes.
    EXPECT_TRUE(fs::equivalent(fs::u8path(path), dir / fs::u8path(path).filename())) << path;
  }
}

TEST_F(DynamicLibraryTest, UnreadableDirectoriesAreRefused) {
  WriteFile("plain.txt", "x");
  std::vector<std::string> paths{"stale"};
  EXPECT_FALSE(DynamicLibrary::ListFiles(Utf8(dir / "missing"), paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(DynamicLibrary::ListFiles(Utf8(dir / "plain.txt"), paths));
  EXPECT_FALSE(DynamicLibrary::ListFiles("", paths));
  // An empty folder is a success with no entries, so only the return value tells it from a
  // failure.
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(DynamicLibrary::ListFiles(Utf8(dir / "empty"), paths));
  EXPECT_TRUE(paths.empty());
}

TEST_F(DynamicLibraryTest, FileThatIsNoLibraryGivesNullAndAReason) {
  const std::string name = std::string("junk") + DynamicLibrary::kSuffix;
  WriteFile(name, "not a library at all");
  std::string error;
  EXPECT_EQ(nullptr, DynamicLibrary::Open(Utf8(fs::absolute(dir / name)), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(nullptr, DynamicLibrary::Open(Utf8(fs::absolute(dir / "missing")), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(nullptr, DynamicLibrary::Symbol(nullptr, "OrvaPluginModule"));
  DynamicLibrary::Close(nullptr);  // no effect
}

}  // namespace
}  // namespace Orva
