// Model-specific registers of the boot processor that the platform implements for the driver:
// 0x1A0 (misc enable), 0x1A2 (temperature target) and 0x674, with the scenario's initial
// values. Any other index would raise #GP on the real processor; here it is a fault, and a
// read of it returns 0.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class Machine;

class MsrFile {
public:
  explicit MsrFile(Machine &machine);
  // Every MSR back to its initial value.
  void PowerOn();
  uint64_t Read(uint32_t index);
  void Write(uint32_t index, uint64_t value);
  uint64_t Peek(uint32_t index) const;
  const std::map<uint32_t, uint64_t> &initial() const { return initial_; }
  const std::map<uint32_t, uint64_t> &values() const { return values_; }

private:
  Machine &machine_;
  std::map<uint32_t, uint64_t> initial_;
  std::map<uint32_t, uint64_t> values_;
};

} // namespace sim
