// State captured at image entry and shared, read-only, by the whole driver.
#pragma once

#include "../pmic/PmicOps.h"
#include "../uefi/PiHob.h"
#include "../uefi/UefiTables.h"

extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;
extern VOID *mHobList;
extern UINT8 *mPlatformInfo; // byte-packed PLATFORM_INFO record, or null
extern UINT8 mPmicType;
extern const PMIC_OPS *mPmicOps;

// Captures the firmware tables, finds the HOB list and the platform-info record, and
// selects the PMIC operations table by the record's PMIC type.
VOID InitializeStartupState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Returns the first GUID-extension HOB named Guid, starting with HobStart itself, or null
// at the end of the list. A HOB whose length is below its own header ends the walk too:
// such a list is corrupt and following it would never advance.
EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart);

// Copies Length bytes and returns Destination; safe when the ranges overlap.
VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Reads little-endian fields of byte-packed records, at any alignment.
UINT16 ReadUnaligned16(const UINT8 *Bytes);
UINT32 ReadUnaligned32(const UINT8 *Bytes);
VOID WriteUnaligned32(UINT8 *Bytes, UINT32 Value);
