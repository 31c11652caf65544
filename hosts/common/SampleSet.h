#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orva {
namespace Host {

// Figures of a quantity seen any number of times, in bounded memory: every
// value while there are fewer than `capacity`, then a uniform sample of them
// (each new value replaces a kept one with the probability that keeps the
// sample uniform). Quantiles are exact up to `capacity` values. The
// replacement sequence is fixed, so a run's figures do not vary from one
// summary to the next. Not thread-safe: used under its owner's lock.
class SampleSet {
 public:
  explicit SampleSet(size_t capacity = 65536) : capacity(capacity) {}

  void Add(int64_t value) {
    ++seen;
    if (kept.size() < capacity) {
      kept.push_back(value);
      return;
    }
    const uint64_t slot = Random() % seen;
    if (slot < capacity) kept[size_t(slot)] = value;
  }
  uint64_t Count() const { return seen; }
  bool Empty() const { return seen == 0; }
  // The value at quantile `q` (0 to 1) of what was seen, nearest rank.
  int64_t Quantile(double q) const {
    if (kept.empty()) return 0;
    std::vector<int64_t> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    const double rank = std::ceil(q * double(sorted.size()));
    const size_t i = rank < 1 ? 0 : size_t(rank) - 1;
    return sorted[std::min(i, sorted.size() - 1)];
  }

 private:
  uint64_t Random() {
    // xorshift64: fast, and the same sequence in every run.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }

  const size_t capacity;
  std::vector<int64_t> kept;
  uint64_t seen = 0;
  uint64_t state = 0x9E3779B97F4A7C15ull;
};

}  // namespace Host
}  // namespace Orva
