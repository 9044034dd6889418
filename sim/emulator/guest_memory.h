// The memory an emulated image can address, and what it may do in each part: the firmware's
// memory below the image region (its tables, interfaces and pool), the scratch area for host
// arguments, the stack, and each loaded image (its headers read-only, each section as it asks).
// The trap area and the stack's guard page are no part of it.
//
// Every pointer the host takes from the image (a service's argument, a global a report reads,
// a slot of a table in image memory) is checked here, with its whole size and its alignment,
// before the host touches what it points at; a check that fails says why, for the fault that
// stops the image. Guest and host addresses are the same numbers, so a checked address is read
// in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class GuestAccess : uint8_t { Read, Write, Execute };

class GuestMemory {
public:
  // Adds [base, base + size) with what the image may do there; ranges never overlap.
  void Add(uint64_t base, uint64_t size, bool writable, bool executable);

  // Why [address, address + size) cannot be accessed so: "" when every byte lies in guest
  // memory that allows the access and address is a multiple of alignment, else "lies outside
  // guest memory", "is not aligned to 8 bytes", "lies in read-only guest memory" or "does not
  // point into the image's code". Nothing is touched, so an empty range is always allowed.
  std::string Refusal(uint64_t address, uint64_t size, uint64_t alignment,
                      GuestAccess access) const;

  // The length in bytes of the NUL-terminated CHAR16 string at address, its terminator
  // included; 0 when it does not end inside readable guest memory.
  uint64_t Utf16StringSize(uint64_t address) const;

  // Copies size bytes at a checked address (Refusal gave "") into out.
  static void Copy(uint64_t address, void *out, uint64_t size);

private:
  struct Range {
    uint64_t base;
    uint64_t size;
    bool writable;
    bool executable;
  };
  // The range holding address, or null.
  const Range *RangeAt(uint64_t address) const;
  // The number of bytes from address on that lie in ranges, without a gap, allowing access.
  uint64_t ReachFrom(uint64_t address, uint64_t wanted, GuestAccess access) const;

  std::vector<Range> ranges_; // by base
};

// "<what> 0x4000010 (8 bytes) <refusal>": the text of a fault that stops the image.
std::string GuestPointerFault(const std::string &what, uint64_t address, uint64_t size,
                              const std::string &refusal);

} // namespace sim
