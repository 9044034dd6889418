/*
 * Gives the PMIC models their shared register behaviour: a map decides how Store treats a write,
 * and scenario faults decide whether a read is acknowledged. Address, Write and Read keep pointer_
 * in step with the base's pointer, because the fault and refusal checks need the register before
 * the base handles the access.
 */
#include "pmic_device.h"

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

std::vector<PmicRegisterSpec> PmicIdOnlyMap(const Scenario &scenario) {
  return {{0x00, "ID", scenario.pmic_id, PmicRegisterKind::ReadOnly}};
}

PmicDevice::PmicDevice(std::string name, Machine &machine, const std::vector<PmicRegisterSpec> &map)
    : RegisterFileSlave(std::move(name)), machine_(machine), map_(map) {
  PmicDevice::PowerOn();
}

void PmicDevice::PowerOn() {
  RegisterFileSlave::PowerOn();
  for (const PmicRegisterSpec &spec : map_) {
    registers_[spec.offset] = spec.reset;
  }
  // Scenario faults are lost here, so ApplyPmicFaults has to run again after a power-on.
  failing_reads_.clear();
  dropped_writes_.clear();
  pointer_ = 0;
  pointer_pending_ = false;
  addressed_ns_ = 0;
}

const PmicRegisterSpec *PmicDevice::Spec(uint8_t reg) const {
  for (const PmicRegisterSpec &spec : map_) {
    if (spec.offset == reg) {
      return &spec;
    }
  }
  return nullptr;
}

PmicRegisterKind PmicDevice::KindOf(uint8_t reg) const {
  const PmicRegisterSpec *spec = Spec(reg);
  return spec == nullptr ? PmicRegisterKind::Storage : spec->kind;
}

uint64_t PmicDevice::now_ns() const {
  return machine_.device_now_ns();
}

bool PmicDevice::Address(bool read) {
  // A refused read leaves pointer_ where it was, so a plain retry fails as well.
  if (read && failing_reads_.count(pointer_) != 0) {
    return false;
  }
  pointer_pending_ = !read;
  addressed_ns_ = now_ns();
  return RegisterFileSlave::Address(read);
}

bool PmicDevice::Write(uint8_t byte) {
  if (pointer_pending_) {
    pointer_ = byte;
    pointer_pending_ = false;
  } else if (Refuses(pointer_)) {
    return false;
  } else {
    // The 8-bit pointer wraps from 0xFF to 0x00.
    pointer_++;
  }
  return RegisterFileSlave::Write(byte);
}

uint8_t PmicDevice::Read(uint64_t *stretch_ns) {
  pointer_++;
  return RegisterFileSlave::Read(stretch_ns);
}

void PmicDevice::OnWrite(uint8_t reg, uint8_t value) {
  Store(reg, value);
}

void PmicDevice::Store(uint8_t reg, uint8_t value) {
  switch (KindOf(reg)) {
  case PmicRegisterKind::Storage:
  case PmicRegisterKind::Command:
    registers_[reg] = value;
    return;
  case PmicRegisterKind::ReadOnly:
    return;
  case PmicRegisterKind::WriteOneToClear:
    // Writing 0x05 over 0x0F leaves 0x0A.
    registers_[reg] = static_cast<uint8_t>(registers_[reg] & ~value);
    return;
  }
}

} // namespace sim
