#include "ThermalDriver.h"

#include "../acpi/ThermalTables.h"
#include "../thermal/ThermalPolicy.h"
#include "Startup.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  InitializeStartupState(ImageHandle, SystemTable);
  return ThermalDriverMain(ImageHandle, SystemTable);
}

EFI_STATUS RegisterReadyToBoot(EFI_EVENT *Event) {
  return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, Event);
}

EFI_STATUS ThermalDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;
  ReadThermalPolicy();
  LoadThermalTables();
  if (mSystemTable->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION) {
    EFI_EVENT ReadyToBootEvent = nullptr;
    RegisterReadyToBoot(&ReadyToBootEvent);
  }
  return EFI_SUCCESS;
}
