// Host bridge, PCI 0:0.0. Its configuration space carries the SoC sideband message-bus
// registers, all three 32 bits wide:
// - MCR (0xD0): the command. Writing it performs one access at once: opcode in bits 31:24
//   (0x06 read, 0x07 write), port in 23:16, low byte of the register number in 15:8, byte
//   enables in 7:4. Reads return the last command written.
// - MDR (0xD4): the data of the next write, or the result of the last read.
// - MCRX (0xD8): bits 31:8 of the register number, latched until written again (bits 7:0
//   read as 0). The full register number of an access is MCRX | MCR bits 15:8.
// The only unit behind the bus in this platform is the power unit at port 0x04. Recorded as
// faults: another port, another opcode, byte enables other than 0xF (the power unit's
// registers take whole 32-bit accesses only), non-zero bits 3:0, and an access to one of the
// three registers narrower than 32 bits. The sideband transaction costs no time beyond the
// configuration write that starts it; there is no busy flag to model.
#pragma once

#include <vector>

#include "../core/trace.h"
#include "pci.h"
#include "register_bank.h"

namespace sim {

// One sideband access the bridge performed, for views and reports.
struct SidebandAccess {
  uint64_t time_ns;
  uint8_t opcode;
  uint8_t port;
  uint32_t reg;
  uint32_t value; // written, or read back
};

class HostBridge : public PciFunction {
public:
  explicit HostBridge(Machine &machine);
  const char *name() const override { return "host-bridge"; }
  // Identification in the configuration space, the message-bus registers at their reset
  // values, no sideband access.
  void PowerOn();
  uint32_t ConfigRead(uint16_t offset, unsigned width) override;
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

  static constexpr uint16_t kMcr = 0xD0;
  static constexpr uint16_t kMdr = 0xD4;
  static constexpr uint16_t kMcrx = 0xD8;
  static constexpr uint8_t kOpcodeRead = 0x06;
  static constexpr uint8_t kOpcodeWrite = 0x07;
  static constexpr uint32_t kByteEnablesAll = 0xF0;
  static constexpr uint32_t kExtensionMask = 0xFFFFFF00;

  const std::vector<SidebandAccess> &sideband() const { return sideband_; }

private:
  void PerformAccess(uint32_t command);

  Machine &machine_;
  RegisterBank message_bus_;
  std::vector<SidebandAccess> sideband_;
};

// The sideband accesses in a run of trace events, decoded from the host's MCRX, MDR and MCR
// accesses the way a bus analyser would: a write takes the last MDR value written, a read the
// next MDR value read back. Time is that of the MCR write.
std::vector<SidebandAccess> DecodeSideband(const std::vector<Event> &events);

} // namespace sim
