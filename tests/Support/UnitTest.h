#pragma once

#include <gtest/gtest.h>

#include "Support/CountingAllocator.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace Test {

// Base fixture of every test that moves units. The allocator is the base's
// member, so it is destroyed after everything a derived fixture holds
// (engines, buffers, clients): its destructor then fails the test for every
// unit still live, and the test's own double frees fail it at once.
class UnitTest : public ::testing::Test {
 protected:

  // Frees a unit the test holds.
  void Free(Orva::Stream* unit) {
    if (unit) allocator.FreeStream(unit);
  }

  CountingAllocator allocator;
};

}  // namespace Test
}  // namespace Orva
