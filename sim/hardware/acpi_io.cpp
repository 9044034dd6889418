/*
 * Answers port accesses to the ACPI block through a register bank holding just the PM timer. The
 * bank decides what decodes; the timer value is computed from virtual time on each read, so no
 * tick has to be simulated.
 */
#include "acpi_io.h"

#include <iterator>

#include "machine.h"
#include "timing.h"

namespace sim {

namespace {

constexpr uint32_t kTimerMask = 0x00FFFFFF;

// The one register modelled; the counter sets its value before each read.
const RegisterSpec kAcpiIoRegisters[] = {
    {.offset = AcpiIoBlock::kPmTimer,
     .name = "PM_TMR",
     .reset = 0,
     .writable = 0,
     .kind = RegisterKind::ReadOnly,
     .widths = kWidth32},
};

std::string UndecodedText(const std::string &device, AccessDirection direction, uint64_t offset,
                          unsigned width) {
  (void)device;
  if (direction == AccessDirection::Read) {
    return "ACPI I/O block does not model port offset " + HexString(offset) + " width " +
           std::to_string(width);
  }
  return "write to ACPI I/O port offset " + HexString(offset) + " width " + std::to_string(width) +
         " is not modelled (the PM timer is read-only)";
}

std::string UnwritableText(const std::string &device, const RegisterSpec &spec, uint64_t offset,
                           unsigned width) {
  (void)device;
  (void)spec;
  return "write to the read-only PM timer at ACPI I/O port offset " + HexString(offset) +
         " width " + std::to_string(width);
}

} // namespace

AcpiIoBlock::AcpiIoBlock(Machine &machine)
    : machine_(machine),
      registers_(
          machine, "acpi-io",
          std::vector<RegisterSpec>(std::begin(kAcpiIoRegisters), std::end(kAcpiIoRegisters)),
          BankAddressing::ByteOffset, {.undecoded = UndecodedText, .unwritable = UnwritableText}) {
  PowerOn();
}

void AcpiIoBlock::PowerOn() {
  registers_.Reset();
}

// The product needs 128 bits: at 3579545 Hz it would overflow 64 bits after about 86 minutes of
// virtual time. The mask applies after the start value is added, so 0xFFFFFF plus one tick gives
// 0.
uint32_t AcpiIoBlock::TimerAt(uint64_t time_ns) const {
  const unsigned __int128 ticks =
      static_cast<unsigned __int128>(time_ns) * timing::kPmTimerHz / 1000000000ULL;
  return static_cast<uint32_t>((machine_.scenario().pm_timer_start + ticks) & kTimerMask);
}

// Rounds up so that TimerAt has reached the tick at the returned time. One tick is 279.4 ns, so
// the result is 280; at 279 the counter would not have moved yet.
uint64_t AcpiIoBlock::TicksToNs(uint64_t ticks) {
  const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000ULL;
  return static_cast<uint64_t>((ns + timing::kPmTimerHz - 1) / timing::kPmTimerHz);
}

uint32_t AcpiIoBlock::In(uint16_t offset, unsigned width) {
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Read);
  if (!access) {
    // All ones in the access width: width 1 shifts by 56 and gives 0xFF, width 4 gives 0xFFFFFFFF.
    // A width of 0 would make the shift undefined.
    return static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
  }
  // Has to precede Read, which would otherwise return an older sample.
  registers_.Set(kPmTimer, TimerAt(machine_.now_ns()));
  return static_cast<uint32_t>(registers_.Read(*access));
}

void AcpiIoBlock::Out(uint16_t offset, unsigned width, uint32_t value) {
  const std::optional<BankAccess> access = registers_.Decode(offset, width, AccessDirection::Write);
  if (access) {
    registers_.Write(*access, value); // read-only: refused
  }
}

} // namespace sim
