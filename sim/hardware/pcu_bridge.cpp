/*
 * Holds the bridge's configuration bytes and turns its two base registers into port and MMIO
 * mappings. PowerOn only fills the bytes; mapping waits for a DecodeResources call, which
 * ConfigWrite makes after storing a write that touches either base.
 */
#include "pcu_bridge.h"

#include "acpi_io.h"
#include "ids.h"
#include "machine.h"
#include "pmc.h"

namespace sim {

constexpr uint16_t kAcpiIoIndicator = 0x1;

PcuBridge::PcuBridge(Machine &machine) : machine_(machine) {
  SetWritable(kAcpiBase, 2, kAcpiBaseMask);
  SetWritable(kPmcBase, 4, kPmcBaseMask | kPmcDecodeEnable);
  PowerOn();
}

void PcuBridge::PowerOn() {
  const Scenario &scenario = machine_.scenario();
  ClearConfig();
  Set16(kVendorId, ids::kSocVendor);
  Set16(kDeviceId, ids::kPcuDevice);
  Set8(kRevisionId, scenario.soc_revision);
  Set16(kAcpiBase, static_cast<uint16_t>((scenario.acpi_base & kAcpiBaseMask) | kAcpiIoIndicator));
  Set32(kPmcBase, (static_cast<uint32_t>(scenario.pmc.base) & kPmcBaseMask) | kPmcDecodeEnable);
}

void PcuBridge::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  PciFunction::ConfigWrite(offset, width, value);
  // Catches partial writes to 0x40 through 0x47: a byte at 0x41 counts, while a dword at 0x3C ends
  // just below.
  if (offset < kPmcBase + 4 && offset + width > kAcpiBase) {
    DecodeResources();
  }
}

void PcuBridge::DecodeResources() {
  machine_.MapPorts(acpi_base(), AcpiIoBlock::kSize, &machine_.acpi_io());
  if ((Get(kPmcBase, 4) & kPmcDecodeEnable) != 0) {
    machine_.MapMmio(pmc_base(), Pmc::kSize, &machine_.pmc());
  } else {
    machine_.UnmapMmio(&machine_.pmc());
  }
}

} // namespace sim
