#include "pmic_models.h"

#include <algorithm>
#include <memory>
#include <span>

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

namespace {

using K = PmicRegisterKind;

constexpr uint8_t kPmicBus = 6;
constexpr uint8_t kTenBitHigh = 0x03;

// Shifts value into a key register's history of its last length bytes.
void Remember(std::vector<uint8_t> &history, uint8_t value, size_t length) {
  history.push_back(value);
  if (history.size() > length) {
    history.erase(history.begin());
  }
}

// Whether the history ends with the bytes of sequence.
bool Matches(const std::vector<uint8_t> &history, std::span<const uint8_t> sequence) {
  return history.size() >= sequence.size() &&
         std::equal(history.end() - static_cast<std::ptrdiff_t>(sequence.size()), history.end(),
                    sequence.begin());
}

// Shifts a key byte into the history and reports whether it completed the sequence awaited:
// the opening one while the key is closed, the closing one while it is open.
bool CompletesSequence(std::vector<uint8_t> &history, uint8_t value,
                       std::span<const uint8_t> awaited, size_t history_length) {
  Remember(history, value, history_length);
  if (!Matches(history, awaited)) {
    return false;
  }
  history.clear();
  return true;
}

// How a refused write stood to the previous write of its sequence, for the fault text. A
// transaction addressed no later than that write landed is the one that carried it.
std::string GapText(uint64_t last_write_ns, uint64_t addressed_ns) {
  if (addressed_ns <= last_write_ns) {
    return "written in the same transaction as the previous write of its sequence";
  }
  return "addressed " + std::to_string((addressed_ns - last_write_ns) / 1000) +
         " us after the previous write of its sequence";
}

// ---- Variant 0 ----
constexpr uint8_t kPmic0RegisterOpen[] = {0x5A, 0xA5, 0x96};
constexpr uint8_t kPmic0RegisterClose[] = {0x96, 0xA5, 0x5A};
constexpr uint8_t kPmic0BlockOpen[] = {0x4D, 0x2A, 0xB1, 0x6C};
constexpr uint8_t kPmic0BlockClose[] = {0x00};
constexpr uint8_t kPmic0ProtectedRegister = 0xF5;
constexpr uint8_t kPmic0ProtectedBlockFirst = 0x20;
constexpr uint8_t kPmic0ProtectedBlockLast = 0x22;
constexpr uint8_t kPmic0AdcControl = 0x72;
constexpr uint8_t kPmic0ResultHigh[2] = {0x80, 0x82};

std::vector<PmicRegisterSpec> Pmic0PrimaryMap(const Scenario &scenario) {
  return {
      {0x00, "ID", scenario.pmic_id, K::ReadOnly},
      {0x01, "SUB_ID", scenario.pmic.sub_id, K::ReadOnly},
      {0x1E, "STATUS_BITS", 0x00, K::ReadOnly},
      {0x20, "STATUS_WORD_HIGH", 0x00, K::WriteOneToClear},
      {0x21, "STATUS_WORD_LOW", 0x00, K::WriteOneToClear},
      {0x22, "STATUS_FLAGS", 0x00, K::WriteOneToClear},
      {0x72, "ADC_CONTROL", 0x00, K::Command},
      {0x80, "ADC0_HIGH", 0x00, K::ReadOnly},
      {0x81, "ADC0_LOW", 0x00, K::ReadOnly},
      {0x82, "ADC1_HIGH", 0x00, K::ReadOnly},
      {0x83, "ADC1_LOW", 0x00, K::ReadOnly},
      {0xF5, "PROTECTED", 0x00, K::Command},
  };
}

const std::vector<PmicRegisterSpec> kPmic0SecondaryMap = {
    {0x09, "BLOCK_KEY", 0x00, K::Command},    {0x20, "PROTECTED_20", 0x00, K::Command},
    {0x21, "PROTECTED_21", 0x00, K::Command}, {0x22, "PROTECTED_22", 0x00, K::Command},
    {0xFC, "REGISTER_KEY", 0x00, K::Command},
};

// ---- Variant 1 ----
constexpr uint8_t kPmic1AdcStatus = 0x01;
constexpr uint8_t kPmic1ResultReady = 0x04;
constexpr uint8_t kPmic1AdcControl = 0x50;
constexpr uint8_t kPmic1Start = 0x01;
constexpr uint8_t kPmic1InputSelect = 0x06;
constexpr uint8_t kPmic1RangeInput = 0x04;
constexpr uint8_t kPmic1VerifiedControl = 0x27;
constexpr uint8_t kPmic1SampleHigh = 0x54;
constexpr uint8_t kPmic1RangeHigh = 0x58;
constexpr uint8_t kAppliedFlag = 0x80;

std::vector<PmicRegisterSpec> Pmic1Map(const Scenario &scenario) {
  return {
      {0x00, "ID", scenario.pmic_id, K::ReadOnly},
      {0x01, "ADC_STATUS", 0x00, K::Command},
      {0x03, "STATUS3", 0x00, K::ReadOnly},
      {0x12, "STATUS", 0x00, K::WriteOneToClear},
      {0x27, "VERIFIED_CONTROL", kAppliedFlag, K::Command},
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

// ---- Variant 2 ----
constexpr uint8_t kPmic2DetectControl = 0x2C;
constexpr uint8_t kPmic2DetectStart = 0x01;
constexpr uint8_t kPmic2DetectResult = 0x2F;
constexpr uint8_t kPmic2ResultBits = 0xE0;
constexpr uint8_t kPmic2VerifiedControl = 0x24;
constexpr uint8_t kPmic2PageSelect = 0xFF;
constexpr uint8_t kPmic2LatchControl = 0xB8;
constexpr uint8_t kPmic2LatchStrobe = 0x80;
constexpr uint8_t kPmic2LatchStatusBits = 0x28; // read-only
constexpr uint64_t kPmic2LatchPulseNs = 10000;
constexpr uint8_t kPmic2LevelBlock[] = {0xBA, 0xBB, 0xE0, 0xE1};

bool InLevelBlock(uint8_t reg) {
  return std::find(std::begin(kPmic2LevelBlock), std::end(kPmic2LevelBlock), reg) !=
         std::end(kPmic2LevelBlock);
}

const std::vector<PmicRegisterSpec> kPmic2Map = {
    {0x02, "STATUS", 0x00, K::WriteOneToClear},
    {0xB8, "LATCH_CONTROL", kPmic2LatchStrobe, K::Command},
    {0x24, "VERIFIED_CONTROL", kAppliedFlag, K::Command},
    {0x2C, "DETECT_CONTROL", 0x00, K::Command},
    {0x2F, "DETECT_RESULT", 0x00, K::Command},
    {0xFF, "PAGE", 0x00, K::Storage},
};

// ---- Variant 3 ----
constexpr uint8_t kPmic3MeterSlave = 0x4F;
constexpr uint8_t kPmic3Secondary = 0x5E;
constexpr uint8_t kPmic3Primary = 0x6E;
constexpr uint8_t kPmic3Regulators[] = {0x10, 0x12, 0x18, 0x1A};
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

const std::vector<PmicRegisterSpec> kPmic3SecondaryMap = {
    {0x24, "INDIRECT_COMMAND", 0x00, K::Command},
    {0x28, "INDIRECT_READ_DATA", 0x00, K::ReadOnly},
};

std::vector<PmicRegisterSpec> IdOnlyMap(const Scenario &scenario) {
  return {{0x00, "ID", scenario.pmic_id, K::ReadOnly}};
}

} // namespace

// ---- Variant 0 ----

Pmic0Secondary::Pmic0Secondary(Machine &machine)
    : PmicDevice("pmic0 secondary 0x5E", machine, kPmic0SecondaryMap) {}

// Whether the part has settled from the sequence's previous write by the time a transaction
// was addressed; records the refusal when it has not.
bool Pmic0Secondary::Settled(const Sequence &sequence, uint64_t addressed_ns,
                             const std::string &what) {
  if (!sequence.last_write_ns.has_value() ||
      (addressed_ns >= *sequence.last_write_ns &&
       addressed_ns - *sequence.last_write_ns >= kSettleNs)) {
    return true;
  }
  machine_.RecordFault(name() + ": " + what + " " + GapText(*sequence.last_write_ns, addressed_ns) +
                       ", before the part settled; refused");
  return false;
}

bool Pmic0Secondary::AdmitsRegisterWrite(uint64_t addressed_ns, uint8_t reg) {
  return !register_.open ||
         Settled(register_, addressed_ns, "protected register " + HexString(reg));
}

// Key bytes are writes of their sequence whether or not it is open yet; a protected register
// is one only while its key is open (outside, its write is dropped anyway).
bool Pmic0Secondary::Refuses(uint8_t reg) {
  if (reg == kRegisterKey) {
    return !Settled(register_, addressed_ns(), "key register " + HexString(reg));
  }
  if (reg == kBlockKey) {
    return !Settled(block_, addressed_ns(), "key register " + HexString(reg));
  }
  if (reg < kPmic0ProtectedBlockFirst || reg > kPmic0ProtectedBlockLast || !block_.open) {
    return false;
  }
  return !Settled(block_, addressed_ns(), "protected block register " + HexString(reg));
}

// A key byte opens or closes its key on the exact bytes of a sequence; a protected write
// lands only while its key is open. Every write the part takes restarts its settling time.
void Pmic0Secondary::OnWrite(uint8_t reg, uint8_t value) {
  if (reg == kRegisterKey) {
    register_.last_write_ns = now_ns();
    if (CompletesSequence(register_.history, value,
                          register_.open ? std::span<const uint8_t>(kPmic0RegisterClose)
                                         : std::span<const uint8_t>(kPmic0RegisterOpen),
                          std::size(kPmic0RegisterOpen))) {
      register_.open = !register_.open;
    }
    return;
  }
  if (reg == kBlockKey) {
    block_.last_write_ns = now_ns();
    if (CompletesSequence(block_.history, value,
                          block_.open ? std::span<const uint8_t>(kPmic0BlockClose)
                                      : std::span<const uint8_t>(kPmic0BlockOpen),
                          std::size(kPmic0BlockOpen))) {
      block_.open = !block_.open;
    }
    return;
  }
  if (reg >= kPmic0ProtectedBlockFirst && reg <= kPmic0ProtectedBlockLast) {
    if (block_.open) {
      block_.last_write_ns = now_ns();
      Store(reg, value);
    }
    return;
  }
  Store(reg, value);
}

Pmic0Primary::Pmic0Primary(Machine &machine, const Scenario &scenario, Pmic0Secondary &secondary)
    : PmicDevice("pmic0 primary 0x6E", machine, Pmic0PrimaryMap(scenario)), secondary_(secondary),
      conversion_ns_(scenario.pmic.conversion_ns),
      never_finish_(scenario.pmic.conversions_never_finish), inputs_{scenario.pmic.adc_channel0,
                                                                     scenario.pmic.adc_channel1} {}

// Ends the conversions whose time has passed: the result registers take the input and the
// start bit clears.
void Pmic0Primary::Update() {
  for (int channel = 0; channel < 2; channel++) {
    if (!running_[channel] || never_finish_ || now_ns() < done_ns_[channel]) {
      continue;
    }
    running_[channel] = false;
    const uint8_t high = kPmic0ResultHigh[channel];
    registers_[high] = static_cast<uint8_t>((inputs_[channel] >> 8) & kTenBitHigh);
    registers_[high + 1] = static_cast<uint8_t>(inputs_[channel]);
    registers_[kPmic0AdcControl] &= static_cast<uint8_t>(~(1u << channel));
  }
}

bool Pmic0Primary::Refuses(uint8_t reg) {
  return reg == kPmic0ProtectedRegister && !secondary_.AdmitsRegisterWrite(addressed_ns(), reg);
}

uint8_t Pmic0Primary::OnRead(uint8_t reg) {
  Update();
  return PmicDevice::OnRead(reg);
}

void Pmic0Primary::OnWrite(uint8_t reg, uint8_t value) {
  Update();
  if (reg == kPmic0AdcControl) {
    for (int channel = 0; channel < 2; channel++) {
      const uint8_t bit = static_cast<uint8_t>(1u << channel);
      if ((value & bit) != 0 && !running_[channel]) {
        running_[channel] = true;
        done_ns_[channel] = now_ns() + conversion_ns_;
      }
    }
    // Start bits stay set while their conversion runs; the other bits are storage.
    uint8_t running_bits = 0;
    for (int channel = 0; channel < 2; channel++) {
      running_bits = static_cast<uint8_t>(running_bits | (running_[channel] ? 1u << channel : 0));
    }
    Store(reg, static_cast<uint8_t>((value & ~0x03u) | running_bits));
    return;
  }
  if (reg == kPmic0ProtectedRegister) {
    if (secondary_.register_key_open()) {
      secondary_.NoteRegisterWrite();
      Store(reg, value);
    }
    return;
  }
  Store(reg, value);
}

// ---- Variant 1 ----

Pmic1Device::Pmic1Device(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic1 0x5E", machine, Pmic1Map(scenario)),
      conversion_ns_(scenario.pmic.conversion_ns), result_ready_ns_(scenario.pmic.result_ready_ns),
      never_finish_(scenario.pmic.conversions_never_finish), sample_(scenario.pmic.adc_sample),
      range_(scenario.pmic.adc_range) {}

void Pmic1Device::LatchResult(uint8_t high, uint16_t value) {
  registers_[high] = static_cast<uint8_t>((value >> 8) & kTenBitHigh);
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
      range_input_ = (value & kPmic1InputSelect) == kPmic1RangeInput;
      done_ns_ = now_ns() + conversion_ns_;
    }
    Store(reg, static_cast<uint8_t>((value & ~kPmic1Start) | (running_ ? kPmic1Start : 0)));
    return;
  case kPmic1VerifiedControl:
    Store(reg, static_cast<uint8_t>(value | kAppliedFlag));
    return;
  default:
    Store(reg, value);
  }
}

Pmic1Detector::Pmic1Detector(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic1 detector 2:0x6B", machine, Pmic1DetectorMap(scenario)) {}

// ---- Variant 2 ----

Pmic2Device::Pmic2Device(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic2 0x34", machine, kPmic2Map), detection_ns_(scenario.pmic.detection_ns),
      never_finish_(scenario.pmic.conversions_never_finish),
      result_(scenario.pmic.detection_result) {}

void Pmic2Device::Update() {
  if (!running_ || never_finish_ || now_ns() < done_ns_) {
    return;
  }
  running_ = false;
  registers_[kPmic2DetectResult] = static_cast<uint8_t>(
      (result_ & kPmic2ResultBits) | (registers_[kPmic2DetectResult] & ~kPmic2ResultBits));
  registers_[kPmic2DetectControl] &= static_cast<uint8_t>(~kPmic2DetectStart);
}

uint8_t Pmic2Device::OnRead(uint8_t reg) {
  Update();
  if (reg != kPmic2PageSelect && registers_[kPmic2PageSelect] == 1) {
    return page1_[reg];
  }
  return PmicDevice::OnRead(reg);
}

void Pmic2Device::OnWrite(uint8_t reg, uint8_t value) {
  Update();
  if (reg != kPmic2PageSelect && registers_[kPmic2PageSelect] == 1) {
    page1_[reg] = value;
    return;
  }
  if (InLevelBlock(reg)) {
    holding_[reg] = value;
    return;
  }
  switch (reg) {
  case kPmic2LatchControl:
    WriteLatchControl(value);
    return;
  case kPmic2DetectControl:
    if ((value & kPmic2DetectStart) != 0 && !running_) {
      running_ = true;
      done_ns_ = now_ns() + detection_ns_;
    }
    Store(reg,
          static_cast<uint8_t>((value & ~kPmic2DetectStart) | (running_ ? kPmic2DetectStart : 0)));
    return;
  case kPmic2DetectResult:
    // The result bits belong to the detector; bits 4:0 are settings.
    Store(reg,
          static_cast<uint8_t>((value & ~kPmic2ResultBits) | (registers_[reg] & kPmic2ResultBits)));
    return;
  case kPmic2VerifiedControl:
    Store(reg, static_cast<uint8_t>(value | kAppliedFlag));
    return;
  default:
    Store(reg, value);
  }
}

// The strobe's falling edge opens the latch; its rising edge, once the pulse has lasted long
// enough, takes the holding registers into the level block.
void Pmic2Device::WriteLatchControl(uint8_t value) {
  const uint8_t old = registers_[kPmic2LatchControl];
  registers_[kPmic2LatchControl] =
      static_cast<uint8_t>((value & ~kPmic2LatchStatusBits) | (old & kPmic2LatchStatusBits));
  const bool was_high = (old & kPmic2LatchStrobe) != 0;
  const bool high = (value & kPmic2LatchStrobe) != 0;
  if (was_high && !high) {
    strobe_low_ns_ = now_ns();
    return;
  }
  if (was_high || !high) {
    return;
  }
  if (now_ns() < strobe_low_ns_ + kPmic2LatchPulseNs) {
    machine_.RecordFault(name() + ": latch strobe on 0xB8 low for " +
                         std::to_string((now_ns() - strobe_low_ns_) / 1000) +
                         " us, shorter than 10 us; nothing latched");
    return;
  }
  for (uint8_t reg : kPmic2LevelBlock) {
    registers_[reg] = holding_[reg];
  }
}

// ---- Variant 3 ----

Pmic3Primary::Pmic3Primary(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic3 primary 0x6E", machine, Pmic3PrimaryMap(scenario)) {}

// A measurement that has ended by now shows in the status before this access sees it.
uint8_t Pmic3Primary::OnRead(uint8_t reg) {
  if (meter_ != nullptr) {
    meter_->Update();
  }
  return PmicDevice::OnRead(reg);
}

void Pmic3Primary::OnWrite(uint8_t reg, uint8_t value) {
  if (meter_ != nullptr) {
    meter_->Update();
  }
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
      low_(scenario.pmic.meter_low) {}

void Pmic3Meter::Update() {
  if (!running_ || never_finish_ || now_ns() < done_ns_) {
    return;
  }
  running_ = false;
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
      done_ns_ = now_ns() + conversion_ns_;
    }
    Store(reg, value);
    return;
  }
  Store(reg, value);
}

Pmic3Secondary::Pmic3Secondary(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic3 secondary 0x5E", machine, kPmic3SecondaryMap),
      indirect_(scenario.pmic.indirect) {}

uint8_t Pmic3Secondary::PeekIndirect(uint8_t high, uint8_t low) const {
  auto it = indirect_.find(static_cast<uint16_t>(high << 8 | low));
  return it == indirect_.end() ? 0 : it->second;
}

void Pmic3Secondary::OnWrite(uint8_t reg, uint8_t value) {
  if (reg != kIndirectCommand) {
    Store(reg, value);
    return;
  }
  if ((registers_[kIndirectEnable] & kIndirectEnableBit) == 0) {
    return;
  }
  const auto address =
      static_cast<uint16_t>(registers_[kIndirectHigh] << 8 | registers_[kIndirectLow]);
  if (value == kIndirectRead) {
    registers_[kIndirectReadData] =
        PeekIndirect(registers_[kIndirectHigh], registers_[kIndirectLow]);
  } else if (value == kIndirectWrite) {
    indirect_[address] = registers_[kIndirectWriteData];
  }
}

// ---- Attachment ----

// The board's PMIC identification at bus 6, slave 0x6E: register 0x00 holds the PMIC ID.
static std::shared_ptr<PmicDevice> IdentificationSlave(Machine &machine, const Scenario &scenario) {
  return std::make_shared<PmicDevice>("pmic id 0x6E", machine, IdOnlyMap(scenario));
}

uint32_t PmicModelVariant(const Scenario &scenario) {
  if (scenario.pmic.variant.has_value()) {
    return *scenario.pmic.variant;
  }
  // The driver selects its table by the low byte of the type; the board carries that PMIC.
  return scenario.platform_info.has_value() ? (scenario.platform_info->pmic_type & 0xFF) : 0;
}

void AttachPmicModels(Machine &machine, const Scenario &scenario) {
  I2cBus &bus6 = machine.i2c_bus(kPmicBus);
  switch (PmicModelVariant(scenario)) {
  case 0: {
    auto secondary = std::make_shared<Pmic0Secondary>(machine);
    bus6.Attach(0x6E, std::make_shared<Pmic0Primary>(machine, scenario, *secondary));
    bus6.Attach(0x5E, secondary);
    break;
  }
  case 1:
    bus6.Attach(0x6E, IdentificationSlave(machine, scenario));
    bus6.Attach(0x5E, std::make_shared<Pmic1Device>(machine, scenario));
    machine.i2c_bus(2).Attach(0x6B, std::make_shared<Pmic1Detector>(machine, scenario));
    break;
  case 2:
    bus6.Attach(0x6E, IdentificationSlave(machine, scenario));
    bus6.Attach(0x34, std::make_shared<Pmic2Device>(machine, scenario));
    break;
  case 3: {
    auto primary = std::make_shared<Pmic3Primary>(machine, scenario);
    auto meter = std::make_shared<Pmic3Meter>(machine, scenario, *primary);
    primary->ConnectMeter(meter.get());
    bus6.Attach(kPmic3MeterSlave, meter);
    bus6.Attach(kPmic3Primary, primary);
    bus6.Attach(kPmic3Secondary, std::make_shared<Pmic3Secondary>(machine, scenario));
    for (uint8_t slave : kPmic3Regulators) {
      bus6.Attach(slave, std::make_shared<PmicDevice>("regulator " + HexString(slave), machine,
                                                      std::vector<PmicRegisterSpec>{}));
    }
    break;
  }
  case 4:
    bus6.Attach(0x6E,
                std::make_shared<PmicDevice>("pmic4 primary 0x6E", machine, IdOnlyMap(scenario)));
    bus6.Attach(0x5E, std::make_shared<PmicDevice>("pmic4 secondary 0x5E", machine,
                                                   std::vector<PmicRegisterSpec>{}));
    break;
  default:
    bus6.Attach(0x6E, IdentificationSlave(machine, scenario)); // a PMIC the library does not know
  }
  for (const PmicRegisterRef &ref : scenario.pmic.failing_reads) {
    if (auto *device = dynamic_cast<PmicDevice *>(machine.i2c_bus(ref.bus).Find(ref.slave))) {
      device->FailReadsOf(ref.reg);
    }
  }
  for (const PmicRegisterRef &ref : scenario.pmic.dropped_writes) {
    if (auto *device = dynamic_cast<PmicDevice *>(machine.i2c_bus(ref.bus).Find(ref.slave))) {
      device->DropWritesTo(ref.reg);
    }
  }
}

} // namespace sim
