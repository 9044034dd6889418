#include "i2c_controller.h"

#include <algorithm>

#include "i2c_bus.h"
#include "ids.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t kBarMask = 0xFFFFF000;
constexpr uint16_t kCommandMemory = 0x2;
constexpr uint16_t kCommandBusMaster = 0x4;

// Status and interrupt bits.
constexpr uint32_t kStatusActivity = 0x01;
constexpr uint32_t kStatusTxNotFull = 0x02;
constexpr uint32_t kStatusTxEmpty = 0x04;
constexpr uint32_t kStatusRxNotEmpty = 0x08;
constexpr uint32_t kStatusRxFull = 0x10;
constexpr uint32_t kStatusMasterActivity = 0x20;
constexpr uint32_t kRawRxFull = 0x04;
constexpr uint32_t kRawTxEmpty = 0x10;

constexpr uint32_t kControlSpeedShift = 1;
constexpr uint32_t kControlSpeedMask = 0x3;
constexpr uint32_t kSpeedFast = 2;
constexpr uint32_t kSpeedHigh = 3;
// Input clocks an SCL period takes beyond the programmed counts.
constexpr uint64_t kSclHighExtraCycles = 8;
constexpr uint64_t kSclLowExtraCycles = 1;
constexpr uint64_t kBitsPerByte = 9; // eight data bits and the acknowledge
constexpr uint32_t kAddress7BitMask = 0x7F;
constexpr uint32_t kAddress10BitMask = 0x3FF;
constexpr uint32_t kDataMask = 0xFF;
constexpr uint32_t kThresholdMax = I2cController::kFifoDepth - 1;

constexpr uint8_t kWidths = kWidth16 | kWidth32;

// The I2C register set and the private reset register. Reset values are the controller's own,
// but for the reset lines: the platform takes a controller out of reset before it hides it.
// ClearTxAbort holds the abort flag the controller raises (bit 0).
std::vector<RegisterSpec> I2cRegisters(const I2cControllerScenario &scenario) {
  return {
      {I2cController::kControl, "Control", 0x63, 0x7F, RegisterKind::ReadWrite, kWidths},
      {I2cController::kTargetAddress, "TargetAddress", 0x55, 0x1FFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kDataCommand, "DataCommand", 0, 0x7FF, RegisterKind::ReadWrite, kWidths},
      {I2cController::kStdSclHigh, "StdSclHighCount", 0x190, 0xFFFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kStdSclLow, "StdSclLowCount", 0x1D6, 0xFFFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kFastSclHigh, "FastSclHighCount", 0x3C, 0xFFFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kFastSclLow, "FastSclLowCount", 0x82, 0xFFFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kHighSpeedSclHigh, "HighSpeedSclHighCount", 0x6, 0xFFFF,
       RegisterKind::ReadWrite, kWidths},
      {I2cController::kHighSpeedSclLow, "HighSpeedSclLowCount", 0x10, 0xFFFF,
       RegisterKind::ReadWrite, kWidths},
      {I2cController::kInterruptMask, "InterruptMask", 0x8FF, 0x7FFF, RegisterKind::ReadWrite,
       kWidths},
      {I2cController::kRawInterruptStatus, "RawInterruptStatus", 0, 0, RegisterKind::ReadOnly,
       kWidths},
      {I2cController::kRxThreshold, "RxThreshold", 0, 0xFF, RegisterKind::ReadWrite, kWidths},
      {I2cController::kTxThreshold, "TxThreshold", 0, 0xFF, RegisterKind::ReadWrite, kWidths},
      {I2cController::kClearTxAbort, "ClearTxAbort", 0, 0, RegisterKind::ReadToClear, kWidths},
      {I2cController::kEnable, "Enable", 0, 0x1, RegisterKind::ReadWrite, kWidths},
      {I2cController::kStatus, "Status", 0x6, 0, RegisterKind::ReadOnly, kWidths},
      {I2cController::kTxFifoLevel, "TxFifoLevel", 0, 0, RegisterKind::ReadOnly, kWidths},
      {I2cController::kRxFifoLevel, "RxFifoLevel", 0, 0, RegisterKind::ReadOnly, kWidths},
      {I2cController::kSdaHold, "SdaHold", 0x1, 0xFFFFFF, RegisterKind::ReadWrite, kWidths},
      {I2cController::kSdaSetup, "SdaSetup", 0x64, 0xFF, RegisterKind::ReadWrite, kWidths},
      {I2cController::kEnableStatus, "EnableStatus", 0, 0, RegisterKind::ReadOnly, kWidths},
      {I2cController::kPrivateReset, "PrivateReset",
       scenario.hidden ? I2cController::kResetReleased : 0, I2cController::kResetReleased,
       RegisterKind::ReadWrite, kWidth32},
  };
}

