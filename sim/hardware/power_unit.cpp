/*
 * Simulates a power unit that shares I2C bus 6 with the host through a semaphore register, beside
 * a bank of plain storage. A request written to the semaphore is granted after a latency; Settle
 * applies the grant once its time has come, so the queries call it before they look. Grants are
 * kept as time spans, because host transfers are reported with their own times and judged against
 * the grant that held then. OnHostStart and OnHostStop bracket a transfer, and
 * host_stretch_judged_ limits it to one violation.
 */
#include "power_unit.h"

#include <iterator>

#include "i2c_controller.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFF;

RegisterSpec Storage(uint32_t reg, const char *name) {
  return {.offset = reg,
          .name = name,
          .reset = 0,
          .writable = kAllBits,
          .kind = RegisterKind::ReadWrite,
          .widths = kWidth32};
}

// The unit's register map; reset values come from the scenario (0 unless it says otherwise).
const RegisterSpec kPowerUnitRegisters[] = {
    Storage(0x02, "THERMAL_CTL_02"),
    Storage(0x03, "THERMAL_CTL_03"),
    Storage(0x06, "PM_CTL_06"),
    Storage(0x07, "PM_CTL_07"),
    Storage(0x80, "THERMAL_CFG_80"),
    Storage(0x88, "THERMAL_CFG_88"),
    Storage(0x89, "THERMAL_CFG_89"),
    Storage(0x8C, "THERMAL_CFG_8C"),
    Storage(0xB0, "THERMAL_TRIP_B0"),
    Storage(0xB2, "THERMAL_TRIP_B2"),
    Storage(0xB8, "THERMAL_TRIP_B8"),
    Storage(0xB9, "THERMAL_TRIP_B9"),
    Storage(0xBA, "THERMAL_TRIP_BA"),
    Storage(0xBB, "THERMAL_TRIP_BB"),
    Storage(0xBC, "THERMAL_TRIP_BC"),
    Storage(0xBD, "THERMAL_TRIP_BD"),
    Storage(PowerUnit::kBusPolicy, "BUS_POLICY"),
    Storage(0x105, "PMIC_CFG_105"),
    Storage(0x106, "PMIC_CFG_106"),
    Storage(0x107, "PMIC_CFG_107"),
    Storage(0x108, "PMIC_CFG_108"),
    Storage(0x109, "PMIC_CFG_109"),
    Storage(0x10A, "PMIC_CFG_10A"),
    Storage(0x10B, "PMIC_CFG_10B"),
    Storage(0x10C, "PMIC_CFG_10C"),
    Storage(0x10D, "PMIC_CFG_10D"),
    {.offset = PowerUnit::kSemaphore,
     .name = "PMIC_BUS_SEMAPHORE",
     .reset = 0,
     .writable = PowerUnit::kRequest,
     .kind = RegisterKind::ReadWrite,
     .widths = kWidth32},
    {.offset = 0x137,
     .name = "PMIC_STATUS_137",
     .reset = 0,
     .writable = 0,
     .kind = RegisterKind::ReadOnly,
     .widths = kWidth32},
};

// Returns null for a register the unit lacks; Decodes and PowerOn both rely on that.
const RegisterSpec *FindSpec(uint32_t reg) {
  for (const RegisterSpec &spec : kPowerUnitRegisters) {
    if (spec.offset == reg) {
      return &spec;
    }
  }
  return nullptr;
}

// The map with the power-on values the scenario gives: its register values, and the
// semaphore-required bit of the bus policy. A value for a register the unit does not have is
// left out (power-on records it as the scenario's fault).
std::vector<RegisterSpec> PowerUnitRegisters(const Machine &machine) {
  const PowerUnitScenario &scenario = machine.scenario().power_unit;
  std::vector<RegisterSpec> table(std::begin(kPowerUnitRegisters), std::end(kPowerUnitRegisters));
  for (RegisterSpec &spec : table) {
    const auto given = scenario.registers.find(spec.offset);
    if (given != scenario.registers.end()) {
      spec.reset = given->second;
    }
    // This comes after the scenario's own register value, so semaphore_required has the last word
    // on its bit: with the flag false, the bit is cleared even if the given value sets it.
    if (spec.offset == PowerUnit::kBusPolicy) {
      spec.reset = scenario.semaphore_required ? spec.reset | PowerUnit::kSemaphoreRequired
                                               : spec.reset & ~PowerUnit::kSemaphoreRequired;
    }
  }
  return table;
}

std::string UndecodedText(const std::string &device, AccessDirection direction, uint64_t reg,
                          unsigned width) {
  (void)direction;
  (void)width;
  return device + " does not decode register " + HexString(reg);
}

