// Register-level model of PMIC variant 3: on bus 6 its PMIC at slaves 0x6E and 0x5E, a
// measurement device at 0x4F and regulators at 0x10, 0x12, 0x18 and 0x1A.
//
// - 0x4F is the measurement device: writing 0x10 to its 0x02 starts a measurement; after
//   conversion_ns its result lands in 0x06 (range and bits 11:8) and 0x07, and the PMIC's
//   status 0x6E:0x08 reads 0x02 from that moment on, whichever slave is accessed next (the
//   meter's done line is wired to the PMIC). Writing 0xFF to 0x08 clears it. A start before
//   meter_ready_ns (the meter's warm-up after power-on) is lost.
// - 0x5E registers 0x24 to 0x28 are an indirect port: 0x25/0x26 the address, 0x24 the command
//   (0x02 reads the indirect register into 0x28, 0x01 writes 0x27 to it). The port answers
//   only while bit 6 of 0x5E:0x17 is set; a command before is ignored.
// - 0x6E: 0x00 the PMIC ID; 0x20 to 0x22 and 0x27 are write-one-to-clear.
// - The regulators are plain register files.
// Not modelled: what the programmed settings do electrically, interrupts, and conversion noise
//   (a measurement ends with exactly its scenario result).
#pragma once

#include <cstdint>
#include <map>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

constexpr uint8_t kPmic3MeterSlave = 0x4F;
constexpr uint8_t kPmic3SecondarySlave = 0x5E;
constexpr uint8_t kPmic3PrimarySlave = 0x6E;
constexpr uint8_t kPmic3RegulatorSlaves[] = {0x10, 0x12, 0x18, 0x1A};

class Pmic3Meter;

class Pmic3Primary : public PmicDevice {
public:
  Pmic3Primary(Machine &machine, const Scenario &scenario);
  // The meter whose done line sets the measurement status.
  void ConnectMeter(Pmic3Meter *meter) { meter_ = meter; }
  void MeasurementDone() { registers_[kMeasureStatus] = kMeasureDone; }
  static constexpr uint8_t kMeasureStatus = 0x08;
  static constexpr uint8_t kMeasureDone = 0x02;

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  Pmic3Meter *meter_ = nullptr;
};

class Pmic3Meter : public PmicDevice {
public:
  Pmic3Meter(Machine &machine, const Scenario &scenario, Pmic3Primary &pmic);
  // No measurement running.
  void PowerOn() override;
  // Ends a measurement whose time has passed: latches the result and signals the PMIC.
  void Update();

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  Pmic3Primary &pmic_;
  uint64_t conversion_ns_;
  uint64_t ready_ns_;
  bool never_finish_;
  uint8_t high_;
  uint8_t low_;
  bool running_;
  uint64_t done_ns_;
};

class Pmic3Secondary : public PmicDevice {
public:
  explicit Pmic3Secondary(Machine &machine);
  // The indirect registers as the scenario gives them.
  void PowerOn() override;
  // An indirect register by its two address bytes.
  uint8_t PeekIndirect(uint8_t high, uint8_t low) const;

protected:
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  std::map<uint16_t, uint8_t> indirect_;
};

} // namespace sim