std::string UnwritableText(const std::string &device, const RegisterSpec &spec, uint64_t offset,
                           unsigned width) {
  return device + " write of " + spec.name + " (read-only) at " + HexString(offset) + " width " +
         std::to_string(width) + " is dropped";
}

// Registers the controller takes only while Enable is clear.
bool ConfigurationRegister(uint32_t offset) {
  switch (offset) {
  case I2cController::kControl:
  case I2cController::kStdSclHigh:
  case I2cController::kStdSclLow:
  case I2cController::kFastSclHigh:
  case I2cController::kFastSclLow:
  case I2cController::kHighSpeedSclHigh:
  case I2cController::kHighSpeedSclLow:
  case I2cController::kSdaHold:
  case I2cController::kSdaSetup:
    return true;
  default:
    return false;
  }
}

} // namespace

I2cController::I2cController(Machine &machine, uint8_t bus, const I2cControllerScenario &scenario)
    : machine_(machine), bus_(bus), name_("i2c" + std::to_string(bus)), scenario_(scenario),
      registers_(machine, name_, I2cRegisters(scenario), BankAddressing::ByteOffset,
                 {.undecoded = DoesNotDecodeText, .unwritable = UnwritableText}) {
  SetWritable(kCommand, 2, kCommandMemory | kCommandBusMaster);
  SetWritable(kBar0, 4, kBarMask);
  SetWritable(kBar1, 4, kBarMask);
  PowerOn();
}

void I2cController::PowerOn() {
  ClearConfig();
  Set16(kVendorId, ids::kSocVendor);
  Set16(PciFunction::kDeviceId, static_cast<uint16_t>(kDeviceId + bus_));
  const bool decoding = scenario_.memory_decoding || scenario_.hidden;
  Set16(kCommand, decoding ? (kCommandMemory | kCommandBusMaster) : 0);
  Set32(kBar0, scenario_.bar0 & kBarMask);
  Set32(kBar1, scenario_.bar1 & kBarMask);
  registers_.Reset();
  enabled_ = false;
  enable_at_ns_ = 0;
  disable_requested_ns_ = 0;
  tx_.clear();
  rx_.clear();
  phase_ = Phase::Idle;
  phase_end_ns_ = 0;
  free_at_ns_ = 0;
  current_ = {};
  transaction_read_ = false;
  transaction_target_ = 0;
  addressed_ = false;
  read_byte_ = 0;
  address_begin_ns_ = 0;
  data_begin_ns_ = 0;
  read_stretch_ns_ = 0;
  aborts_.clear();
  decoded_base_ = 0;
  Decode();
}

void I2cController::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
  PciFunction::ConfigWrite(offset, width, value);
  if (offset < kBar1 + 4 && offset + width > kCommand) {
    Decode();
  }
}

void I2cController::Decode() {
  const uint64_t base = Get(kBar0, 4) & kBarMask;
  const bool decoding = (Get(kCommand, 2) & kCommandMemory) != 0;
  if (scenario_.switched_off || !decoding || base == 0) {
    machine_.UnmapMmio(this);
    decoded_base_ = 0;
    return;
  }
  machine_.MapMmio(base, kBlockSize, this);
  decoded_base_ = base;
}

// Entering reset returns every register to its reset value; the reset lines keep the value
// that put the controller into reset.
void I2cController::ResetRegisters() {
  const uint32_t lines = registers_.value(kPrivateReset);
  registers_.Reset();
  registers_.Set(kPrivateReset, lines);
  enabled_ = false;
  phase_ = Phase::Idle;
  addressed_ = false;
  FlushFifos();
}

namespace {

uint64_t CyclesToNs(uint64_t cycles) {
  return (cycles * 1000000000ULL + I2cController::kInputClockHz / 2) / I2cController::kInputClockHz;
}

} // namespace

