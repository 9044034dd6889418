// Register-level model of PMIC variant 1: its PMIC at bus 6, slave 0x5E, and a companion
// device at bus 2, slave 0x6B.
//
// - 0x50 conversion control: writing bit 0 starts a conversion; bits 2:1 select the input
//   (binary 10 the range input, anything else the sample input). Bit 0 reads 1 while it runs
//   and clears when the conversion ends. The range input's result is in 0x58/0x59 from then;
//   the sample's reaches 0x54/0x55 result_ready_ns later, together with bit 2 of 0x01, the
//   result-ready bit (writing 1 there clears it). In between the start bit reads 0 and the
//   result registers still hold the previous result.
// - 0x12 and 0x03 status, write-one-to-clear and read-only; 0x27 keeps bits 6:0, its bit 7 is
//   a read-only "applied" flag that reads 1.
// - The companion device at bus 2, slave 0x6B: registers 0x00 to 0x05 are storage, 0x08
//   reads the detected kind (bits 7:6) from the scenario.
// Not modelled: what the programmed settings do electrically, interrupts, and conversion noise
//   (an input converts to exactly its scenario value).
#pragma once

#include <cstdint>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

constexpr uint8_t kPmic1Slave = 0x5E;
constexpr uint8_t kPmic1DetectorBus = 2;
constexpr uint8_t kPmic1DetectorSlave = 0x6B;

class Pmic1Device : public PmicDevice {
public:
  Pmic1Device(Machine &machine, const Scenario &scenario);
  // No conversion running, no result on its way.
  void PowerOn() override;

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  void Update();
  void LatchResult(uint8_t high, uint16_t value);
  uint64_t conversion_ns_;
  uint64_t result_ready_ns_;
  bool never_finish_;
  uint16_t sample_;
  uint16_t range_;
  bool running_;
  bool range_input_;
  uint64_t done_ns_;
  bool result_pending_; // the sample's result is on its way to 0x54/0x55
};

class Pmic1Detector : public PmicDevice {
public:
  Pmic1Detector(Machine &machine, const Scenario &scenario);
};

} // namespace sim
