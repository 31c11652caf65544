#include "Platform/MediaClient/Impl/BlockStreamList.h"

#include <gtest/gtest.h>

#include "Support/UnitBuilder.h"

namespace Orva {
namespace Test {
namespace {

TEST(BlockStreamListTest, StreamsStartBlockedAndFollowTheirEntries) {
  BlockStreamList list;
  const StreamId a = MakeId(1), a1 = MakeId(1, 1), b = MakeId(2);
  EXPECT_EQ(1, list.IsBlocked(a));
  list.Unblock(a);
  EXPECT_EQ(0, list.IsBlocked(a));
  EXPECT_EQ(1, list.IsBlocked(a1));  // the index tells streams apart
  list.Block(a, nullptr);
  EXPECT_EQ(1, list.IsBlocked(a));
  list.Unblock(a);
  list.Unblock(b);
  EXPECT_EQ(2u, list.Size());
  list.Clear();
  EXPECT_EQ(0u, list.Size());
  EXPECT_EQ(1, list.IsBlocked(a));
  EXPECT_EQ(1, list.IsBlocked(b));
}

}  // namespace
}  // namespace Test
}  // namespace Orva
