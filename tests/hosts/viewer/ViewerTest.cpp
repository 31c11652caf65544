#include "hosts/viewer/Viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/CountingAllocator.h"
#include "Support/UnitBuilder.h"
#include "hosts/common/StreamStats.h"

namespace Orva {
namespace Host {
namespace {

// The hand-over of pictures to the window, without one: the viewer's thread
// is not started, so every picture offered waits in its tile's slot.
class ViewerHandOverTest : public ::testing::Test {
 protected:
  ViewerHandOverTest() : viewer(allocator, {Tile(0), Tile(2)}, ViewerSettings{}) {}
  ~ViewerHandOverTest() override { EXPECT_EQ(0u, allocator.LiveCount()); }

  // A stream's tile (a tile without a stream stands for a camera that has
  // not opened).
  ViewerTileSource Tile(size_t stream) {
    ViewerTileSource source;
    source.stream = stream;
    source.stats = &video;
    return source;
  }
  static SourceStream Video() {
    SourceStream s;
    s.type = kMediaVideo;
    return s;
  }
  Stream* Picture(int64_t time) {
    return Orva::Test::UnitBuilder().Video().Raw().Size(4, 2).Time(time).Build(allocator);
  }

  Orva::Test::CountingAllocator allocator;  // outlives the viewer
  StreamStats video{1, "cam:0", Video(), StreamId()};
  Viewer viewer;
};

// A tile holds one picture: a newer one replaces it, and the older goes
// back at once. Held follows the offers; Stop hands the newest picture of
// each tile over and holds none after.
TEST_F(ViewerHandOverTest, HeldFollowsTheOffersAndStop) {
  EXPECT_EQ(0u, viewer.Held());
  ASSERT_TRUE(viewer.OfferPicture(0, Picture(40)));
  EXPECT_EQ(1u, viewer.Held());
  Stream* newest = Picture(80);
  ASSERT_TRUE(viewer.OfferPicture(0, newest));
  EXPECT_EQ(1u, viewer.Held());
  EXPECT_EQ(1u, allocator.LiveCount());  // the older picture went back
  ASSERT_TRUE(viewer.OfferPicture(2, Picture(40)));
  EXPECT_EQ(2u, viewer.Held());
  // A stream without a tile: the caller keeps its picture.
  Stream* stray = Picture(40);
  EXPECT_FALSE(viewer.OfferPicture(1, stray));
  EXPECT_EQ(2u, viewer.Held());
  allocator.FreeStream(stray);

  std::vector<Stream*> last(3, nullptr);
  viewer.Stop(last);
  EXPECT_EQ(0u, viewer.Held());
  EXPECT_EQ(newest, last[0]);
  EXPECT_EQ(nullptr, last[1]);
  ASSERT_NE(nullptr, last[2]);
  EXPECT_EQ(2u, allocator.LiveCount());
  for (Stream* picture : last)
    if (picture != nullptr) allocator.FreeStream(picture);
  EXPECT_EQ(3u, viewer.Figures().offered);
  EXPECT_EQ(1u, viewer.Figures().replaced);
}

}  // namespace
}  // namespace Host
}  // namespace Orva
