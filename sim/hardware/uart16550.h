// A 16550-compatible UART, the board's debug port, as the platform left it set up: divisor,
// frame and FIFO come from the scenario and the guest may change them as on the real part.
//
// Registers (offset 0 to 7, times the stride when memory-mapped): RBR/THR, IER (DLL and DLM
// while LCR bit 7, DLAB, is set), IIR/FCR, LCR, MCR, LSR, MSR, SCR.
//
// Transmit: a byte written to THR waits in the transmit FIFO (16 bytes while FCR bit 0 is
// set) or in the holding register (one byte otherwise), moves to the shift register when the
// one before it has left, and leaves the wire after its frame: a start bit, the word length,
// the parity bit if any and the stop bits (1.5 for five-bit words with LCR bit 2), each bit
// 16 ticks of the 1.8432 MHz clock divided by the divisor latch. Each byte is captured with
// the virtual time its last bit leaves. A byte's times are fixed when it is queued; a change of
// divisor or frame retimes the bytes still waiting, not the one on the wire. LSR bit 5 (THRE)
// reads set while nothing waits; bit 6 (TEMT) once the shift register is empty too.
// A write to THR with no room loses the byte, as the part does, and is a guest error; so is a
// byte written while the divisor latch is 0, which stops the baud generator.
//
// IIR reads 0xC0 with the FIFO on, plus 0x02 for a transmitter-empty interrupt while IER bit 1
// is set and THRE is (an IIR read reporting it clears it until the next THR write), else 0x01.
// FCR bit 2, or a change of bit 0, empties the transmit FIFO of the bytes still waiting.
// MCR bit 4 (loopback): bytes written do not reach the wire, and MSR's upper bits follow
// MCR's outputs. Outside loopback MSR reads 0: no modem lines are wired to a debug cable.
//
// Not modelled: reception (RBR reads 0, LSR bit 0 stays clear), interrupts delivered to a CPU,
// modem-status change bits, baud rates that 115200 does not divide in the scenario.
// Accesses: one byte; memory-mapped with a stride of 4 also 32 bits (the upper bytes read 0
// and are not kept). Another width, an offset between registers or a write to LSR or MSR is a
// guest error.
#pragma once

#include <cstdint>
#include <vector>

#include "../scenario.h"
#include "device.h"

namespace sim {

// One byte the UART sent: at_ns is when its last bit left the wire.
struct SerialByte {
  uint64_t at_ns;
  uint8_t value;
};

class Uart16550 : public PortDevice, public MmioDevice {
public:
  static constexpr uint16_t kRegisterCount = 8;
  static constexpr uint32_t kFifoDepth = 16;
  static constexpr uint64_t kClockHz = 1843200;
  static constexpr uint32_t kTicksPerBit = 16;
  // Register offsets, in register units.
  static constexpr uint16_t kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5,
                            kMsr = 6, kScr = 7;
  static constexpr uint8_t kLcrDlab = 0x80;
  static constexpr uint8_t kLsrThre = 0x20;
  static constexpr uint8_t kLsrTemt = 0x40;

  // Sets the registers as the platform leaves them and maps the UART where the scenario puts
  // it.
  Uart16550(Machine &machine, const UartScenario &scenario);
  const char *name() const override { return "uart"; }
  // The registers as the platform leaves them (from the machine's scenario), nothing sent,
  // and the UART mapped where the scenario puts it.
  void PowerOn();
  uint32_t In(uint16_t offset, unsigned width) override;
  void Out(uint16_t offset, unsigned width, uint32_t value) override;
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

  // What the UART sent, in order, bytes still on their way included (their times lie ahead).
  const std::vector<SerialByte> &output() const { return output_; }
  // Virtual time one byte takes on the wire with the divisor and frame as they stand.
  uint64_t ByteNs() const;
  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }

private:
  uint8_t ReadRegister(uint16_t reg);
  void WriteRegister(uint16_t reg, uint8_t value);
  // The register an MMIO offset names, or kRegisterCount for one between registers.
  uint16_t MmioRegister(uint64_t offset) const;
  bool MmioWidthAccepted(unsigned width) const;
  void Transmit(uint8_t value);
  // Bytes queued behind the shift register at now: in the FIFO or the holding register.
  uint32_t Waiting() const;
  void DropWaiting();
  void RetimeWaiting();
  bool FifoOn() const { return (fcr_ & kFcrEnable) != 0; }
  uint8_t LineStatus() const;
  uint8_t ModemStatus() const;

  static constexpr uint8_t kFcrEnable = 0x01;
  static constexpr uint8_t kFcrClearTransmit = 0x04;

  Machine &machine_;
  const UartScenario &scenario_; // the machine's, which outlives its devices
  uint8_t stride_;
  uint16_t divisor_;
  uint8_t lcr_;
  uint8_t fcr_;
  uint8_t ier_;
  uint8_t mcr_;
  uint8_t scr_;
  bool thre_interrupt_read_;
  std::vector<SerialByte> output_;
  std::vector<uint64_t> starts_; // when each byte of output_ entered the shift register
};

// Port 0x80, where firmware writes its one-byte progress codes. Each byte written is kept with
// its time; a read returns the last code written, as the chipsets' progress latch does. A
// width other than one byte is a guest error.
struct ProgressCode {
  uint64_t at_ns;
  uint8_t value;
};

class ProgressPort : public PortDevice {
public:
  static constexpr uint16_t kPort = 0x80;
  explicit ProgressPort(Machine &machine);
  const char *name() const override { return "progress-port"; }
  // Maps the port; no code written.
  void PowerOn();
  uint32_t In(uint16_t offset, unsigned width) override;
  void Out(uint16_t offset, unsigned width, uint32_t value) override;
  const std::vector<ProgressCode> &codes() const { return codes_; }

private:
  Machine &machine_;
  std::vector<ProgressCode> codes_;
};

// Addresses no device decodes on a bus that leaves them open, as a missing device leaves its
// ports: reads float high, writes vanish, and neither is a fault.
class OpenBus : public PortDevice, public MmioDevice {
public:
  const char *name() const override { return "open-bus"; }
  uint32_t In(uint16_t offset, unsigned width) override;
  void Out(uint16_t, unsigned, uint32_t) override {}
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t, unsigned, uint64_t) override {}
};

} // namespace sim
