#include "Startup.h"

#include "../base/FirmwareTables.h"
#include "../platform/PlatformInfo.h"
#include "../pmic/PmicSelection.h"

VOID InitializeStartupState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  CaptureFirmwareTables(SystemTable);
  LocatePlatformInfo();
  SelectPmicVariant();
}
