#include "hosts/viewer/FrameSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace Orva {
namespace Host {
namespace {

constexpr int64_t kFrameUs = 16666;      // 60 Hz
constexpr int64_t kTextWaitUs = 100000;  // as the window waits
constexpr int64_t kAtOnce = -1;

// One step of the viewer's thread: at `atUs` texts changed, or a frame was
// drawn; then what waits and when the next frame is due (kAtOnce: by
// `atUs`).
struct Step {
  int64_t atUs;
  bool textsChanged;
  bool drawn;
  bool pictures, whole, texts;
  int64_t dueUs;
};

TEST(FrameScheduleTest, PicturesTakeTheFirstRefreshAndTextsWaitForThem) {
  const int64_t never = FrameSchedule::kNever;
  const struct {
    const char* what;
    int64_t textWaitUs;
    std::vector<Step> steps;
  } cases[] = {
      {"the first frame comes at once",
       kTextWaitUs,
       {{0, false, false, true, false, false, kAtOnce}}},
      {"nothing waits", kTextWaitUs, {{0, false, true, false, false, false, never}}},
      {"a picture after a frame waits for the next refresh",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {2000, false, false, true, false, false, 1000 + kFrameUs}}},
      {"a whole redraw after a frame waits for the next refresh",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {2000, false, false, false, true, false, 1000 + kFrameUs}}},
      // A label's figures changed just after a picture's frame: drawn alone
      // at the next refresh, they would hold back the picture that comes
      // 1 ms after that refresh by a whole refresh.
      {"texts wait for the next picture",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {2000, true, false, false, false, true, 2000 + kTextWaitUs},
        {30000, false, false, true, false, true, 1000 + kFrameUs}}},
      {"texts go alone once they waited long enough",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {2000, true, false, false, false, true, 2000 + kTextWaitUs},
        {60000, true, false, false, false, true, 2000 + kTextWaitUs}}},
      {"texts that changed long after the last frame still wait",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {500000, true, false, false, false, true, 500000 + kTextWaitUs}}},
      {"a frame takes the texts along; the next change waits anew",
       kTextWaitUs,
       {{1000, false, true, false, false, false, never},
        {2000, true, false, false, false, true, 2000 + kTextWaitUs},
        {20000, false, true, false, false, false, never},
        {25000, true, false, false, false, true, 25000 + kTextWaitUs}}},
      {"texts never wait less than a refresh",
       50,
       {{1000, false, true, false, false, false, never},
        {2000, true, false, false, false, true, 1000 + kFrameUs}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSchedule schedule(kFrameUs, c.textWaitUs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      if (s.textsChanged) schedule.TextsChanged(s.atUs);
      if (s.drawn) schedule.Drawn(s.atUs);
      const int64_t due = schedule.DueUs(s.pictures, s.whole, s.texts);
      if (s.dueUs == kAtOnce)
        EXPECT_LE(due, s.atUs);
      else
        EXPECT_EQ(due, s.dueUs);
    }
  }
}

}  // namespace
}  // namespace Host
}  // namespace Orva