std::string UnwritableText(const std::string &device, const RegisterSpec &spec, uint64_t reg,
                           unsigned width) {
  (void)device;
  (void)spec;
  (void)width;
  return "write to read-only power-unit register " + HexString(reg);
}

} // namespace

bool PowerUnit::Decodes(uint32_t reg) {
  return FindSpec(reg) != nullptr;
}

PowerUnit::PowerUnit(Machine &machine)
    : machine_(machine),
      registers_(machine, "power unit", PowerUnitRegisters(machine), BankAddressing::RegisterNumber,
                 {.undecoded = UndecodedText, .unwritable = UnwritableText}) {
  PowerOn();
}

void PowerUnit::PowerOn() {
  // PowerUnitRegisters passes over such values without a word, so they are reported here, again at
  // each power-on.
  for (const auto &[reg, value] : machine_.scenario().power_unit.registers) {
    if (FindSpec(reg) == nullptr) {
      machine_.RecordFault(FaultKind::ScenarioError, "scenario sets power-unit register " +
                                                         HexString(reg) +
                                                         ", which the unit does not have");
    }
  }
  registers_.Reset();
  request_pending_ = false;
  grant_at_ns_ = 0;
  writes_.clear();
  violations_.clear();
  held_at_returns_.clear();
  grants_.clear();
  grant_spans_.clear();
  host_stretch_start_ns_.reset();
  host_stretch_judged_ = false;
  // Must follow Reset, since it looks at the semaphore's reset value. It sets up a rule the rest
  // relies on: while the grant bit is set, the last span is open. WriteSemaphore closes
  // grant_spans_.back() without checking for an empty list.
  if ((registers_.value(kSemaphore) & kGrant) != 0) {
    grant_spans_.push_back({.from_ns = 0, .to_ns = kHeld}); // left granted by an earlier phase
  }
}

void PowerUnit::Settle() {
  if (request_pending_ && machine_.now_ns() >= grant_at_ns_) {
    request_pending_ = false;
    registers_.Set(kSemaphore, registers_.value(kSemaphore) | kGrant);
    // The span starts when the grant fell due, not when it was noticed. A request at 1000 ns with
    // a latency of 500 that is next looked at in 9000 is recorded as granted from 1500.
    grants_.push_back(grant_at_ns_);
    grant_spans_.push_back({.from_ns = grant_at_ns_, .to_ns = kHeld});
  }
}

bool PowerUnit::Required() const {
  return (registers_.value(kBusPolicy) & kSemaphoreRequired) != 0;
}

bool PowerUnit::GrantedAt(uint64_t at_ns) {
  return GrantCovers(at_ns, at_ns);
}

// True when one grant lasted from from_ns to to_ns; a grant given back at t covers times
// before t only.
bool PowerUnit::GrantCovers(uint64_t from_ns, uint64_t to_ns) {
  // A grant that is due but not yet applied has no span, so it must be settled before the search.
  Settle();
  for (const GrantSpan &span : grant_spans_) {
    // A span from 1500 to 4000 covers 2000 to 3999 but not 2000 to 4000. Spans are not joined, so
    // a transfer across a give-back and a new grant is not covered.
    if (span.from_ns <= from_ns && (span.to_ns == kHeld || to_ns < span.to_ns)) {
      return true;
    }
  }
  return false;
}

// Tells whether the bus is held now, from the register bit; GrantedAt answers for a given time
// from the spans.
bool PowerUnit::granted() {
  Settle();
  return (registers_.value(kSemaphore) & kGrant) != 0;
}

std::optional<uint32_t> PowerUnit::Peek(uint32_t reg) {
  if (!Decodes(reg)) {
    return std::nullopt;
  }
  Settle();
  return registers_.value(reg);
}

uint32_t PowerUnit::Read(uint32_t reg) {
  const std::optional<BankAccess> access = registers_.Decode(reg, kWidth32, AccessDirection::Read);
  if (!access) {
    return 0;
  }
  // A guest polling the semaphore sees the grant bit through this call, on the first read at or
  // after the grant time.
  Settle();
  return static_cast<uint32_t>(registers_.Read(*access));
}

void PowerUnit::Write(uint32_t reg, uint32_t value) {
  const std::optional<BankAccess> access = registers_.Decode(reg, kWidth32, AccessDirection::Write);
  if (!access) {
    return;
  }
  // Logged before it takes effect, semaphore writes included; a write that fails to decode is not
  // logged.
  writes_.push_back({machine_.now_ns(), reg, value});
  if (reg == kSemaphore) {
    WriteSemaphore(*access, value);
    return;
  }
  registers_.Write(*access, value);
}

