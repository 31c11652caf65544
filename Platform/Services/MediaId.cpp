#include "Platform/Services/MediaId.h"

#include <atomic>

namespace Orva {

namespace {
std::atomic<uint64_t> nextMediaId{1};
}  // namespace

uint64_t CreateMediaId() { return nextMediaId.fetch_add(1); }

void DestroyMediaId(uint64_t& id) { id = 0; }

}  // namespace Orva
