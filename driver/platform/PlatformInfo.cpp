#include "PlatformInfo.h"

#include "../base/FirmwareTables.h"
#include "../base/HobList.h"
#include "../uefi/PlatformProtocols.h"

UINT8 *mPlatformInfo;

VOID LocatePlatformInfo() {
  if (mHobList != nullptr) {
    EFI_HOB_GUID_TYPE *Hob = FindGuidHob(&PLATFORM_INFO_HOB_GUID, mHobList);
    if (Hob != nullptr) {
      mPlatformInfo = reinterpret_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
    }
  }
}
