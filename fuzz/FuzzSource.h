#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

namespace Orva {
namespace Fuzz {

// The forge's source of choices, read from the fuzzer's input. Once the
// input is used up every choice is 0 and every byte is 0.
struct ProviderSource {
  explicit ProviderSource(FuzzedDataProvider& provider) : in(provider) {}

  uint32_t Pick(uint32_t n) { return n <= 1 ? 0 : in.ConsumeIntegralInRange<uint32_t>(0, n - 1); }

  void Fill(uint8_t* bytes, size_t n) {
    const size_t got = in.ConsumeData(bytes, n);
    std::memset(bytes + got, 0, n - got);
  }

  FuzzedDataProvider& in;
};

}  // namespace Fuzz
}  // namespace Orva
