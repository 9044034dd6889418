#include "host_bridge.h"

#include "ids.h"
#include "machine.h"
#include "power_unit.h"

namespace sim {

HostBridge::HostBridge(Machine &machine) : machine_(machine) {
  Set16(kVendorId, ids::kSocVendor);
  Set16(kDeviceId, ids::kHostBridgeDevice);
  Set8(kRevisionId, machine_.scenario().soc_revision);
  SetWritable(kMcr, 4, 0xFFFFFFFF);
  SetWritable(kMdr, 4, 0xFFFFFFFF);
  SetWritable(kMcrx, 4, kExtensionMask);
}

// True for an access that overlaps MCR, MDR or MCRX; records a fault unless it is a whole
// 32-bit register.
bool HostBridge::IsMessageBusRegister(uint16_t offset, unsigned width) const {
  if (offset + width <= kMcr || offset >= kMcrx + 4) {
    return false;
  }
  if (width != 4) {
    machine_.RecordFault(FaultKind::GuestError, "message-bus register at host-bridge offset " +
                                                    HexString(offset) + " accessed with width " +
                                                    std::to_string(width));
  }
  return true;
}

uint32_t HostBridge::ConfigRead(uint16_t offset, unsigned width) {
  if (IsMessageBusRegister(offset, width) && width != 4) {
    return static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
  }
  return PciFunction::ConfigRead(offset, width);
}

void HostBridge::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  if (!IsMessageBusRegister(offset, width)) {
    PciFunction::ConfigWrite(offset, width, value);
    return;
  }
  if (width != 4) {
    return;
  }
  PciFunction::ConfigWrite(offset, width, value);
  if (offset == kMcr) {
    PerformAccess(value);
  }
}

void HostBridge::PerformAccess(uint32_t command) {
  const auto opcode = static_cast<uint8_t>(command >> 24);
  const auto port = static_cast<uint8_t>(command >> 16);
  const uint32_t reg = (Get(kMcrx, 4) & kExtensionMask) | ((command >> 8) & 0xFF);
  if ((command & 0xFF) != kByteEnablesAll) {
    machine_.RecordFault(FaultKind::GuestError, "message-bus command " + HexString(command) +
                                                    " without byte enables 0xF and zero bits 3:0");
    return;
  }
  if (port != PowerUnit::kPort) {
    machine_.RecordFault(FaultKind::NotModelled, "message-bus command " + HexString(command) +
                                                     " to port " + HexString(port) +
                                                     ", where no unit answers");
    return;
  }
  PowerUnit &unit = machine_.power_unit();
  if (opcode == kOpcodeRead) {
    const uint32_t value = unit.Read(reg);
    Set32(kMdr, value);
    sideband_.push_back({machine_.now_ns(), opcode, port, reg, value});
  } else if (opcode == kOpcodeWrite) {
    const uint32_t value = Get(kMdr, 4);
    unit.Write(reg, value);
    sideband_.push_back({machine_.now_ns(), opcode, port, reg, value});
  } else {
    machine_.RecordFault(FaultKind::NotModelled,
                         "message-bus opcode " + HexString(opcode) + " is not modelled");
  }
}

std::vector<SidebandAccess> DecodeSideband(const std::vector<Event> &events) {
  constexpr uint64_t kConfigBase = 0xE0000000; // 0:0.0 in the ECAM window
  std::vector<SidebandAccess> out;
  uint32_t mcrx = 0;
  uint32_t mdr = 0;
  bool read_pending = false;
  for (const Event &event : events) {
    if (event.kind == EventKind::MmioWrite && event.target == kConfigBase + HostBridge::kMcrx) {
      mcrx = static_cast<uint32_t>(event.value) & HostBridge::kExtensionMask;
    } else if (event.kind == EventKind::MmioWrite &&
               event.target == kConfigBase + HostBridge::kMdr) {
      mdr = static_cast<uint32_t>(event.value);
    } else if (event.kind == EventKind::MmioWrite &&
               event.target == kConfigBase + HostBridge::kMcr) {
      const auto command = static_cast<uint32_t>(event.value);
      const SidebandAccess access = {.time_ns = event.time_ns,
                                     .opcode = static_cast<uint8_t>(command >> 24),
                                     .port = static_cast<uint8_t>(command >> 16),
                                     .reg = mcrx | ((command >> 8) & 0xFF),
                                     .value = 0};
      out.push_back(access);
      read_pending = access.opcode == HostBridge::kOpcodeRead;
      if (!read_pending) {
        out.back().value = mdr;
      }
    } else if (event.kind == EventKind::MmioRead && read_pending &&
               event.target == kConfigBase + HostBridge::kMdr) {
      out.back().value = static_cast<uint32_t>(event.value);
      read_pending = false;
    }
  }
  return out;
}

} // namespace sim
