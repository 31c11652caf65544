#include "Platform/MediaClient/Impl/New/CodecMgr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MediaClient/ResultCodes.h"
#include "Support/CaseName.h"
#include "Support/TestDecoderScript.h"
#include "Support/UnitTest.h"

namespace Orva {
namespace Test {
namespace {

const Guid kCodecX = MakeGuid(100);  // UnitBuilder's default codec
const Guid kCodecY = MakeGuid(101);
// Put into a plug-in table to stand for a listed class that the loader cannot supply.
const Guid kUnknownClass = MakeGuid(900);

// 125 header bytes plus 512000 bytes of room for samples, the two figures that RawAudioUnit checks
// separately.
constexpr uint32_t kAudioUnitSize = 512125;

// Decodes through a real loader of the test plug-in directory; the test
// decoder's classes are scripted per test.
class CodecMgrTest : public UnitTest {
 protected:
  void SetUp() override {
    // The script state is static, so without this reset the roles and counts of an earlier test
    // would decide this one.
    TestDecoderScript::Reset();
    loader.reset(CreateCodecLoader(TestPluginDir()));
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use the
    // manager without checking the loader again.
    ASSERT_NE(nullptr, loader);
    mgr.reset(new CodecMgr);
    mgr->SetStreamAllocator(&allocator);
    mgr->SetPluginLoader(loader.get());
  }
  void TearDown() override {
    for (Stream* unit : units) Free(unit);
    // Destroying the manager ends a decoder that is still open. The instance count below would
    // otherwise include it and report a leak.
    mgr.reset();
    EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  }

  // Builds a unit that the fixture frees at teardown.
  Stream* Keep(const UnitBuilder& builder) {
    // The unit comes from the fixture's allocator and counts as one allocation. Tests that compare
    // allocation counts therefore build the unit before reading the count, or add one for it.
    Stream* unit = builder.Build(allocator);
    units.push_back(unit);
    return unit;
  }
  Stream* Key(int32_t width = 16, int32_t height = 8) {
    return Keep(UnitBuilder().KeyFrame().Size(width, height));
  }
  Stream* Delta() { return Keep(UnitBuilder().Delta().Size(16, 8)); }
  // The default codec differs from the one video units carry, so a class scripted for one kind of
  // unit does not also match the other by its codec id.
  Stream* AudioUnit(const Guid& codec = kCodecY) {
    return Keep(UnitBuilder().Audio().Codec(codec));
  }

  // Decodes; frees a produced unit at once and returns the result.
  int Video(const Stream* unit) {
    // Starting from null lets one check cover both kinds of failure, those that leave the pointer
    // alone and those that set it to null.
    Stream* out = nullptr;
    const int result = mgr->DecodeVideo(unit, &out);
    // Ties the result to the pointer: success must deliver a unit, and a failure must not leave
    // one that the caller would have to free.
    EXPECT_EQ(result == kResultOk, out != nullptr);
    Free(out);
    return result;
  }
  int Audio(const Stream* unit) {
    Stream* out = nullptr;
    const int result = mgr->DecodeAudio(unit, &out);
    EXPECT_EQ(result == kResultOk, out != nullptr);
    Free(out);
    return result;
  }

  // Gives the null id when no decoder is open and also while an audio decoder is open, so it tells
  // only about video decoders.
  Guid OpenCodecId() {
    Guid id;
    mgr->GetCodecId(id);
    return id;
  }

  // Owned here and freed in TearDown. Its size doubles as the expected number of live units where
  // a test looks for leaked raw units.
  std::vector<Stream*> units;
  std::unique_ptr<PluginLoader> loader;  // outlives mgr
  // May already be null at teardown, since OpenDecoderIsReusedUntilClosed destroys the manager
  // itself.
  std::unique_ptr<CodecMgr> mgr;
};

// Pins the built-in tables. Looking up with at() throws on a missing codec id, so a changed key
// fails the test instead of being compared with an empty list.
TEST_F(CodecMgrTest, DefaultTables) {
  const auto& plugins = CodecMgr::DefaultCodecPlugins();
  ASSERT_EQ(3u, plugins.size());
  EXPECT_EQ(std::list<Guid>{Guid::Parse("{3DD85B73-8A51-4F30-97E3-6A3839FF9258}")},
            plugins.at(Guid::Parse("{657A52C2-F5E8-444D-AFD6-261955521B32}")));
  EXPECT_EQ(std::list<Guid>{Guid::Parse("{DC80ED4D-35FD-417E-A0BF-B1E9D4C9D196}")},
            plugins.at(Guid::Parse("{2904961E-205E-4AA5-BC11-615115A8D382}")));
  EXPECT_EQ(std::list<Guid>{Guid::Parse("{D2B36BED-7035-440F-B9EE-672211ADBAC0}")},
            plugins.at(Guid::Parse("{7CCF1BBE-90F1-4B8C-9ADE-C4555579BCF4}")));
  // The order is part of the check, because the first format that the decoder supports is the one
  // chosen.
  EXPECT_EQ((std::deque<uint32_t>{0x100004, 0x100002, 0x100003, 0x200004, 0x200005}),
            CodecMgr::DefaultCodecFormats());
}

TEST_F(CodecMgrTest, PictureSizes) {
  struct Case {
    uint32_t format;
    int32_t width, height;
    // -1 stands for a refused size, either a negative side or a total above INT32_MAX. 0 is the
    // answer for an unknown format or an empty side. For I420 at 175x143 the total is 25025 luma
    // bytes plus two chroma planes of 88 x 72, which gives 37697.
    int64_t bytes;
  } cases[] = {
      {kFormatI420, 16, 8, 192},
      {kFormatYV12, 16, 8, 192},
      {kFormatNV12, 3, 3, 17},  // 9 luma + 2 x 2 x 2 chroma, rounded up
      {kFormatI420, 175, 143, 37697},
      {kFormatYUY2, 175, 143, 50336},  // 88 pixel pairs x 4 bytes x 143 rows
      {kFormatYUY2, 16, 8, 256},
      {kFormatUYVY, 16, 8, 256},
      {kFormatYUV444, 16, 8, 384},
      {kFormatGray8, 16, 8, 128},
      {kFormatRGB565, 16, 8, 256},
      {kFormatRGB555, 16, 8, 256},
      {kFormatBGR24, 16, 8, 384},
      {kFormatBGRA, 16, 8, 512},
      {0x999999, 16, 8, 0},
      {kFormatBGRA, 0, 8, 0},
      {kFormatBGRA, -1, 8, -1},
      {kFormatBGRA, 8, -1, -1},
      {kFormatGray8, 46341, 46341, -1},  // 2147488281 bytes
      {kFormatGray8, 46340, 46340, 2147395600},
      {kFormatBGRA, 23170, 23170, 2147395600},
      {kFormatBGRA, 23171, 23170, -1},
      {kFormatI420, INT32_MAX, INT32_MAX, -1},
  };
  for (const Case& c : cases) {
    // The format is printed in hex and the sides in decimal, so a failing row can be found in the
    // table by its code.
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
    EXPECT_EQ(c.bytes, CodecMgr::PictureSize(c.format, c.width, c.height));
  }
}

// The listed class is tried first; the loader's plug-ins by index follow.
TEST_F(CodecMgrTest, FindsByTableThenByIndex) {
  // A and C both accept the codec, so only the table can explain why C is opened and A is not even
  // created.
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::VideoDecoder(kTestClassC, kCodecX);
  mgr->SetCodecPlugins({{kCodecX, {kTestClassIds[kTestClassC]}}});
  ASSERT_EQ(kResultOk, Video(Key()));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassC).opened);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(kCodecX, OpenCodecId());
  // An open decoder would be reused without a new search. Closing before the reset also keeps
  // these close and delete calls out of the log compared below.
  mgr->CloseDecoder();

