// Windows backend of Event: an unnamed kernel event, so that its handle goes
// straight to the system's wait functions.
#include "Platform/Services/Event.h"

#include "Platform/Services/Win32/WindowsApi.h"

namespace Orva {

Event::Event() : handle(nullptr) {}

Event::~Event() { Close(); }

int Event::Create(int manualReset, int initialState, const wchar_t* name) {
  if (name != nullptr) return 0;
  Close();
  handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
  return handle != nullptr ? 1 : 0;
}

void Event::Set() {
  if (handle) SetEvent(handle);
}

void Event::Reset() {
  if (handle) ResetEvent(handle);
}

Handle Event::GetHandle() const { return handle; }

void Event::Close() {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace Orva
