// The common frame of the PMIC device models: a slave with 256 8-bit registers behind an
// auto-incrementing pointer (RegisterFileSlave), a constant map of the registers that are not
// plain storage, and the faults a scenario can give any of them.
//
// Modelled: read-only registers (writes are acknowledged and dropped), write-one-to-clear
// status registers, and the faults "a read of this register fails" (the slave does not
// acknowledge the repeated START of a read while its pointer is on the register, so the
// controller reports a transmit abort) and "this register does not keep the value written"
// (the write is acknowledged and dropped, on every register: a dropped key or command byte
// reaches nothing, so it starts nothing and breaks a key sequence).
// A model may refuse a data byte (Refuses): the byte is not acknowledged, so the controller
// reports a transmit abort.
// Not modelled: register widths or bus errors beyond those faults; every offset 0x00 to 0xFF
// decodes, so an unlisted register is plain storage with reset value 0, which is how these
// parts keep their configuration bytes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../i2c_bus.h"

namespace sim {

class Machine;
struct Scenario;

enum class PmicRegisterKind : uint8_t {
  Storage,         // read/write
  ReadOnly,        // reads the device's state; writes are dropped
  WriteOneToClear, // status: writing 1 to a bit clears it
  Command,         // has side effects; the model's own OnWrite handles it
};

struct PmicRegisterSpec {
  uint8_t offset;
  const char *name;
  uint8_t reset;
  PmicRegisterKind kind;
};

// Bits 9:8 of a 10-bit result, as its high register holds them.
constexpr uint8_t kPmicTenBitHigh = 0x03;
// The read-only "applied" bit of the variants' verified control registers, which reads 1.
constexpr uint8_t kPmicAppliedFlag = 0x80;

// The map of a slave that is storage but for register 0x00, the scenario's PMIC ID.
std::vector<PmicRegisterSpec> PmicIdOnlyMap(const Scenario &scenario);

class PmicDevice : public RegisterFileSlave {
public:
  PmicDevice(std::string name, Machine &machine, const std::vector<PmicRegisterSpec> &map);

  bool Address(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(uint64_t *stretch_ns) override;
  // The registers at their map's reset values (storage 0), no scenario faults, no transaction.
  void PowerOn() override;

  // Faults from the scenario.
  void FailReadsOf(uint8_t reg) { failing_reads_.insert(reg); }
  void DropWritesTo(uint8_t reg) { dropped_writes_.insert(reg); }
  // Sets a status bit the way the device itself does (tests and scenarios use it to raise
  // status conditions).
  void Raise(uint8_t reg, uint8_t bits) {
    registers_[reg] = static_cast<uint8_t>(registers_[reg] | bits);
  }

protected:
  bool Keeps(uint8_t reg) const override { return dropped_writes_.count(reg) == 0; }
  // Whether the device refuses (NACKs) a data byte for reg now; default: never.
  virtual bool Refuses(uint8_t reg) {
    (void)reg;
    return false;
  }
  // When the address of the transaction in progress was acknowledged (device time).
  uint64_t addressed_ns() const { return addressed_ns_; }
  void OnWrite(uint8_t reg, uint8_t value) override;
  // Stores a write by the register's kind; models call it for registers without side effects.
  void Store(uint8_t reg, uint8_t value);
  PmicRegisterKind KindOf(uint8_t reg) const;
  // The device's time: during a bus access, when its byte completed on the wire.
  uint64_t now_ns() const;
  Machine &machine_;

private:
  const PmicRegisterSpec *Spec(uint8_t reg) const;
  std::vector<PmicRegisterSpec> map_;
  std::set<uint8_t> failing_reads_;
  std::set<uint8_t> dropped_writes_;
  uint8_t pointer_ = 0;          // mirrors the base's pointer, for the read fault
  bool pointer_pending_ = false; // next written byte is the register number
  uint64_t addressed_ns_ = 0;
};

} // namespace sim
