/*
 * Models the transmit side of a 16550 UART, a one-byte progress port and a bus that reads as all
 * ones. Transmit gives each accepted byte a start time in starts_ and an end time in output_, and
 * the line status follows from comparing those times with the machine's clock. The two vectors are
 * parallel and in time order, so they must grow, shrink and be retimed together. Port and memory
 * accesses are checked separately, then share ReadRegister and WriteRegister, where the LCR's
 * divisor latch bit decides what registers 0 and 1 mean.
 */
#include "uart16550.h"

#include <algorithm>

#include "machine.h"

namespace sim {

namespace {

constexpr const char *kRegisterNames[Uart16550::kRegisterCount] = {
    "RBR/THR", "IER", "IIR/FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};

constexpr uint8_t kIerWritable = 0x0F;
constexpr uint8_t kIerTransmitEmpty = 0x02;
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirTransmitEmpty = 0x02;
constexpr uint8_t kIirFifosOn = 0xC0;
constexpr uint8_t kMcrWritable = 0x1F;
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kLcrWordLength = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr unsigned kFiveBitWord = 5;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

// All ones over width bytes, such as 0xFF for 1 and 0xFFFF for 2. The width must not be 0, which
// would shift by 64.
uint32_t Float(unsigned width) {
  return static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
}

} // namespace

Uart16550::Uart16550(Machine &machine, const UartScenario &scenario)
    : machine_(machine), scenario_(scenario), stride_(scenario.stride) {
  PowerOn();
}

void Uart16550::PowerOn() {
  // Integer division rounds down, and ByteNs works from this divisor, so byte times follow the
  // latch rather than the exact baud. The scenario's baud must not be 0.
  divisor_ = static_cast<uint16_t>(kClockHz / kTicksPerBit / scenario_.baud);
  lcr_ = scenario_.frame_lcr;
  fcr_ = scenario_.fifo ? kFcrEnable : 0;
  ier_ = 0;
  mcr_ = UartScenario::kMcrAtHandOver;
  scr_ = 0;
  thre_interrupt_read_ = false;
  output_.clear();
  starts_.clear();
  if (scenario_.mmio_base) {
    machine_.MapMmio(*scenario_.mmio_base, uint64_t(kRegisterCount) * stride_, this);
  } else {
    machine_.MapPorts(scenario_.io_base, kRegisterCount, this);
  }
}

// Frame bits in halves (the 1.5 stop bits of a five-bit word), each bit 16 clock ticks of the
// divided clock; rounded up to whole nanoseconds.
uint64_t Uart16550::ByteNs() const {
  // LCR 0x03 is 8 data bits, no parity and one stop bit: 2 * (1 + 8 + 0) + 2 = 20 halves, or 10
  // bits, where the 1 is the start bit. A five-bit word with LCR bit 2 set and no parity has 2 *
  // (1 + 5 + 0) + 3 = 15 halves.
  const unsigned word = kFiveBitWord + (lcr_ & kLcrWordLength);
  const unsigned parity = (lcr_ & kLcrParityEnable) != 0 ? 1 : 0;
  unsigned stop_halves = 2;
  if ((lcr_ & kLcrTwoStopBits) != 0) {
    stop_halves = word == kFiveBitWord ? 3 : 4;
  }
  const uint64_t halves = 2 * (1 + word + parity) + stop_halves;
  const uint64_t ticks_x2 = halves * kTicksPerBit * divisor_;
  const uint64_t per = 2 * kClockHz;
  return (ticks_x2 * kNsPerSecond + per - 1) / per;
}

uint32_t Uart16550::Waiting() const {
  const uint64_t now = machine_.now_ns();
  uint32_t waiting = 0;
  // Start times do not decrease, so the walk back from the newest byte can stop at the first one
  // already started. A byte that starts exactly now counts as on the wire.
  for (size_t i = starts_.size(); i > 0 && starts_[i - 1] > now; i--) {
    waiting++;
  }
  return waiting;
}

uint8_t Uart16550::LineStatus() const {
  uint8_t status = 0;
  if (Waiting() == 0) {
    status |= kLsrThre;
    if (output_.empty() || output_.back().at_ns <= machine_.now_ns()) {
      status |= kLsrTemt;
    }
  }
  return status;
}

// In loopback MSR bits 4 to 7 (CTS, DSR, RI, DCD) follow MCR bits 1, 0, 2, 3.
uint8_t Uart16550::ModemStatus() const {
  if ((mcr_ & kMcrLoopback) == 0) {
    return 0;
  }
  constexpr struct {
    uint8_t mcr_bit;
    uint8_t msr_bit;
  } kLoops[] = {{0x02, 0x10}, {0x01, 0x20}, {0x04, 0x40}, {0x08, 0x80}};
  uint8_t status = 0;
  // MCR 0x13 is loopback with bits 0 and 1 set, which reads back as 0x20 | 0x10 = 0x30.
  for (const auto &loop : kLoops) {
    if ((mcr_ & loop.mcr_bit) != 0) {
      status |= loop.msr_bit;
    }
  }
  return status;
}

void Uart16550::Transmit(uint8_t value) {
  if ((mcr_ & kMcrLoopback) != 0) {
    return; // looped back to the receiver, which is not modelled; nothing reaches the wire
  }
  const uint32_t room = FifoOn() ? kFifoDepth : 1;
  // The byte on the wire is not counted, so even without the FIFO one byte can wait behind it.
  if (Waiting() >= room) {
    machine_.RecordFault(FaultKind::GuestError, "UART transmitter full: byte " + HexString(value) +
                                                    " written to THR is lost");
    return;
  }
  // With divisor 0 ByteNs would be 0, and the byte would be recorded as sent at once.
  if (divisor_ == 0) {
    machine_.RecordFault(FaultKind::GuestError,
                         "UART divisor latch is 0, the baud generator is stopped: byte " +
                             HexString(value) + " written to THR is never sent");
    return;
  }
  const uint64_t now = machine_.now_ns();
  // If the last byte ends at 5000 ns and now is 3000 ns, this one starts at 5000; on an idle line
  // it starts now.
  const uint64_t start = output_.empty() ? now : std::max(now, output_.back().at_ns);
  starts_.push_back(start);
  output_.push_back({.at_ns = start + ByteNs(), .value = value});
  // A new byte arms the transmit-empty interrupt again after an IIR read has cleared it.
  thre_interrupt_read_ = false;
}

void Uart16550::DropWaiting() {
  // Waiting bytes are the tail of both vectors, so cutting it keeps the byte on the wire and those
  // already sent. The count is taken first because Waiting reads starts_.
  const uint32_t waiting = Waiting();
  output_.resize(output_.size() - waiting);
  starts_.resize(starts_.size() - waiting);
}

// A waiting byte always follows the one before it straight away (it was written before that
// one left), so it starts when that one ends.
void Uart16550::RetimeWaiting() {
  const uint32_t waiting = Waiting();
  // Oldest first, since each start needs its predecessor's new end. The first byte of output_
  // starts when written and so does not wait, which keeps i - 1 in range. The byte on the wire
  // keeps its end time.
  for (size_t i = output_.size() - waiting; i < output_.size(); i++) {
    starts_[i] = output_[i - 1].at_ns;
    output_[i].at_ns = starts_[i] + ByteNs();
  }
}

uint8_t Uart16550::ReadRegister(uint16_t reg) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (reg) {
  case kRbrThr:
    return dlab ? static_cast<uint8_t>(divisor_) : 0;
  case kIer:
    return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
  case kIirFcr: {
    const uint8_t fifos = FifoOn() ? kIirFifosOn : 0;
    const bool pending =
        (ier_ & kIerTransmitEmpty) != 0 && !thre_interrupt_read_ && (LineStatus() & kLsrThre) != 0;
    // Reading the IIR clears the interrupt it reports: with the FIFOs on, the first read gives
    // 0xC2 and the next 0xC1, until Transmit accepts another byte.
    if (pending) {
      thre_interrupt_read_ = true;
      return fifos | kIirTransmitEmpty;
    }
    return fifos | kIirNoInterrupt;
  }
  case kLcr:
    return lcr_;
  case kMcr:
    return mcr_;
  case kLsr:
    return LineStatus();
  case kMsr:
    return ModemStatus();
  default:
    return scr_;
  }
}

void Uart16550::WriteRegister(uint16_t reg, uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (reg) {
  case kRbrThr:
    if (dlab) {
      divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      RetimeWaiting();
    } else {
      Transmit(value);
    }
    return;
  case kIer:
    if (dlab) {
      divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      RetimeWaiting();
    } else {
      ier_ = value & kIerWritable;
    }
    return;
  case kIirFcr:
    // Switching the FIFO on or off empties it, as the clear bit does. The XOR needs the old fcr_,
    // so it runs before the update.
    if ((value & kFcrClearTransmit) != 0 || ((value ^ fcr_) & kFcrEnable) != 0) {
      DropWaiting();
    }
    fcr_ = value & kFcrEnable;
    return;
  case kLcr:
    lcr_ = value;
    // Word length, parity and stop bits change the frame time; a write that only flips the latch
    // bit computes the same times again.
    RetimeWaiting();
    return;
  case kMcr:
    mcr_ = value & kMcrWritable;
    return;
  case kLsr:
  case kMsr:
    machine_.RecordFault(FaultKind::GuestError, std::string("write of ") + HexString(value) +
                                                    " to UART " + kRegisterNames[reg] +
                                                    ", a read-only register");
    return;
  default:
    scr_ = value;
    return;
  }
}

uint32_t Uart16550::In(uint16_t offset, unsigned width) {
  if (width != 1) {
    machine_.RecordFault(FaultKind::GuestError, "UART " + std::string(kRegisterNames[offset]) +
                                                    " read with width " + std::to_string(width) +
                                                    "; its registers are one byte wide");
    return Float(width);
  }
  return ReadRegister(offset);
}

void Uart16550::Out(uint16_t offset, unsigned width, uint32_t value) {
  if (width != 1) {
    machine_.RecordFault(FaultKind::GuestError, "UART " + std::string(kRegisterNames[offset]) +
                                                    " written with width " + std::to_string(width) +
                                                    "; its registers are one byte wide");
    return;
  }
  WriteRegister(offset, static_cast<uint8_t>(value));
}

uint16_t Uart16550::MmioRegister(uint64_t offset) const {
  // kRegisterCount stands for no register. At stride 4, offset 0x14 is register 5 and 0x15 matches
  // none.
  return offset % stride_ == 0 ? static_cast<uint16_t>(offset / stride_) : kRegisterCount;
}

bool Uart16550::MmioWidthAccepted(unsigned width) const {
  return width == 1 || (stride_ == 4 && width == 4);
}

uint64_t Uart16550::Read(uint64_t offset, unsigned width) {
  const uint16_t reg = MmioRegister(offset);
  if (reg == kRegisterCount || !MmioWidthAccepted(width)) {
    machine_.RecordFault(reg == kRegisterCount ? FaultKind::NotModelled : FaultKind::GuestError,
                         "UART read at offset " + HexString(offset) + " width " +
                             std::to_string(width) + " matches no register (stride " +
                             std::to_string(stride_) + ")");
    return Float(width);
  }
  return ReadRegister(reg);
}

void Uart16550::Write(uint64_t offset, unsigned width, uint64_t value) {
  const uint16_t reg = MmioRegister(offset);
  if (reg == kRegisterCount || !MmioWidthAccepted(width)) {
    machine_.RecordFault(reg == kRegisterCount ? FaultKind::NotModelled : FaultKind::GuestError,
                         "UART write at offset " + HexString(offset) + " width " +
                             std::to_string(width) + " matches no register (stride " +
                             std::to_string(stride_) + ")");
    return;
  }
  WriteRegister(reg, static_cast<uint8_t>(value));
}

ProgressPort::ProgressPort(Machine &machine) : machine_(machine) {
  PowerOn();
}

void ProgressPort::PowerOn() {
  codes_.clear();
  machine_.MapPorts(kPort, 1, this);
}

uint32_t ProgressPort::In(uint16_t, unsigned width) {
  if (width != 1) {
    machine_.RecordFault(FaultKind::GuestError,
                         "progress port read with width " + std::to_string(width));
    return Float(width);
  }
  // Reads return the latest code, or 0xFF before the first write.
  return codes_.empty() ? Float(1) : codes_.back().value;
}

void ProgressPort::Out(uint16_t, unsigned width, uint32_t value) {
  if (width != 1) {
    machine_.RecordFault(FaultKind::GuestError,
                         "progress port written with width " + std::to_string(width));
    return;
  }
  codes_.push_back({.at_ns = machine_.now_ns(), .value = static_cast<uint8_t>(value)});
}

uint32_t OpenBus::In(uint16_t, unsigned width) {
  return Float(width);
}

uint64_t OpenBus::Read(uint64_t, unsigned width) {
  // Computed in 64 bits because Float returns only 32; an 8-byte read gives 64 ones.
  return ~0ULL >> (64 - 8 * width);
}

} // namespace sim
