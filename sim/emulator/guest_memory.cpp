/*
 * Keeps a sorted list of disjoint address ranges with their permissions and answers from it
 * whether an access by the guest would be valid. Lookups find the one range holding an address,
 * and the checks walk from range to adjoining range, so an access may span several. A refusal is
 * returned as text, empty meaning accepted, which can then be joined with the address and size
 * into a fault message. Guest addresses are dereferenced directly as host pointers, so a check has
 * to come before a copy.
 */
#include "guest_memory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "../core/hex.h"

namespace sim {

namespace {

// Whether a range allows the access; every part of guest memory can be read.
bool Allows(bool writable, bool executable, GuestAccess access) {
  switch (access) {
  case GuestAccess::Read:
    return true;
  case GuestAccess::Write:
    return writable;
  case GuestAccess::Execute:
    return executable;
  }
  return false;
}

} // namespace

// Adds a range, kept in address order; an overlap is the emulator's own mistake.
void GuestMemory::Add(uint64_t base, uint64_t size, bool writable, bool executable) {
  if (size == 0) {
    return;
  }
  auto at = std::lower_bound(ranges_.begin(), ranges_.end(), base,
                             [](const Range &range, uint64_t b) { return range.base < b; });
  // Since the stored ranges are sorted and disjoint, comparing with the two neighbours is enough.
  // Ranges that merely touch pass: 0x1000+0x1000 may be followed by 0x2000.
  const bool overlaps_next = at != ranges_.end() && base + size > at->base;
  const bool overlaps_previous =
      at != ranges_.begin() && std::prev(at)->base + std::prev(at)->size > base;
  if (overlaps_next || overlaps_previous) {
    throw std::logic_error("guest memory: " + HexString(base) + "+" + HexString(size) +
                           " overlaps a range already added");
  }
  ranges_.insert(at, {.base = base, .size = size, .writable = writable, .executable = executable});
}

const GuestMemory::Range *GuestMemory::RangeAt(uint64_t address) const {
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                [](uint64_t a, const Range &range) { return a < range.base; });
  if (after == ranges_.begin()) {
    return nullptr;
  }
  const Range &range = *std::prev(after);
  // The range before upper_bound has a base no higher than address, so the subtraction cannot
  // wrap.
  return address - range.base < range.size ? &range : nullptr;
}

// Walks the ranges from address on as long as they adjoin and allow the access.
uint64_t GuestMemory::ReachFrom(uint64_t address, uint64_t wanted, GuestAccess access) const {
  uint64_t reached = 0;
  while (reached < wanted) {
    const Range *range = RangeAt(address + reached);
    if (range == nullptr || !Allows(range->writable, range->executable, access)) {
      break;
    }
    // Counts to the end of the range, so the result can exceed wanted: from 0x1F00 in
    // 0x1000+0x1000, this gives 0x100.
    reached = range->base + range->size - address;
  }
  return reached;
}

std::string GuestMemory::Refusal(uint64_t address, uint64_t size, uint64_t alignment,
                                 GuestAccess access) const {
  // An empty access touches nothing, so any address passes, null included.
  if (size == 0) {
    return "";
  }
  // The sum wraps for a block running past the top of the address space. Testing with Read first
  // separates absent memory from memory that lacks the permission.
  if (address + size < address || ReachFrom(address, size, GuestAccess::Read) < size) {
    return access == GuestAccess::Execute ? "does not point into the image's code"
                                          : "lies outside guest memory";
  }
  if (alignment > 1 && address % alignment != 0) {
    return "is not aligned to " + std::to_string(alignment) + " bytes";
  }
  if (ReachFrom(address, size, access) < size) {
    return access == GuestAccess::Execute ? "does not point into the image's code"
                                          : "lies in read-only guest memory";
  }
  return "";
}

// Returns the bytes up to and including the terminator, so "ab" gives 6, or 0 when guest memory
// ends before one is found.
uint64_t GuestMemory::Utf16StringSize(uint64_t address) const {
  uint64_t at = address;
  for (const Range *range = RangeAt(at); range != nullptr; range = RangeAt(at)) {
    const uint64_t end = range->base + range->size;
    for (; at + sizeof(char16_t) <= end; at += sizeof(char16_t)) {
      char16_t unit;
      std::memcpy(&unit, reinterpret_cast<const void *>(at), sizeof(unit));
      if (unit == 0) {
        return at + sizeof(char16_t) - address;
      }
    }
    if (at != end) {
      return 0; // a code unit would straddle the range's end: only an odd address gets here
    }
  }
  return 0;
}

// Checks nothing itself: the whole block must already have passed Refusal.
void GuestMemory::Copy(uint64_t address, void *out, uint64_t size) {
  std::memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), size);
}

std::string GuestPointerFault(const std::string &what, uint64_t address, uint64_t size,
                              const std::string &refusal) {
  return what + " " + HexString(address) + " (" + std::to_string(size) +
         (size == 1 ? " byte) " : " bytes) ") + refusal;
}

} // namespace sim