// The period is rounded as a whole and the low time is what remains of it after the high time,
// so that phases laid end to end keep the period's timing.
I2cController::SclTiming I2cController::SclTimingOf(const SclCounts &counts) {
  const uint32_t speed = (counts.control >> kControlSpeedShift) & kControlSpeedMask;
  uint64_t high = counts.std_high, low = counts.std_low;
  if (speed == kSpeedFast) {
    high = counts.fast_high;
    low = counts.fast_low;
  } else if (speed == kSpeedHigh) {
    high = counts.hs_high;
    low = counts.hs_low;
  }
  const uint64_t high_cycles = high + kSclHighExtraCycles;
  const uint64_t period = CyclesToNs(high_cycles + low + kSclLowExtraCycles);
  const uint64_t high_ns = std::min(CyclesToNs(high_cycles), period);
  return {.high_ns = high_ns, .low_ns = period - high_ns};
}

I2cController::SclTiming I2cController::scl_timing() const {
  return SclTimingOf({.control = registers_.value(kControl),
                      .std_high = registers_.value(kStdSclHigh),
                      .std_low = registers_.value(kStdSclLow),
                      .fast_high = registers_.value(kFastSclHigh),
                      .fast_low = registers_.value(kFastSclLow),
                      .hs_high = registers_.value(kHighSpeedSclHigh),
                      .hs_low = registers_.value(kHighSpeedSclLow)});
}

uint64_t I2cController::scl_period_ns() const {
  const SclTiming timing = scl_timing();
  return timing.high_ns + timing.low_ns;
}

void I2cController::RecordWire(I2cWirePhase::Kind kind, uint64_t begin_ns, uint8_t byte, bool ack,
                               uint64_t stretch_ns) {
  const SclTiming timing = scl_timing();
  machine_.i2c_bus(bus_).Record({.kind = kind,
                                 .begin_ns = begin_ns,
                                 .scl_high_ns = timing.high_ns,
                                 .scl_low_ns = timing.low_ns,
                                 .byte = byte,
                                 .ack = ack,
                                 .stretch_ns = stretch_ns});
}

// The address bytes of the transaction, from address_begin_ns_: one for a 7-bit address; for
// a 10-bit one the 11110 prefix with the two high bits, the low byte, and for a read a repeated
// START and the prefix again with the read bit. The slave's answer is known only once the
// whole address is out, so every byte carries it.
void I2cController::RecordAddressBytes(bool ack) {
  constexpr uint8_t kTenBitPrefix = 0xF0;
  constexpr unsigned kTenBitHighShift = 7;
  constexpr uint8_t kTenBitHighMask = 0x06;
  const uint64_t byte_ns = kBitsPerByte * scl_period_ns();
  const uint16_t address = ActiveAddress();
  const uint8_t read_bit = transaction_read_ ? 1 : 0;
  uint64_t at = address_begin_ns_;
  if (!Active10Bit()) {
    RecordWire(I2cWirePhase::Kind::Byte, at, static_cast<uint8_t>(address << 1 | read_bit), ack);
    return;
  }
  const auto prefix =
      static_cast<uint8_t>(kTenBitPrefix | ((address >> kTenBitHighShift) & kTenBitHighMask));
  RecordWire(I2cWirePhase::Kind::Byte, at, prefix, ack);
  at += byte_ns;
  RecordWire(I2cWirePhase::Kind::Byte, at, static_cast<uint8_t>(address & kDataMask), ack);
  at += byte_ns;
  if (transaction_read_) {
    RecordWire(I2cWirePhase::Kind::Restart, at);
    at += scl_period_ns();
    RecordWire(I2cWirePhase::Kind::Byte, at, prefix | read_bit, ack);
  }
}

bool I2cController::Active10Bit() const {
  return (transaction_target_ & kTarget10Bit) != 0;
}

uint16_t I2cController::ActiveAddress() const {
  return static_cast<uint16_t>(transaction_target_ &
                               (Active10Bit() ? kAddress10BitMask : kAddress7BitMask));
}

void I2cController::FlushFifos() {
  tx_.clear();
  rx_.clear();
}

// A read waits for room in the receive FIFO; the master holds the bus meanwhile.
bool I2cController::ReadStalled() const {
  return enabled_ && !tx_.empty() && (tx_.front().word & kCommandRead) != 0 &&
         rx_.size() >= kFifoDepth;
}

