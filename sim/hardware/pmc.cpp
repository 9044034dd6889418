#include "pmc.h"

#include "machine.h"

namespace sim {

namespace {

// Power-on value of the function-disable register: one bit per switched-off I2C controller.
uint32_t FunctionDisableAtPowerOn(const Scenario &scenario) {
  uint32_t value = 0;
  for (uint32_t bus = 0; bus < scenario.i2c_controllers.size(); bus++) {
    if (scenario.i2c_controllers[bus].switched_off) {
      value |= 1U << (Pmc::kFunctionDisableI2cShift + bus);
    }
  }
  return value;
}

// The PMC's registers; the busy flag is the PMC's own and never part of the reset value.
std::vector<RegisterSpec> PmcRegisters(const Scenario &scenario) {
  return {
      {.offset = Pmc::kFunctionDisable,
       .name = "PMC_FUNCTION_DISABLE",
       .reset = FunctionDisableAtPowerOn(scenario),
       .writable = 0xFFFFFFFF,
       .kind = RegisterKind::ReadWrite,
       .widths = kWidth32},
      {.offset = Pmc::kHandshake,
       .name = "PMC_HANDSHAKE",
       .reset = scenario.pmc.handshake_reset & ~Pmc::kBusy,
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
}

// No PMC register refuses a write as a whole (the handshake's read-only half is masked).
std::string UnwritableText(const std::string &device, const RegisterSpec &spec, uint64_t offset,
                           unsigned width) {
  return device + " register " + spec.name + " at " + HexString(offset) + " width " +
         std::to_string(width) + " takes no write";
}

} // namespace

Pmc::Pmc(Machine &machine)
    : machine_(machine),
      registers_(machine, "PMC", PmcRegisters(machine.scenario()), BankAddressing::ByteOffset,
                 {.undecoded = DoesNotDecodeText, .unwritable = UnwritableText}) {
  PowerOn();
}

void Pmc::PowerOn() {
  registers_.Reset();
  request_done_at_ = 0;
  request_pending_ = false;
  requests_.clear();
}

void Pmc::Settle() {
  if (request_pending_ && machine_.now_ns() >= request_done_at_) {
    request_pending_ = false;
    registers_.Set(kHandshake, registers_.value(kHandshake) & ~(kRequest | kRequestSelect));
  }
}

// Puts the busy flag the PMC shows now into the handshake register.
void Pmc::ShowBusy() {
  const PmcScenario &pmc = machine_.scenario().pmc;
  const bool busy = pmc.busy_stuck || machine_.now_ns() < pmc.busy_ns;
  registers_.Set(kHandshake, (registers_.value(kHandshake) & ~kBusy) | (busy ? kBusy : 0));
}

uint32_t Pmc::Peek(uint32_t offset) {
  Settle();
  ShowBusy();
  return registers_.Find(offset) != nullptr ? registers_.value(offset) : 0;
}

uint64_t Pmc::Read(uint64_t offset, unsigned width) {
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Read);
  if (!access) {
    return ~0ULL >> (64 - 8 * width);
  }
  Settle();
  ShowBusy();
  return registers_.Read(*access);
}

void Pmc::Write(uint64_t offset, unsigned width, uint64_t value) {
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Write);
  if (!access) {
    return;
  }
  Settle();
  if (registers_.Write(*access, value) && access->spec->offset == kHandshake) {
    TakeRequest();
  }
}

// A request bit the host has set starts the PMC's handling, unless one is under way.
void Pmc::TakeRequest() {
  if ((registers_.value(kHandshake) & kRequest) == 0 || request_pending_) {
    return;
  }
  requests_.push_back(machine_.now_ns());
  request_pending_ = true;
  request_done_at_ = machine_.scenario().pmc.request_stuck
                         ? UINT64_MAX
                         : machine_.now_ns() + machine_.scenario().pmc.request_latency_ns;
}

} // namespace sim
