// Finds a PE image in another machine's memory and holds it to its file, as a debugger attached
// to a firmware would: where it was loaded (from the code bytes around an instruction pointer),
// whether its headers and read-only sections hold what the file says once relocated to that
// base, and which of its functions the CPU is in, with the callers found on the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/emulator/link_map.h"
#include "sim/emulator/pe_image.h"

namespace test {

// size bytes of guest memory at address, or nullopt where the guest has none.
using GuestMemoryReader =
    std::function<std::optional<std::vector<uint8_t>>(uint64_t address, size_t size)>;

// The registers a check looks at, as the guest's CPU holds them.
struct CpuSample {
  uint64_t rip = 0;
  uint64_t rsp = 0;
  uint64_t rdx = 0;
  uint64_t cs = 0;
  uint64_t ss = 0;
};

// The little-endian 64-bit value the first eight bytes hold.
uint64_t Le64(const std::vector<uint8_t> &bytes);

// Bytes either side of an instruction pointer compared with the image's code.
constexpr size_t kCodeWindowBytes = 32;
// How far up the stack the call chain is looked for.
constexpr size_t kStackScanBytes = 0x400;

// The load address at which rip falls on the image's code with the same bytes around it
// (relocated slots aside), when exactly one address does and it is section-aligned.
std::optional<uint64_t> FindImageBase(const sim::PeImage &image, const GuestMemoryReader &read,
                                      uint64_t rip);

struct LoadedImageComparison {
  std::vector<std::string> differences; // empty: loaded and relocated as the file says
  size_t relocations_checked = 0;       // relocated addresses in read-only sections compared
};

// Headers (the ImageBase field may hold the old or the new base) and every read-only section
// against the file mapped and relocated for base. Writable sections are the program's to change.
LoadedImageComparison CompareLoadedImage(const sim::PeImage &image, uint64_t base,
                                         const GuestMemoryReader &read);

// The function rip is in, then each caller in turn: the first return address up the stack that
// points just past a direct call to the function before it. Stops at the first function whose
// caller is not found in the image (the firmware's, for an entry point).
std::vector<std::string> CallChain(const sim::PeImage &image, const sim::LinkMap &map,
                                   uint64_t base, const CpuSample &cpu,
                                   const GuestMemoryReader &read);

// How far up the stack an interrupt frame is looked for: past the register save area and the
// calls of the firmware's interrupt handler.
constexpr size_t kInterruptFrameScanBytes = 0x2000;

// When the CPU is in firmware code that interrupted the image (a timer tick): the image's
// instruction pointer and stack pointer from the interrupt frame the CPU pushed (RIP, CS,
// RFLAGS, RSP, SS, with the selectors of the interrupted code, which runs at the same level).
std::optional<CpuSample> InterruptedImageCode(const sim::PeImage &image, const sim::LinkMap &map,
                                              uint64_t base, const CpuSample &cpu,
                                              const GuestMemoryReader &read);

// The function of the image an address lies in, or "" outside its code.
std::string FunctionAt(const sim::PeImage &image, const sim::LinkMap &map, uint64_t base,
                       uint64_t address);

} // namespace test
