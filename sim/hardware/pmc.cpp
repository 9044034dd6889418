#include "pmc.h"

#include <algorithm>
#include <iterator>

#include "machine.h"

namespace sim {

static const RegisterSpec kPmcRegisters[] = {
    {.offset = Pmc::kFunctionDisable,
     .name = "PMC_FUNCTION_DISABLE",
     .reset = 0,
     .writable = 0xFFFFFFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
    {.offset = Pmc::kHandshake,
     .name = "PMC_HANDSHAKE",
     .reset = 0,
     .writable = 0x0000FFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth16 | kWidth32},
    {.offset = Pmc::kPmicConfig,
     .name = "PMC_PMIC_CONFIG",
     .reset = 0,
     .writable = 0xFFFFFFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
    {.offset = Pmc::kPmicControl,
     .name = "PMC_PMIC_CONTROL",
     .reset = 0,
     .writable = 0xFFFFFFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
};

// Power-on value of the function-disable register: one bit per switched-off I2C controller.
static uint32_t FunctionDisableAtPowerOn(const Scenario &scenario) {
  uint32_t value = 0;
  for (uint32_t bus = 0; bus < scenario.i2c_controllers.size(); bus++) {
    if (scenario.i2c_controllers[bus].switched_off) {
      value |= 1U << (Pmc::kFunctionDisableI2cShift + bus);
    }
  }
  return value;
}

Pmc::Pmc(Machine &machine)
    : machine_(machine), handshake_(machine.scenario().pmc.handshake_reset & ~kBusy),
      function_disable_(FunctionDisableAtPowerOn(machine.scenario())) {}

const RegisterSpec *Pmc::Find(uint64_t offset, unsigned width) {
  for (const RegisterSpec &spec : kPmcRegisters) {
    if (offset >= spec.offset && offset + width <= spec.offset + 4 && (spec.widths & width) != 0 &&
        offset % width == 0) {
      return &spec;
    }
  }
  // An offset inside a register that refuses the access is the driver's error.
  const bool in_register = std::any_of(
      std::begin(kPmcRegisters), std::end(kPmcRegisters), [&](const RegisterSpec &spec) {
        return offset + width > spec.offset && offset < spec.offset + 4;
      });
  machine_.RecordFault(in_register ? FaultKind::GuestError : FaultKind::NotModelled,
                       "PMC does not decode offset " + HexString(offset) + " width " +
                           std::to_string(width));
  return nullptr;
}

void Pmc::Settle() {
  if (request_pending_ && machine_.now_ns() >= request_done_at_) {
    request_pending_ = false;
    handshake_ &= ~(kRequest | kRequestSelect);
  }
}

uint32_t Pmc::Peek(uint32_t offset) {
  Settle();
  const PmcScenario &pmc = machine_.scenario().pmc;
  const bool busy = pmc.busy_stuck || machine_.now_ns() < pmc.busy_ns;
  if (offset == kFunctionDisable) {
    return function_disable_;
  }
  if (offset == kPmicConfig || offset == kPmicControl) {
    return pmic_registers_[offset];
  }
  return offset == kHandshake ? (handshake_ | (busy ? kBusy : 0)) : 0;
}

uint64_t Pmc::Read(uint64_t offset, unsigned width) {
  const RegisterSpec *spec = Find(offset, width);
  if (spec == nullptr) {
    return ~0ULL >> (64 - 8 * width);
  }
  return ExtractLane(Peek(spec->offset), static_cast<unsigned>(offset - spec->offset), width);
}

void Pmc::Write(uint64_t offset, unsigned width, uint64_t value) {
  const RegisterSpec *spec = Find(offset, width);
  if (spec == nullptr) {
    return;
  }
  Settle();
  const unsigned lane = static_cast<unsigned>(offset - spec->offset);
  if (spec->offset == kFunctionDisable) {
    function_disable_ = static_cast<uint32_t>(MergeLane(function_disable_, lane, width, value));
    return;
  }
  if (spec->offset == kPmicConfig || spec->offset == kPmicControl) {
    pmic_registers_[spec->offset] = static_cast<uint32_t>(value);
    return;
  }
  const uint32_t merged = static_cast<uint32_t>(MergeLane(handshake_, lane, width, value));
  handshake_ = (handshake_ & ~spec->writable) | (merged & spec->writable);
  if ((handshake_ & kRequest) != 0 && !request_pending_) {
    requests_.push_back(machine_.now_ns());
    request_pending_ = true;
    request_done_at_ = machine_.scenario().pmc.request_stuck
                           ? UINT64_MAX
                           : machine_.now_ns() + machine_.scenario().pmc.request_latency_ns;
  }
}

} // namespace sim
