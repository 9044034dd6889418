// Image entry, main flow and the ready-to-boot registration.
#pragma once

#include "../uefi/UefiTables.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable);

// Runs the driver's steps once, in order. Returns EFI_SUCCESS, or EFI_ABORTED when the PMIC
// cannot be identified.
EFI_STATUS ThermalDriverMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Creates the ready-to-boot event with OnReadyToBoot; returns CreateEventEx's status.
EFI_STATUS RegisterReadyToBoot(EFI_EVENT *Event);

// Notification function of the ready-to-boot event group; closes its own event.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
