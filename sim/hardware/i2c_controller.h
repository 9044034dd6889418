// One of the SoC's seven I2C host controllers: PCI function 0:0x18.(bus + 1) and the 4 KiB
// register block behind its BAR0 (the I2C register set at 0x000-0x0FF, the controller's
// private block at 0x800-0xFFF).
//
// Modelled:
// - Configuration space: vendor/device word, command word (memory decoding and bus mastering
//   writable), BAR0 and BAR1 (4 KiB memory BARs). BAR0 decodes the register block while memory
//   decoding is on. A function the platform hides, or switches off in the PMC's
//   function-disable register, does not answer configuration cycles; a hidden one keeps
//   decoding where the platform put it, a switched-off one decodes nothing.
// - The private reset register at 0x804: bits 1:0 release the controller's two reset lines.
//   Until both are released the I2C registers do not answer: reads float high, writes are
//   lost, and the access is recorded as a fault. Putting the controller back into reset
//   returns every register to its reset value.
// - A master: Enable and EnableStatus (the status follows the enable after a latency; a
//   disable waits for the bus transaction in progress to end with a STOP), TargetAddress with
//   7- and 10-bit addressing (rewritable while enabled, used from the next START), 64-entry
//   transmit and receive FIFOs, DataCommand (bit 8 read, bit 9 STOP after the byte, bit 10
//   repeated START before it). With the transmit FIFO empty and no STOP given the master
//   holds the bus (SCL low) until the next command. A command leaves the transmit FIFO when
//   the master takes it to start serialising it (see below). Status bits 0-5,
//   RawInterruptStatus bits 2, 4 and 6, TxFifoLevel and RxFifoLevel follow from that state.
// - Control, bit by bit: master mode (bit 0; without it no command is ever started), speed
//   (bits 2:1, 1 standard, 2 fast, 3 high: the counts that time the bus), restart enable
//   (bit 5) and slave disable (bit 6).
// - Transmit aborts: RawInterruptStatus bit 6, the transmit FIFO flushed and held flushed
//   (commands dropped) until ClearTxAbort is read. Causes: a NACK of the address or of a
//   written byte (followed by a STOP), a repeated START asked for while restarts are disabled
//   (a STOP), and a START that loses arbitration to the bus's other master (the power unit on
//   bus 6; the master leaves the bus at once). aborts() keeps each cause for the decoder.
// - While the receive FIFO is full the master starts no read: a read command waiting then
//   stalls the master (master activity stays set, SCL held) until a byte is taken.
// - Guest errors, recorded as faults: a write to a configuration register (Control, the SCL
//   counts, SdaHold, SdaSetup) while Enable is set or EnableStatus still reports the
//   controller enabled (the write is dropped); a read of DataCommand with the receive FIFO
//   empty (reads 0); an enable with master mode on and slave mode not disabled; a write of a
//   read-only register (dropped); an access of a width the register does not take (16- and
//   32-bit accesses; the private reset register 32-bit only).
// - The registers, their reset values and access kinds are one table, decoded by the
//   register bank (register_bank.h); the controller acts on a register after the bank.
// - Bus timing from the programmed counts and an input clock of 133 MHz. One SCL period is
//   (high count + 8) + (low count + 1) input clocks (the high phase also covers spike
//   suppression and the SCL rise): the counts 0x71/0xCE give 2.47 us (405 kHz), 0x28F/0x2BA
//   give 10.24 us (98 kHz). START, repeated START and STOP take one period each, a byte nine
//   (eight bits and the acknowledge); a read byte also waits for as long as the slave
//   stretches the clock. A 10-bit address takes two bytes, and a 10-bit read also a repeated
//   START and the first address byte again. Each phase also goes into the bus's wire record
//   (I2cWirePhase) with its start time and the period split into SCL high ((high count + 8)
//   input clocks) and low (the rest of the period), for waveforms.
// - Faults from the scenario: stuck busy (master activity never clears, nothing moves), never
//   enabled (EnableStatus stays clear and the controller stays off) and never disabled
//   (EnableStatus stays set after a disable; the controller takes no commands meanwhile).
// Not modelled: interrupts (the mask is storage), slave mode (a slave-mode controller just
//   never starts a command), high-speed master codes, DMA, the abort-source and other
//   interrupt-clear registers, minimum count limits, BAR1's window (it is not decoded), and a
//   change of the function-disable register after power-on.
// How unclear behaviour was read: the restart bit of the first command of a transaction asks
//   for a START, which needs no restart; only a repeated START while the master holds the bus
//   (the restart bit, a change of direction or of target) is refused when restarts are off.
//   Speed 0 times the bus as standard speed. A byte is handed to the slave, and a read byte
//   put into the receive FIFO, when its acknowledge bit has been clocked; the model catches up
//   with the bus whenever the host accesses the block (and when the power unit's semaphore is
//   given back), so slaves see these events at the host's next access.
//   The master takes the first command of a transaction out of the transmit FIFO at its
//   START, and a later command of the same transaction when its own byte begins; TxFifoLevel
//   counts only the commands not taken yet, so it reads 0 while the last command's START,
//   address, byte and STOP are still on the wire, and only master activity shows the end.
//   Read so because the command decides the address phase: TargetAddress gives only the
//   address bits, while the command's read bit is the R/W bit of the address byte and its
//   restart bit (or a change of direction or target) chooses between START and repeated
//   START. The master cannot begin an address without its command, and a FIFO master moves
//   the head entry into its shift register when it begins on it; the level counts entries
//   still in the FIFO, not work left on the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../scenario.h"
#include "device.h"
#include "i2c_bus.h"
#include "pci.h"
#include "register_bank.h"

