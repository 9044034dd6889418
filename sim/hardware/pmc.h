// Power-management controller register block (512 bytes at the PMC base of 0:0x1F.0).
//
// Modelled: the handshake register at 0xEC through which the host asks the PMC firmware for
// thermal-policy service. Bit 31 is the PMC's busy flag (read-only; set for a scenario-given
// time after power-on, or for good when stuck). The host sets bits 15 (request) and 6
// (thermal-policy select); the PMC takes the request and clears both once its handling latency
// has passed, unless the request is stuck. The other bits of the low half are plain storage;
// the upper half is read-only.
// The function-disable register at 0x34 is plain storage; bits 25 to 31 switch I2C buses 0 to
// 6 off. Its power-on value comes from the scenario's switched-off controllers, and the
// controllers take it at power-on only (a later write does not bring a function back).
// The PMIC configuration and control registers at 0xB0 and 0xBC (the PMIC variants' set-up
// writes them) are plain 32-bit storage.
// Not modelled: the PMC's other registers; an access to one is recorded as a fault.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"
#include "register_bank.h"

namespace sim {

class Pmc : public MmioDevice {
public:
  static constexpr uint64_t kSize = 0x200;
  static constexpr uint32_t kHandshake = 0xEC;
  static constexpr uint32_t kBusy = 0x80000000;
  static constexpr uint32_t kRequest = 0x8000;
  static constexpr uint32_t kRequestSelect = 0x0040;
  static constexpr uint32_t kFunctionDisable = 0x34;
  static constexpr uint32_t kFunctionDisableI2cShift = 25;
  static constexpr uint32_t kPmicConfig = 0xB0;
  static constexpr uint32_t kPmicControl = 0xBC;

  explicit Pmc(Machine &machine);
  const char *name() const override { return "pmc"; }
  // Registers at their reset values, no request taken or pending.
  void PowerOn();
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

  // Register value as the PMC holds it now (no access recorded).
  uint32_t Peek(uint32_t offset);
  // Times at which the host set the request bit.
  const std::vector<uint64_t> &requests() const { return requests_; }

private:
  void Settle(); // applies what the PMC has done by now
  void ShowBusy();
  void TakeRequest();

  Machine &machine_;
  RegisterBank registers_;
  uint64_t request_done_at_;
  bool request_pending_;
  std::vector<uint64_t> requests_;
};

} // namespace sim
