#include "arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <vector>

namespace sim {

constexpr size_t kPoolAlignment = 16;
constexpr size_t kStaticShare = 8;   // one eighth of the arena for firmware structures
constexpr size_t kPoolGuard = 16;    // gap after each buffer, so overruns land in no neighbour
constexpr uint8_t kGuardByte = 0xA5; // fills the bytes past each buffer, checked when it is freed
constexpr uint8_t kFreedByte = 0xDF; // fills a freed buffer

static size_t RoundUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr uintptr_t kArenaLimit = uintptr_t{1} << 31; // guest and host addresses below 2 GiB

// The first free slot from the preferred base on, or anywhere below 2 GiB when none is free.
static void *MapBelow2GiB(size_t size) {
  for (uintptr_t slot = Arena::kPreferredBase; slot + size <= kArenaLimit; slot += size) {
    void *p = mmap(reinterpret_cast<void *>(slot), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == reinterpret_cast<void *>(slot)) {
      return p;
    }
    if (p != MAP_FAILED) {
      munmap(p, size); // an old kernel took the address as a hint only
    }
  }
  void *p =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Arenas of finished platforms, kept mapped for the next: mapping and first-touching 64 MiB
// for every boot costs more than the boot. Each is handed out again all zero, as a fresh one.
struct SpareArena {
  uint8_t *base;
  size_t size;
};
constexpr size_t kSpareArenas = 4;

static std::vector<SpareArena> &SpareArenas() {
  static std::vector<SpareArena> spares;
  return spares;
}

// The lowest spare of this size (where a fresh mapping would go first), or null.
static uint8_t *TakeSpare(size_t size) {
  auto &spares = SpareArenas();
  auto best = spares.end();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if (it->size == size && (best == spares.end() || it->base < best->base)) {
      best = it;
    }
  }
  if (best == spares.end()) {
    return nullptr;
  }
  uint8_t *base = best->base;
  spares.erase(best);
  return base;
}

Arena::Arena(size_t size) : size_(size) {
  if (size <= kImageRegionSize || size % kImageRegionSize != 0) {
    throw std::logic_error("firmware arena: size must be a multiple of the image region");
  }
  base_ = TakeSpare(size);
  if (base_ == nullptr) {
    base_ = static_cast<uint8_t *>(MapBelow2GiB(size));
  }
  if (base_ == nullptr) {
    throw std::runtime_error("cannot map the firmware arena below 2 GiB");
  }
  const size_t pool_start = size / kStaticShare;
  free_[reinterpret_cast<uintptr_t>(base_) + pool_start] = size - kImageRegionSize - pool_start;
}

Arena::~Arena() {
  // What this arena's users wrote goes back to zero; the rest was never touched.
  std::memset(base_, 0, static_top_);
  const size_t pool_start = size_ / kStaticShare;
  if (pool_end_ > pool_start) {
    std::memset(base_ + pool_start, 0, pool_end_ - pool_start);
  }
  if (image_region_used_) {
    madvise(image_region(), kImageRegionSize, MADV_DONTNEED); // zero pages on the next touch
  }
  auto &spares = SpareArenas();
  if (spares.size() < kSpareArenas) {
    spares.push_back({base_, size_});
  } else {
    munmap(base_, size_);
  }
}

uint8_t *Arena::image_region() {
  image_region_used_ = true;
  return base_ + size_ - kImageRegionSize;
}

bool Arena::Contains(const void *p, size_t length) const {
  const auto *byte = static_cast<const uint8_t *>(p);
  return byte >= base_ && byte + length <= base_ + size_;
}

void *Arena::AllocateStatic(size_t size, size_t alignment) {
  void *p = TryAllocateStatic(size, alignment);
  if (p == nullptr) {
    throw std::runtime_error("firmware arena: static area exhausted");
  }
  return p;
}

void *Arena::TryAllocateStatic(size_t size, size_t alignment) {
  const size_t start = RoundUp(static_top_, alignment);
  if (size > size_ / kStaticShare || start > size_ / kStaticShare - size) {
    return nullptr;
  }
  static_top_ = start + size;
  return base_ + start;
}

void *Arena::AllocatePool(size_t size, uint32_t memory_type, std::string_view owner) {
  if (size > size_) {
    return nullptr; // can never fit; also keeps the rounding below from wrapping
  }
  const size_t block = RoundUp(size == 0 ? 1 : size, kPoolAlignment) + kPoolGuard;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < block) {
      continue;
    }
    const uintptr_t address = it->first;
    const size_t remaining = it->second - block;
    free_.erase(it);
    if (remaining != 0) {
      free_[address + block] = remaining;
    }
    live_[address] = {.size = size,
                      .memory_type = memory_type,
                      .owner = owner,
                      .serial = ++serial_,
                      .block = block};
    pool_end_ = std::max(pool_end_, address + block - reinterpret_cast<uintptr_t>(base_));
    std::memset(reinterpret_cast<uint8_t *>(address) + size, kGuardByte, block - size);
    return reinterpret_cast<void *>(address);
  }
  return nullptr;
}

bool Arena::GuardIntact(const void *p) const {
  const auto address = reinterpret_cast<uintptr_t>(p);
  auto it = live_.find(address);
  if (it == live_.end()) {
    return true;
  }
  const auto *byte = static_cast<const uint8_t *>(p);
  for (size_t i = it->second.size; i < it->second.block; i++) {
    if (byte[i] != kGuardByte) {
      return false;
    }
  }
  return true;
}

bool Arena::FreePool(void *p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  auto it = live_.find(address);
  if (it == live_.end()) {
    return false;
  }
  size_t block = it->second.block;
  live_.erase(it);
  // A freed buffer reads as a pattern, so that a use after free shows in what is read.
  std::memset(p, kFreedByte, block);
  // Coalesce with the free neighbours.
  uintptr_t start = address;
  auto next = free_.find(address + block);
  if (next != free_.end()) {
    block += next->second;
    free_.erase(next);
  }
  auto prev = free_.lower_bound(address);
  if (prev != free_.begin()) {
    --prev;
    if (prev->first + prev->second == address) {
      start = prev->first;
      block += prev->second;
      free_.erase(prev);
    }
  }
  free_[start] = block;
  return true;
}

} // namespace sim
