// Reset-control register, I/O port 0xCF9. Bit 1 selects a system (not CPU-only) reset, bit 2
// starts it, bit 3 makes it a full (cold) reset. Every write is recorded with its time; one
// with bit 2 set is a reset request. Reads are not modelled.
// After a request the machine carries on as a real one does in the moments before the reset
// takes effect: the driver runs on until it returns to the firmware. The reset itself is not
// performed (no device is reset, nothing runs again); requests() is what the platform reports,
// and a test that wants the rebooted machine calls Platform::Reboot() itself.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"

namespace sim {

struct ResetRequest {
  uint64_t time_ns;
  uint8_t value;
};

class ResetControl : public PortDevice {
public:
  static constexpr uint16_t kPort = 0xCF9;
  static constexpr uint8_t kSystemReset = 0x02;
  static constexpr uint8_t kResetCpu = 0x04;
  static constexpr uint8_t kFullReset = 0x08;

  explicit ResetControl(Machine &machine);
  const char *name() const override { return "reset-control"; }
  // Maps the port; no value written, no request.
  void PowerOn();
  uint32_t In(uint16_t offset, unsigned width) override;
  void Out(uint16_t offset, unsigned width, uint32_t value) override;

  uint8_t value() const { return value_; }
  const std::vector<ResetRequest> &requests() const { return requests_; }

private:
  Machine &machine_;
  uint8_t value_;
  std::vector<ResetRequest> requests_;
};

} // namespace sim