  // The listed class refuses: index order decides, past the class that is
  // no Codec (index 0) to A (index 1); C is not reached again.
  TestDecoderScript::Reset();
  // The reset affects the scripts only. The manager still holds the table that lists C, which now
  // takes a different codec and refuses this one.
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::VideoDecoder(kTestClassC, kCodecY);
  ASSERT_EQ(kResultOk, Video(Key()));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).opened);
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassC).created);
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassNotCodec).created);
  // C gets as far as OpenCodec, and its refusal is followed by CloseCodec and deletion. N, which
  // is no codec, is closed and deleted without being prepared. A passes the same steps as C and is
  // then asked about an output format.
  const std::vector<std::string> expected = {
      "C:create",       "C:PrepareCodec", "C:IsCodecOpen", "C:OpenCodec",      "C:CloseCodec",
      "C:delete",       "N:create",       "N:CloseCodec",  "N:delete",         "A:create",
      "A:PrepareCodec", "A:IsCodecOpen",  "A:OpenCodec",   "A:IsOutputFormat",
  };
  std::vector<std::string> calls = TestDecoderScript::CallLog();
  // Cuts off the calls that follow the search. A log shorter than expected is padded with empty
  // strings and so still fails the comparison.
  calls.resize(expected.size());
  EXPECT_EQ(expected, calls);
  // Both calls of the finding carry the codec id and the video kind.
  EXPECT_EQ(kCodecX, TestDecoderScript::Counts(kTestClassA).lastCodecId);
  EXPECT_EQ(kCodecKindVideoDecoder, TestDecoderScript::Counts(kTestClassA).lastKind);
}

TEST_F(CodecMgrTest, ListedClassesThatAreNotLoadedAreSkipped) {
  TestDecoderScript::VideoDecoder(kTestClassB, kCodecX);
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  // The unknown class stands first, so the search has to go on within the list. A accepts the
  // codec too, and its zero count shows that B was reached before any search by index.
  mgr->SetCodecPlugins({{kCodecX, {kUnknownClass, kTestClassIds[kTestClassB]}}});
  ASSERT_EQ(kResultOk, Video(Key()));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).opened);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).created);
}

// Every way a candidate can fail ends it with CloseCodec and deletion; the
// next candidate is then tried.
TEST_F(CodecMgrTest, RefusedCandidatesAreClosedAndDeleted) {
  struct Case {
    const char* name;
    // Where a script sets anyCodec, the codec id cannot be the reason for the refusal, which
    // leaves the state or role under test as the only cause.
    std::function<void(DecoderScript&)> script;
    // Expected numbers of PrepareCodec and OpenCodec calls, which show how far the candidate got:
    // 0 and 0 when it is no codec, 1 and 0 when it is turned down after being prepared, 1 and 1
    // when OpenCodec itself says no.
    int prepared, openAsked;
  } cases[] = {
      {"already open",
       [](DecoderScript& s) {
         s.isCodecOpen = 1;
         s.anyCodec = true;
       },
       1, 0},
      {"audio decoder",
       [](DecoderScript& s) {
         s.role = DecoderRole::kAudioDecoder;
         s.anyCodec = true;
       },
       1, 0},
      {"codec only",
       [](DecoderScript& s) {
         s.role = DecoderRole::kCodecOnly;
         s.anyCodec = true;
       },
       1, 0},
      {"no codec", [](DecoderScript& s) { s.role = DecoderRole::kPluginOnly; }, 0, 0},
      {"refuses the codec", [](DecoderScript& s) { s.codecIds = {kCodecY}; }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoderScript::Reset();
    TestDecoderScript::Edit(kTestClassC, c.script);
    // A is not in the table, so it can only be found by index after C has been refused, which
    // proves that the search continued.
    TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
    mgr->SetCodecPlugins({{kCodecX, {kTestClassIds[kTestClassC]}}});
    ASSERT_EQ(kResultOk, Video(Key()));
    const DecoderCounts refused = TestDecoderScript::Counts(kTestClassC);
    EXPECT_EQ(1, refused.created);
    EXPECT_EQ(c.prepared, refused.prepared);
    EXPECT_EQ(c.openAsked, refused.openAsked);
    // CloseCodec is expected once even for candidates whose OpenCodec was never called, so a
    // decoder has to tolerate being closed without having been opened.
    EXPECT_EQ(1, refused.closed);
    EXPECT_EQ(1, refused.deleted);
    EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).opened);
    // Without this the next case would decode with A, still open, and never try C.
    mgr->CloseDecoder();
  }
}

TEST_F(CodecMgrTest, WithoutAnyDecoder) {
  // Nothing accepts: every candidate is ended; no raw unit is allocated.
  Stream* key = Key();
  // Read after the key unit was built, so an increase could only come from the decode itself.
  const uint64_t before = allocator.AllocCount();
  // The lack of a decoder shows up differently by call: video reports that there is no output
  // format, a format question is not taken, and audio reports that the decoder is not ready.
  EXPECT_EQ(kResultNoOutputFormat, Video(key));
  EXPECT_EQ(before, allocator.AllocCount());
  EXPECT_EQ(kResultNotTaken, mgr->IsFormatSupported(Key(), kFormatYUY2));
  EXPECT_EQ(kResultDecoderNotReady, Audio(AudioUnit()));
  for (int c : {kTestClassNotCodec, kTestClassA, kTestClassB, kTestClassC}) {
    SCOPED_TRACE(c);
    const DecoderCounts counts = TestDecoderScript::Counts(c);
    // The number of creations depends on how many searches ran, so the test asks only that there
    // was at least one and that each was matched by a close.
    EXPECT_GT(counts.created, 0);
    EXPECT_EQ(counts.created, counts.closed);
  }

  // No loader at all.
  CodecMgr bare;
  // This manager gets an allocator but no loader, so the same three results must come from the
  // missing plug-in source alone, without a crash.
  bare.SetStreamAllocator(&allocator);
  Stream* out = nullptr;
  EXPECT_EQ(kResultNoOutputFormat, bare.DecodeVideo(Key(), &out));
  EXPECT_EQ(kResultDecoderNotReady, bare.DecodeAudio(AudioUnit(), &out));
  EXPECT_EQ(kResultNotTaken, bare.IsFormatSupported(Key(), kFormatYUY2));
  EXPECT_EQ(nullptr, out);
}

// A directory that cannot be used gives null instead of a loader without plug-ins, which is what
// the assertion in SetUp relies on.
TEST_F(CodecMgrTest, LoaderFailsForAMissingDirectory) {
  EXPECT_EQ(nullptr, CreateCodecLoader(TestPluginDir() + L"-missing"));
  EXPECT_EQ(nullptr, CreateCodecLoader(L""));
}

TEST_F(CodecMgrTest, IsFormatSupportedAsksTheOpenDecoder) {
  // Asked without a unit there is no codec to search for, and the answer is the same as when no
  // decoder is found.
  EXPECT_EQ(kResultNotTaken, mgr->IsFormatSupported(nullptr, kFormatYUY2));
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    // With anyFormat off, the formats set alone decides. The two questions below then tell a
    // decoder's yes from its no, and both differ from the answer given without a decoder.
    s.anyFormat = false;
    s.formats = {kFormatNV12};
  });
  EXPECT_EQ(kResultOk, mgr->IsFormatSupported(Key(), kFormatNV12));
  EXPECT_EQ(kResultNotSupported, mgr->IsFormatSupported(Key(), kFormatYUY2));
  // Asking opened the decoder, which every later question reuses.
  EXPECT_EQ(kCodecX, OpenCodecId());
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
}

// One row of the format choice. The expected format and size are compared only when the result is
// a success, so failing rows leave them at 0.
struct FormatCase {
  const char* name;
  std::deque<uint32_t> list;  // empty: the default list
  // What the scripted decoder accepts, independent of the order in which the manager asks.
  std::set<uint32_t> supported;
  int32_t width, height;
  int result;
  uint32_t format;
  uint32_t pictureBytes;
};

