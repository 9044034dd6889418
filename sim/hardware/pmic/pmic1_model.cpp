/*
 * Models conversions without a timer: a control write records an end time, and Update, run first
 * on each register read and write, brings the registers up to the current time. A range conversion
 * latches its result when it ends, while a sample conversion passes through a pending stage before
 * its result and ready bit appear. The detector adds only a register map holding the scenario's
 * result.
 */
#include "pmic1_model.h"

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

namespace {

using K = PmicRegisterKind;

constexpr uint8_t kPmic1AdcStatus = 0x01;
constexpr uint8_t kPmic1ResultReady = 0x04;
constexpr uint8_t kPmic1AdcControl = 0x50;
constexpr uint8_t kPmic1Start = 0x01;
constexpr uint8_t kPmic1InputSelect = 0x06;
constexpr uint8_t kPmic1RangeInput = 0x04;
constexpr uint8_t kPmic1VerifiedControl = 0x27;
constexpr uint8_t kPmic1SampleHigh = 0x54;
constexpr uint8_t kPmic1RangeHigh = 0x58;

std::vector<PmicRegisterSpec> Pmic1Map(const Scenario &scenario) {
  return {
      {0x00, "ID", scenario.pmic_id, K::ReadOnly},
      {0x01, "ADC_STATUS", 0x00, K::Command},
      {0x03, "STATUS3", 0x00, K::ReadOnly},
      {0x12, "STATUS", 0x00, K::WriteOneToClear},
      {0x27, "VERIFIED_CONTROL", kPmicAppliedFlag, K::Command},
      {0x50, "ADC_CONTROL", 0x00, K::Command},
      {0x53, "CALIBRATION", 0x00, K::ReadOnly},
      {0x54, "ADC_HIGH", 0x00, K::ReadOnly},
      {0x55, "ADC_LOW", 0x00, K::ReadOnly},
      {0x58, "RANGE_HIGH", 0x00, K::ReadOnly},
      {0x59, "RANGE_LOW", 0x00, K::ReadOnly},
  };
}

std::vector<PmicRegisterSpec> Pmic1DetectorMap(const Scenario &scenario) {
  return {{0x08, "DETECTED", scenario.pmic.detector_result, K::ReadOnly}};
}

} // namespace

Pmic1Device::Pmic1Device(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic1 0x5E", machine, Pmic1Map(scenario)),
      conversion_ns_(scenario.pmic.conversion_ns), result_ready_ns_(scenario.pmic.result_ready_ns),
      never_finish_(scenario.pmic.conversions_never_finish), sample_(scenario.pmic.adc_sample),
      range_(scenario.pmic.adc_range) {
  // Gives the conversion state its first values, which the initializer list leaves unset.
  Pmic1Device::PowerOn();
}

void Pmic1Device::PowerOn() {
  PmicDevice::PowerOn();
  running_ = false;
  range_input_ = false;
  done_ns_ = 0;
  result_pending_ = false;
}

// Splits a result over two adjacent registers, upper bits first: 0x2A5 becomes 0x02 and 0xA5.
void Pmic1Device::LatchResult(uint8_t high, uint16_t value) {
  registers_[high] = static_cast<uint8_t>((value >> 8) & kPmicTenBitHigh);
  registers_[high + 1] = static_cast<uint8_t>(value);
}

// The conversion ends (start bit clears); the sample's result and its ready bit follow a
// moment later, so a reader that trusts the start bit alone finds the previous result.
void Pmic1Device::Update() {
  if (running_ && !never_finish_ && now_ns() >= done_ns_) {
    running_ = false;
    registers_[kPmic1AdcControl] &= static_cast<uint8_t>(~kPmic1Start);
    if (range_input_) {
      LatchResult(kPmic1RangeHigh, range_);
    } else {
      result_pending_ = true;
    }
  }
  // Tested separately from the end of the conversion, so one late access can pass both stages.
  // With an end at 1000 ns and a ready delay of 200, an access at 1100 clears only the start bit;
  // a first access at 1200 does everything.
  if (result_pending_ && now_ns() >= done_ns_ + result_ready_ns_) {
    result_pending_ = false;
    LatchResult(kPmic1SampleHigh, sample_);
    registers_[kPmic1AdcStatus] |= kPmic1ResultReady;
  }
}

uint8_t Pmic1Device::OnRead(uint8_t reg) {
  Update();
  return PmicDevice::OnRead(reg);
}

void Pmic1Device::OnWrite(uint8_t reg, uint8_t value) {
  // Must precede the start check, or a conversion already past its end would still count as
  // running and block a new start.
  Update();
  switch (reg) {
  case kPmic1AdcStatus:
    // The result-ready bit clears when written 1; the other bits are storage.
    registers_[reg] = static_cast<uint8_t>((value & ~kPmic1ResultReady) |
                                           (registers_[reg] & kPmic1ResultReady & ~value));
    return;
  case kPmic1AdcControl:
    if ((value & kPmic1Start) != 0 && !running_) {
      running_ = true;
      // The input is fixed at the start: 0x05 selects the range, 0x07 the sample.
      range_input_ = (value & kPmic1InputSelect) == kPmic1RangeInput;
      done_ns_ = now_ns() + conversion_ns_;
    }
    // The stored start bit follows running_, so writing 0 does not abort a conversion.
    Store(reg, static_cast<uint8_t>((value & ~kPmic1Start) | (running_ ? kPmic1Start : 0)));
    return;
  case kPmic1VerifiedControl:
    // The applied flag survives whatever is written: 0x12 is stored as 0x92.
    Store(reg, static_cast<uint8_t>(value | kPmicAppliedFlag));
    return;
  default:
    Store(reg, value);
  }
}

Pmic1Detector::Pmic1Detector(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic1 detector 2:0x6B", machine, Pmic1DetectorMap(scenario)) {}

} // namespace sim
