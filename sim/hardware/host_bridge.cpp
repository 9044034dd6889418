/*
 * Models the host bridge's configuration space and the message bus reached through it. Accesses
 * covered by the MCR, MDR and MCRX bank go there, and others fall back to PciFunction. A write of
 * MCR is the trigger: it runs one command against the power unit, with MCRX supplying the upper
 * register bits and MDR carrying the data. Performed commands are logged, and DecodeSideband
 * builds a similar list from a trace of events.
 */
#include "host_bridge.h"

#include <iterator>

#include "ids.h"
#include "machine.h"
#include "power_unit.h"

namespace sim {

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFF;

// The message-bus registers; the rest of the configuration space is the function's own.
const RegisterSpec kMessageBusRegisters[] = {
    {.offset = HostBridge::kMcr,
     .name = "MCR",
     .reset = 0,
     .writable = kAllBits,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
    {.offset = HostBridge::kMdr,
     .name = "MDR",
     .reset = 0,
     .writable = kAllBits,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
    {.offset = HostBridge::kMcrx,
     .name = "MCRX",
     .reset = 0,
     .writable = HostBridge::kExtensionMask,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
};

std::string UndecodedText(const std::string &device, AccessDirection direction, uint64_t offset,
                          unsigned width) {
  (void)device;
  (void)direction;
  return "message-bus register at host-bridge offset " + HexString(offset) +
         " accessed with width " + std::to_string(width);
}

// Every message-bus register takes writes.
std::string UnwritableText(const std::string &device, const RegisterSpec &spec, uint64_t offset,
                           unsigned width) {
  (void)device;
  return std::string("message-bus register ") + spec.name + " at host-bridge offset " +
         HexString(offset) + " written with width " + std::to_string(width) + " takes no write";
}

} // namespace

HostBridge::HostBridge(Machine &machine)
    : machine_(machine), message_bus_(machine, "host-bridge",
                                      std::vector<RegisterSpec>(std::begin(kMessageBusRegisters),
                                                                std::end(kMessageBusRegisters)),
                                      BankAddressing::ByteOffset,
                                      {.undecoded = UndecodedText, .unwritable = UnwritableText}) {
  PowerOn();
}

// ClearConfig has to run before the identity registers are set, or it would wipe them. The
// sideband log is emptied too, so it covers one power cycle.
void HostBridge::PowerOn() {
  ClearConfig();
  message_bus_.Reset();
  sideband_.clear();
  Set16(kVendorId, ids::kSocVendor);
  Set16(kDeviceId, ids::kHostBridgeDevice);
  Set8(kRevisionId, machine_.scenario().soc_revision);
}

uint32_t HostBridge::ConfigRead(uint16_t offset, unsigned width) {
  if (!message_bus_.Covers(offset, width)) {
    return PciFunction::ConfigRead(offset, width);
  }
  const std::optional<BankAccess> access =
      message_bus_.Decode(offset, width, AccessDirection::Read);
  if (!access) {
    // A refused read gives all ones in the access width, for example 0xFFFF for width 2.
    return static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
  }
  return static_cast<uint32_t>(message_bus_.Read(*access));
}

void HostBridge::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  if (!message_bus_.Covers(offset, width)) {
    PciFunction::ConfigWrite(offset, width, value);
    return;
  }
  const std::optional<BankAccess> access =
      message_bus_.Decode(offset, width, AccessDirection::Write);
  // The && order matters: the command runs only if the access decoded and the bank took the write.
  // Writes of MDR and MCRX stop at the last test, as they only store operands.
  if (access && message_bus_.Write(*access, value) && offset == kMcr) {
    PerformAccess(value);
  }
}

// MCRX, and for a write MDR, must be set before MCR, because the command uses whatever they hold
// at this moment. A refused command changes no register, reaches no unit and adds nothing to the
// sideband log.
void HostBridge::PerformAccess(uint32_t command) {
  const auto opcode = static_cast<uint8_t>(command >> 24);
  const auto port = static_cast<uint8_t>(command >> 16);
  // Bits 15:8 of the command are the low byte of the register number: MCRX 0x100 with 0x32 in
  // those bits gives 0x132.
  const uint32_t reg = message_bus_.value(kMcrx) | ((command >> 8) & 0xFF);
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
    // The result is left in MDR, where the driver picks it up with a separate configuration read.
    message_bus_.Set(kMdr, value);
    sideband_.push_back({machine_.now_ns(), opcode, port, reg, value});
  } else if (opcode == kOpcodeWrite) {
    const uint32_t value = message_bus_.value(kMdr);
    unit.Write(reg, value);
    sideband_.push_back({machine_.now_ns(), opcode, port, reg, value});
  } else {
    machine_.RecordFault(FaultKind::NotModelled,
                         "message-bus opcode " + HexString(opcode) + " is not modelled");
  }
}

// Replays configuration accesses from a trace, keeping its own copy of MCRX and MDR. Each MCR
// write yields one entry, without the port, opcode and byte-enable checks of PerformAccess, so a
// command refused there still appears here.
std::vector<SidebandAccess> DecodeSideband(const std::vector<Event> &events) {
  constexpr uint64_t kConfigBase = 0xE0000000; // 0:0.0 in the ECAM window
  std::vector<SidebandAccess> out;
  uint32_t mcrx = 0;
  uint32_t mdr = 0;
  bool read_pending = false;
  for (const Event &event : events) {
    if (event.kind == EventKind::MmioWrite && event.target == kConfigBase + HostBridge::kMcrx) {
      // Masked like the register's writable bits, so the copy holds what the bank would hold.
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
      // A read goes in with value 0, to be filled in when MDR is read. If another command comes
      // first, the 0 stays.
      out.push_back(access);
      read_pending = access.opcode == HostBridge::kOpcodeRead;
      if (!read_pending) {
        out.back().value = mdr;
      }
    } else if (event.kind == EventKind::MmioRead && read_pending &&
               event.target == kConfigBase + HostBridge::kMdr) {
      // back() is the pending read, because read_pending is set only right after a push. Clearing
      // the flag makes the first MDR read count and later ones leave the entry alone.
      out.back().value = static_cast<uint32_t>(event.value);
      read_pending = false;
    }
  }
  return out;
}

} // namespace sim
