#include "pmic0_model.h"

#include <algorithm>
#include <span>
#include <string>

#include "../../scenario.h"
#include "../machine.h"

namespace sim {

namespace {

using K = PmicRegisterKind;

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

} // namespace

Pmic0Secondary::Pmic0Secondary(Machine &machine)
    : PmicDevice("pmic0 secondary 0x5E", machine, kPmic0SecondaryMap) {
  Pmic0Secondary::PowerOn();
}

void Pmic0Secondary::PowerOn() {
  PmicDevice::PowerOn();
  register_ = {};
  block_ = {};
}

// Whether the part has settled from the sequence's previous write by the time a transaction
// was addressed; records the refusal when it has not.
bool Pmic0Secondary::Settled(const Sequence &sequence, uint64_t addressed_ns,
                             const std::string &what) {
  if (!sequence.last_write_ns.has_value() ||
      (addressed_ns >= *sequence.last_write_ns &&
       addressed_ns - *sequence.last_write_ns >= kSettleNs)) {
    return true;
  }
  machine_.RecordFault(FaultKind::GuestError, name() + ": " + what + " " +
                                                  GapText(*sequence.last_write_ns, addressed_ns) +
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

// Takes a key byte of a sequence: the part takes it now, and the key opens (closes) when the
// byte completes the opening (closing) bytes. The key remembers as many bytes as it opens on.
void Pmic0Secondary::TakeKeyByte(Sequence &sequence, uint8_t value,
                                 std::span<const uint8_t> opening,
                                 std::span<const uint8_t> closing) {
  sequence.last_write_ns = now_ns();
  if (CompletesSequence(sequence.history, value, sequence.open ? closing : opening,
                        opening.size())) {
    sequence.open = !sequence.open;
  }
}

// A key byte opens or closes its key on the exact bytes of a sequence; a protected write
// lands only while its key is open. Every write the part takes restarts its settling time.
void Pmic0Secondary::OnWrite(uint8_t reg, uint8_t value) {
  if (reg == kRegisterKey) {
    TakeKeyByte(register_, value, kPmic0RegisterOpen, kPmic0RegisterClose);
    return;
  }
  if (reg == kBlockKey) {
    TakeKeyByte(block_, value, kPmic0BlockOpen, kPmic0BlockClose);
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
                                                                     scenario.pmic.adc_channel1} {
  Pmic0Primary::PowerOn();
}

void Pmic0Primary::PowerOn() {
  PmicDevice::PowerOn();
  for (int channel = 0; channel < 2; channel++) {
    done_ns_[channel] = 0;
    running_[channel] = false;
  }
}

// Ends the conversions whose time has passed: the result registers take the input and the
// start bit clears.
void Pmic0Primary::Update() {
  for (int channel = 0; channel < 2; channel++) {
    if (!running_[channel] || never_finish_ || now_ns() < done_ns_[channel]) {
      continue;
    }
    running_[channel] = false;
    const uint8_t high = kPmic0ResultHigh[channel];
    registers_[high] = static_cast<uint8_t>((inputs_[channel] >> 8) & kPmicTenBitHigh);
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

} // namespace sim
