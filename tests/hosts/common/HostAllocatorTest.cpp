#include "hosts/common/HostAllocator.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace Orva {
namespace Host {
namespace {

constexpr uint64_t kPicture = 1920 * 1080 * 3 / 2 + 125;  // a 1080p I420 unit

class HostAllocatorTest : public ::testing::Test {
 protected:
  HostAllocator allocator{nullptr};
};

TEST_F(HostAllocatorTest, APictureGivenBackServesTheNextPictureOfItsSize) {
  Stream* first = allocator.AllocStream(kPicture);
  ASSERT_NE(first, nullptr);
  allocator.FreeStream(first);
  Stream* second = allocator.AllocStream(kPicture);
  EXPECT_EQ(second, first);
  EXPECT_EQ(allocator.Reused(), 1u);
  // Another size never takes it.
  allocator.FreeStream(second);
  Stream* other = allocator.AllocStream(kPicture + 16);
  EXPECT_EQ(allocator.Reused(), 1u);
  allocator.FreeStream(other);
  EXPECT_EQ(allocator.Live(), 0u);
  EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(HostAllocatorTest, PooledUnitGivenBackTwiceIsCaughtAndHandedOutOnce) {
  Stream* unit = allocator.AllocStream(kPicture);
  allocator.FreeStream(unit);
  allocator.FreeStream(unit);  // the block waits in the pool, still marked freed
  EXPECT_EQ(allocator.BadFrees(), 1u);
  Stream* a = allocator.AllocStream(kPicture);
  Stream* b = allocator.AllocStream(kPicture);
  EXPECT_NE(a, b) << "one block handed out to two units";
  allocator.FreeStream(a);
  allocator.FreeStream(b);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST_F(HostAllocatorTest, PushedSmallAndUnpooledUnitsAreNotKept) {
  struct Case {
    const char* what;
    bool pushed;
    uint64_t size;
    bool pooling;
  };
  const Case cases[] = {{"a pushed unit", true, kPicture, true},
                        {"a small unit", false, 4096, true},
                        {"pooling off", false, kPicture, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostAllocator local(nullptr);
    local.SetPooling(c.pooling);
    for (int i = 0; i < 3; ++i) {
      Stream* unit = c.pushed ? local.AllocPushed(c.size, 0) : local.AllocStream(c.size);
      ASSERT_NE(unit, nullptr);
      c.pushed ? local.FreeRefused(unit) : local.FreeStream(unit);
    }
    EXPECT_EQ(local.Reused(), 0u);
  }
}

TEST_F(HostAllocatorTest, KeepsAtMostEightBlocksOfOneSize) {
  std::vector<Stream*> units;
  for (int i = 0; i < 10; ++i) units.push_back(allocator.AllocStream(kPicture));
  for (Stream* unit : units) allocator.FreeStream(unit);
  units.clear();
  for (int i = 0; i < 10; ++i) units.push_back(allocator.AllocStream(kPicture));
  EXPECT_EQ(allocator.Reused(), 8u);
  EXPECT_EQ(std::set<Stream*>(units.begin(), units.end()).size(), units.size());
  for (Stream* unit : units) allocator.FreeStream(unit);
}

}  // namespace
}  // namespace Host
}  // namespace Orva
