// Busy-wait on the ACPI PM timer.
#pragma once

#include "../uefi/UefiBase.h"

// Waits at least MicroSeconds and returns MicroSeconds.
UINTN MicroSecondDelay(UINTN MicroSeconds);
