/*
 * Picks the operations table by bounds-checked lookup; mPmicOps stays null until SelectPmicVariant
 * has run.
 */
#include "PmicSelection.h"

#include "../base/ByteAccess.h"
#include "../platform/PlatformInfo.h"
#include "../uefi/PlatformProtocols.h"

UINT8 mPmicType;
const PMIC_OPS *mPmicOps;

static const PMIC_OPS *SelectPmicOps(UINT8 PmicType) {
  if (PmicType >= PMIC_VARIANT_COUNT) {
    return nullptr;
  }
  return mPmicVariantTables[PmicType];
}

VOID SelectPmicVariant() {
  if (mPlatformInfo == nullptr) {
    return;
  }
  // Only the low byte of the 32-bit field counts: 0x103 selects variant 3.
  mPmicType = static_cast<UINT8>(ReadUnaligned32(mPlatformInfo + PLATFORM_INFO_PMIC_TYPE_OFFSET));
  mPmicOps = SelectPmicOps(mPmicType);
}
