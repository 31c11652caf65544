#pragma once

#include "Platform/Services/Export.h"
#include "Platform/Services/KernelWait.h"

namespace Orva {

// Kernel-style event with manual or automatic reset, waitable through
// WaitForSingleObject / WaitForMultipleObjects. Set, Reset and the waits are
// thread-safe; Create and Close are not (the owner calls them while no other
// thread waits on the handle).
class ORVA_BASES_API Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Returns nonzero on success. The name must be null: named events are not
  // supported. Creating an event that exists closes the old one first.
  int Create(int manualReset, int initialState, const wchar_t* name);
  void Set();
  void Reset();
  Handle GetHandle() const;
  void Close();

 private:
  // The backend's object: a Waitable in the portable backend, a kernel
  // event on Windows.
  Handle handle;
};

}  // namespace Orva
