// The ACPI fixed-hardware I/O block at the ACPI base of 0:0x1F.0 (128 ports).
//
// Modelled: the PM timer at base + 8, a free-running 24-bit up-counter at 3.579545 MHz derived
// from the virtual clock (it starts at the scenario's value and wraps from 0xFFFFFF to 0),
// read as a 32-bit port whose upper byte reads 0. A read samples the counter when the access
// completes.
// Not modelled: PM1 status/enable/control, GPE blocks; an access to them is a fault, and so
// is a write of the PM timer (a guest error: it is read-only) or a read narrower than 32 bits.
#pragma once

#include <cstdint>

#include "device.h"
#include "register_bank.h"

namespace sim {

class AcpiIoBlock : public PortDevice {
public:
  static constexpr uint16_t kSize = 0x80;
  static constexpr uint16_t kPmTimer = 0x08;

  explicit AcpiIoBlock(Machine &machine);
  const char *name() const override { return "acpi-io"; }
  // The timer register at its reset value (the counter itself follows the clock).
  void PowerOn();
  uint32_t In(uint16_t offset, unsigned width) override;
  void Out(uint16_t offset, unsigned width, uint32_t value) override;

  // Counter value at a virtual time.
  uint32_t TimerAt(uint64_t time_ns) const;
  // First virtual time at which the counter reads value (after its start), for tests that
  // need to place the counter, e.g. just below a wrap.
  static uint64_t TicksToNs(uint64_t ticks);

private:
  Machine &machine_;
  RegisterBank registers_;
};

} // namespace sim
