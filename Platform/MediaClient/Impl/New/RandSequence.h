#pragma once

#include <cstdint>

namespace Orva {

// The values the C runtime's rand() yields after srand(seed), drawn from a
// state of its own: a random schedule then depends on its seed alone,
// whichever thread draws and whoever else calls rand(). The Microsoft
// runtime keeps rand()'s state per thread, so a seed set on one thread would
// not reach the threads that draw. Follows glibc's additive generator, or
// the Microsoft runtime's linear congruential one on Windows.
// Not thread-safe: used under its owner's lock.
class RandSequence {
 public:
  explicit RandSequence(uint32_t seed = 1);

  // As srand(seed).
  void Seed(uint32_t seed);
  // As rand(): 0 to 2147483647 (glibc) or 0 to 32767 (Windows).
  int Next();

 private:
#ifdef _WIN32
  uint32_t holdRand;
#else
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  int32_t table[kDegree];
  int front;  // the element updated by the next draw
  int rear;   // the element added to it, kSeparation places behind
#endif
};

}  // namespace Orva
