// The PMIC of this platform: its type from the platform-info record, and the operations table
// of that variant, which every PMIC caller goes through.
#pragma once

#include "PmicOps.h"

extern UINT8 mPmicType;
extern const PMIC_OPS *mPmicOps;

// Takes the PMIC type from mPlatformInfo and selects its operations table (null for a type
// with no table). Without a platform-info record both keep their load values.
VOID SelectPmicVariant();
