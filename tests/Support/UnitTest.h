#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Support/CountingAllocator.h"
#include "Support/GuardAllocator.h"
#include "Support/UnitBuilder.h"

namespace Orva {
namespace Test {

// How long a test waits for something that must happen (a delivery, a flag a
// worker thread sets): long enough for a loaded two-core machine running a
// sanitizer build. A passing test never waits it out.
constexpr std::chrono::milliseconds kMustHappenWithin{30000};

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

// Makes the guard allocator's errors fail the running test (from any thread)
// instead of aborting.
inline void FailTestOnGuardErrors(GuardAllocator& guard) {
  guard.SetErrorHandler([](const std::string& error) { ADD_FAILURE() << error; });
}

// UnitTest with the guard allocator, for tests whose units are written by
// code the sanitizers do not see (the decoders and converters): a write past
// a unit faults at once; leaks and double frees fail the test as in UnitTest.
class GuardedUnitTest : public ::testing::Test {
 protected:
  GuardedUnitTest() { FailTestOnGuardErrors(allocator); }

  void Free(Orva::Stream* unit) {
    if (unit) allocator.FreeStream(unit);
  }

  GuardAllocator allocator;
};

}  // namespace Test
}  // namespace Orva