uint32_t I2cController::StatusValue() const {
  const bool busy = scenario_.stuck_busy || phase_ != Phase::Idle || ReadStalled();
  uint32_t value = 0;
  value |= busy ? (kStatusActivity | kStatusMasterActivity) : 0;
  value |= tx_.size() < kFifoDepth ? kStatusTxNotFull : 0;
  value |= tx_.empty() ? kStatusTxEmpty : 0;
  value |= rx_.empty() ? 0 : kStatusRxNotEmpty;
  value |= rx_.size() == kFifoDepth ? kStatusRxFull : 0;
  return value;
}

uint32_t I2cController::RawInterruptValue() const {
  uint32_t value = 0;
  value |= rx_.size() > registers_.value(kRxThreshold) ? kRawRxFull : 0;
  value |= enabled_ && tx_.size() <= registers_.value(kTxThreshold) ? kRawTxEmpty : 0;
  value |= aborted() ? kTxAbort : 0;
  return value;
}

bool I2cController::enabled() {
  Settle();
  return enabled_;
}

// Puts the value a register shows of the controller's state into the bank, before it is read.
void I2cController::ShowState(uint32_t offset) {
  switch (offset) {
  case kDataCommand:
    registers_.Set(kDataCommand, rx_.empty() ? 0 : rx_.front());
    return;
  case kStatus:
    registers_.Set(kStatus, StatusValue());
    return;
  case kRawInterruptStatus:
    registers_.Set(kRawInterruptStatus, RawInterruptValue());
    return;
  case kTxFifoLevel:
    registers_.Set(kTxFifoLevel, static_cast<uint32_t>(tx_.size()));
    return;
  case kRxFifoLevel:
    registers_.Set(kRxFifoLevel, static_cast<uint32_t>(rx_.size()));
    return;
  case kEnableStatus:
    registers_.Set(kEnableStatus, enabled_ ? 1 : 0);
    return;
  default:
    return;
  }
}

uint32_t I2cController::Peek(uint32_t offset) {
  Settle();
  ShowState(offset);
  return registers_.value(offset);
}

// A read of DataCommand takes the byte it returned out of the receive FIFO.
void I2cController::TakeReceivedByte() {
  if (rx_.empty()) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " DataCommand read with the receive FIFO empty");
    return;
  }
  rx_.pop_front();
  // A read held back by a full receive FIFO may start now.
  free_at_ns_ = std::max(free_at_ns_, machine_.now_ns());
}

// The side effects of a write, once the bank has checked it; a write the bank refuses has
// none.
void I2cController::WriteRegister(const BankAccess &access, uint64_t value) {
  const uint64_t now = machine_.now_ns();
  const uint32_t offset = access.spec->offset;
  // Locked until the controller reports itself disabled, not only until Enable is cleared.
  if (ConfigurationRegister(offset) && (registers_.value(kEnable) != 0 || enabled_)) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " write of " + access.spec->name + " while enabled is dropped");
    return;
  }
  const uint32_t was_enabled = registers_.value(kEnable);
  if (offset == kDataCommand) {
    registers_.Set(kDataCommand, 0); // a command is the word written, never merged with a read
  }
  const std::optional<uint32_t> written = registers_.Write(access, value);
  if (!written) {
    return;
  }
  switch (offset) {
  case kEnable:
    if (*written != 0 && was_enabled == 0) {
      enable_at_ns_ = now + scenario_.enable_latency_ns;
    } else if (*written == 0 && was_enabled != 0) {
      disable_requested_ns_ = now;
    }
    return;
  case kDataCommand:
    // The transmit FIFO is held flushed while the controller is off or an abort is pending.
    if (enabled_ && was_enabled != 0 && !aborted() && tx_.size() < kFifoDepth) {
      tx_.push_back({*written, now});
    }
    return;
  case kRxThreshold:
  case kTxThreshold:
    registers_.Set(offset, std::min(*written, kThresholdMax));
    return;
  default:
    return;
  }
}

uint64_t I2cController::Read(uint64_t offset, unsigned width) {
  const uint64_t all_ones = ~0ULL >> (64 - 8 * width);
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Read);
  if (!access) {
    return all_ones;
  }
  const uint32_t reg = access->spec->offset;
  if (reg == kPrivateReset) {
    return registers_.Read(*access); // the reset lines answer in reset too
  }
  if (in_reset()) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " read at " + HexString(offset) + " while held in reset");
    return all_ones;
  }
  Settle();
  ShowState(reg);
  const uint64_t value = registers_.Read(*access);
  if (reg == kDataCommand) {
    TakeReceivedByte();
  }
  Settle();
  return value;
}

