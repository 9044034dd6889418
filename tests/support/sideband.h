// The sideband accesses of a run as tests state them: opcode, full register number and value,
// decoded from the trace's message-bus register accesses.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <vector>

#include "sim/hardware/host_bridge.h"
#include "sim/platform.h"

namespace test {

struct Sideband {
  uint8_t opcode;
  uint32_t reg;
  uint32_t value;
  bool operator==(const Sideband &) const = default;
};

inline void PrintTo(const Sideband &access, std::ostream *os) {
  *os << (access.opcode == 0x06   ? "read "
          : access.opcode == 0x07 ? "write "
                                  : "op? ")
      << std::hex << "0x" << access.reg << " = 0x" << access.value;
}

inline Sideband SbRead(uint32_t reg, uint32_t value) {
  return {0x06, reg, value};
}
inline Sideband SbWrite(uint32_t reg, uint32_t value) {
  return {0x07, reg, value};
}

// Sideband accesses (port 0x04 only) decoded from trace events [first, last).
inline std::vector<Sideband> SidebandFrom(const sim::Platform &platform, size_t first = 0,
                                          size_t last = SIZE_MAX) {
  const auto &events = platform.trace().events();
  last = std::min(last, events.size());
  const std::vector<sim::Event> slice(events.begin() + static_cast<long>(std::min(first, last)),
                                      events.begin() + static_cast<long>(last));
  std::vector<Sideband> out;
  for (const sim::SidebandAccess &access : sim::DecodeSideband(slice)) {
    if (access.port == 0x04) {
      out.push_back({access.opcode, access.reg, access.value});
    }
  }
  return out;
}

// Trace index of the first sideband write of reg from index first on (SIZE_MAX: none).
inline size_t FirstSidebandWrite(const sim::Platform &platform, uint32_t reg, size_t first = 0) {
  const auto &events = platform.trace().events();
  uint32_t mcrx = 0;
  for (size_t i = first; i < events.size(); i++) {
    const sim::Event &event = events[i];
    if (event.kind != sim::EventKind::MmioWrite) {
      continue;
    }
    if (event.target == 0xE00000D8) {
      mcrx = static_cast<uint32_t>(event.value) & 0xFFFFFF00;
    } else if (event.target == 0xE00000D0 && (event.value >> 24) == 0x07 &&
               (mcrx | ((event.value >> 8) & 0xFF)) == reg) {
      return i;
    }
  }
  return SIZE_MAX;
}

} // namespace test
