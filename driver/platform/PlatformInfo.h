// The platform-info record the earlier boot phase leaves in a GUID HOB: board and PMIC of this
// platform (layout in uefi/PlatformProtocols.h).
#pragma once

#include "../uefi/UefiBase.h"

extern UINT8 *mPlatformInfo; // byte-packed PLATFORM_INFO record, or null

// Returns the data of the platform-info HOB of mHobList, or null when there is no HOB list,
// no such HOB, or a record too short to hold the fields the driver reads (a truncated record
// is no record: its missing bytes would be read from whatever follows it).
UINT8 *FindPlatformInfoRecord();

// Points mPlatformInfo at the platform-info record; leaves it null when there is none.
VOID LocatePlatformInfo();