void I2cController::Write(uint64_t offset, unsigned width, uint64_t value) {
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Write);
  if (!access) {
    return;
  }
  if (access->spec->offset == kPrivateReset) {
    const bool was_in_reset = in_reset();
    registers_.Write(*access, value);
    if (!was_in_reset && in_reset()) {
      ResetRegisters();
    }
    return;
  }
  if (in_reset()) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " write at " + HexString(offset) + " while held in reset");
    return;
  }
  Settle();
  WriteRegister(*access, value);
  Settle();
}

// ---- The master ----

bool I2cController::SettleEnable(uint64_t now) {
  if (enabled_) {
    return true;
  }
  if (registers_.value(kEnable) != 0 && !scenario_.never_enabled && now >= enable_at_ns_) {
    enabled_ = true;
    free_at_ns_ = std::max(free_at_ns_, enable_at_ns_);
    CheckControlOnEnable();
    return true;
  }
  return false;
}

// Master and slave mode are exclusive: a master must have its slave mode disabled.
void I2cController::CheckControlOnEnable() {
  const uint32_t control = registers_.value(kControl);
  if ((control & kControlMaster) != 0 && (control & kControlSlaveDisable) == 0) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " enabled as a master with its slave mode on (Control " +
                             HexString(control) + ")");
  }
}

void I2cController::Settle() {
  const uint64_t now = machine_.now_ns();
  while (SettleEnable(now) && !scenario_.stuck_busy) {
    if (phase_ == Phase::Address || phase_ == Phase::Data || phase_ == Phase::Stop) {
      if (phase_end_ns_ > now) {
        return;
      }
      CompletePhase();
      continue;
    }
    if (registers_.value(kEnable) == 0) {
      // Disabling: the bus is released first, then the enable status follows.
      if (phase_ == Phase::Holding) {
        StartStop(std::max(free_at_ns_, disable_requested_ns_));
        continue;
      }
      const uint64_t done =
          std::max(disable_requested_ns_ + scenario_.enable_latency_ns, free_at_ns_);
      if (now < done || scenario_.never_disabled) {
        return;
      }
      enabled_ = false;
      FlushFifos();
      return;
    }
    if (tx_.empty() || (registers_.value(kControl) & kControlMaster) == 0 || ReadStalled()) {
      return;
    }
    StartCommand(std::max(free_at_ns_, tx_.front().written_ns));
  }
}

void I2cController::StartCommand(uint64_t at) {
  current_ = tx_.front();
  tx_.pop_front();
  const bool read = (current_.word & kCommandRead) != 0;
  const bool owned = phase_ == Phase::Holding;
  const bool new_address = !owned || (current_.word & kCommandRestart) != 0 ||
                           read != transaction_read_ ||
                           registers_.value(kTargetAddress) != transaction_target_;
  if (!new_address) {
    // Same transaction: straight on to the data byte.
    phase_ = Phase::Address;
    phase_end_ns_ = at;
    CompletePhase();
    return;
  }
  I2cBus &bus = machine_.i2c_bus(bus_);
  const uint64_t period = scl_period_ns();
  if (owned) {
    if ((registers_.value(kControl) & kControlRestartEnable) == 0) {
      Abort(at, AbortCause::RestartDisabled);
      return;
    }
    bus.Log({.kind = I2cBusEvent::Kind::Restart, .time_ns = at + period});
    RecordWire(I2cWirePhase::Kind::Restart, at);
  } else {
    machine_.NoteHostBusStart(bus_, at);
    if (machine_.OtherMasterOnBus(bus_, at)) {
      LoseArbitration(at);
      return;
    }
    bus.Log({.kind = I2cBusEvent::Kind::Start, .time_ns = at + period});
    RecordWire(I2cWirePhase::Kind::Start, at);
  }
  address_begin_ns_ = at + period;
  transaction_read_ = read;
  transaction_target_ = registers_.value(kTargetAddress);
  addressed_ = false;
  // A 10-bit address takes two bytes; a 10-bit read then repeats the first after a restart.
  uint64_t periods = 1 + kBitsPerByte;
  if (Active10Bit()) {
    periods = 1 + 2 * kBitsPerByte + (read ? 1 + kBitsPerByte : 0);
  }
  phase_ = Phase::Address;
  phase_end_ns_ = at + periods * period;
}