// The test framework finds this overload through the argument's namespace. Without it a parameter
// would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Adding the parameter interface to the existing fixture keeps its loader, manager and unit
// helpers for the parameterized test.
class CodecMgrFormatTest : public CodecMgrTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(CodecMgrFormatTest, ChoosesTheFirstSupportedFormatAndSizesTheUnit) {
  const FormatCase& c = GetParam();
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) {
    s.anyFormat = false;
    s.formats = c.supported;
  });
  // An empty list in a row leaves the built-in order in place, so these rows cannot express a
  // manager whose own list is empty.
  if (!c.list.empty()) mgr->SetCodecFormats(c.list);
  // The extension block makes the allocation check cover all three parts of a raw unit: header,
  // picture and extension.
  const std::vector<uint8_t> ext = ExtensionBuilder().Entry(9, {1, 2, 3}).Build();
  Stream* unit = Keep(UnitBuilder().KeyFrame().Size(c.width, c.height).Extension(ext));
  const uint64_t before = allocator.AllocCount();
  Stream* out = nullptr;
  ASSERT_EQ(c.result, mgr->DecodeVideo(unit, &out));
  if (c.result != kResultOk) {
    // A format has to be settled before the unit can be sized, so a failed choice must not have
    // touched the allocator.
    EXPECT_EQ(before, allocator.AllocCount());
    return;
  }
  ASSERT_NE(nullptr, out);
  // For YV12 at 16x8 this is 125 header bytes, 192 picture bytes and the length of the extension
  // block.
  EXPECT_EQ(uint64_t(125) + c.pictureBytes + ext.size(), allocator.SizeOf(out));
  EXPECT_EQ(c.format, Unit::RawFormat(out));
  EXPECT_EQ(c.pictureBytes, Unit::DataSize(out));
  const DecodeCall call = TestDecoderScript::Counts(kTestClassA).lastDecode;
  EXPECT_EQ(c.format, call.format);
  EXPECT_EQ(c.pictureBytes, call.capacity);
  // The length is both input and output: it holds the room on entry, and the decoder replaces it
  // with the number of bytes produced.
  EXPECT_EQ(c.pictureBytes, call.lengthOnEntry);
  Free(out);
}

// A format of unknown size is still chosen when the decoder accepts it, and the picture then has 0
// bytes. Code 0 differs: once accepted it ends the choice as if nothing was found, although BGRA
// behind it is supported as well.
INSTANTIATE_TEST_SUITE_P(
    Formats, CodecMgrFormatTest,
    testing::Values(
        FormatCase{"second of two",
                   {kFormatYUY2, kFormatBGRA},
                   {kFormatBGRA},
                   16,
                   8,
                   kResultOk,
                   kFormatBGRA,
                   16 * 8 * 4},
        FormatCase{
            "YV12 by default", {}, {kFormatYV12, kFormatBGRA}, 16, 8, kResultOk, kFormatYV12, 192},
        FormatCase{"nothing supported", {}, {}, 16, 8, kResultNoOutputFormat, 0, 0},
        FormatCase{"unknown code", {0x999999}, {0x999999}, 16, 8, kResultOk, 0x999999, 0},
        FormatCase{
            "code 0", {0, kFormatBGRA}, {0, kFormatBGRA}, 16, 8, kResultNoOutputFormat, 0, 0},
        FormatCase{"none", {kFormatYUY2}, {kFormatBGRA}, 16, 8, kResultNoOutputFormat, 0, 0}),
    PrintedName());

TEST_F(CodecMgrTest, RawVideoUnitCarriesTheEncodedUnitsFields) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::Edit(kTestClassA,
                          [](DecoderScript& s) { s.step = DecodeStep::Write(256, 0x77); });
  const std::vector<uint8_t> ext = ExtensionBuilder().Entry(9, {1, 2, 3, 4}).Build();
  std::vector<uint8_t> payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  Stream* unit = Keep(UnitBuilder()
                          .KeyFrame()
                          .Backward()
                          .State(7)
                          .Stream(MakeId(5, 3))
                          .Time(-1234)
                          .Size(16, 8)
                          .Skip(3, 2, 1, 0)
                          .Payload(payload)
                          .Extension(ext)
                          .Opaque(0x11223344, 0x55667788, 0x99)
                          .Label("ABCD"));
  // Label bytes with no NUL in them, and bytes around it that must not leak.
  Unit::Bytes(unit)[UnitOffset::kLabel + 4] = 'E';
  Unit::Bytes(unit)[24] = 0xA1;
  Unit::Bytes(unit)[51] = 0xA2;
  std::memset(Unit::Bytes(unit) + 5, 0xEE, 11);
  std::memset(Unit::Bytes(unit) + 106, 0xEE, 14);

  Stream* out = nullptr;
  ASSERT_EQ(kResultOk, mgr->DecodeVideo(unit, &out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(125, Unit::HeaderSize(out));
  EXPECT_EQ(kMediaVideo, Unit::Type(out));
  EXPECT_EQ(kDirectionBackward, Unit::Direction(out));
  EXPECT_EQ(7, Unit::State(out));
  EXPECT_EQ(0, Unit::Encoded(out));
  EXPECT_EQ(MakeId(5, 3), Unit::Id(out));
  EXPECT_EQ(-1234, Unit::Time(out));
  EXPECT_EQ(0x11223344u, Unit::Opaque1(out));
  EXPECT_EQ(0x55667788u, Unit::Opaque2(out));
  EXPECT_EQ(0x99, Unit::Opaque3(out));
  EXPECT_EQ(0, std::memcmp(Unit::Bytes(out) + 24, Unit::Bytes(unit) + 24, 28));
  EXPECT_EQ(16, Unit::Width(out));
  EXPECT_EQ(8, Unit::Height(out));
  EXPECT_EQ(kFormatYUY2, Unit::RawFormat(out));
  EXPECT_EQ(kFrameTypeKey, Unit::RawFrameType(out));
  EXPECT_EQ(0, std::memcmp(Unit::Bytes(out) + UnitOffset::kLabel, "ABCD\0", 5));
  // Bytes the header does not define are zero rather than left over.
  for (size_t i : {5u, 15u, 58u, 71u, 106u, 119u}) EXPECT_EQ(0, Unit::Bytes(out)[i]) << i;
  // The produced picture, then the extension block right behind it.
  ASSERT_EQ(256u, Unit::DataSize(out));
  EXPECT_EQ(std::vector<uint8_t>(256, 0x77),
            std::vector<uint8_t>(Unit::Payload(out), Unit::Payload(out) + 256));
  ASSERT_EQ(ext.size(), Unit::ExtSize(out));
  EXPECT_EQ(ext, std::vector<uint8_t>(Unit::Extension(out), Unit::Extension(out) + ext.size()));
  EXPECT_LE(Unit::TotalSize(out), allocator.SizeOf(out));
  EXPECT_TRUE(HasExtension(out, 9));

  // The decoder got the picture data behind the skipped bytes, the size and
  // the frame type.
  const DecodeCall call = TestDecoderScript::Counts(kTestClassA).lastDecode;
  EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 6, payload.end()), call.input);
  EXPECT_EQ(58u, call.length);
  EXPECT_EQ(16, call.width);
  EXPECT_EQ(8, call.height);
  EXPECT_EQ(kFrameTypeKey, call.frameType);
  Free(out);
}

// Decoding waits for a key frame at first and after every failure except
// 1705.
TEST_F(CodecMgrTest, KeyFrameWait) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  const uint64_t before = allocator.AllocCount();
  // Its address is neither null nor a produced unit, which makes an untouched output pointer
  // distinguishable from one that was set to null.
  Stream sentinel;
  Stream* out = &sentinel;
  EXPECT_EQ(kResultDecoderNotReady, mgr->DecodeVideo(Delta(), &out));
  EXPECT_EQ(&sentinel, out);  // untouched before anything is allocated
  // The wait is checked before the search, so a dependent frame that comes too early does not even
  // create a decoder.
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(before + 1, allocator.AllocCount());  // only the built unit
  EXPECT_EQ(kResultOk, Video(Key()));
  EXPECT_EQ(kResultOk, Video(Delta()));

  struct Case {
    int failure;
    // What a dependent frame returns right after the failure. Only kResultDecodeFailed lets
    // decoding go on; the other two codes bring the wait back.
    int nextDelta;
  } cases[] = {{kResultDecodeFailed, kResultOk},
               {1, kResultDecoderNotReady},
               {kResultNoOutputFormat, kResultDecoderNotReady}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // An entry in steps serves a single decode. The calls after it use the normal behaviour again,
    // so their results show the manager's state and not a repeated failure.
    TestDecoderScript::Edit(kTestClassA,
                            [&](DecoderScript& s) { s.steps = {DecodeStep::Fail(c.failure)}; });
    out = &sentinel;
    EXPECT_EQ(c.failure, mgr->DecodeVideo(Delta(), &out));
    // Here the decoder ran, so a raw unit had already been allocated. It is given back and the
    // pointer is nulled, unlike in the early refusal above.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(c.nextDelta, Video(Delta()));
    EXPECT_EQ(kResultOk, Video(Key()));
  }
  // The decoder stayed open through every failure.
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
}