namespace sim {

class I2cBus;
class I2cSlave;

class I2cController : public PciFunction, public MmioDevice {
public:
  static constexpr uint8_t kDevice = 0x18;
  static constexpr uint16_t kDeviceId = 0x0F41; // bus n: 0x0F41 + n
  static constexpr uint64_t kBlockSize = 0x1000;
  static constexpr size_t kFifoDepth = 64;
  static constexpr uint64_t kInputClockHz = 133000000;

  // Registers, offsets from BAR0.
  static constexpr uint32_t kControl = 0x00;
  static constexpr uint32_t kTargetAddress = 0x04;
  static constexpr uint32_t kDataCommand = 0x10;
  static constexpr uint32_t kStdSclHigh = 0x14;
  static constexpr uint32_t kStdSclLow = 0x18;
  static constexpr uint32_t kFastSclHigh = 0x1C;
  static constexpr uint32_t kFastSclLow = 0x20;
  static constexpr uint32_t kHighSpeedSclHigh = 0x24;
  static constexpr uint32_t kHighSpeedSclLow = 0x28;
  static constexpr uint32_t kInterruptMask = 0x30;
  static constexpr uint32_t kRawInterruptStatus = 0x34;
  static constexpr uint32_t kRxThreshold = 0x38;
  static constexpr uint32_t kTxThreshold = 0x3C;
  static constexpr uint32_t kClearTxAbort = 0x54;
  static constexpr uint32_t kEnable = 0x6C;
  static constexpr uint32_t kStatus = 0x70;
  static constexpr uint32_t kTxFifoLevel = 0x74;
  static constexpr uint32_t kRxFifoLevel = 0x78;
  static constexpr uint32_t kSdaHold = 0x7C;
  static constexpr uint32_t kSdaSetup = 0x94;
  static constexpr uint32_t kEnableStatus = 0x9C;
  static constexpr uint32_t kPrivateReset = 0x804;

  static constexpr uint32_t kCommandRead = 0x100;
  static constexpr uint32_t kCommandStop = 0x200;
  static constexpr uint32_t kCommandRestart = 0x400;
  static constexpr uint32_t kTarget10Bit = 0x1000;
  static constexpr uint32_t kTxAbort = 0x40;
  static constexpr uint32_t kResetReleased = 0x3;
  static constexpr uint32_t kControlMaster = 0x01;
  static constexpr uint32_t kControlRestartEnable = 0x20;
  static constexpr uint32_t kControlSlaveDisable = 0x40;

