#include "Platform/MediaClient/Impl/New/RandSequence.h"

namespace Orva {

RandSequence::RandSequence(uint32_t seed) { Seed(seed); }

#ifdef _WIN32

void RandSequence::Seed(uint32_t seed) { holdRand = seed; }

int RandSequence::Next() {
  holdRand = holdRand * 214013u + 2531011u;
  return static_cast<int>((holdRand >> 16) & 0x7FFFu);
}

#else

void RandSequence::Seed(uint32_t seed) {
  if (seed == 0) seed = 1;
  // table[i] = 16807 * table[i - 1] mod 2147483647, computed without
  // overflow, on the seed taken as a signed 32-bit value.
  int32_t word = static_cast<int32_t>(seed);
  table[0] = word;
  for (int i = 1; i < kDegree; ++i) {
    const int64_t hi = word / 127773;
    const int64_t lo = word % 127773;
    word = static_cast<int32_t>(16807 * lo - 2836 * hi);
    if (word < 0) word += 2147483647;
    table[i] = word;
  }
  front = kSeparation;
  rear = 0;
  // The first ten rounds are thrown away, as the runtime does.
  for (int i = 0; i < 10 * kDegree; ++i) Next();
}

int RandSequence::Next() {
  const uint32_t value = static_cast<uint32_t>(table[front]) + static_cast<uint32_t>(table[rear]);
  table[front] = static_cast<int32_t>(value);
  if (++front >= kDegree) front = 0;
  if (++rear >= kDegree) rear = 0;
  return static_cast<int>(value >> 1);
}

#endif

}  // namespace Orva