// The end of a stream leaves the holder as new: the decoder is closed, and
// a dependent frame waits for a key frame without reaching a plug-in.
TEST_F(CodecMgrTest, AfterADrainADependentFrameWaitsForAKeyFrame) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  ASSERT_EQ(kResultOk, Video(Key()));
  ASSERT_EQ(kResultOk, Video(Delta()));
  std::vector<Stream*> drained;
  mgr->DrainVideo(drained);
  EXPECT_TRUE(drained.empty());  // the test decoder holds no pictures
  const int created = TestDecoderScript::Counts(kTestClassA).created;
  const int decodes = TestDecoderScript::Counts(kTestClassA).decodes;
  EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
  EXPECT_EQ(created, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(decodes, TestDecoderScript::Counts(kTestClassA).decodes);
  EXPECT_EQ(kResultOk, Video(Key()));
  EXPECT_EQ(created + 1, TestDecoderScript::Counts(kTestClassA).created);
}

// A dependent frame that fails before the decoder sees it is missing from the
// reference chain all the same: the frames after it wait for a key frame
// instead of being decoded against a picture that never came.
TEST_F(CodecMgrTest, AFailureBeforeTheDecoderRanWaitsForAKeyFrame) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  struct Case {
    const char* name;
    int failure;
    // Builds the unit and arranges its failure. It is called only after the live count was read,
    // which is why the check below expects exactly one unit more.
    std::function<Stream*()> failingDelta;
  } cases[] = {
      {"no unit from the allocator", kResultOutOfMemory,
       [&] {
         // The unit has to exist before the failure is armed, or building it would use up the
         // failure meant for the raw unit.
         Stream* delta = Delta();
         allocator.FailNextAllocations(1);
         return delta;
       }},
      {"no output format", kResultNoOutputFormat,
       [&] {
         TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.anyFormat = false; });
         return Delta();
       }},
      {"no decoder for the codec", kResultNoOutputFormat,
       [&] {
         // An open decoder is reused even for another codec, so without closing it no search would
         // take place and the frame would be decoded.
         mgr->CloseDecoder();  // as the engine does when the codec id changes
         return Keep(UnitBuilder().Delta().Size(16, 8).Codec(kCodecY));
       }},
      {"width beyond the limit", kResultInvalidArgument,
       [&] { return Keep(UnitBuilder().Delta().Size(kMaxPictureSide + 1, 8)); }},
      {"skip past the payload", kResultInvalidArgument,
       [&] { return Keep(UnitBuilder().Delta().Size(16, 8).Skip(17, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A key frame and a dependent frame succeed first. This shows that decoding was running, so
    // the later refusal can only come from the failing unit.
    ASSERT_EQ(kResultOk, Video(Key()));
    ASSERT_EQ(kResultOk, Video(Delta()));
    const uint64_t live = allocator.LiveCount();
    Stream* failing = c.failingDelta();
    EXPECT_EQ(c.failure, Video(failing));
    EXPECT_EQ(live + 1, allocator.LiveCount());  // only the failing unit was added
    // Undoes the format case. Otherwise the next frames would fail for want of a format, hiding
    // whether the wait is in force.
    TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.anyFormat = true; });
    const int decodes = TestDecoderScript::Counts(kTestClassA).decodes;
    EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
    // The unchanged count proves that the waiting frame was turned away by the manager and never
    // passed to the decoder.
    EXPECT_EQ(decodes, TestDecoderScript::Counts(kTestClassA).decodes);
    EXPECT_EQ(kResultOk, Video(Key()));
  }
}

// The picture limit: a side of kMaxPictureSide decodes; one pixel more is
// refused before the host's allocator is asked for anything.
TEST_F(CodecMgrTest, PictureSidesAboveTheLimitAreRefused) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  mgr->SetCodecFormats({kFormatGray8});
  struct Case {
    int32_t width, height;
    int result;
  } cases[] = {
      {kMaxPictureSide, 1, kResultOk},
      {1, kMaxPictureSide, kResultOk},
      {kMaxPictureSide + 1, 1, kResultInvalidArgument},
      {1, kMaxPictureSide + 1, kResultInvalidArgument},
      {23170, 23170, kResultInvalidArgument},  // 2 GiB of BGRA, within 32 bits
      {INT32_MAX, 0, kResultInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Stream* unit = Key(c.width, c.height);
    const uint64_t before = allocator.AllocCount();
    EXPECT_EQ(c.result, Video(unit));
    EXPECT_EQ(before + (c.result == kResultOk ? 1 : 0), allocator.AllocCount());
  }
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).decodes);
}

// Sizes from the host that would size the picture wrongly or put the picture
// data outside the payload: refused before anything is allocated or decoded.
TEST_F(CodecMgrTest, HostileHeadersAreRefused) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  // Gray8 is the only format offered and accepted, so the byte count of a row is simply width
  // times height.
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    s.anyFormat = false;
    s.formats = {kFormatGray8};
  });
  mgr->SetCodecFormats({kFormatGray8});
  struct Case {
    const char* name;
    int32_t width, height;
    // Added up to find where the picture data starts; the sum must lie between 0 and the payload
    // length.
    int32_t skip[4];
  } cases[] = {
      {"negative width", -16, 8, {0, 0, 0, 0}},
      {"negative height", 16, -8, {0, 0, 0, 0}},
      {"both negative", -65536, -65536, {0, 0, 0, 0}},
      {"picture over 32 bits", 46341, 46341, {0, 0, 0, 0}},
      {"product over 32 bits", 65536, 65536, {0, 0, 0, 0}},
      {"negative skip", 16, 8, {4, -8, 0, 0}},
      {"skip past the payload", 16, 8, {10, 7, 0, 0}},  // 16 payload bytes
      {"skip sum wraps", 16, 8, {INT32_MAX, INT32_MAX, INT32_MAX, 5}},
  };
  // Two negative sides of -65536 multiply to a positive 4294967296, which becomes 0 in 32 bits, so
  // the sides must be checked before the product. The last skip row adds up to 6442450946, far
  // beyond 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream* unit = Keep(UnitBuilder()
                            .KeyFrame()
                            .Size(c.width, c.height)
                            .Skip(c.skip[0], c.skip[1], c.skip[2], c.skip[3]));
    const uint64_t before = allocator.AllocCount();
    Stream sentinel;
    Stream* out = &sentinel;
    EXPECT_EQ(kResultInvalidArgument, mgr->DecodeVideo(unit, &out));
    EXPECT_EQ(&sentinel, out);
    EXPECT_EQ(before, allocator.AllocCount());
    EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).decodes);
  }
  // The refused key frame leaves decoding waiting for a key frame.
  EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
  // A skip sum that ends exactly at the payload's end is the empty window.
  EXPECT_EQ(kResultOk, Video(Keep(UnitBuilder().KeyFrame().Size(16, 8).Skip(10, 6))));
  // 10 + 6 equals the 16 payload bytes, so the start lies just behind the last byte. That is
  // allowed, and the decoder is called with length 0.
  EXPECT_EQ(0u, TestDecoderScript::Counts(kTestClassA).lastDecode.length);
}

