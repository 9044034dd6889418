// The one block of memory that everything the driver can see lives in: system table, service
// tables, protocol interfaces, HOB list, NVS area, pool buffers. It is mapped below 2 GiB, away
// from the SoC's MMIO windows, so the same addresses serve a CPU emulator that runs the
// firmware image with guest addresses equal to host addresses. It is placed at the first free
// one of a few fixed addresses, so a run prints the same pool addresses and handles every time
// and in both ways of running the driver.
//
// Its top is kept for loaded images: the emulated image's sections, its stack and the traps
// of the firmware services. It is kept whether or not an image is loaded there, so the pool
// has the same space either way.
//
// The pool allocator tracks every buffer it hands out with its memory type, so a run can be
// checked for leaks, and refuses (as a fault) a free of anything it did not hand out. The
// bytes past each buffer hold a pattern, so a write past its end is found when it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sim {

struct PoolBuffer {
  uint64_t size;
  uint32_t memory_type;
  std::string_view owner; // who asked for it: "AllocatePool", or the service that allocated it
  uint64_t serial;
  uint64_t block; // the bytes it takes: its size rounded up, and the guard after it
};

class Arena {
public:
  static constexpr size_t kDefaultSize = 64 << 20;
  explicit Arena(size_t size = kDefaultSize);
  ~Arena();
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  static constexpr size_t kImageRegionSize = 4 << 20;
  // Where the arena is mapped when that address is free: the first of the fixed slots.
  static constexpr uintptr_t kPreferredBase = 0x40000000;

  uint8_t *base() const { return base_; }
  // The top of the arena, which the pool never hands out; whoever asks for it may write it.
  uint8_t *image_region();
  size_t size() const { return size_; }
  bool Contains(const void *p, size_t length = 1) const;

  // Firmware-owned memory (tables, interfaces): never freed, not tracked as pool. Throws when
  // the static area is exhausted (the platform's own set-up asked for too much).
  void *AllocateStatic(size_t size, size_t alignment = 16);
  // The same for a service the driver called: nullptr when exhausted, which the service
  // reports as EFI_OUT_OF_RESOURCES.
  void *TryAllocateStatic(size_t size, size_t alignment = 16);
  template <typename T> T *New() { return static_cast<T *>(AllocateStatic(sizeof(T), alignof(T))); }

  // Pool memory as AllocatePool hands it out; nullptr when the arena is exhausted.
  // The owner is a name that outlives the arena (a service's name).
  void *AllocatePool(size_t size, uint32_t memory_type, std::string_view owner);
  // False when p is not a live pool buffer.
  bool FreePool(void *p);
  // False when a live pool buffer was written past its size (its slack and guard are
  // filled at allocation); true for anything else.
  bool GuardIntact(const void *p) const;
  const std::map<uintptr_t, PoolBuffer> &live_pool() const { return live_; }
  uint64_t pool_allocations() const { return serial_; }

private:
  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  size_t static_top_ = 0; // grows up from the base
  size_t pool_end_ = 0;   // offset past the highest pool block handed out
  bool image_region_used_ = false;
  std::map<uintptr_t, size_t> free_; // pool free list: address -> size
  std::map<uintptr_t, PoolBuffer> live_;
  uint64_t serial_ = 0;
};

} // namespace sim
