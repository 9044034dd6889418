/*
 * Simulates a PMIC that runs a timed detection, banks its registers by page and latches a
 * four-register block on a timed strobe. Nothing runs in the background: OnRead and OnWrite first
 * call Update, which ends a detection whose time has passed, and only then look at the registers.
 * Page 1 and the holding values live in arrays outside registers_, so a page 0 read of the level
 * block shows what was last latched.
 */
#include "pmic2_model.h"

#include <algorithm>
#include <string>

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

namespace {

using K = PmicRegisterKind;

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

// 0xB8 resets to 0x80, so the strobe starts high and the first write with bit 7 clear counts as a
// falling edge.
const std::vector<PmicRegisterSpec> kPmic2Map = {
    {0x02, "STATUS", 0x00, K::WriteOneToClear},
    {0xB8, "LATCH_CONTROL", kPmic2LatchStrobe, K::Command},
    {0x24, "VERIFIED_CONTROL", kPmicAppliedFlag, K::Command},
    {0x2C, "DETECT_CONTROL", 0x00, K::Command},
    {0x2F, "DETECT_RESULT", 0x00, K::Command},
    {0xFF, "PAGE", 0x00, K::Storage},
};

} // namespace

Pmic2Device::Pmic2Device(Machine &machine, const Scenario &scenario)
    : PmicDevice("pmic2 0x34", machine, kPmic2Map), detection_ns_(scenario.pmic.detection_ns),
      never_finish_(scenario.pmic.conversions_never_finish),
      result_(scenario.pmic.detection_result) {
  // The base constructor runs only the base's PowerOn; this call gives the detection state and
  // both arrays their first values.
  Pmic2Device::PowerOn();
}

void Pmic2Device::PowerOn() {
  PmicDevice::PowerOn();
  running_ = false;
  done_ns_ = 0;
  page1_.fill(0);
  holding_.fill(0);
  strobe_low_ns_ = 0;
}

void Pmic2Device::Update() {
  if (!running_ || never_finish_ || now_ns() < done_ns_) {
    return;
  }
  running_ = false;
  // With result_ 0xFF and 0x05 in the register, this leaves 0xE5.
  registers_[kPmic2DetectResult] = static_cast<uint8_t>(
      (result_ & kPmic2ResultBits) | (registers_[kPmic2DetectResult] & ~kPmic2ResultBits));
  registers_[kPmic2DetectControl] &= static_cast<uint8_t>(~kPmic2DetectStart);
}

uint8_t Pmic2Device::OnRead(uint8_t reg) {
  Update();
  // The page register is exempt from paging; otherwise a guest on page 1 could not write 0xFF to
  // leave it.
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
    // A start during a detection does not move its end time.
    if ((value & kPmic2DetectStart) != 0 && !running_) {
      running_ = true;
      done_ns_ = now_ns() + detection_ns_;
    }
    // The start bit shows the detector's state, not the written bit: writing 0x00 during a run
    // stores 0x01.
    Store(reg,
          static_cast<uint8_t>((value & ~kPmic2DetectStart) | (running_ ? kPmic2DetectStart : 0)));
    return;
  case kPmic2DetectResult:
    // The result bits belong to the detector; bits 4:0 are settings.
    Store(reg,
          static_cast<uint8_t>((value & ~kPmic2ResultBits) | (registers_[reg] & kPmic2ResultBits)));
    return;
  case kPmic2VerifiedControl:
    Store(reg, static_cast<uint8_t>(value | kPmicAppliedFlag));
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
  // Past this point the strobe has just risen. Repeated low writes stop here too, so they do not
  // restart the pulse.
  if (was_high || !high) {
    return;
  }
  // After a fall at 5000 ns, a rise at 14999 faults and one at 15000 latches. The strobe bit is
  // already stored high, so another try needs a new falling edge.
  if (now_ns() < strobe_low_ns_ + kPmic2LatchPulseNs) {
    machine_.RecordFault(FaultKind::GuestError,
                         name() + ": latch strobe on 0xB8 low for " +
                             std::to_string((now_ns() - strobe_low_ns_) / 1000) +
                             " us, shorter than 10 us; nothing latched");
    return;
  }
  // All four registers are copied, so one not written since power-on latches as 0.
  for (uint8_t reg : kPmic2LevelBlock) {
    registers_[reg] = holding_[reg];
  }
}

} // namespace sim