TEST_F(CodecMgrTest, MalformedUnitsAreRefused) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  // A missing unit, one with an unexpected header size and one marked as raw. The audio list
  // repeats the same three kinds with its own header size.
  const Stream* cases[] = {
      nullptr,
      Keep(UnitBuilder().KeyFrame().Size(16, 8).HeaderSize(124)),
      Keep(UnitBuilder().KeyFrame().Size(16, 8).Raw()),
  };
  const Stream* audioCases[] = {
      nullptr,
      Keep(UnitBuilder().Audio().Codec(kCodecY).HeaderSize(126)),
      Keep(UnitBuilder().Audio().Codec(kCodecY).Raw()),
  };
  const uint64_t before = allocator.AllocCount();
  for (const Stream* unit : cases) EXPECT_EQ(kResultInvalidArgument, Video(unit));
  for (const Stream* unit : audioCases) EXPECT_EQ(kResultInvalidArgument, Audio(unit));
  EXPECT_EQ(before, allocator.AllocCount());
  // The header is checked before a decoder is looked for, so a malformed unit loads nothing.
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).created);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassB).created);
}

// A decoder that claims more bytes than it was given room for: its output
// is refused, as a failed decode.
TEST_F(CodecMgrTest, OutputBeyondTheCapacityIsRefused) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  DecodeStep overrun;
  // The decoder reports success but claims one byte more than the room it was given.
  overrun.reportExtra = 1;
  TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) { s.steps = {overrun}; });
  TestDecoderScript::Edit(kTestClassB, [&](DecoderScript& s) { s.steps = {overrun}; });
  EXPECT_EQ(kResultInvalidArgument, Video(Key()));
  // The refused output counts as a failure that breaks the chain of frames, so video waits for a
  // key frame. Audio has no such wait, and its next unit decodes at once.
  EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
  EXPECT_EQ(kResultOk, Video(Key()));
  mgr->CloseDecoder();
  EXPECT_EQ(kResultInvalidArgument, Audio(AudioUnit()));
  EXPECT_EQ(kResultOk, Audio(AudioUnit()));
  // The kept encoded units are subtracted from the live ones. What remains would be raw units left
  // behind by the refused decodes.
  EXPECT_EQ(0u, allocator.LiveCount() - units.size());
}

// A unit with a presentation time, which the timed path stamps on its
// picture as the picture's only extension entry.
std::vector<uint8_t> PresentationTimeBlock(int64_t time) {
  std::vector<uint8_t> body(8);
  std::memcpy(body.data(), &time, sizeof time);
  return ExtensionBuilder().Entry(kExtPresentationTime, body).Build();
}

// A picture shorter than its format and size need is no picture: the unit
// fails as a decoder failure (104), nothing reaches the caller and the
// stream waits for a key frame; on the timed path no extension block is
// written inside the picture's room. A drained picture that is short ends
// the drain.
TEST_F(CodecMgrTest, APictureShorterThanItsFormatNeedsIsADecoderFailure) {
  struct Case {
    const char* name;
    DecoderRole role;
    bool presentationTime;
    DecodeStep step;
  };
  DecodeStep shortByOne;  // fills the room but reports one byte less
  shortByOne.reportExtra = -1;
  const Case cases[] = {
      {"nothing", DecoderRole::kVideoDecoder, false, DecodeStep::Write(0)},
      {"one byte", DecoderRole::kVideoDecoder, false, DecodeStep::Write(1)},
      {"one byte short", DecoderRole::kVideoDecoder, false, shortByOne},
      {"timed, one byte", DecoderRole::kTimedVideoDecoder, true, DecodeStep::Write(1)},
      {"timed, nothing, no time", DecoderRole::kTimedVideoDecoder, false, DecodeStep::Write(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr->CloseDecoder();
    TestDecoderScript::Script(kTestClassA, DecoderScript());
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) {
      s.role = c.role;
      s.anyCodec = true;
      s.steps = {DecodeStep(), c.step};
    });
    UnitBuilder key = UnitBuilder().KeyFrame().Size(16, 8);
    UnitBuilder delta = UnitBuilder().Delta().Size(16, 8);
    if (c.presentationTime) {
      key.Extension(PresentationTimeBlock(40));
      delta.Extension(PresentationTimeBlock(80));
    }
    ASSERT_EQ(kResultOk, Video(Keep(key)));
    const uint64_t live = allocator.LiveCount();
    Stream sentinel;
    Stream* out = &sentinel;
    EXPECT_EQ(kResultInvalidArgument, mgr->DecodeVideo(Keep(delta), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(live + 1, allocator.LiveCount());  // only the unit built here
    const int decodes = TestDecoderScript::Counts(kTestClassA).decodes;
    EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
    EXPECT_EQ(decodes, TestDecoderScript::Counts(kTestClassA).decodes);
    EXPECT_EQ(kResultOk, Video(Key()));
  }

  // The drain: a whole picture, then a short one, which ends it.
  mgr->CloseDecoder();
  TestDecoderScript::Script(kTestClassA, DecoderScript());
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    s.role = DecoderRole::kTimedVideoDecoder;
    s.anyCodec = true;
    s.drainSteps = {DecodeStep(), DecodeStep::Write(1), DecodeStep()};
  });
  ASSERT_EQ(kResultOk, Video(Key()));
  std::vector<Stream*> drained;
  mgr->DrainVideo(drained);
  ASSERT_EQ(1u, drained.size());
  EXPECT_EQ(256u, Unit::DataSize(drained[0]));
  for (Stream* picture : drained) Free(picture);
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).drains);
}

// Plug-ins must not throw; one that does has its exception stopped at the
// holder, whichever call threw: the unit fails with 1704, the instance is
// closed and deleted, and the stream waits for a key frame, which a new
// instance decodes.
TEST_F(CodecMgrTest, APlugInThatThrowsFailsTheUnitAndIsClosed) {
  struct Case {
    const char* name;
    DecoderRole role;
    uint32_t throwing;  // ThrowingCall bits, set once the decoder is open
    bool throwsDecode;  // the next Decode (or DecodeTimed) throws instead
    bool audio;
    bool afterDecode = false;  // the throwing call comes after a Decode
  };
  const Case cases[] = {
      {"Decode", DecoderRole::kVideoDecoder, 0, true, false},
      {"DecodeTimed", DecoderRole::kTimedVideoDecoder, 0, true, false},
      {"IsOutputFormat", DecoderRole::kVideoDecoder, kThrowIsOutputFormat, false, false},
      {"IsOutputFormat and CloseCodec", DecoderRole::kVideoDecoder,
       kThrowIsOutputFormat | kThrowCloseCodec, false, false},
      {"audio Decode", DecoderRole::kAudioDecoder, 0, true, true},
      {"IsDecoderReady", DecoderRole::kAudioDecoder, kThrowIsDecoderReady, false, true},
      {"GetOutputDesc", DecoderRole::kAudioDecoder, kThrowGetOutputDesc, false, true},
      {"GetDecoderDelay", DecoderRole::kTimedVideoDecoder, kThrowGetDecoderDelay, false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr->CloseDecoder();
    TestDecoderScript::Reset();
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) {
      s.role = c.role;
      s.anyCodec = true;
    });
    auto decode = [&](Stream* unit) { return c.audio ? Audio(unit) : Video(unit); };
    auto next = [&](bool keyFrame) { return c.audio ? AudioUnit() : keyFrame ? Key() : Delta(); };
    ASSERT_EQ(kResultOk, decode(next(true)));
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) {
      s.throwing = c.throwing;
      if (c.throwsDecode) s.steps = {DecodeStep::Throw()};
    });
    const uint64_t live = allocator.LiveCount();
    Stream sentinel;
    Stream* out = &sentinel;
    Stream* failing = next(false);
    EXPECT_EQ(kResultDecoderNotReady,
              c.audio ? mgr->DecodeAudio(failing, &out) : mgr->DecodeVideo(failing, &out));
    EXPECT_EQ(live + 1, allocator.LiveCount());  // only the unit built here
    // *out is written once the decoder's Decode was called.
    EXPECT_EQ(c.throwsDecode || c.afterDecode ? nullptr : &sentinel, out);
    EXPECT_EQ(0, TestDecoderScript::LiveInstances());
    EXPECT_EQ(Guid(), OpenCodecId());
    TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.throwing = 0; });
    if (!c.audio) {
      // Nothing is asked of a plug-in until the key frame.
      EXPECT_EQ(kResultDecoderNotReady, decode(next(false)));
      EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
    }
    EXPECT_EQ(kResultOk, decode(next(true)));
    EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).created);
  }
}

