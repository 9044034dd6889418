// The platform-info record the earlier boot phase leaves in a GUID HOB: board and PMIC of this
// platform (layout in uefi/PlatformProtocols.h).
#pragma once

#include "../uefi/UefiBase.h"

extern UINT8 *mPlatformInfo; // byte-packed PLATFORM_INFO record, or null

// Points mPlatformInfo at the data of the platform-info HOB of mHobList; leaves it null when
// there is no HOB list or no such HOB.
VOID LocatePlatformInfo();
