/*
 * Keeps the last byte written to the reset-control port and logs a timed request for each write
 * that starts a reset; a read records a fault but still returns that byte.
 */
#include "reset_control.h"

#include "machine.h"

namespace sim {

ResetControl::ResetControl(Machine &machine) : machine_(machine) {
  PowerOn();
}

void ResetControl::PowerOn() {
  value_ = 0;
  requests_.clear();
  machine_.MapPorts(kPort, 1, this);
}

uint32_t ResetControl::In(uint16_t offset, unsigned width) {
  (void)offset;
  machine_.RecordFault(FaultKind::NotModelled, "read of the reset-control port (width " +
                                                   std::to_string(width) + ") is not modelled");
  return value_;
}

void ResetControl::Out(uint16_t offset, unsigned width, uint32_t value) {
  (void)offset;
  if (width != 1) {
    machine_.RecordFault(FaultKind::GuestError,
                         "reset-control port written with width " + std::to_string(width));
    return;
  }
  value_ = static_cast<uint8_t>(value);
  // A write of 0x06 is logged; 0x02 is only stored, since bit 2 is clear.
  if ((value_ & kResetCpu) != 0) {
    requests_.push_back({machine_.now_ns(), value_});
  }
}

} // namespace sim
