#include "Platform/Services/Event.h"

#include "Platform/Services/Waitable.h"

namespace Orva {

Event::Event() : waitable(nullptr) {}

Event::~Event() { Close(); }

int Event::Create(int manualReset, int initialState, const wchar_t* name) {
  if (name != nullptr) return 0;
  Close();
  waitable = new Waitable(manualReset != 0, initialState != 0);
  return 1;
}

void Event::Set() {
  if (waitable) waitable->Signal();
}

void Event::Reset() {
  if (waitable) waitable->Unsignal();
}

Handle Event::GetHandle() const { return waitable; }

void Event::Close() {
  delete waitable;
  waitable = nullptr;
}

}  // namespace Orva
