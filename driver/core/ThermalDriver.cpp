/*
 * Runs the driver from image entry: start-up state, policy, thermal tables, PMIC ID, hardware
 * programming, then the ready-to-boot event and, for one PMIC, the trip thresholds. Only a failed
 * PMIC ID read ends the flow early; the outcomes of the other steps do not change the returned
 * status. Work left for the end of boot goes to OnReadyToBoot, which the firmware calls through
 * the event registered here.
 */
#include "ThermalDriver.h"

#include "../acpi/ThermalTables.h"
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../platform/PmicBus.h"
#include "../thermal/ThermalPolicy.h"
#include "../thermal/ThermalProgramming.h"
#include "ProgressCodes.h"
#include "Startup.h"

// PMIC trip registers that take a thermistor code in quarter steps.
struct PMIC_TRIP_WRITE {
  UINT8 Register;
  // A pointer to member, so the table can be constant and the value is taken from mThermalSettings
  // only when it is written.
  INT16 THERMAL_SETTINGS::*Code;
};
constexpr PMIC_TRIP_WRITE PMIC_TRIP_WRITES[] = {
    {.Register = 0x98, .Code = &THERMAL_SETTINGS::ThermistorCode0},
    {.Register = 0x9D, .Code = &THERMAL_SETTINGS::ThermistorCode1},
    {.Register = 0xA2, .Code = &THERMAL_SETTINGS::ThermistorCode2},
};
constexpr UINT32 THERMISTOR_CODE_QUARTER_SHIFT = 2;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  THERMAL_PROGRESS(ProgressEntry);
  InitializeStartupState(ImageHandle, SystemTable);
  return ThermalDriverMain(ImageHandle, SystemTable);
}

EFI_STATUS RegisterReadyToBoot(EFI_EVENT *Event) {
  return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, Event);
}

// Writes the three trip registers from ThermistorCode0 to 2: the code as a signed number,
// shifted right by 2, low byte. The write statuses are not acted on.
static VOID WritePmicTripThresholds() {
  for (const PMIC_TRIP_WRITE &Trip : PMIC_TRIP_WRITES) {
    const INT16 Code = mThermalSettings.*Trip.Code;
    // The shift keeps the sign and rounds down: a code of 50 gives 12 (0x0C), and -6 gives -2,
    // stored as 0xFE.
    const UINT8 Value = static_cast<UINT8>(Code >> THERMISTOR_CODE_QUARTER_SHIFT);
    PmicWrite(PMIC_BUS, PMIC_PRIMARY_SLAVE, Trip.Register, PMIC_REGISTER_COUNT, &Value);
  }
}

EFI_STATUS ThermalDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  // A read that succeeds without delivering a byte leaves ID 0.
  UINT8 PmicId = 0;
  THERMAL_PROGRESS(ProgressThermalPolicy);
  // Both steps say their outcome themselves (the handshake, the tables published or why not).
  ReadThermalPolicy();
  THERMAL_PROGRESS(ProgressThermalTables);
  LoadThermalTables();
  THERMAL_PROGRESS(ProgressPmicId);
  const EFI_STATUS IdStatus =
      PmicRead(PMIC_BUS, PMIC_PRIMARY_SLAVE, PMIC_ID_REGISTER, PMIC_REGISTER_COUNT, &PmicId);
  // Policy and tables have been handled by now and are not undone. Leaving here skips the hardware
  // programming, which needs the ID, and the event, so OnReadyToBoot will not run.
  if (IdStatus != EFI_SUCCESS) {
    THERMAL_LOG(LOG_ERROR, "PMIC ID not read: %r; entry returns EFI_ABORTED", IdStatus);
    THERMAL_PROGRESS(ProgressEntryAborted);
    return EFI_ABORTED;
  }
  THERMAL_LOG(LOG_INFO, "PMIC ID 0x%02X", PmicId);
  THERMAL_PROGRESS(ProgressThermalProgramming);
  ProgramThermalHardware(PmicId);
  THERMAL_LOG(LOG_INFO, "thermal hardware programmed");
  // CreateEventEx joined the boot services in UEFI 2.0; on older firmware the call would read a
  // pointer beyond the end of its table.
  if (mSystemTable->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION) {
    THERMAL_PROGRESS(ProgressReadyToBootRegistration);
    // The handle need not be kept: the handler receives the event as its parameter and closes it.
    EFI_EVENT ReadyToBootEvent = nullptr;
    [[maybe_unused]] const EFI_STATUS EventStatus = RegisterReadyToBoot(&ReadyToBootEvent);
    THERMAL_LOG_RESULT(EventStatus, "ready-to-boot event: %r", EventStatus);
  } else {
    THERMAL_LOG(LOG_WARN, "firmware below UEFI 2.0: no ready-to-boot event");
  }
  // Uses the ID read above, whereas the ready-to-boot handler reads it again for its own check.
  if (PmicId == PMIC_ID_WITH_THRESHOLDS) {
    THERMAL_PROGRESS(ProgressPmicTripThresholds);
    WritePmicTripThresholds();
    THERMAL_LOG(LOG_INFO, "PMIC trip thresholds written");
  }
  THERMAL_LOG(LOG_INFO, "entry returns EFI_SUCCESS");
  THERMAL_PROGRESS(ProgressEntryDone);
  return EFI_SUCCESS;
}
