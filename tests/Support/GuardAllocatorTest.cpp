#include "Support/GuardAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orva {
namespace Test {
namespace {

// Collects the allocator's errors instead of aborting.
class GuardAllocatorTest : public ::testing::Test {
 protected:
  GuardAllocatorTest() {
    allocator.SetErrorHandler([this](const std::string& error) { errors.push_back(error); });
  }

  uint8_t* Bytes(Stream* unit) { return reinterpret_cast<uint8_t*>(unit); }

  GuardAllocator allocator;
  std::vector<std::string> errors;
};

const uint64_t kSizes[] = {125, 126, 131, 4095, 4096, 4097, 100000};

TEST_F(GuardAllocatorTest, UnitsAreZeroFilledAndEveryByteIsWritable) {
  for (uint64_t size : kSizes) {
    SCOPED_TRACE(size);
    Stream* unit = allocator.AllocStream(size);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(allocator.SizeOf(unit), size);
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(Bytes(unit)[i], 0) << i;
    for (uint64_t i = 0; i < size; ++i) Bytes(unit)[i] = 0xFF;
    allocator.FreeStream(unit);
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(allocator.AllocCount(), allocator.FreeCount());
}

TEST_F(GuardAllocatorTest, AUnitSmallerThanAHeaderStillHasAHeader) {
  Stream* unit = allocator.AllocStream(3);
  ASSERT_NE(unit, nullptr);
  for (size_t i = 0; i < sizeof(Stream); ++i) Bytes(unit)[i] = 1;
  allocator.FreeStream(unit);
  EXPECT_TRUE(errors.empty());
}

using GuardAllocatorDeathTest = GuardAllocatorTest;

TEST_F(GuardAllocatorDeathTest, OneByteWrittenPastAUnitFaultsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A header, a page's end, and one byte into the next page.
  for (uint64_t size : {uint64_t(125), uint64_t(4096), uint64_t(4097)}) {
    SCOPED_TRACE(size);
    Stream* unit = allocator.AllocStream(size);
    ASSERT_NE(unit, nullptr);
    volatile uint8_t* bytes = Bytes(unit);
    EXPECT_DEATH(bytes[size] = 1, "");
    allocator.FreeStream(unit);
  }
}

TEST_F(GuardAllocatorDeathTest, OneByteReadPastAUnitFaultsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Stream* unit = allocator.AllocStream(1000);
  ASSERT_NE(unit, nullptr);
  volatile uint8_t* bytes = Bytes(unit);
  EXPECT_DEATH((void)bytes[1000], "");
  allocator.FreeStream(unit);
}

TEST_F(GuardAllocatorDeathTest, AWriteFarBeforeAUnitFaultsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Stream* unit = allocator.AllocStream(4096);
  ASSERT_NE(unit, nullptr);
  volatile uint8_t* bytes = Bytes(unit);
  EXPECT_DEATH(bytes[-1] = 1, "");
  allocator.FreeStream(unit);
}

TEST_F(GuardAllocatorTest, AWriteJustBeforeAUnitIsReportedOnFree) {
  Stream* unit = allocator.AllocStream(200);
  ASSERT_NE(unit, nullptr);
  Bytes(unit)[-1] = 0;
  allocator.FreeStream(unit);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("before"), std::string::npos) << errors[0];
}

TEST_F(GuardAllocatorTest, DoubleFreesForeignPointersAndLeaksAreReported) {
  Stream* unit = allocator.AllocStream(300);
  allocator.FreeStream(unit);
  allocator.FreeStream(unit);
  Stream foreign{};
  allocator.FreeStream(&foreign);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("not live"), std::string::npos);

  allocator.AllocStream(400);
  allocator.AllocStream(500);
  EXPECT_EQ(allocator.LiveCount(), 2u);
  EXPECT_EQ(allocator.ExpectNoLiveUnits("end"), 2u);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_NE(errors[2].find("leaked"), std::string::npos);
  EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST_F(GuardAllocatorTest, FailureKnobs) {
  allocator.FailNextAllocations(2);
  EXPECT_EQ(allocator.AllocStream(200), nullptr);
  EXPECT_EQ(allocator.AllocStream(200), nullptr);
  Stream* ok = allocator.AllocStream(200);
  EXPECT_NE(ok, nullptr);
  allocator.FreeStream(ok);

  allocator.FailEveryNthAllocation(3);
  std::vector<bool> got;
  for (int i = 0; i < 7; ++i) {
    Stream* unit = allocator.AllocStream(200);
    got.push_back(unit != nullptr);
    if (unit) allocator.FreeStream(unit);
  }
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true, false, true}));
  allocator.FailEveryNthAllocation(0);

  allocator.RefuseAbove(1000);
  EXPECT_EQ(allocator.AllocStream(1001), nullptr);
  Stream* small = allocator.AllocStream(1000);
  EXPECT_NE(small, nullptr);
  allocator.FreeStream(small);
  EXPECT_EQ(allocator.FailedCount(), 5u);
  EXPECT_TRUE(errors.empty());
}

TEST(GuardedBlockTest, MapGuardedEndsAtAnInaccessiblePage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t* block = GuardAllocator::MapGuarded(77);
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[76] = 1;
  volatile uint8_t* bytes = block;
  EXPECT_DEATH(bytes[77] = 1, "");
  EXPECT_TRUE(GuardAllocator::UnmapGuarded(block, 77));
}

}  // namespace
}  // namespace Test
}  // namespace Orva
