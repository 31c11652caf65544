#include "Platform/Services/PluginLoader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Services/SysLog.h"
#include "Support/ScratchDir.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

const std::string kTestDir = ORVA_TEST_PLUGIN_DIR;
// Holds the test decoder beside a library without entry point, one built for
// another interface version, a file named like a library that is none and a
// text file.
const std::string kOddDir = ORVA_TEST_PLUGIN_DIR "-odd";
const std::string kDecoderFile = ORVA_MODULE_PREFIX "OrvaTestDecoder" ORVA_MODULE_SUFFIX;

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    SysLog::SetSink(
        [this](const std::wstring&, int, const Location&, const std::wstring& text) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(text);
        },
        kLevelTrace);
  }
  ~LogCapture() { SysLog::SetSink(nullptr, kLevelOff); }

  // The lines that contain `part`.
  std::vector<std::wstring> With(const std::wstring& part) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::wstring> found;
    for (const std::wstring& line : lines)
      if (line.find(part) != std::wstring::npos) found.push_back(line);
    return found;
  }

 private:
  std::mutex mutex;
  std::vector<std::wstring> lines;  // guarded by mutex
};

// A directory of the test's own; LinkDecoder puts the test decoder module
// in it under a name.
class ScratchDir : public Test::ScratchDir {
 public:
  using Test::ScratchDir::ScratchDir;
  void LinkDecoder(const std::string& name) {
    ASSERT_EQ("", LinkFile(kTestDir + "/" + kDecoderFile, name));
  }
};

class PluginLoaderTest : public UnitTest {
 protected:
  void SetUp() override { TestDecoderScript::Reset(); }
  void TearDown() override { EXPECT_EQ(0, TestDecoderScript::LiveInstances()); }

  int Load(const std::wstring& dir, const Guid& category = kCodecPluginCategory) {
    loader.SetDir(dir, L"");
    return loader.LoadFromTypeId(category);
  }

  PluginLoader loader;
};

TEST_F(PluginLoaderTest, LoadsTheCategoryByIndexAndByClassId) {
  ASSERT_EQ(0, Load(Widen(kTestDir)));
  ASSERT_EQ(4u, loader.GetPluginCount());
  // By index: the table order of the module.
  for (int c : {kTestClassNotCodec, kTestClassA, kTestClassB, kTestClassC}) {
    SCOPED_TRACE(c);
    std::unique_ptr<Plugin> instance(loader.NewPlugin(static_cast<size_t>(c)));
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(1, TestDecoderScript::Counts(c).created);
  }
  EXPECT_EQ(nullptr, loader.NewPlugin(size_t(4)));
  // By class id; the other category's class was not loaded.
  std::unique_ptr<Plugin> b(loader.NewPlugin(kTestClassIds[kTestClassB]));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassB).created);
  EXPECT_EQ(nullptr, loader.NewPlugin(kTestClassIds[kTestClassOtherCategory]));
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassOtherCategory).created);

  ASSERT_EQ(0, Load(Widen(kTestDir), kTestOtherCategory));
  ASSERT_EQ(1u, loader.GetPluginCount());
  delete loader.NewPlugin(size_t(0));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassOtherCategory).deleted);
}

TEST_F(PluginLoaderTest, LoadingAgainReplacesTheList) {
  ASSERT_EQ(0, Load(Widen(kTestDir)));
  ASSERT_EQ(0, loader.LoadFromTypeId(kCodecPluginCategory));
  EXPECT_EQ(4u, loader.GetPluginCount());
  ASSERT_EQ(0, loader.LoadFromTypeId(Guid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)));
  EXPECT_EQ(0u, loader.GetPluginCount());
  EXPECT_EQ(nullptr, loader.NewPlugin(size_t(0)));
}