// A candidate that throws while it is offered the codec is one that refused
// it: it is closed and deleted, and the next candidate is tried.
TEST_F(CodecMgrTest, ACandidateThatThrowsIsPassedOver) {
  for (uint32_t throwing : {uint32_t(kThrowPrepareCodec), uint32_t(kThrowIsCodecOpen),
                            uint32_t(kThrowOpenCodec), kThrowOpenCodec | kThrowCloseCodec}) {
    SCOPED_TRACE(throwing);
    mgr->CloseDecoder();
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
    TestDecoderScript::VideoDecoder(kTestClassB, kCodecX);
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) { s.throwing = throwing; });
    EXPECT_EQ(kResultOk, Video(Key()));
    EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
    EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).deleted);
    EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).opened);
    EXPECT_EQ(1, TestDecoderScript::LiveInstances());
  }
}

// A timed decoder that throws while it is drained: the pictures it gave
// before stay the caller's, and it is closed and deleted.
TEST_F(CodecMgrTest, ADrainThatThrowsEndsWithThePicturesGivenSoFar) {
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) {
    s.role = DecoderRole::kTimedVideoDecoder;
    s.anyCodec = true;
    s.drainSteps = {DecodeStep(), DecodeStep::Throw(), DecodeStep()};
  });
  ASSERT_EQ(kResultOk, Video(Key()));
  std::vector<Stream*> drained;
  mgr->DrainVideo(drained);
  EXPECT_EQ(1u, drained.size());
  for (Stream* picture : drained) Free(picture);
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).drains);
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  EXPECT_EQ(kResultDecoderNotReady, Video(Delta()));
  EXPECT_EQ(kResultOk, Video(Key()));
}

TEST_F(CodecMgrTest, AllocationFailure) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  // Both encoded units are built before a failure is armed, so the failure hits the raw unit.
  Stream* video = Key();
  Stream* audio = AudioUnit();
  Stream sentinel;
  Stream* out = &sentinel;
  allocator.FailNextAllocations(1);
  EXPECT_EQ(kResultOutOfMemory, mgr->DecodeVideo(video, &out));
  EXPECT_EQ(&sentinel, out);
  allocator.FailNextAllocations(1);
  EXPECT_EQ(kResultOutOfMemory, mgr->DecodeAudio(audio, &out));
  EXPECT_EQ(&sentinel, out);
  // The size of a video unit depends on the format the decoder accepts, so a video decoder may be
  // open by now and only its decodes are counted. An audio unit has a fixed size and is allocated
  // before a decoder is looked for, hence no creation at all.
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).decodes);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassB).created);
}

TEST_F(CodecMgrTest, AudioOutputFormat) {
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  struct Case {
    const char* name;
    bool hasOutputDesc;
    bool decodeSetsDesc;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t bits;
  } cases[] = {
      {"no format reported: defaults", false, false, 1, 8000, 16},
      {"from GetOutputDesc", true, false, 2, 44100, 24},
      {"updated by Decode", true, true, 6, 96000, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoderScript::Edit(kTestClassB, [&](DecoderScript& s) {
      s.hasOutputDesc = c.hasOutputDesc;
      // Set in the first case too, where hasOutputDesc is false. The defaults of 1 channel, 8000
      // Hz and 16 bits then show that the description was not taken.
      s.outputDesc = AudioFormat{2, 44100, 24};
      s.step = DecodeStep::Write(640);
      // When set, Decode changes the format while running, and these later values must win over
      // those from GetOutputDesc.
      s.step.setDesc = c.decodeSetsDesc;
      s.step.desc = AudioFormat{6, 96000, 32};
    });
    Stream* out = nullptr;
    ASSERT_EQ(kResultOk, mgr->DecodeAudio(AudioUnit(), &out));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(c.channels, Unit::Channels(out));
    EXPECT_EQ(c.sampleRate, Unit::SampleRate(out));
    EXPECT_EQ(c.bits, Unit::BitsPerSample(out));
    Free(out);
  }
  const DecoderCounts counts = TestDecoderScript::Counts(kTestClassB);
  EXPECT_EQ(0, counts.lastOutputDescArg);
  EXPECT_EQ(kCodecKindAudioDecoder, counts.lastKind);
  EXPECT_EQ(kCodecY, counts.lastCodecId);
  // Readiness is asked once for each of the three units, while the decoder is created only for the
  // first.
  EXPECT_EQ(3, counts.readyAsked);
  EXPECT_EQ(1, counts.created);
  // An audio decoder leaves the video codec id unset.
  EXPECT_TRUE(OpenCodecId().IsNull());
}

TEST_F(CodecMgrTest, RawAudioUnit) {
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  TestDecoderScript::Edit(kTestClassB,
                          [](DecoderScript& s) { s.step = DecodeStep::Write(320, 0x31); });
  const std::vector<uint8_t> ext = ExtensionBuilder().Entry(9, {1, 2}).Build();
  std::vector<uint8_t> payload = {9, 8, 7, 6, 5};
  Stream* unit = Keep(UnitBuilder()
                          .Audio()
                          .Codec(kCodecY)
                          .Delta()  // audio has no key-frame wait
                          .Stream(MakeId(7))
                          .Time(99)
                          .State(4)
                          .Payload(payload)
                          .Extension(ext));
  Stream* out = nullptr;
  ASSERT_EQ(kResultOk, mgr->DecodeAudio(unit, &out));
  ASSERT_NE(nullptr, out);
  // The allocation does not depend on the output: these 320 bytes of samples still get the
  // full-size unit.
  EXPECT_EQ(uint64_t(kAudioUnitSize), allocator.SizeOf(out));
  EXPECT_EQ(125, Unit::HeaderSize(out));
  EXPECT_EQ(kMediaAudio, Unit::Type(out));
  EXPECT_EQ(4, Unit::State(out));
  EXPECT_EQ(kDirectionForward, Unit::Direction(out));
  EXPECT_EQ(0, Unit::Encoded(out));
  EXPECT_EQ(MakeId(7), Unit::Id(out));
  EXPECT_EQ(99, Unit::Time(out));
  ASSERT_EQ(320u, Unit::DataSize(out));
  EXPECT_EQ(0x31, Unit::Payload(out)[319]);
  ASSERT_EQ(ext.size(), Unit::ExtSize(out));
  EXPECT_EQ(ext, std::vector<uint8_t>(Unit::Extension(out), Unit::Extension(out) + ext.size()));
  const DecodeCall call = TestDecoderScript::Counts(kTestClassB).lastDecode;
  EXPECT_EQ(payload, call.input);
  EXPECT_EQ(512000u, call.capacity);
  EXPECT_EQ(512000u, call.lengthOnEntry);
  Free(out);

  // The block comes along while it fits behind the samples, exactly
  // filling the unit at most; output leaving less room drops it.
  const uint32_t room = 512000u - uint32_t(ext.size());
  // With an extension block of n bytes, 512000 - n bytes of samples leave exactly enough space.
  // One byte more leaves n - 1, and the block is dropped whole rather than cut short.
  for (const uint32_t produced : {room, room + 1, 512000u}) {
    SCOPED_TRACE(produced);
    const bool fits = produced == room;
    TestDecoderScript::Edit(kTestClassB,
                            [produced](DecoderScript& s) { s.step = DecodeStep::Write(produced); });
    ASSERT_EQ(kResultOk, mgr->DecodeAudio(unit, &out));
    EXPECT_EQ(produced, Unit::DataSize(out));
    ASSERT_EQ(fits ? ext.size() : 0u, Unit::ExtSize(out));
    if (fits) {
      EXPECT_EQ(ext, std::vector<uint8_t>(Unit::Extension(out), Unit::Extension(out) + ext.size()));
    }
    // Guards the exact fit: header, samples and extension together must not reach beyond the
    // allocated unit.
    EXPECT_LE(Unit::TotalSize(out), allocator.SizeOf(out));
    Free(out);
  }
}

TEST_F(CodecMgrTest, AudioFailures) {
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  Stream sentinel;
  Stream* out = &sentinel;
  // Not ready: the raw unit goes back and *out is untouched.
  TestDecoderScript::Edit(kTestClassB, [](DecoderScript& s) { s.decoderReady = 0; });
  EXPECT_EQ(kResultDecoderNotReady, mgr->DecodeAudio(AudioUnit(), &out));
  EXPECT_EQ(&sentinel, out);
  // The output format is not requested from a decoder that is not ready.
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassB).outputDescAsked);
  // The decoder's own failure comes back unchanged, with *out null.
  TestDecoderScript::Edit(kTestClassB, [](DecoderScript& s) {
    // The decoder opened by the first call is still in use, so it has to be made ready again
    // before its own failure can be reached.
    s.decoderReady = 1;
    s.steps = {DecodeStep::Fail(1234)};
  });
  EXPECT_EQ(1234, mgr->DecodeAudio(AudioUnit(), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(kResultOk, Audio(AudioUnit()));
  // Each live unit is an encoded one held by the fixture, so both failures returned their raw unit
  // to the allocator.
  EXPECT_EQ(units.size(), allocator.LiveCount());
}

// One decoder at a time: asking for the other kind closes the open one.
TEST_F(CodecMgrTest, AskingForTheOtherKindClosesTheOpenDecoder) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::AudioDecoder(kTestClassB, kCodecY);
  ASSERT_EQ(kResultOk, Audio(AudioUnit()));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).opened);

  ASSERT_EQ(kResultOk, Video(Key()));
  // Exactly one deletion, because the search for a video decoder stops at A and does not try B
  // again.
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassB).deleted);
  EXPECT_EQ(kCodecX, OpenCodecId());

  ASSERT_EQ(kResultOk, Audio(AudioUnit()));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).opened);
  // Compared with the creations and not with a fixed number, since the search by index for an
  // audio decoder also creates A, refuses it and deletes it on its way to B.
  EXPECT_EQ(TestDecoderScript::Counts(kTestClassA).created,
            TestDecoderScript::Counts(kTestClassA).deleted);
  EXPECT_TRUE(OpenCodecId().IsNull());
  // B was deleted in between, so the second audio unit has to open a new instance.
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassB).opened);
}

