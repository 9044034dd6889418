#include "acpi_io.h"

#include "machine.h"
#include "timing.h"

namespace sim {

constexpr uint32_t kTimerMask = 0x00FFFFFF;

AcpiIoBlock::AcpiIoBlock(Machine &machine) : machine_(machine) {}

uint32_t AcpiIoBlock::TimerAt(uint64_t time_ns) const {
  const unsigned __int128 ticks =
      static_cast<unsigned __int128>(time_ns) * timing::kPmTimerHz / 1000000000ULL;
  return static_cast<uint32_t>((machine_.scenario().pm_timer_start + ticks) & kTimerMask);
}

uint64_t AcpiIoBlock::TicksToNs(uint64_t ticks) {
  const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000ULL;
  return static_cast<uint64_t>((ns + timing::kPmTimerHz - 1) / timing::kPmTimerHz);
}

uint32_t AcpiIoBlock::In(uint16_t offset, unsigned width) {
  if (offset == kPmTimer && width == 4) {
    return TimerAt(machine_.now_ns());
  }
  machine_.RecordFault(FaultKind::NotModelled, "ACPI I/O block does not model port offset " +
                                                   HexString(offset) + " width " +
                                                   std::to_string(width));
  return static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
}

void AcpiIoBlock::Out(uint16_t offset, unsigned width, uint32_t value) {
  (void)value;
  machine_.RecordFault(FaultKind::NotModelled,
                       "write to ACPI I/O port offset " + HexString(offset) + " width " +
                           std::to_string(width) + " is not modelled (the PM timer is read-only)");
}

} // namespace sim
