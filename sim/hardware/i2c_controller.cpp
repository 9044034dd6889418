#include "i2c_controller.h"

#include <algorithm>
#include <stdexcept>

#include "i2c_bus.h"
#include "ids.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t kBarMask = 0xFFFFF000;
constexpr uint16_t kCommandMemory = 0x2;
constexpr uint16_t kCommandBusMaster = 0x4;
constexpr uint32_t kRegisterSetEnd = 0x100;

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

// The I2C register set. Reset values are the controller's own.
const RegisterSpec kI2cRegisters[] = {
    {I2cController::kControl, "Control", 0x63, 0x7F, RegisterKind::ReadWrite, kWidths},
    {I2cController::kTargetAddress, "TargetAddress", 0x55, 0x1FFF, RegisterKind::ReadWrite,
     kWidths},
    {I2cController::kDataCommand, "DataCommand", 0, 0x7FF, RegisterKind::ReadWrite, kWidths},
    {I2cController::kStdSclHigh, "StdSclHighCount", 0x190, 0xFFFF, RegisterKind::ReadWrite,
     kWidths},
    {I2cController::kStdSclLow, "StdSclLowCount", 0x1D6, 0xFFFF, RegisterKind::ReadWrite, kWidths},
    {I2cController::kFastSclHigh, "FastSclHighCount", 0x3C, 0xFFFF, RegisterKind::ReadWrite,
     kWidths},
    {I2cController::kFastSclLow, "FastSclLowCount", 0x82, 0xFFFF, RegisterKind::ReadWrite, kWidths},
    {I2cController::kHighSpeedSclHigh, "HighSpeedSclHighCount", 0x6, 0xFFFF,
     RegisterKind::ReadWrite, kWidths},
    {I2cController::kHighSpeedSclLow, "HighSpeedSclLowCount", 0x10, 0xFFFF, RegisterKind::ReadWrite,
     kWidths},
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
};

