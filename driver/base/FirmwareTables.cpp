/*
 * Keeps the firmware's system table, its service tables and the HOB list pointer in globals, so
 * that code without access to the entry arguments can reach them.
 */
#include "FirmwareTables.h"

#include "../uefi/PiHob.h"

EFI_SYSTEM_TABLE *mSystemTable;
EFI_BOOT_SERVICES *mBootServices;
EFI_RUNTIME_SERVICES *mRuntimeServices;
VOID *mHobList;

static VOID *FindHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (GuidsEqual(Entry.VendorGuid, EFI_HOB_LIST_GUID)) {
      // The pointer is kept as found: the list is neither copied nor checked here.
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

VOID CaptureFirmwareTables(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  mHobList = FindHobList(SystemTable);
}
