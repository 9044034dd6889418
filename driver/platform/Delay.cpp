#include "Delay.h"

#include "HardwareAccess.h"
#include "PciExpress.h"

// The PM timer port of this platform: ACPI I/O base 0x400 plus the timer's offset.
constexpr UINT16 PM_TIMER_PORT = 0x400 + ACPI_PM_TIMER_OFFSET;
// 3.579545 MHz taken as 3.58 ticks per microsecond.
constexpr UINT64 PM_TIMER_TICKS_PER_100_US = 358;
constexpr UINT64 MICROSECONDS_PER_100_US = 100;
constexpr UINT32 PM_TIMER_WIDTH_BITS = 24;

// Returns the 24-bit counter value of the PM timer.
static UINT32 ReadPmTimer() {
  return IoRead32(PM_TIMER_PORT) & ACPI_PM_TIMER_MASK;
}

// Busy-waits until the PM timer has advanced MicroSeconds x 3.58 ticks plus one; returns
// MicroSeconds. Counts the counter's wraps first, then approaches the target; a reading below
// the one before it means the counter wrapped past the target. Relies on the timer running.
UINTN MicroSecondDelay(UINTN MicroSeconds) {
  const UINT32 Start = ReadPmTimer();
  const UINT64 Ticks =
      static_cast<UINT64>(MicroSeconds) * PM_TIMER_TICKS_PER_100_US / MICROSECONDS_PER_100_US;
  UINT64 Target = Start + Ticks + 1;
  UINT64 Wraps = Target >> PM_TIMER_WIDTH_BITS;
  Target &= ACPI_PM_TIMER_MASK;

  UINT32 Previous = Start;
  UINT32 Current = Start;
  while (Wraps != 0) {
    Current = ReadPmTimer();
    if (Current < Previous) {
      Wraps--;
    }
    Previous = Current;
  }
  while (Current < Target && Previous <= Current) {
    Previous = Current;
    Current = ReadPmTimer();
  }
  return MicroSeconds;
}
