#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Platform/MediaClient/Stream.h"

namespace Orva {
namespace Test {

// The name generator of a parameterised suite whose case type prints itself
// (a PrintTo or operator<< that writes the case's name or file): the case is
// named after that text, each character a test name cannot hold made an
// underscore, so the name reads like the case and stays the same from build
// to build.
//   INSTANTIATE_TEST_SUITE_P(Clips, VideoOracleTest, Values(...), PrintedName());
struct PrintedName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name = ::testing::PrintToString(info.param);
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

// The name generator of a suite over the two play directions.
inline std::string DirectionName(const ::testing::TestParamInfo<uint8_t>& info) {
  return info.param == kDirectionForward ? "Forward" : "Backward";
}

}  // namespace Test
}  // namespace Orva