// The bank keeps the grant bit and takes the request bit; the unit grants, and takes a clear
// grant bit as the bus given back.
void PowerUnit::WriteSemaphore(const BankAccess &access, uint32_t value) {
  // Decides between giving back and withdrawing. For a request at 1000 ns with a latency of 500, a
  // write of 0 at 1400 withdraws it, while the same write at 1600 gives back a grant that lasted
  // from 1500 to 1600.
  Settle();
  const bool was_granted = (registers_.value(kSemaphore) & kGrant) != 0;
  if (was_granted && (value & kGrant) == 0) {
    // The host's controller catches up with its wire first: what it put on the bus before
    // now happened under the grant.
    machine_.i2c_controller(kSharedBus).enabled();
    // Checked only after the controller has caught up; a start time still set means that no stop
    // has been reported. Marking the transfer as judged keeps OnHostStop from recording it a
    // second time.
    if (Required() && host_stretch_start_ns_.has_value() && !host_stretch_judged_) {
      host_stretch_judged_ = true;
      RecordViolation(machine_.now_ns(), "semaphore given back while the host's transfer on I2C "
                                         "bus 6 is still on the wire");
    }
  }
  registers_.Write(access, value);
  if (was_granted) {
    if ((value & kGrant) == 0) {
      // Given back; the request bit it carries asks for nothing.
      registers_.Set(kSemaphore, registers_.value(kSemaphore) & ~kGrant);
      // The end is exclusive: a transfer at this very time is no longer covered.
      grant_spans_.back().to_ns = machine_.now_ns();
    }
    return;
  }
  if ((value & kRequest) == 0) {
    request_pending_ = false; // the request is withdrawn before it was granted
    return;
  }
  // Repeating a pending request keeps its first grant time, so a guest that rewrites the bit while
  // it polls does not delay itself. With never_granted nothing becomes pending, and the grant bit
  // stays clear.
  if (!request_pending_) {
    const PowerUnitScenario &scenario = machine_.scenario().power_unit;
    if (!scenario.never_granted) {
      request_pending_ = true;
      grant_at_ns_ = machine_.now_ns() + scenario.grant_latency_ns;
    }
  }
}

void PowerUnit::RecordViolation(uint64_t at_ns, const std::string &what) {
  violations_.push_back({at_ns, kSharedBus});
  machine_.RecordFault(FaultKind::GuestError, "arbitration violation: " + what);
}

void PowerUnit::OnHostStart(uint8_t bus, uint64_t at_ns) {
  if (bus != kSharedBus) {
    return;
  }
  host_stretch_start_ns_ = at_ns;
  host_stretch_judged_ = false;
  // A transfer that starts without a grant is reported at once and marked, so its stop adds no
  // second violation.
  if (Required() && !GrantedAt(at_ns)) {
    host_stretch_judged_ = true;
    RecordViolation(at_ns, "transfer on I2C bus 6 without the power unit's semaphore");
  }
}

void PowerUnit::OnHostStop(uint8_t bus, uint64_t at_ns) {
  // A stop without a recorded start, such as one after a power-on in mid-transfer, is ignored.
  if (bus != kSharedBus || !host_stretch_start_ns_.has_value()) {
    return;
  }
  const uint64_t start = *host_stretch_start_ns_;
  host_stretch_start_ns_.reset();
  // The policy is read again here, so a transfer that began before the semaphore was required is
  // still judged if it is required at the stop.
  if (Required() && !host_stretch_judged_ && !GrantCovers(start, at_ns)) {
    RecordViolation(at_ns, "the host's transfer on I2C bus 6 outlasted the power unit's grant");
  }
}

bool PowerUnit::OwnTransferAt(uint8_t bus, uint64_t at_ns) {
  const PowerUnitScenario &scenario = machine_.scenario().power_unit;
  // A period of 0 means the unit has no traffic of its own, and testing it here keeps the modulo
  // below from dividing by zero.
  if (bus != kSharedBus || scenario.own_traffic_period_ns == 0 || !Required()) {
    return false;
  }
  // The unit is busy at the start of each period: with a period of 1000 and a length of 50, it is
  // on the bus at 2030 but not at 2060. It keeps off while the host holds the grant.
  return at_ns % scenario.own_traffic_period_ns < scenario.own_traffic_length_ns &&
         !GrantedAt(at_ns);
}

// Calling granted() settles first, so a grant that fell due without the guest noticing also counts
// as held. The semaphore is only reported, not released.
void PowerUnit::CheckGivenBack(const std::string &when) {
  if (granted()) {
    held_at_returns_.push_back(when);
    machine_.RecordFault(FaultKind::GuestError,
                         "bus-6 semaphore still held when " + when + " returned");
  }
}

} // namespace sim
