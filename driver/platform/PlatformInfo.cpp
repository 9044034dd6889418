/*
 * Publishes a pointer into the platform-info HOB, not a copy, so the HOB list must outlive its
 * use.
 */
#include "PlatformInfo.h"

#include "../base/FirmwareTables.h"
#include "../base/HobList.h"
#include "../uefi/PlatformProtocols.h"

UINT8 *mPlatformInfo;

UINT8 *FindPlatformInfoRecord() {
  if (mHobList == nullptr) {
    return nullptr;
  }
  EFI_HOB_GUID_TYPE *Hob = FindGuidHob(&PLATFORM_INFO_HOB_GUID, mHobList);
  // HobLength counts the header too, hence the sum.
  if (Hob == nullptr ||
      Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) + PLATFORM_INFO_MIN_SIZE) {
    return nullptr;
  }
  return reinterpret_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
}

VOID LocatePlatformInfo() {
  mPlatformInfo = FindPlatformInfoRecord();
}
