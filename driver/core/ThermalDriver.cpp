#include "ThermalDriver.h"

#include "../acpi/ThermalTables.h"
#include "../base/FirmwareTables.h"
#include "../platform/PmicBus.h"
#include "../thermal/ThermalPolicy.h"
#include "../thermal/ThermalProgramming.h"
#include "Startup.h"

// PMIC trip registers that take a thermistor code in quarter steps.
struct PMIC_TRIP_WRITE {
  UINT8 Register;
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
    const UINT8 Value = static_cast<UINT8>(Code >> THERMISTOR_CODE_QUARTER_SHIFT);
    PmicWrite(PMIC_BUS, PMIC_PRIMARY_SLAVE, Trip.Register, PMIC_REGISTER_COUNT, &Value);
  }
}

EFI_STATUS ThermalDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  // A read that succeeds without delivering a byte leaves ID 0.
  UINT8 PmicId = 0;
  ReadThermalPolicy();
  LoadThermalTables();
  if (PmicRead(PMIC_BUS, PMIC_PRIMARY_SLAVE, PMIC_ID_REGISTER, PMIC_REGISTER_COUNT, &PmicId) !=
      EFI_SUCCESS) {
    return EFI_ABORTED;
  }
  ProgramThermalHardware(PmicId);
  if (mSystemTable->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION) {
    EFI_EVENT ReadyToBootEvent = nullptr;
    RegisterReadyToBoot(&ReadyToBootEvent);
  }
  if (PmicId == PMIC_ID_WITH_THRESHOLDS) {
    WritePmicTripThresholds();
  }
  return EFI_SUCCESS;
}
