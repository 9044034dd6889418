// The firmware's tables as the driver found them at image entry. Captured once, before any
// other step, and read by every layer above; nothing writes them afterwards.
#pragma once

#include "../uefi/UefiTables.h"

extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
extern VOID *mHobList;

// Takes the system table and its boot and runtime services, and the HOB list from the first
// configuration-table entry that names one (null when there is none).
VOID CaptureFirmwareTables(EFI_SYSTEM_TABLE *SystemTable);