TEST_F(CodecMgrTest, OpenDecoderIsReusedUntilClosed) {
  TestDecoderScript::VideoDecoder(kTestClassA);  // every codec
  ASSERT_EQ(kResultOk, Video(Key()));
  // Reused even for another codec: the engine closes on a codec change.
  ASSERT_EQ(kResultOk, Video(Keep(UnitBuilder().Delta().Size(16, 8).Codec(kCodecY))));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).created);
  // The id stays that of the unit that opened the decoder and does not follow the codec of the
  // latest unit.
  EXPECT_EQ(kCodecX, OpenCodecId());

  mgr->CloseDecoder();
  EXPECT_TRUE(OpenCodecId().IsNull());
  // A snapshot, not a live view, so it is fetched again further down after the manager is gone.
  DecoderCounts counts = TestDecoderScript::Counts(kTestClassA);
  EXPECT_EQ(1, counts.closed);
  EXPECT_EQ(1, counts.deleted);
  mgr->CloseDecoder();  // nothing open: nothing happens
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).closed);

  // The next unit needs a key frame no more (the wait is the unit stream's,
  // not the decoder's) and opens a new decoder.
  ASSERT_EQ(kResultOk, Video(Delta()));
  EXPECT_EQ(2, TestDecoderScript::Counts(kTestClassA).created);
  // Destruction closes and deletes it.
  mgr.reset();
  counts = TestDecoderScript::Counts(kTestClassA);
  EXPECT_EQ(2, counts.closed);
  EXPECT_EQ(2, counts.deleted);
}

// Without an allocator the raw units are plain byte arrays.
TEST_F(CodecMgrTest, DecodesWithoutAllocator) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  // Affects only the manager. The builder keeps using the fixture's allocator, so the encoded unit
  // is still counted there and freed at teardown.
  mgr->SetStreamAllocator(nullptr);
  const uint64_t before = allocator.AllocCount() + 1;  // the built unit
  Stream* unit = Key();
  Stream* out = nullptr;
  ASSERT_EQ(kResultOk, mgr->DecodeVideo(unit, &out));
  ASSERT_NE(nullptr, out);
  // The allocator does not know this unit, so it must not go through Free like the others.
  EXPECT_FALSE(allocator.IsLive(out));
  EXPECT_EQ(before, allocator.AllocCount());
  // The unit was made as an array of bytes and has to be released in the same form. Deleting it as
  // a Stream would be undefined behaviour.
  delete[] reinterpret_cast<uint8_t*>(out);
}

// Pictures drained from a decoder that reorders go on after the last unit
// at the spacing of the last two, and never run backwards, not even at the
// ends of the time range; those of one that does not reorder (held by its
// threads) keep the times it gives them.
TEST_F(CodecMgrTest, DrainedTimesKeepRisingAtTheEndsOfTheTimeRange) {
  struct Case {
    const char* name;
    int64_t previous, last;
    std::vector<int64_t> drained;
    int delay = 2;  // the decoder's GetDecoderDelay
  };
  const Case cases[] = {
      {"spaced", 0, 40, {80, 120, 160}},
      {"nearTheFirstTime",
       INT64_MIN + 10,
       INT64_MIN + 50,
       {INT64_MIN + 90, INT64_MIN + 130, INT64_MIN + 170}},
      {"nearTheLastTime",
       INT64_MAX - 130,
       INT64_MAX - 90,
       {INT64_MAX - 50, INT64_MAX - 10, INT64_MAX}},
      {"acrossTheWholeRange", INT64_MIN, 100, {INT64_MAX, INT64_MAX, INT64_MAX}},
      {"backwards", 100, 50, {51, 52, 53}},
      // The test decoder drains each picture a time unit after the last.
      {"notReordering", 0, 40, {41, 42, 43}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoderScript::Reset();
    TestDecoderScript::Edit(kTestClassA, [&](DecoderScript& s) {
      s.role = DecoderRole::kTimedVideoDecoder;
      s.anyCodec = true;
      s.drainPictures = 3;
      s.decoderDelay = c.delay;
    });
    mgr.reset(new CodecMgr);
    mgr->SetStreamAllocator(&allocator);
    mgr->SetPluginLoader(loader.get());
    ASSERT_EQ(kResultOk, Video(Keep(UnitBuilder().KeyFrame().Size(16, 8).Time(c.previous))));
    ASSERT_EQ(kResultOk, Video(Keep(UnitBuilder().Delta().Size(16, 8).Time(c.last))));
    std::vector<Stream*> drained;
    mgr->DrainVideo(drained);
    std::vector<int64_t> times;
    for (Stream* picture : drained) {
      times.push_back(Unit::Time(picture));
      Free(picture);
    }
    EXPECT_EQ(c.drained, times);
  }
}

// A stream too big for one thread takes decoding threads from the budget
// when its decoder opens, offered before OpenCodec reads them, and gives
// them back when the decoder closes; small streams take none.
TEST_F(CodecMgrTest, BigStreamsTakeDecoderThreadsFromTheBudget) {
  DecoderThreadBudget budget(4);
  struct Case {
    int32_t width, height;
    int threads;  // taken from a budget of 4
  } cases[] = {{1920, 1080, 0}, {2560, 1440, 0}, {2560, 1600, 2}, {3840, 2160, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
    CodecMgr holder;
    holder.SetStreamAllocator(&allocator);
    holder.SetPluginLoader(loader.get());
    holder.SetDecoderThreadBudget(&budget);
    Stream* out = nullptr;
    ASSERT_EQ(kResultOk, holder.DecodeVideo(Key(c.width, c.height), &out));
    Free(out);
    const DecoderCounts counts = TestDecoderScript::Counts(kTestClassA);
    EXPECT_EQ(c.threads, holder.GetDecoderThreads());
    EXPECT_EQ(c.threads, counts.threadsAtOpen);
    EXPECT_EQ(c.threads == 0 ? 0 : 2, counts.propertiesSet);
    // Slice threads: no delay for a stream that may not need more.
    EXPECT_EQ(c.threads != 0 ? kCodecThreadTypeSlice : -1, counts.threadType);
    EXPECT_EQ(4 - c.threads, budget.GetFree());
    holder.CloseDecoder();
    EXPECT_EQ(4, budget.GetFree());
  }
}

TEST_F(CodecMgrTest, DecoderThreadsAreSharedOutAndComeBack) {
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  DecoderThreadBudget budget(4);
  auto makeHolder = [&]() {
    std::unique_ptr<CodecMgr> holder(new CodecMgr);
    holder->SetStreamAllocator(&allocator);
    holder->SetPluginLoader(loader.get());
    holder->SetDecoderThreadBudget(&budget);
    return holder;
  };
  auto decode = [&](CodecMgr& holder, const Stream* unit) {
    Stream* out = nullptr;
    const int result = holder.DecodeVideo(unit, &out);
    Free(out);
    return result;
  };
  // The first 4K stream takes all four; the second finds none left and
  // decodes on its caller's thread alone.
  std::unique_ptr<CodecMgr> first = makeHolder(), second = makeHolder();
  ASSERT_EQ(kResultOk, decode(*first, Key(3840, 2160)));
  ASSERT_EQ(kResultOk, decode(*second, Key(3840, 2160)));
  EXPECT_EQ(4, first->GetDecoderThreads());
  EXPECT_EQ(0, second->GetDecoderThreads());
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).threadsAtOpen);
  // A drained decoder closes and gives its threads back; so does a deleted
  // holder.
  std::vector<Stream*> drained;
  first->DrainVideo(drained);
  EXPECT_TRUE(drained.empty());
  EXPECT_EQ(4, budget.GetFree());
  ASSERT_EQ(kResultOk, decode(*first, Key(3840, 2160)));
  EXPECT_EQ(0, budget.GetFree());
  first.reset();
  EXPECT_EQ(4, budget.GetFree());

  // A plug-in that knows no thread property keeps none of them.
  TestDecoderScript::Edit(kTestClassA, [](DecoderScript& s) { s.knowsThreads = false; });
  std::unique_ptr<CodecMgr> third = makeHolder();
  ASSERT_EQ(kResultOk, decode(*third, Key(3840, 2160)));
  EXPECT_EQ(0, third->GetDecoderThreads());
  EXPECT_EQ(4, budget.GetFree());
  third.reset();

  // Threads offered to candidates that all refuse go back.
  second.reset();
  TestDecoderScript::Reset();
  std::unique_ptr<CodecMgr> refused = makeHolder();
  EXPECT_NE(kResultOk, decode(*refused, Key(3840, 2160)));
  EXPECT_EQ(4, budget.GetFree());
}

