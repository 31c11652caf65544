#include "hosts/options/FirstLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Orva {
namespace Host {
namespace {

class FirstLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("orva-first-line-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir;
};

TEST_F(FirstLineTest, TakesTheFirstLineUpToTheBound) {
  const std::string longest(kSecretLineMaxBytes, 'p');
  const struct {
    const char* what;
    std::string text;
    bool ok;
    std::string line;
  } cases[] = {
      {"one line", "s3cret\nsecond\n", true, "s3cret"},
      {"CR LF", "s3cret\r\nsecond", true, "s3cret"},
      {"no line end", "s3cret", true, "s3cret"},
      {"a CR inside stays", "a\rb\n", true, "a\rb"},
      {"at the bound", longest + "\n", true, longest},
      {"at the bound, CR LF", longest + "\r\n", true, longest},
      {"at the bound, no line end", longest, true, longest},
      {"one byte over", longest + "p\n", false, ""},
      {"one byte over, CR LF", longest + "p\r\n", false, ""},
      {"empty file", "", false, ""},
      {"empty first line", "\nsecond\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = "old", why;
    EXPECT_EQ(ReadFirstLine(Write("secret", c.text), kSecretLineMaxBytes, line, why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(line, c.line);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(FirstLineTest, AHugeFileIsRefusedWithoutReadingIt) {
  // A sparse gigabyte of zeros: one endless first line.
  const std::string path = Write("huge", "");
  std::filesystem::resize_file(path, uintmax_t(1) << 30);
  std::string line, why;
  EXPECT_FALSE(ReadFirstLine(path, kSecretLineMaxBytes, line, why));
  EXPECT_NE(why.find("longer than 4096 bytes"), std::string::npos) << why;
  EXPECT_TRUE(line.empty());
}

TEST_F(FirstLineTest, NamesWhyAPathIsNoFile) {
  std::string line, why;
  EXPECT_FALSE(ReadFirstLine((dir / "absent").string(), kSecretLineMaxBytes, line, why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(ReadFirstLine(dir.string(), kSecretLineMaxBytes, line, why));
  EXPECT_EQ(why, "not a regular file");
}

}  // namespace
}  // namespace Host
}  // namespace Orva