const RegisterSpec *SpecAt(uint32_t offset) {
  for (const RegisterSpec &spec : kI2cRegisters) {
    if (spec.offset == offset) {
      return &spec;
    }
  }
  return nullptr;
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
    : machine_(machine), bus_(bus), name_("i2c" + std::to_string(bus)), scenario_(scenario) {
  Set16(kVendorId, ids::kSocVendor);
  Set16(PciFunction::kDeviceId, static_cast<uint16_t>(kDeviceId + bus));
  const bool decoding = scenario_.memory_decoding || scenario_.hidden;
  Set16(kCommand, decoding ? (kCommandMemory | kCommandBusMaster) : 0);
  Set32(kBar0, scenario_.bar0 & kBarMask);
  Set32(kBar1, scenario_.bar1 & kBarMask);
  SetWritable(kCommand, 2, kCommandMemory | kCommandBusMaster);
  SetWritable(kBar0, 4, kBarMask);
  SetWritable(kBar1, 4, kBarMask);
  // The platform takes a controller out of reset before it hides it.
  reset_ = scenario_.hidden ? kResetReleased : 0;
  ResetRegisters();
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

void I2cController::ResetRegisters() {
  for (const RegisterSpec &spec : kI2cRegisters) {
    if (spec.kind == RegisterKind::ReadWrite && spec.offset != kDataCommand) {
      Stored(spec.offset) = spec.reset;
    }
  }
  enabled_ = false;
  aborted_ = false;
  phase_ = Phase::Idle;
  addressed_ = false;
  FlushFifos();
}

uint32_t &I2cController::Stored(uint32_t offset) {
  switch (offset) {
  case kControl:
    return control_;
  case kTargetAddress:
    return target_;
  case kStdSclHigh:
    return std_high_;
  case kStdSclLow:
    return std_low_;
  case kFastSclHigh:
    return fast_high_;
  case kFastSclLow:
    return fast_low_;
  case kHighSpeedSclHigh:
    return hs_high_;
  case kHighSpeedSclLow:
    return hs_low_;
  case kInterruptMask:
    return interrupt_mask_;
  case kRxThreshold:
    return rx_threshold_;
  case kTxThreshold:
    return tx_threshold_;
  case kEnable:
    return enable_;
  case kSdaHold:
    return sda_hold_;
  case kSdaSetup:
    return sda_setup_;
  default:
    throw std::logic_error("I2C register without storage");
  }
}

const RegisterSpec *I2cController::Find(uint64_t offset, unsigned width) {
  if (offset < kRegisterSetEnd && offset % width == 0) {
    const RegisterSpec *spec = SpecAt(static_cast<uint32_t>(offset & ~uint64_t(3)));
    if (spec != nullptr && (spec->widths & width) != 0) {
      return spec;
    }
  }
  // An offset inside a register that refuses the access is the driver's error.
  const bool in_register =
      SpecAt(static_cast<uint32_t>(offset & ~uint64_t(3))) != nullptr || offset == kPrivateReset;
  machine_.RecordFault(in_register ? FaultKind::GuestError : FaultKind::NotModelled,
                       name_ + " does not decode offset " + HexString(offset) + " width " +
                           std::to_string(width));
  return nullptr;
}

namespace {

uint64_t CyclesToNs(uint64_t cycles) {
  return (cycles * 1000000000ULL + I2cController::kInputClockHz / 2) / I2cController::kInputClockHz;
}

} // namespace

// The period is rounded as a whole and the low time is what remains of it after the high time,
// so that phases laid end to end keep the period's timing.
I2cController::SclTiming I2cController::scl_timing() const {
  const uint32_t speed = (control_ >> kControlSpeedShift) & kControlSpeedMask;
  uint64_t high = std_high_, low = std_low_;
  if (speed == kSpeedFast) {
    high = fast_high_;
    low = fast_low_;
  } else if (speed == kSpeedHigh) {
    high = hs_high_;
    low = hs_low_;
  }
  const uint64_t high_cycles = high + kSclHighExtraCycles;
  const uint64_t period = CyclesToNs(high_cycles + low + kSclLowExtraCycles);
  const uint64_t high_ns = std::min(CyclesToNs(high_cycles), period);
  return {.high_ns = high_ns, .low_ns = period - high_ns};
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
  value |= rx_.size() > rx_threshold_ ? kRawRxFull : 0;
  value |= enabled_ && tx_.size() <= tx_threshold_ ? kRawTxEmpty : 0;
  value |= aborted_ ? kTxAbort : 0;
  return value;
}

bool I2cController::enabled() {
  Settle();
  return enabled_;
}

uint32_t I2cController::Peek(uint32_t offset) {
  Settle();
  switch (offset) {
  case kDataCommand:
    return rx_.empty() ? 0 : rx_.front();
  case kClearTxAbort:
    return aborted_ ? 1 : 0;
  case kStatus:
    return StatusValue();
  case kRawInterruptStatus:
    return RawInterruptValue();
  case kTxFifoLevel:
    return static_cast<uint32_t>(tx_.size());
  case kRxFifoLevel:
    return static_cast<uint32_t>(rx_.size());
  case kEnableStatus:
    return enabled_ ? 1 : 0;
  case kPrivateReset:
    return reset_;
  default:
    return Stored(offset);
  }
}

uint32_t I2cController::ReadRegister(uint32_t offset) {
  switch (offset) {
  case kDataCommand: {
    if (rx_.empty()) {
      machine_.RecordFault(FaultKind::GuestError,
                           name_ + " DataCommand read with the receive FIFO empty");
      return 0;
    }
    const uint8_t byte = rx_.front();
    rx_.pop_front();
    // A read held back by a full receive FIFO may start now.
    free_at_ns_ = std::max(free_at_ns_, machine_.now_ns());
    return byte;
  }
  case kClearTxAbort: {
    const uint32_t was = aborted_ ? 1 : 0;
    aborted_ = false;
    return was;
  }
  default:
    return Peek(offset);
  }
}

void I2cController::WriteRegister(uint32_t offset, uint32_t value) {
  const uint64_t now = machine_.now_ns();
  switch (offset) {
  case kEnable: {
    const uint32_t on = value & 1;
    if (on != 0 && enable_ == 0) {
      enable_at_ns_ = now + scenario_.enable_latency_ns;
    } else if (on == 0 && enable_ != 0) {
      disable_requested_ns_ = now;
    }
    enable_ = on;
    return;
  }
  case kDataCommand:
    // The transmit FIFO is held flushed while the controller is off or an abort is pending.
    if (!enabled_ || enable_ == 0 || aborted_ || tx_.size() >= kFifoDepth) {
      return;
    }
    tx_.push_back({value & SpecAt(kDataCommand)->writable, now});
    return;
  case kRxThreshold:
  case kTxThreshold:
    Stored(offset) = std::min(value, kThresholdMax);
    return;
  default:
    // Locked until the controller reports itself disabled, not only until Enable is cleared.
    if (ConfigurationRegister(offset) && (enable_ != 0 || enabled_)) {
      machine_.RecordFault(FaultKind::GuestError, name_ + " write of " + SpecAt(offset)->name +
                                                      " while enabled is "
                                                      "dropped");
      return;
    }
    Stored(offset) = value;
    return;
  }
}

uint64_t I2cController::Read(uint64_t offset, unsigned width) {
  const uint64_t all_ones = ~0ULL >> (64 - 8 * width);
  if (offset == kPrivateReset && width == 4) {
    return reset_;
  }
  const RegisterSpec *spec = Find(offset, width);
  if (spec == nullptr) {
    return all_ones;
  }
  if (in_reset()) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " read at " + HexString(offset) + " while held in reset");
    return all_ones;
  }
  Settle();
  const uint32_t value = ReadRegister(spec->offset);
  Settle();
  return ExtractLane(value, static_cast<unsigned>(offset - spec->offset), width);
}