  enum class AbortCause : uint8_t { AddressNack, DataNack, RestartDisabled, ArbitrationLost };
  struct AbortRecord {
    uint64_t time_ns;
    AbortCause cause;
  };

  I2cController(Machine &machine, uint8_t bus, const I2cControllerScenario &scenario);
  const char *name() const override { return name_.c_str(); }
  // The configuration space and registers as the platform left them, the FIFOs empty, the
  // master idle with no abort, and the block decoded where BAR0 points.
  void PowerOn();

  // PCI configuration space.
  void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;
  bool present() const override { return !scenario_.hidden && !scenario_.switched_off; }
  // The register block.
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

  // Inspection for tests and the report (no access recorded).
  uint8_t bus() const { return bus_; }
  // Where the register block decodes now; 0 when it does not.
  uint64_t decoded_base() const { return decoded_base_; }
  bool in_reset() const {
    return (registers_.value(kPrivateReset) & kResetReleased) != kResetReleased;
  }
  bool enabled();
  uint32_t Peek(uint32_t offset);
  // SCL high and low time at the programmed speed; together one SCL period.
  struct SclTiming {
    uint64_t high_ns;
    uint64_t low_ns;
  };
  SclTiming scl_timing() const;
  // The timing a Control value and the six SCL counts give, as the controller times its bus.
  struct SclCounts {
    uint32_t control = 0;
    uint32_t std_high = 0, std_low = 0, fast_high = 0, fast_low = 0, hs_high = 0, hs_low = 0;
  };
  static SclTiming SclTimingOf(const SclCounts &counts);
  uint64_t scl_period_ns() const;
  // Every transmit abort so far, in order, with the time it happened on the wire.
  const std::vector<AbortRecord> &aborts() const { return aborts_; }
  // Maps or unmaps the register block as the configuration registers say.
  void Decode();

private:
  enum class Phase : uint8_t { Idle, Holding, Address, Data, Stop };
  struct Command {
    uint32_t word;
    uint64_t written_ns;
  };

  void ResetRegisters();
  uint32_t StatusValue() const;
  uint32_t RawInterruptValue() const;
  void ShowState(uint32_t offset);
  void TakeReceivedByte();
  void WriteRegister(const BankAccess &access, uint64_t value);
  // A transmit abort waits to be cleared (ClearTxAbort holds it).
  bool aborted() const { return registers_.value(kClearTxAbort) != 0; }

  // Catches the controller up with the virtual clock.
  void Settle();
  bool SettleEnable(uint64_t now);
  void StartCommand(uint64_t at);
  void StartStop(uint64_t at);
  void CompletePhase();
  void Abort(uint64_t at, AbortCause cause);
  void LoseArbitration(uint64_t at);
  bool ReadStalled() const;
  void CheckControlOnEnable();
  void FlushFifos();
  uint16_t ActiveAddress() const;
  bool Active10Bit() const;
  // Puts one phase into the bus's wire record, timed at the programmed counts.
  void RecordWire(I2cWirePhase::Kind kind, uint64_t begin_ns, uint8_t byte = 0, bool ack = true,
                  uint64_t stretch_ns = 0);
  void RecordAddressBytes(bool ack);

  Machine &machine_;
  uint8_t bus_;
  std::string name_;
  I2cControllerScenario scenario_;
  uint64_t decoded_base_;
  RegisterBank registers_;

  // Enable state: enabled_ is what EnableStatus reports.
  bool enabled_;
  uint64_t enable_at_ns_;
  uint64_t disable_requested_ns_;

  // Master state machine.
  std::deque<Command> tx_;
  std::deque<uint8_t> rx_;
  Phase phase_;
  uint64_t phase_end_ns_;
  uint64_t free_at_ns_; // when the master may start its next step
  Command current_;
  bool transaction_read_;
  uint32_t transaction_target_;
  bool addressed_; // a slave acknowledged the current transaction
  uint8_t read_byte_;
  uint64_t address_begin_ns_; // when the address bytes of the transaction began
  uint64_t data_begin_ns_;    // when the current data byte's phase began
  uint64_t read_stretch_ns_;  // how long the slave holds the current read byte back
  std::vector<AbortRecord> aborts_;
};

} // namespace sim