void I2cController::StartStop(uint64_t at) {
  phase_ = Phase::Stop;
  phase_end_ns_ = at + scl_period_ns();
}

void I2cController::Abort(uint64_t at, AbortCause cause) {
  registers_.Set(kClearTxAbort, 1);
  aborts_.push_back({.time_ns = at, .cause = cause});
  tx_.clear();
  StartStop(at);
}

// The other master's transfer is on the wire: the START is lost and the master leaves the bus
// to it without a STOP of its own.
void I2cController::LoseArbitration(uint64_t at) {
  registers_.Set(kClearTxAbort, 1);
  aborts_.push_back({.time_ns = at, .cause = AbortCause::ArbitrationLost});
  tx_.clear();
  phase_ = Phase::Idle;
  free_at_ns_ = at;
  machine_.NoteHostBusStop(bus_, at);
}

void I2cController::CompletePhase() {
  I2cBus &bus = machine_.i2c_bus(bus_);
  const uint64_t end = phase_end_ns_;
  // The slave takes this phase's condition or byte when it completed on the wire.
  const Machine::WireTime wire(machine_, end);
  const uint64_t period = scl_period_ns();
  const bool read = (current_.word & kCommandRead) != 0;
  I2cSlave *slave = bus.Find(ActiveAddress());
  switch (phase_) {
  case Phase::Address:
    if (!addressed_) {
      addressed_ = slave != nullptr && slave->Address(transaction_read_);
      bus.Log({.kind = I2cBusEvent::Kind::Address,
               .time_ns = end,
               .address = ActiveAddress(),
               .read = transaction_read_,
               .ack = addressed_});
      RecordAddressBytes(addressed_);
      if (!addressed_) {
        Abort(end, AbortCause::AddressNack);
        return;
      }
    }
    phase_ = Phase::Data;
    data_begin_ns_ = end;
    read_stretch_ns_ = 0;
    if (read) {
      uint64_t stretch = 0;
      read_byte_ = slave->Read(&stretch);
      read_stretch_ns_ = stretch;
      if (stretch == UINT64_MAX) {
        // The clock is never released: the wire shows it from now on.
        RecordWire(I2cWirePhase::Kind::Stretch, end, 0, true, I2cWirePhase::kForever);
      }
      phase_end_ns_ = stretch == UINT64_MAX ? UINT64_MAX : end + stretch + kBitsPerByte * period;
    } else {
      phase_end_ns_ = end + kBitsPerByte * period;
    }
    return;
  case Phase::Data: {
    const bool stop = (current_.word & kCommandStop) != 0;
    if (read) {
      rx_.push_back(read_byte_);
      // The master acknowledges every byte but the last before a STOP.
      bus.Log({.kind = I2cBusEvent::Kind::Read, .time_ns = end, .byte = read_byte_, .ack = !stop});
      if (read_stretch_ns_ != 0) {
        RecordWire(I2cWirePhase::Kind::Stretch, data_begin_ns_, 0, true, read_stretch_ns_);
      }
      RecordWire(I2cWirePhase::Kind::Byte, data_begin_ns_ + read_stretch_ns_, read_byte_, !stop);
    } else {
      const auto byte = static_cast<uint8_t>(current_.word & kDataMask);
      const bool ack = slave->Write(byte);
      bus.Log({.kind = I2cBusEvent::Kind::Write, .time_ns = end, .byte = byte, .ack = ack});
      RecordWire(I2cWirePhase::Kind::Byte, data_begin_ns_, byte, ack);
      if (!ack) {
        Abort(end, AbortCause::DataNack);
        return;
      }
    }
    if (stop) {
      StartStop(end);
    } else {
      phase_ = Phase::Holding;
      free_at_ns_ = end;
    }
    return;
  }
  case Phase::Stop:
    if (addressed_ && slave != nullptr) {
      slave->Stop();
    }
    addressed_ = false;
    bus.Log({.kind = I2cBusEvent::Kind::Stop, .time_ns = end});
    RecordWire(I2cWirePhase::Kind::Stop, end - period);
    phase_ = Phase::Idle;
    free_at_ns_ = end;
    machine_.NoteHostBusStop(bus_, end);
    return;
  case Phase::Idle:
  case Phase::Holding:
    return;
  }
}

} // namespace sim
