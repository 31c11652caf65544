// The extension walk and the stream-set reader on arbitrary units.
#include <set>

#include "FuzzUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orva;
  Stream* unit = Fuzz::MakeUnit(data, size);
  for (uint16_t type :
       {kExtWatermark, kExtStreamSet, kExtPresentationTime, uint16_t(0), uint16_t(0xFFFF)}) {
    uint32_t length = 0;
    const uint8_t* entry = FindExtensionEntry(unit, type, &length);
    if (entry != nullptr) {
      // A found entry lies wholly inside the extension block.
      const uint8_t* block = Unit::Extension(unit);
      if (entry < block || entry + length > block + Unit::ExtSize(unit)) __builtin_trap();
    }
    (void)HasExtension(unit, type);
  }
  int64_t time = 0;
  (void)ReadPresentationTime(unit, time);
  int32_t value = 0;
  std::set<Guid> first, second;
  if (ReadStreamSetEntry(unit, value, first, second)) {
    if (first.size() > kStreamSetListSlots || second.size() > kStreamSetListSlots) __builtin_trap();
  }
  Fuzz::FreeUnit(unit);
  return 0;
}
