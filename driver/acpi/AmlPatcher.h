// Board- and PMIC-specific renames in the thermal-framework SSDT's AML.
#pragma once

#include "../uefi/UefiBase.h"

// Rewrites, in place, the AML names of the Length-byte table that this board and PMIC type
// select, and the CPSS current entry for PMIC type 0. A plain byte scan: it never reads or
// writes outside [Table, Table + Length).
VOID PatchThermalTable(UINT8 *Table, UINT32 Length, UINT8 BoardId, UINT32 PmicType);
