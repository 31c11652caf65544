#include "Platform/Services/Event.h"

#include "Platform/Services/Waitable.h"

namespace Orva {

Event::Event() : handle(nullptr) {}

Event::~Event() { Close(); }

int Event::Create(int manualReset, int initialState, const wchar_t* name) {
  if (name != nullptr) return 0;
  Close();
  handle = new Waitable(manualReset != 0, initialState != 0);
  return 1;
}

void Event::Set() {
  if (handle) static_cast<Waitable*>(handle)->Signal();
}

void Event::Reset() {
  if (handle) static_cast<Waitable*>(handle)->Unsignal();
}

Handle Event::GetHandle() const { return handle; }

void Event::Close() {
  delete static_cast<Waitable*>(handle);
  handle = nullptr;
}

}  // namespace Orva
