// Board- and PMIC-specific renames in the thermal-framework SSDT's AML.
#pragma once

#include "../uefi/UefiBase.h"

// Rewrites, in place, the AML names of the Length-byte table that this board and PMIC type
// select, and the CPSS current entry for PMIC type 0. A plain byte scan: it never reads or
// writes outside [Table, Table + Length).
VOID PatchThermalTable(UINT8 *Table, UINT32 Length, UINT8 BoardId, UINT32 PmicType);

// The names of the rules this board and PMIC type select, as the debug log lists them:
// "HCRS HAT0 HAT1 DDEP MTRM CPSS", "none" when none does.
struct AML_PATCH_NAMES {
  CHAR8 Text[64];
};
AML_PATCH_NAMES SelectedPatchNames(UINT8 BoardId, UINT32 PmicType);