// The interfaces are reached by dynamic_cast across the module boundary; the
// casts must agree with the role the module gave the instance.
TEST_F(PluginLoaderTest, InterfaceCastsAcrossTheModuleBoundary) {
  struct Case {
    DecoderRole role;
    bool codec, video, audio;
  } cases[] = {
      {DecoderRole::kVideoDecoder, true, true, false},
      {DecoderRole::kAudioDecoder, true, false, true},
      {DecoderRole::kCodecOnly, true, false, false},
      {DecoderRole::kPluginOnly, false, false, false},
  };
  ASSERT_EQ(0, Load(Widen(kTestDir)));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    TestDecoderScript::Reset();
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) { s.role = c.role; });
    Plugin* instance = loader.NewPlugin(kTestClassIds[kTestClassA]);
    ASSERT_NE(nullptr, instance);
    Codec* codec = dynamic_cast<Codec*>(instance);
    EXPECT_EQ(c.codec, codec != nullptr);
    if (codec == nullptr) {
      instance->CloseCodec();
      delete instance;
    } else {
      EXPECT_EQ(c.video, dynamic_cast<VideoDecoder*>(codec) != nullptr);
      EXPECT_EQ(c.audio, dynamic_cast<AudioDecoder*>(codec) != nullptr);
      EXPECT_EQ(instance, dynamic_cast<Plugin*>(codec));
      // Both pointers reach the same CloseCodec; deletion through Codec.
      instance->CloseCodec();
      codec->CloseCodec();
      EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).closed);
      delete codec;
    }
    EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).deleted);
  }
}

TEST_F(PluginLoaderTest, InstancesOutliveTheLoader) {
  TestDecoderScript::VideoDecoder(kTestClassA);
  Plugin* instance = nullptr;
  {
    PluginLoader shortLived;
    shortLived.SetDir(Widen(kTestDir), L"");
    ASSERT_EQ(0, shortLived.LoadFromTypeId(kCodecPluginCategory));
    instance = shortLived.NewPlugin(kTestClassIds[kTestClassA]);
    ASSERT_NE(nullptr, instance);
  }
  // The module's code is still mapped: calls and deletion run in it.
  Codec* codec = dynamic_cast<Codec*>(instance);
  ASSERT_NE(nullptr, codec);
  EXPECT_EQ(1, codec->OpenCodec(Guid(), kCodecKindVideoDecoder));
  codec->CloseCodec();
  delete codec;
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).deleted);
}

TEST_F(PluginLoaderTest, UnreadableDirectoriesFail) {
  ScratchDir scratch("plain");
  const std::string file = scratch.AddFile("not-a-directory");
  const std::wstring cases[] = {
      L"",                               // never named
      Widen(kTestDir + "-missing"),      // missing
      Widen(file),                       // a file
      std::wstring(L"/tmp\0/x", 7),      // a NUL inside
      std::wstring(1, wchar_t(0xD800)),  // not Unicode
  };
  LogCapture log;
  for (const std::wstring& dir : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(dir.begin(), dir.end())));
    ASSERT_EQ(0, Load(Widen(kTestDir)));
    EXPECT_NE(0, Load(dir));
    EXPECT_EQ(0u, loader.GetPluginCount());
    EXPECT_EQ(nullptr, loader.NewPlugin(size_t(0)));
  }
  EXPECT_EQ(5u, log.With(L"Plug-in directory").size());
}

TEST_F(PluginLoaderTest, EmptyDirectoryLoadsNothing) {
  ScratchDir scratch("empty");
  EXPECT_EQ(0, Load(Widen(scratch.path)));
  EXPECT_EQ(0u, loader.GetPluginCount());
}

TEST_F(PluginLoaderTest, SkipsFilesThatAreNoPluginsOfThisVersion) {
  LogCapture log;
  ASSERT_EQ(0, Load(Widen(kOddDir)));
  // Only the test decoder's classes; the wrong version's class is not there.
  EXPECT_EQ(4u, loader.GetPluginCount());
  EXPECT_EQ(nullptr, loader.NewPlugin(Guid(0x7E570000, 0x0BAD, 0x4E00, 0x8A, 0, 0, 0, 0, 0, 0, 1)));
  auto skipped = log.With(L"skipped");
  ASSERT_EQ(3u, skipped.size());
  const std::wstring broken = Widen(ORVA_MODULE_PREFIX "OrvaTestBroken" ORVA_MODULE_SUFFIX);
  const std::wstring notAPlugin = Widen(ORVA_MODULE_PREFIX "OrvaTestNotAPlugin" ORVA_MODULE_SUFFIX);
  const std::wstring wrongVersion =
      Widen(ORVA_MODULE_PREFIX "OrvaTestWrongVersion" ORVA_MODULE_SUFFIX);
  EXPECT_EQ(1u, log.With(broken + L" skipped").size());
  ASSERT_EQ(1u, log.With(notAPlugin + L" skipped").size());
  EXPECT_NE(std::wstring::npos, log.With(notAPlugin)[0].find(L"no entry point OrvaPluginModule"));
  ASSERT_EQ(1u, log.With(wrongVersion + L" skipped").size());
  EXPECT_NE(std::wstring::npos, log.With(wrongVersion)[0].find(L"interface version 2, expected 1"));
  EXPECT_TRUE(log.With(L"README").empty());
}