// Threads go back to the budget however the decoder closes: a candidate
// that throws while it is offered them is passed over and the next takes
// them, and a decoder given up because it threw gives them back.
TEST_F(CodecMgrTest, DecoderThreadsComeBackFromAPlugInThatThrows) {
  DecoderThreadBudget budget(4);
  TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
  TestDecoderScript::VideoDecoder(kTestClassB, kCodecX);
  TestDecoderScript::Edit(kTestClassA,
                          [](DecoderScript& s) { s.throwing = kThrowSetCodecProperty; });
  TestDecoderScript::Edit(kTestClassB, [](DecoderScript& s) {
    s.role = DecoderRole::kTimedVideoDecoder;
    s.steps = {DecodeStep(), DecodeStep::Throw()};
  });
  mgr->SetDecoderThreadBudget(&budget);
  EXPECT_EQ(kResultOk, Video(Key(3840, 2160)));
  EXPECT_EQ(1, TestDecoderScript::Counts(kTestClassA).deleted);
  EXPECT_EQ(0, TestDecoderScript::Counts(kTestClassA).opened);
  EXPECT_EQ(4, TestDecoderScript::Counts(kTestClassB).threadsAtOpen);
  EXPECT_EQ(0, budget.GetFree());
  EXPECT_EQ(kResultDecoderNotReady, Video(Key(3840, 2160)));
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  EXPECT_EQ(0, mgr->GetDecoderThreads());
  EXPECT_EQ(4, budget.GetFree());
  // So does one whose GetDecoderDelay throws after a decode.
  TestDecoderScript::Edit(kTestClassB,
                          [](DecoderScript& s) { s.throwing = kThrowGetDecoderDelay; });
  EXPECT_EQ(kResultDecoderNotReady, Video(Key(3840, 2160)));
  EXPECT_EQ(0, TestDecoderScript::LiveInstances());
  EXPECT_EQ(4, budget.GetFree());
  mgr.reset();
}

// A clock whose microseconds move on by `step` at every reading: each decode
// the codec manager times takes exactly `step`.
class SteppingClock : public Clock {
 public:
  explicit SteppingClock(int64_t stepUs) : step(stepUs) {}
  int64_t PerformanceMs() override { return PerformanceUs() / 1000; }
  int64_t PerformanceUs() override { return now += step; }
  int64_t CurrentTime() override { return 0; }
  void SleepMs(uint32_t) override {}
  uint32_t WaitForAny(uint32_t, const Handle*, uint32_t) override { return 0; }

 private:
  const int64_t step;
  int64_t now = 0;
};

// A small stream whose decodes take more than its frame interval allows on
// one thread reopens its decoder with threads at its next key frame; one
// that keeps up, or finds the budget spent, keeps its decoder.
TEST_F(CodecMgrTest, StreamMeasuredTooSlowForOneThreadTakesThreadsAtItsNextKeyFrame) {
  struct Case {
    const char* name;
    int64_t decodeUs;  // what each decode takes
    int budgetTaken;   // threads already taken from a budget of 4
    int reopened;      // decoders opened after the first
    int threads;
    int64_t threadType;  // the last one set, -1 for none
    bool wildTimes;      // unit times swinging between the extremes
    int32_t width = 16, height = 8;
  } cases[] = {
      {"keeps up", 20000, 0, 0, 0, -1, false},
      {"too slow", 30000, 0, 1, 2, kCodecThreadTypeAuto, false},
      {"too slow, budget spent", 30000, 3, 0, 0, -1, false},
      // Times from the host give no frame interval to judge by.
      {"too slow, wild times", 30000, 0, 0, 0, -1, true},
      // A 4K stream starts on slice threads and moves to the automatic type
      // (frame threads where slices cannot share its pictures).
      {"4K keeps up", 20000, 0, 0, 4, kCodecThreadTypeSlice, false, 3840, 2160},
      {"4K too slow", 30000, 0, 1, 4, kCodecThreadTypeAuto, false, 3840, 2160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoderScript::Reset();
    TestDecoderScript::VideoDecoder(kTestClassA, kCodecX);
    DecoderThreadBudget budget(4);
    const int taken = budget.Take(c.budgetTaken);
    SteppingClock clock(c.decodeUs);
    {
      CodecMgr holder;
      holder.SetStreamAllocator(&allocator);
      holder.SetPluginLoader(loader.get());
      holder.SetDecoderThreadBudget(&budget);
      holder.SetClock(&clock);
      // 30 frames a second: a key frame, 30 dependent frames, a key frame.
      for (int i = 0; i <= 31; ++i) {
        const int64_t time = !c.wildTimes ? int64_t(i) * 33
                             : i % 2 != 0 ? INT64_MAX - i
                                          : INT64_MIN + i;
        UnitBuilder unit = UnitBuilder().Size(c.width, c.height).Time(time);
        if (i == 0 || i == 31) {
          unit.KeyFrame();
        } else {
          unit.Delta();
        }
        Stream* out = nullptr;
        ASSERT_EQ(kResultOk, holder.DecodeVideo(Keep(unit), &out)) << "unit " << i;
        Free(out);
      }
      const DecoderCounts counts = TestDecoderScript::Counts(kTestClassA);
      EXPECT_EQ(1 + c.reopened, counts.opened);
      EXPECT_EQ(c.threads, holder.GetDecoderThreads());
      EXPECT_EQ(c.threads, counts.threadsAtOpen);
      EXPECT_EQ(c.threadType, counts.threadType);
    }
    budget.Give(taken);
    EXPECT_EQ(4, budget.GetFree());
  }
}

}  // namespace
}  // namespace Test
}  // namespace Orva
