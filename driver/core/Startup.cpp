/*
 * Brings up the shared start-up state in a fixed order, then logs what was found. Missing pieces
 * are only reported as warnings: nothing here stops the driver or returns a status.
 */
#include "Startup.h"

#include "../base/ByteAccess.h"
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../platform/PlatformInfo.h"
#include "../pmic/PmicSelection.h"
#include "../uefi/PlatformProtocols.h"

// Says what the hand-off gave: the HOB list, the platform-info record and the PMIC variant.
static VOID LogHandOff() {
  if (mHobList != nullptr) {
    THERMAL_LOG(LOG_INFO, "HOB list at 0x%X", reinterpret_cast<UINTN>(mHobList));
  } else {
    THERMAL_LOG(LOG_WARN, "no HOB list in the configuration table");
  }
  if (mPlatformInfo == nullptr) {
    THERMAL_LOG(LOG_WARN, "no platform-info record: no PMIC variant, no table patches");
    // The lines below read the record, so they must not run without one.
    return;
  }
  THERMAL_LOG(LOG_INFO, "platform info: board 0x%02X, PMIC type %u",
              mPlatformInfo[PLATFORM_INFO_BOARD_ID_OFFSET],
              ReadUnaligned32(mPlatformInfo + PLATFORM_INFO_PMIC_TYPE_OFFSET));
  if (mPmicOps != nullptr) {
    THERMAL_LOG(LOG_INFO, "PMIC variant %u selected", mPmicType);
  } else {
    THERMAL_LOG(LOG_WARN, "no PMIC variant for PMIC type %u: no PMIC operations", mPmicType);
  }
}

VOID InitializeStartupState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  // Must come first, since it sets the globals that later steps rely on. The record is then
  // located before the variant is selected, because its PMIC type decides the choice.
  CaptureFirmwareTables(SystemTable);
  THERMAL_LOG(LOG_INFO, "entry, firmware revision 0x%08X", SystemTable->Hdr.Revision);
  LocatePlatformInfo();
  SelectPmicVariant();
  LogHandOff();
}
