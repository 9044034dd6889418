// Platform control unit bridge, PCI 0:0x1F.0: the SoC revision, the ACPI I/O base (0x40,
// base in bits 15:7, bit 0 hard-wired to 1 as an I/O indicator) and the PMC memory base (0x44,
// base in bits 31:9, bit 1 the decode enable). Moving either base moves the decode of the
// blocks behind it.
#pragma once

#include "pci.h"

namespace sim {

class PcuBridge : public PciFunction {
public:
  static constexpr uint8_t kDevice = 0x1F;
  static constexpr uint8_t kFunction = 0;
  static constexpr uint16_t kAcpiBase = 0x40;
  static constexpr uint16_t kPmcBase = 0x44;
  static constexpr uint16_t kAcpiBaseMask = 0xFF80;
  static constexpr uint32_t kPmcBaseMask = 0xFFFFFE00;
  static constexpr uint32_t kPmcDecodeEnable = 0x2;

  explicit PcuBridge(Machine &machine);
  const char *name() const override { return "pcu-bridge"; }
  // The configuration space as the scenario gives it; the blocks behind it are mapped by
  // DecodeResources once they exist.
  void PowerOn();
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

  uint16_t acpi_base() const { return static_cast<uint16_t>(Get(kAcpiBase, 2) & kAcpiBaseMask); }
  uint32_t pmc_base() const { return Get(kPmcBase, 4) & kPmcBaseMask; }
  // Maps the ACPI I/O block and the PMC block where the base registers point.
  void DecodeResources();

private:
  Machine &machine_;
};

} // namespace sim
