#pragma once

#include <atomic>
#include <cstdint>

namespace Orva {

// The decoding threads a client may hand out to its big streams, shared by
// all its engines. A stream whose picture is too big to decode within its
// frame interval on one core takes a few threads from it when its decoder
// opens and gives them back when the decoder closes; the budget never hands
// out more than it holds, so the threads of all streams together stay within
// the cores. Small streams take nothing and decode on their media thread
// alone.
// Thread-safe: its count is an atomic, so engines' threads take and give
// without a lock and without any order among the engines' locks.
class DecoderThreadBudget {
 public:
  // `total`: the threads it holds; below 2 it never hands any out.
  explicit DecoderThreadBudget(int total);
  DecoderThreadBudget(const DecoderThreadBudget&) = delete;
  DecoderThreadBudget& operator=(const DecoderThreadBudget&) = delete;

  // Takes up to `wanted` threads: what is left when fewer are free, and 0
  // when fewer than 2 are (one thread is no more than the caller's own).
  // What it returns is the caller's to give back. The caller starts them: a
  // media thread kept to one core goes back onto all of its cores first
  // (MediaThreadCores), for the threads to inherit.
  int Take(int wanted);
  void Give(int count);
  int GetFree() const { return free.load(); }
  int GetTotal() const { return total; }

  // The threads a stream of `width` x `height` wants on a machine of `cores`
  // cores: 1 (its media thread alone) up to 2560 x 1440, else one for each
  // 1080p worth of its pixels, at least 2 and at most `cores`.
  static int ThreadsWanted(int32_t width, int32_t height, int cores);
  // The cores this process may run on (its affinity), at least 1.
  static int CoreCount();

 private:
  const int total;
  std::atomic<int> free;
};

}  // namespace Orva
