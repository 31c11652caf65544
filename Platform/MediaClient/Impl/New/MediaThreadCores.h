#pragma once

#include <cstddef>
#include <vector>

namespace Orva {

// Where a client's media threads run. When the pool has exactly as many
// threads as the cores the process may use, each thread keeps to a core of
// its own. Left to itself, the kernel places threads that are woken within
// microseconds of each other (the media threads of cameras whose units
// arrive together) on the same idle core, and lets them take turns there
// for milliseconds while another core stays idle. With fewer threads than
// cores there are idle cores to spare, and with more the kernel shares the
// cores as it sees fit: then the threads run where it puts them.
// A thread kept to a core goes back onto the cores it had before it starts
// decoding threads of its own (DecoderThreadBudget::Take), which would
// otherwise inherit its one core; from then on it stays there. Any other
// thread the client starts is started under Widened, so that it inherits
// the cores the starting thread had, kept or not (a host may start or
// resize the client from an observer callback on a media thread).
// Thread-safe: what it keeps is the calling thread's own.
class MediaThreadCores {
 public:
  MediaThreadCores() = delete;

  // The cores the calling thread may run on, in ascending order; empty when
  // the system does not say.
  static std::vector<int> Allowed();
  // The core of each of the pool's `threads` positions, in pool order, from
  // the cores the process may use; empty when the threads are left to the
  // kernel (a pool of a size other than the cores, or a single core).
  static std::vector<int> Spread(const std::vector<int>& allowed, size_t threads);
  // Keeps the calling thread to `core`, remembering the cores it had. False
  // when the system refuses; the thread then runs where it did.
  static bool KeepToCore(int core);
  // Puts a calling thread that KeepToCore kept back onto the cores it had;
  // changes nothing for any other thread.
  static void Release();

  // For the span of its life, a calling thread that KeepToCore kept runs
  // on the cores it had, and then keeps to its core again; for any other
  // thread it changes nothing.
  class Widened {
   public:
    Widened();
    ~Widened();
    Widened(const Widened&) = delete;
    Widened& operator=(const Widened&) = delete;

   private:
    int core;  // the core to keep to again; -1 when the thread was not kept
  };
};

}  // namespace Orva
