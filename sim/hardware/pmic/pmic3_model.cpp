/*
 * Simulates a PMIC spread over several slaves: a primary with a measurement status, a meter that
 * produces the result, and a secondary with an indirect port to a sparse register map. The primary
 * and the meter refer to each other: an access to either calls Pmic3Meter::Update, which ends a
 * due measurement and sets the primary's status through MeasurementDone. Completion is thus
 * noticed on access, not by a timer.
 */
#include "pmic3_model.h"

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

namespace {

using K = PmicRegisterKind;

constexpr uint8_t kMeterStart = 0x02;
constexpr uint8_t kMeterStartValue = 0x10;
constexpr uint8_t kMeterHigh = 0x06;
constexpr uint8_t kMeterLow = 0x07;
constexpr uint8_t kMeasureReset = 0xFF;
constexpr uint8_t kIndirectCommand = 0x24;
constexpr uint8_t kIndirectHigh = 0x25;
constexpr uint8_t kIndirectLow = 0x26;
constexpr uint8_t kIndirectWriteData = 0x27;
constexpr uint8_t kIndirectReadData = 0x28;
constexpr uint8_t kIndirectRead = 0x02;
constexpr uint8_t kIndirectWrite = 0x01;
constexpr uint8_t kIndirectEnable = 0x17;
constexpr uint8_t kIndirectEnableBit = 0x40;

// Built for each scenario because the reset value of 0x00 is the scenario's ID.
std::vector<PmicRegisterSpec> Pmic3PrimaryMap(const Scenario &scenario) {
  return {
      {0x00, "ID", scenario.pmic_id, K::ReadOnly},
      {0x08, "MEASURE_STATUS", 0x00, K::Command},
      {0x1E, "STATUS_BITS", 0x00, K::ReadOnly},
      {0x20, "STATUS_HIGH", 0x00, K::WriteOneToClear},
      {0x21, "STATUS_LOW", 0x00, K::WriteOneToClear},
      {0x22, "STATUS_FLAGS", 0x00, K::WriteOneToClear},
      {0x27, "STATUS_D", 0x00, K::WriteOneToClear},
  };
}

const std::vector<PmicRegisterSpec> kPmic3MeterMap = {
    {0x02, "START", 0x00, K::Command},
    {0x06, "RESULT_HIGH", 0x00, K::ReadOnly},
    {0x07, "RESULT_LOW", 0x00, K::ReadOnly},
};

// 0x17 and 0x25 to 0x27 take part in the port too, but need only storage, which an unlisted offset
// already is.
const std::vector<PmicRegisterSpec> kPmic3SecondaryMap = {
    {0x24, "INDIRECT_COMMAND", 0x00, K::Command},
    {0x28, "INDIRECT_READ_DATA", 0x00, K::ReadOnly},
};

} // namespace

Pmic3Primary::Pmic3Primary(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic3 primary 0x6E", machine, Pmic3PrimaryMap(scenario)) {}

// A measurement that has ended by now shows in the status before this access sees it.
uint8_t Pmic3Primary::OnRead(uint8_t reg) {
  // meter_ is null until ConnectMeter; the slave then works without a measurement.
  if (meter_ != nullptr) {
    meter_->Update();
  }
  return PmicDevice::OnRead(reg);
}

void Pmic3Primary::OnWrite(uint8_t reg, uint8_t value) {
  if (meter_ != nullptr) {
    meter_->Update();
  }
  // Values other than 0xFF are dropped. As Update has already run, a clear also removes the status
  // of a measurement that ended just before it.
  if (reg == kMeasureStatus) {
    if (value == kMeasureReset) {
      Store(reg, 0);
    }
    return;
  }
  Store(reg, value);
}

Pmic3Meter::Pmic3Meter(Machine &machine, const Scenario &scenario, Pmic3Primary &pmic)
    : PmicDevice("pmic3 meter 0x4F", machine, kPmic3MeterMap), pmic_(pmic),
      conversion_ns_(scenario.pmic.conversion_ns), ready_ns_(scenario.pmic.meter_ready_ns),
      never_finish_(scenario.pmic.conversions_never_finish), high_(scenario.pmic.meter_high),
      low_(scenario.pmic.meter_low) {
  Pmic3Meter::PowerOn();
}

void Pmic3Meter::PowerOn() {
  PmicDevice::PowerOn();
  running_ = false;
  done_ns_ = 0;
}

void Pmic3Meter::Update() {
  if (!running_ || never_finish_ || now_ns() < done_ns_) {
    return;
  }
  running_ = false;
  // The map marks both result registers read-only, so Store would drop these values; they are set
  // directly.
  registers_[kMeterHigh] = high_;
  registers_[kMeterLow] = low_;
  pmic_.MeasurementDone();
}

uint8_t Pmic3Meter::OnRead(uint8_t reg) {
  Update();
  return PmicDevice::OnRead(reg);
}

void Pmic3Meter::OnWrite(uint8_t reg, uint8_t value) {
  Update();
  if (reg == kMeterStart) {
    // A start restarts a measurement in progress; before the warm-up it is lost.
    if (value == kMeterStartValue && now_ns() >= ready_ns_) {
      running_ = true;
      // With a conversion of 1000 ns, starts at 5000 and 5600 give one result, at 6600.
      done_ns_ = now_ns() + conversion_ns_;
    }
    Store(reg, value);
    return;
  }
  Store(reg, value);
}

Pmic3Secondary::Pmic3Secondary(Machine &machine)
    : PmicDevice("pmic3 secondary 0x5E", machine, kPmic3SecondaryMap) {
  Pmic3Secondary::PowerOn();
}

void Pmic3Secondary::PowerOn() {
  PmicDevice::PowerOn();
  // Reloading the whole map discards what indirect writes changed since the last power-on.
  indirect_ = machine_.scenario().pmic.indirect; // the machine's scenario outlives its slaves
}

uint8_t Pmic3Secondary::PeekIndirect(uint8_t high, uint8_t low) const {
  // Bytes 0x12 and 0x34 form address 0x1234. An address without an entry reads 0, and the lookup
  // adds none.
  auto it = indirect_.find(static_cast<uint16_t>(high << 8 | low));
  return it == indirect_.end() ? 0 : it->second;
}

void Pmic3Secondary::OnWrite(uint8_t reg, uint8_t value) {
  if (reg != kIndirectCommand) {
    Store(reg, value);
    return;
  }
  // The command byte itself is not stored, whether the port is enabled or not.
  if ((registers_[kIndirectEnable] & kIndirectEnableBit) == 0) {
    return;
  }
  const auto address =
      static_cast<uint16_t>(registers_[kIndirectHigh] << 8 | registers_[kIndirectLow]);
  if (value == kIndirectRead) {
    // The byte stays in 0x28 until the next read command; changing the address alone does not
    // refresh it.
    registers_[kIndirectReadData] =
        PeekIndirect(registers_[kIndirectHigh], registers_[kIndirectLow]);
  } else if (value == kIndirectWrite) {
    indirect_[address] = registers_[kIndirectWriteData];
  }
}

} // namespace sim
