#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Platform/MediaClient/LiveMediaClient.h"

namespace Orva {
namespace Test {
namespace {

// A host built against an earlier version calls the client by virtual-table
// slot: calls added later take slots after every earlier one. Under the
// Itanium C++ ABI (GCC and Clang, MinGW included) a pointer to a virtual
// member function holds 1 plus the slot's byte offset in the table.
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
  static_assert(sizeof(member) >= sizeof(uintptr_t), "a member pointer holds an offset");
  uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  EXPECT_EQ(raw & 1, 1u) << "not a virtual call";
  return std::ptrdiff_t((raw - 1) / sizeof(void*));
}

TEST(LiveMediaClientSlotTest, CallsAddedLaterComeAfterEveryEarlierSlot) {
  const std::ptrdiff_t earlier[] = {
      SlotOf(&LiveMediaClient::SetObserver),
      SlotOf(&LiveMediaClient::SetKeyFrameOnly),
      SlotOf(&LiveMediaClient::StartAvSync),
      SlotOf(&LiveMediaClient::StopAvSync),
      SlotOf(&LiveMediaClient::PushStreamWait),
      SlotOf(&LiveMediaClient::GetStreamRoom),
      SlotOf(&LiveMediaClient::EndStream),
      SlotOf(&LiveMediaClient::GetStreamFigures),
      SlotOf(&LiveMediaClient::GetMediaThreadFigures),
  };
  for (size_t i = 1; i < sizeof earlier / sizeof earlier[0]; ++i)
    EXPECT_EQ(earlier[i], earlier[i - 1] + 1) << "slot " << i;
  EXPECT_EQ(SlotOf(&LiveMediaClient::ReadVideoStreamInfo), earlier[8] + 1);
}

}  // namespace
}  // namespace Test
}  // namespace Orva