// Copies of a plug-in library cut short, beside the whole one: each is a
// logged skip (the system's loader would map segments the file no longer
// holds and crash), and the whole library's classes are loaded once.
TEST_F(PluginLoaderTest, SkipsCopiesOfAPluginCutShort) {
  std::ifstream in(kTestDir + "/" + kDecoderFile, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 1000u);
  ScratchDir scratch("cut");
  scratch.LinkDecoder(kDecoderFile);
  const int percents[] = {90, 50, 10, 5, 1};
  for (int percent : percents) {
    const std::string name =
        ORVA_MODULE_PREFIX "OrvaTestCut" + std::to_string(percent) + ORVA_MODULE_SUFFIX;
    std::ofstream(scratch.path + "/" + name, std::ios::binary)
        << whole.substr(0, whole.size() * percent / 100);
  }
  LogCapture log;
  ASSERT_EQ(0, Load(Widen(scratch.path)));
  EXPECT_EQ(4u, loader.GetPluginCount());
  for (int percent : percents) {
    SCOPED_TRACE(percent);
    EXPECT_EQ(1u, log.With(Widen(ORVA_MODULE_PREFIX "OrvaTestCut" + std::to_string(percent) +
                                 ORVA_MODULE_SUFFIX " skipped"))
                      .size());
  }
  std::unique_ptr<Plugin> instance(loader.NewPlugin(kTestClassIds[kTestClassA]));
  EXPECT_NE(nullptr, instance);
}

#if !defined(_WIN32)
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Each new engine loads the plug-in folder again. A plug-in library stays
// loaded after its loader, even when no instance was made from it, and the
// next load reuses it: opening and closing the files on every load left
// memory behind in the system's loader each time. Files that are no plug-ins
// are closed again.
TEST_F(PluginLoaderTest, PluginLibrariesStayLoadedAndAreReused) {
  const std::string decoder = kOddDir + "/" + kDecoderFile;
  const std::string notAPlugin =
      kOddDir + "/" ORVA_MODULE_PREFIX "OrvaTestNotAPlugin" ORVA_MODULE_SUFFIX;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      PluginLoader other;
      other.SetDir(Widen(kOddDir), L"");
      ASSERT_EQ(0, other.LoadFromTypeId(kTestOtherCategory));
      EXPECT_EQ(1u, other.GetPluginCount());
    }
    EXPECT_TRUE(IsLoaded(decoder));
    EXPECT_FALSE(IsLoaded(notAPlugin));
  }
  // A loaded library still answers for its classes.
  ASSERT_EQ(0, Load(Widen(kOddDir)));
  std::unique_ptr<Plugin> instance(loader.NewPlugin(kTestClassIds[kTestClassA]));
  EXPECT_NE(nullptr, instance);
}
#endif

// The wide directory name reaches the file system as UTF-8.
TEST_F(PluginLoaderTest, ConvertsTheDirectoryNameToUtf8) {
  ScratchDir scratch("plug-ins-\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA5");
  ASSERT_FALSE(scratch.root.empty());
  scratch.LinkDecoder(kDecoderFile);
  const std::wstring dir = Widen(scratch.root) + L"/plug-ins-\u00E9\u4E2D\U0001F3A5";
  ASSERT_EQ(0, Load(dir));
  EXPECT_EQ(4u, loader.GetPluginCount());
}

}  // namespace
}  // namespace Test
}  // namespace Orva
