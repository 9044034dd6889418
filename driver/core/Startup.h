// Start-up: the state every layer reads, captured in order at image entry.
#pragma once

#include "../uefi/UefiTables.h"

// Captures the firmware tables, finds the HOB list and the platform-info record, and
// selects the PMIC operations table by the record's PMIC type.
VOID InitializeStartupState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
