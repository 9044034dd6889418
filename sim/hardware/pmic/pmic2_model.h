// Register-level model of PMIC variant 2: its PMIC at bus 6, slave 0x34.
//
// - 0x2C bit 0 starts a detection and reads 1 while it runs, detection_ns; at its end bits 7:5
//   of 0x2F take the scenario's detection result (bits 4:0 kept).
// - 0x02 status is write-one-to-clear; 0x24 keeps bits 6:0 with a read-only bit 7 that reads
//   1; 0xFF selects register page 1 for every other offset (only 0x09 is used there).
// - The level block 0xBA, 0xBB, 0xE0, 0xE1 is latched: a write goes to its holding register,
//   reads return the latched value. Bit 7 of 0xB8 is the latch strobe (idle high): a rising
//   edge at least 10 us after the falling edge copies the holding registers into the block;
//   a shorter pulse latches nothing and is a guest error. Bits 5 and 3 of 0xB8 are read-only
//   status; the other bits are storage.
// - Registers 0xE0/0xE1 survive a reboot with the rest of the device, so a second boot finds
//   the one-time block programmed.
// Not modelled: what the programmed settings do electrically, interrupts, and the other pages.
#pragma once

#include <array>
#include <cstdint>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

constexpr uint8_t kPmic2Slave = 0x34;

class Pmic2Device : public PmicDevice {
public:
  Pmic2Device(Machine &machine, const Scenario &scenario);
  // No detection running, page 1 and the holding registers 0, the strobe never lowered.
  void PowerOn() override;
  // A register of page 1 (reached while 0xFF holds 1).
  uint8_t PeekPage1(uint8_t reg) const { return page1_[reg]; }

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  void Update();
  void WriteLatchControl(uint8_t value);
  uint64_t detection_ns_;
  bool never_finish_;
  uint8_t result_;
  bool running_;
  uint64_t done_ns_;
  std::array<uint8_t, 256> page1_;
  std::array<uint8_t, 256> holding_; // the level block's holding registers
  uint64_t strobe_low_ns_;           // when bit 7 of 0xB8 last fell
};

} // namespace sim
