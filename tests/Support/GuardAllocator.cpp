#include "Support/GuardAllocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Orva {
namespace Test {

namespace {

// Fills the bytes between the leading inaccessible page and the block.
constexpr uint8_t kLeadPattern = 0xA5;

// The pages the block's bytes occupy, rounded up; 0 when `bytes` is too
// large to map.
uint64_t DataSpan(uint64_t bytes) {
  const uint64_t page = GuardAllocator::PageSize();
  if (bytes == 0) bytes = 1;
  if (bytes > UINT64_MAX / 2 - 2 * page) return 0;
  return (bytes + page - 1) / page * page;
}

void DefaultHandler(const std::string& error) {
  std::fprintf(stderr, "GuardAllocator: %s\n", error.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Address(const void* p) {
  std::ostringstream text;
  text << p;
  return text.str();
}

}  // namespace

uint64_t GuardAllocator::PageSize() {
  static const uint64_t size = [] {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<uint64_t>(info.dwPageSize);
#else
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
#endif
  }();
  return size;
}

void GuardAllocator::FillLead(uint8_t* lead, uint64_t count) {
  std::memset(lead, kLeadPattern, static_cast<size_t>(count));
}

bool GuardAllocator::LeadIntact(const uint8_t* lead, uint64_t count) {
  // A page of the pattern to compare with: a lead is shorter than a page.
  static const std::vector<uint8_t> pattern(static_cast<size_t>(PageSize()), kLeadPattern);
  return std::memcmp(lead, pattern.data(), static_cast<size_t>(count)) == 0;
}

uint8_t* GuardAllocator::MapGuarded(uint64_t bytes) {
  if (bytes == 0) bytes = 1;
  const uint64_t page = PageSize();
  const uint64_t span = DataSpan(bytes);
  if (span == 0 || span + 2 * page > SIZE_MAX) return nullptr;
  const size_t total = static_cast<size_t>(span + 2 * page);
#ifdef _WIN32
  auto* base =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base == nullptr) return nullptr;
  DWORD old = 0;
  if (!VirtualProtect(base, static_cast<SIZE_T>(page), PAGE_NOACCESS, &old) ||
      !VirtualProtect(base + page + span, static_cast<SIZE_T>(page), PAGE_NOACCESS, &old)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
#else
  void* mapped = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(mapped);
  if (mprotect(base + page, static_cast<size_t>(span), PROT_READ | PROT_WRITE) != 0) {
    munmap(base, total);
    return nullptr;
  }
#endif
  uint8_t* block = base + page + (span - bytes);
  FillLead(base + page, span - bytes);
  return block;
}

bool GuardAllocator::UnmapGuarded(uint8_t* block, uint64_t bytes) {
  if (block == nullptr) return true;
  if (bytes == 0) bytes = 1;
  const uint64_t page = PageSize();
  const uint64_t span = DataSpan(bytes);
  uint8_t* data = block - (span - bytes);
  const bool intact = LeadIntact(data, span - bytes);
  uint8_t* base = data - page;
#ifdef _WIN32
  VirtualFree(base, 0, MEM_RELEASE);
#else
  munmap(base, static_cast<size_t>(span + 2 * page));
#endif
  return intact;
}

GuardAllocator::GuardAllocator() : onError(DefaultHandler) {}

GuardAllocator::~GuardAllocator() { ExpectNoLiveUnits("allocator destroyed"); }

namespace {
// The bytes mapped for a unit asked for with `size`.
uint64_t BlockBytes(uint64_t size) { return size < sizeof(Stream) ? sizeof(Stream) : size; }
}  // namespace

Stream* GuardAllocator::AllocStream(const uint64_t& size) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++attempts;
    bool fail = false;
    if (failNext > 0) {
      --failNext;
      fail = true;
    }
    if (failEvery != 0 && attempts % failEvery == 0) fail = true;
    if (refuseAbove != 0 && size > refuseAbove) fail = true;
    if (fail) {
      ++failed;
      return nullptr;
    }
  }
  auto* unit = reinterpret_cast<Stream*>(MapGuarded(BlockBytes(size)));
  std::lock_guard<std::mutex> lock(mutex);
  if (unit == nullptr) {
    ++failed;
    return nullptr;
  }
  live.emplace(unit, size);
  ++allocs;
  return unit;
}

void GuardAllocator::FreeStream(Stream* unit) {
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = live.find(unit);
    if (it != live.end()) {
      size = it->second;
      live.erase(it);
      ++frees;
    } else {
      unit = nullptr;
    }
  }
  if (unit == nullptr) {
    Report("FreeStream of a unit that is not live (double free or foreign pointer)");
    return;
  }
  if (!UnmapGuarded(reinterpret_cast<uint8_t*>(unit), BlockBytes(size))) {
    Report("bytes before a unit of " + std::to_string(size) + " bytes were written (unit at " +
           Address(unit) + ")");
  }
}

void GuardAllocator::SetErrorHandler(ErrorHandler handler) {
  std::lock_guard<std::mutex> lock(mutex);
  onError = handler ? std::move(handler) : ErrorHandler(DefaultHandler);
}

void GuardAllocator::FailNextAllocations(int count) {
  std::lock_guard<std::mutex> lock(mutex);
  failNext = count;
}

void GuardAllocator::FailEveryNthAllocation(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex);
  failEvery = n;
  attempts = 0;
}

void GuardAllocator::RefuseAbove(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  refuseAbove = bytes;
}

size_t GuardAllocator::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return live.size();
}

uint64_t GuardAllocator::AllocCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return allocs;
}

uint64_t GuardAllocator::FreeCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return frees;
}

uint64_t GuardAllocator::FailedCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return failed;
}

bool GuardAllocator::IsLive(const Stream* unit) const {
  std::lock_guard<std::mutex> lock(mutex);
  return live.count(unit) != 0;
}

uint64_t GuardAllocator::SizeOf(const Stream* unit) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = live.find(unit);
  return it == live.end() ? 0 : it->second;
}

size_t GuardAllocator::ExpectNoLiveUnits(const std::string& where) {
  std::unordered_map<const Stream*, uint64_t> leaked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    leaked.swap(live);
  }
  std::vector<std::string> errors;
  for (auto& entry : leaked) {
    errors.push_back("unit leaked (" + std::to_string(entry.second) + " bytes)" +
                     (where.empty() ? "" : " at " + where));
    auto* block = reinterpret_cast<uint8_t*>(const_cast<Stream*>(entry.first));
    if (!UnmapGuarded(block, BlockBytes(entry.second))) {
      errors.push_back("bytes before a leaked unit of " + std::to_string(entry.second) +
                       " bytes were written");
    }
  }
  for (const std::string& error : errors) Report(error);
  return leaked.size();
}

void GuardAllocator::Report(const std::string& error) {
  ErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex);
    handler = onError;
  }
  handler(error);
}

}  // namespace Test
}  // namespace Orva
