/*
 * Serves the memory-mapped PCI configuration window and keeps each function's registers as bytes
 * beside a mask of writable bits. An access offset is split into bus, device, function and
 * register, and the function attached there takes the access through ConfigRead or ConfigWrite.
 * Only bus 0 has slots, so a function must be attached there before it can be reached.
 */
#include "pci.h"

#include "machine.h"

namespace sim {

// Stores the low byte first and bypasses the writable mask, so it can set bits that ConfigWrite
// leaves alone.
void PciFunction::Set16(uint16_t offset, uint16_t value) {
  config_[offset] = static_cast<uint8_t>(value);
  config_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PciFunction::Set32(uint16_t offset, uint32_t value) {
  for (unsigned i = 0; i < 4; i++) {
    config_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t PciFunction::Get(uint16_t offset, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    value |= uint32_t(config_[offset + i]) << (8 * i);
  }
  return value;
}

// A mask bit of 1 lets ConfigWrite change that bit; the new mask replaces the earlier one for
// these bytes.
void PciFunction::SetWritable(uint16_t offset, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width; i++) {
    writable_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

uint32_t PciFunction::ConfigRead(uint16_t offset, unsigned width) {
  return Get(offset, width);
}

void PciFunction::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    const uint8_t mask = writable_[offset + i];
    // With 0xA5 stored and mask 0x0F, writing 0x3C gives 0xA0 | 0x0C = 0xAC.
    config_[offset + i] = static_cast<uint8_t>((config_[offset + i] & ~mask) | (byte & mask));
  }
}

PciConfigSpace::PciConfigSpace(Machine &machine) : machine_(machine) {
  PowerOn();
}

void PciConfigSpace::PowerOn() {
  machine_.MapMmio(kBase, kSize, this);
}

void PciConfigSpace::Attach(uint8_t bus, uint8_t device, uint8_t function, PciFunction *model) {
  if (bus != 0 || device >= 32 || function >= 8) {
    machine_.RecordFault(FaultKind::NotModelled, "PCI function outside bus 0 attached");
    return;
  }
  // Eight slots per device: 00:1F.0 lands at 31 * 8 + 0 = 248. Attaching to a taken slot replaces
  // its model.
  functions_[device * 8 + function] = model;
}

PciFunction *PciConfigSpace::Find(uint8_t bus, uint8_t device, uint8_t function) const {
  if (bus != 0 || device >= 32 || function >= 8) {
    return nullptr;
  }
  return functions_[device * 8 + function];
}

static bool Aligned(uint64_t offset, unsigned width) {
  return offset % width == 0;
}

uint64_t PciConfigSpace::Read(uint64_t offset, unsigned width) {
  // Offset 0xF8044 splits into bus 0, device 0x1F, function 0, register 0x44.
  const auto bus = static_cast<uint8_t>(offset >> 20);
  const auto device = static_cast<uint8_t>((offset >> 15) & 0x1F);
  const auto function = static_cast<uint8_t>((offset >> 12) & 0x7);
  const auto reg = static_cast<uint16_t>(offset & 0xFFF);
  // Width 1 shifts by 56 and leaves 0xFF, width 2 leaves 0xFFFF; a width of 0 would shift by 64,
  // which is undefined.
  const uint32_t all_ones = static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
  if (!Aligned(offset, width)) {
    machine_.RecordFault(FaultKind::GuestError,
                         "misaligned PCI configuration read at " + HexString(kBase + offset));
    return all_ones;
  }
  PciFunction *model = Find(bus, device, function);
  // An absent function is no fault: software probing the bus expects all ones there.
  if (model == nullptr || !model->present()) {
    return all_ones;
  }
  return model->ConfigRead(reg, width);
}

void PciConfigSpace::Write(uint64_t offset, unsigned width, uint64_t value) {
  const auto bus = static_cast<uint8_t>(offset >> 20);
  const auto device = static_cast<uint8_t>((offset >> 15) & 0x1F);
  const auto function = static_cast<uint8_t>((offset >> 12) & 0x7);
  const auto reg = static_cast<uint16_t>(offset & 0xFFF);
  if (!Aligned(offset, width)) {
    machine_.RecordFault(FaultKind::GuestError,
                         "misaligned PCI configuration write at " + HexString(kBase + offset));
    return;
  }
  PciFunction *model = Find(bus, device, function);
  if (model == nullptr || !model->present()) {
    return;
  }
  model->ConfigWrite(reg, width, static_cast<uint32_t>(value));
}

} // namespace sim
