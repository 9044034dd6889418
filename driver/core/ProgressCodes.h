// The debug image's progress codes on port 0x80: one byte at the start of each step of the
// main flow and of the ready-to-boot handler. The list is the one place they are defined; the
// enumeration below, docs/integration.md and the simulator's reports are derived from it.
// On a board that hangs, the last code shown names the step it hangs in.
#pragma once

#include "../platform/DebugLog.h"

// X(Name, value, meaning)
#define THERMAL_PROGRESS_CODES(X)                                                                  \
  X(Entry, 0x10, "entry: firmware tables, HOB list, platform info and PMIC variant")               \
  X(ThermalPolicy, 0x11, "thermal policy or defaults, then the PMC handshake")                     \
  X(ThermalTables, 0x12, "thermal tables loaded, patched and published")                           \
  X(PmicId, 0x13, "PMIC ID read")                                                                  \
  X(ThermalProgramming, 0x14, "power unit, CPU and PMIC thermal programming")                      \
  X(ReadyToBootRegistration, 0x15, "ready-to-boot event registered")                               \
  X(PmicTripThresholds, 0x16, "PMIC trip thresholds written")                                      \
  X(EntryAborted, 0x1E, "entry point returning EFI_ABORTED: the PMIC ID could not be read")        \
  X(EntryDone, 0x1F, "entry point returning EFI_SUCCESS")                                          \
  X(ReadyToBoot, 0x20, "ready-to-boot handler: PMIC boot alert")                                   \
  X(TableRemoval, 0x21, "thermal framework off: thermal tables removed")                           \
  X(NvsUpdate, 0x22, "thermal settings written into the Global NVS area")                          \
  X(TablesRepublished, 0x23, "thermal tables published again")                                     \
  X(ReadyToBootDone, 0x2F, "ready-to-boot handler done")

enum PROGRESS_CODE : UINT8 {
#define THERMAL_PROGRESS_ENUMERATOR(Name, Value, Meaning) Progress##Name = Value,
  THERMAL_PROGRESS_CODES(THERMAL_PROGRESS_ENUMERATOR)
#undef THERMAL_PROGRESS_ENUMERATOR
};