void I2cController::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (offset == kPrivateReset && width == 4) {
    const bool was_in_reset = in_reset();
    reset_ = static_cast<uint32_t>(value) & kResetReleased;
    if (!was_in_reset && in_reset()) {
      ResetRegisters();
    }
    return;
  }
  const RegisterSpec *spec = Find(offset, width);
  if (spec == nullptr) {
    return;
  }
  if (in_reset()) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " write at " + HexString(offset) + " while held in reset");
    return;
  }
  if (spec->kind != RegisterKind::ReadWrite) {
    return; // read-only registers ignore writes
  }
  Settle();
  const unsigned lane = static_cast<unsigned>(offset - spec->offset);
  const uint32_t old = spec->offset == kDataCommand ? 0 : Stored(spec->offset);
  const auto merged = static_cast<uint32_t>(MergeLane(old, lane, width, value));
  WriteRegister(spec->offset, (old & ~spec->writable) | (merged & spec->writable));
  Settle();
}

// ---- The master ----

bool I2cController::SettleEnable(uint64_t now) {
  if (enabled_) {
    return true;
  }
  if (enable_ != 0 && !scenario_.never_enabled && now >= enable_at_ns_) {
    enabled_ = true;
    free_at_ns_ = std::max(free_at_ns_, enable_at_ns_);
    CheckControlOnEnable();
    return true;
  }
  return false;
}

// Master and slave mode are exclusive: a master must have its slave mode disabled.
void I2cController::CheckControlOnEnable() {
  if ((control_ & kControlMaster) != 0 && (control_ & kControlSlaveDisable) == 0) {
    machine_.RecordFault(FaultKind::GuestError,
                         name_ + " enabled as a master with its slave mode on (Control " +
                             HexString(control_) + ")");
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
    if (enable_ == 0) {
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
    if (tx_.empty() || (control_ & kControlMaster) == 0 || ReadStalled()) {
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
                           read != transaction_read_ || target_ != transaction_target_;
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
    if ((control_ & kControlRestartEnable) == 0) {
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
  transaction_target_ = target_;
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
  aborted_ = true;
  aborts_.push_back({.time_ns = at, .cause = cause});
  tx_.clear();
  StartStop(at);
}

// The other master's transfer is on the wire: the START is lost and the master leaves the bus
// to it without a STOP of its own.
void I2cController::LoseArbitration(uint64_t at) {
  aborted_ = true;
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
