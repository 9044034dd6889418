// I2C buses of the SoC and the slave devices on them, at the level of bus conditions and
// bytes: a controller model drives START/address, data bytes and STOP; a slave answers with
// ACK/NACK and data. Timing of the wire itself belongs to the controller model; a slave only
// adds the time it stretches the clock before a read byte is ready.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

class I2cSlave {
public:
  virtual ~I2cSlave() = default;
  virtual std::string name() const = 0;
  // START or repeated START addressed to this slave; false: the slave does not acknowledge.
  virtual bool Address(bool read) = 0;
  // A data byte from the master; false: NACK.
  virtual bool Write(uint8_t byte) = 0;
  // The next data byte toward the master. *stretch_ns receives how long the slave holds the
  // clock low before the byte is on the wire (UINT64_MAX: it never releases it).
  virtual uint8_t Read(uint64_t *stretch_ns) = 0;
  virtual void Stop() = 0;
  // Puts the slave's state back to what it has at power-on; a slave with none keeps this.
  virtual void PowerOn() {}
};

// Faults a slave can be given by the scenario.
struct SlaveFaults {
  bool absent = false;             // never acknowledges its address
  bool never_returns_data = false; // stretches the clock forever on a read
  uint64_t read_stretch_ns = 0;    // holds each read byte back this long
  bool refuses_data = false;       // takes the register number, NACKs every data byte after it
};

// A device of 256 8-bit registers with an auto-incrementing register pointer: the first byte
// written after the address sets the pointer, further bytes are stored at the pointer, reads
// return the register at the pointer. Models of real devices subclass it and override
// OnRead/OnWrite for registers with side effects; simple behaviour can also be attached per
// register with hooks.
class RegisterFileSlave : public I2cSlave {
public:
  using ReadHook = std::function<uint8_t(uint8_t stored)>;
  using WriteHook = std::function<void(uint8_t value)>;

  RegisterFileSlave(std::string name, SlaveFaults faults = {});
  std::string name() const override { return name_; }
  // Every register 0, the pointer at 0, the faults it was built with, no hooks and no writes.
  void PowerOn() override;
  bool Address(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(uint64_t *stretch_ns) override;
  void Stop() override;

  uint8_t Peek(uint8_t reg) const { return registers_[reg]; }
  void Poke(uint8_t reg, uint8_t value) { registers_[reg] = value; }
  void SetReadHook(uint8_t reg, ReadHook hook) { read_hooks_[reg] = std::move(hook); }
  void SetWriteHook(uint8_t reg, WriteHook hook) { write_hooks_[reg] = std::move(hook); }
  SlaveFaults &faults() { return faults_; }
  // Register writes in the order they landed.
  const std::vector<std::pair<uint8_t, uint8_t>> &writes() const { return writes_; }

protected:
  // Whether a data byte written to reg is kept; a byte not kept is acknowledged and lost
  // before the register sees it. Default: every byte is kept.
  virtual bool Keeps(uint8_t reg) const {
    (void)reg;
    return true;
  }
  // Value a read of reg returns; default: the stored byte (through its hook, if any).
  virtual uint8_t OnRead(uint8_t reg);
  // Stores a written value; default: keep it (and run its hook, if any).
  virtual void OnWrite(uint8_t reg, uint8_t value);
  std::array<uint8_t, 256> registers_{};

private:
  std::string name_;
  SlaveFaults power_on_faults_;
  SlaveFaults faults_;
  uint8_t pointer_ = 0;
  bool pointer_pending_ = false; // next written byte is the register number
  std::map<uint8_t, ReadHook> read_hooks_;
  std::map<uint8_t, WriteHook> write_hooks_;
  std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

// One condition or byte on a bus wire, as a bus analyser would log it.
struct I2cBusEvent {
  enum class Kind : uint8_t { Start, Restart, Address, Write, Read, Stop };
  Kind kind;
  uint64_t time_ns;     // when the condition or the byte's acknowledge bit completed
  uint16_t address = 0; // Address: the 7- or 10-bit slave address
  bool read = false;    // Address: read direction
  uint8_t byte = 0;     // Write, Read: the data byte
  bool ack = true;      // Address, Write: acknowledged by the slave; Read: by the master
  bool operator==(const I2cBusEvent &) const = default;
};
const char *I2cBusEventKindName(I2cBusEvent::Kind kind);
void PrintTo(const I2cBusEvent &event, std::ostream *os);

// One phase a master put on the wire with its timing, as a logic analyser on SCL and SDA would
// see it. Each bit is one SCL period: low for scl_low_ns (SDA changes), then high for
// scl_high_ns (SDA sampled). START, repeated START and STOP take one period; a byte nine
// (its eight bits, most significant first, and the acknowledge). A slave that stretches the
// clock holds SCL low for stretch_ns before the byte's first bit.
struct I2cWirePhase {
  enum class Kind : uint8_t { Start, Restart, Byte, Stretch, Stop };
  static constexpr uint64_t kForever = UINT64_MAX;
  Kind kind;
  uint64_t begin_ns;
  uint64_t scl_high_ns;
  uint64_t scl_low_ns;
  uint8_t byte = 0;        // Byte: the eight data bits
  bool ack = true;         // Byte: SDA low on the acknowledge bit
  uint64_t stretch_ns = 0; // Stretch: how long SCL is held low; kForever: never released
};

class I2cBus {
public:
  explicit I2cBus(uint8_t number) : number_(number) {}
  uint8_t number() const { return number_; }
  // 7-bit (0 to 0x7F) or 10-bit (0 to 0x3FF) address.
  void Attach(uint16_t address, std::shared_ptr<I2cSlave> slave) {
    slaves_[address] = std::move(slave);
  }
  I2cSlave *Find(uint16_t address) const;
  // The bus as at power-on: nothing logged, every slave at power-on.
  void PowerOn();
  // Takes every slave off the bus.
  void DetachAll() { slaves_.clear(); }
  const std::map<uint16_t, std::shared_ptr<I2cSlave>> &slaves() const { return slaves_; }
  // What the masters put on the wire, in order.
  void Log(I2cBusEvent event) { log_.push_back(event); }
  const std::vector<I2cBusEvent> &log() const { return log_; }
  // The same with the wire's timing, phase by phase, for waveforms.
  void Record(I2cWirePhase phase) { wire_.push_back(phase); }
  const std::vector<I2cWirePhase> &wire() const { return wire_; }

private:
  uint8_t number_;
  std::vector<I2cBusEvent> log_;
  std::vector<I2cWirePhase> wire_;
  std::map<uint16_t, std::shared_ptr<I2cSlave>> slaves_;
};

} // namespace sim
