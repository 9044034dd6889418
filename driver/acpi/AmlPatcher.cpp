// Board- and PMIC-specific renames in the thermal-framework SSDT: a plain byte scan driven by
// a table of rename rules, and the walk of the CPSS current-limit package.
#include "AmlPatcher.h"

namespace {

constexpr UINTN AML_NAME_SIZE = 4;

enum PATCH_SELECTOR : UINT8 { SelectByBoardId, SelectByPmicType };

// One rename: when the selector's value is one of Values (or, with Negate, none of them), the
// first byte of each occurrence of Name becomes NewFirstByte.
struct AML_NAME_PATCH {
  UINT8 Name[AML_NAME_SIZE];
  UINT8 NewFirstByte;
  PATCH_SELECTOR Selector;
  UINT32 Values[2];
  UINT8 ValueCount;
  BOOLEAN Negate;
};

constexpr UINT8 AML_ROOT_CHAR = '_';
constexpr UINT8 PARTICIPANT_TRIP_CHAR = 'P';
constexpr UINT8 ENABLED_TRIP_CHAR = 'E';

// Boards 0x09 and 0x0A expose the framework device's resources and auxiliary trip methods;
// board 0x01 takes its enabled-trip method from CTRM, every other board from MTRM.
constexpr UINT32 RESOURCE_BOARD_ID_A = 0x09;
constexpr UINT32 RESOURCE_BOARD_ID_B = 0x0A;
constexpr UINT32 CTRM_BOARD_ID = 0x01;
// PMIC types as the platform-info record numbers them.
constexpr UINT32 PMIC_TYPE_0 = 0;
constexpr UINT32 PMIC_TYPE_1 = 1;
constexpr UINT32 PMIC_TYPE_2 = 2;
constexpr UINT32 PMIC_TYPE_3 = 3;

// Tried in this order at every byte; each sees the changes of the rows before it.
constexpr AML_NAME_PATCH mAmlNamePatches[] = {
    {.Name = {'H', 'C', 'R', 'S'},
     .NewFirstByte = AML_ROOT_CHAR,
     .Selector = SelectByBoardId,
     .Values = {RESOURCE_BOARD_ID_A, RESOURCE_BOARD_ID_B},
     .ValueCount = 2,
     .Negate = FALSE},
    {.Name = {'H', 'A', 'T', '0'},
     .NewFirstByte = PARTICIPANT_TRIP_CHAR,
     .Selector = SelectByBoardId,
     .Values = {RESOURCE_BOARD_ID_A, RESOURCE_BOARD_ID_B},
     .ValueCount = 2,
     .Negate = FALSE},
    {.Name = {'H', 'A', 'T', '1'},
     .NewFirstByte = PARTICIPANT_TRIP_CHAR,
     .Selector = SelectByBoardId,
     .Values = {RESOURCE_BOARD_ID_A, RESOURCE_BOARD_ID_B},
     .ValueCount = 2,
     .Negate = FALSE},
    {.Name = {'N', 'D', 'E', 'P'},
     .NewFirstByte = AML_ROOT_CHAR,
     .Selector = SelectByPmicType,
     .Values = {PMIC_TYPE_2, 0},
     .ValueCount = 1,
     .Negate = FALSE},
    {.Name = {'P', 'D', 'E', 'P'},
     .NewFirstByte = AML_ROOT_CHAR,
     .Selector = SelectByPmicType,
     .Values = {PMIC_TYPE_1, 0},
     .ValueCount = 1,
     .Negate = FALSE},
    {.Name = {'W', 'D', 'E', 'P'},
     .NewFirstByte = AML_ROOT_CHAR,
     .Selector = SelectByPmicType,
     .Values = {PMIC_TYPE_3, 0},
     .ValueCount = 1,
     .Negate = FALSE},
    {.Name = {'D', 'D', 'E', 'P'},
     .NewFirstByte = AML_ROOT_CHAR,
     .Selector = SelectByPmicType,
     .Values = {PMIC_TYPE_3, 0},
     .ValueCount = 1,
     .Negate = TRUE},
    {.Name = {'C', 'T', 'R', 'M'},
     .NewFirstByte = ENABLED_TRIP_CHAR,
     .Selector = SelectByBoardId,
     .Values = {CTRM_BOARD_ID, 0},
     .ValueCount = 1,
     .Negate = FALSE},
    {.Name = {'M', 'T', 'R', 'M'},
     .NewFirstByte = ENABLED_TRIP_CHAR,
     .Selector = SelectByBoardId,
     .Values = {CTRM_BOARD_ID, 0},
     .ValueCount = 1,
     .Negate = TRUE},
};

// CPSS, the charger's current-limit package, is defined by NameOp "CPSS" PackageOp PkgLength.
constexpr UINT8 AML_NAME_OP = 0x08;
constexpr UINT8 CPSS_DEFINITION[] = {AML_NAME_OP, 'C', 'P', 'S', 'S'};
constexpr UINTN CPSS_LENGTH_OFFSET = 6; // the package's one-byte length, after PackageOp
constexpr UINT32 CPSS_PMIC_TYPE = PMIC_TYPE_0;
// An AML string that begins "mA": StringPrefix 'm' 'A'.
constexpr UINT8 MILLIAMP_STRING[] = {0x0D, 'm', 'A'};
// Only the third "mA" entry's preceding byte constant is lowered, to 32.
constexpr UINTN CPSS_PATCHED_ENTRY = 3;
constexpr UINT8 CPSS_PATCHED_VALUE = 0x20;

// True when the Size bytes of Pattern stand at Position, all of them inside the table.
BOOLEAN BytesMatch(const UINT8 *Table, UINT32 Length, UINTN Position, const UINT8 *Pattern,
                   UINTN Size) {
  if (Position > Length || Length - Position < Size) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Table[Position + Index] != Pattern[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// True when the rule's selector value is one of its values, or none of them for a negated rule.
BOOLEAN PatchApplies(const AML_NAME_PATCH &Patch, UINT8 BoardId, UINT32 PmicType) {
  const UINT32 Value = Patch.Selector == SelectByBoardId ? BoardId : PmicType;
  BOOLEAN Listed = FALSE;
  for (UINT8 Index = 0; Index < Patch.ValueCount; Index++) {
    Listed = Listed || Value == Patch.Values[Index];
  }
  return Patch.Negate ? !Listed : Listed;
}

constexpr UINTN AML_NAME_PATCH_COUNT = sizeof(mAmlNamePatches) / sizeof(mAmlNamePatches[0]);

constexpr UINTN BYTE_VALUES = 256;
constexpr UINTN BITS_PER_BYTE = 8;

// The rules this board and PMIC type select, in table order, and the bytes that can start a
// change: chosen once per table, so that the scan passes over any other byte with one lookup.
struct SELECTED_NAME_PATCHES {
  const AML_NAME_PATCH *Rows[AML_NAME_PATCH_COUNT];
  UINTN Count;
  UINT8 Starts[BYTE_VALUES / BITS_PER_BYTE]; // bit per byte value
};

VOID MarkStart(SELECTED_NAME_PATCHES &Selected, UINT8 Byte) {
  Selected.Starts[Byte / BITS_PER_BYTE] |= static_cast<UINT8>(1U << (Byte % BITS_PER_BYTE));
}

// True when a selected rename or the CPSS definition may start with Byte. A byte no rename
// starts with is never renamed, so it is still itself when the CPSS definition is looked for.
BOOLEAN MayStartWith(const SELECTED_NAME_PATCHES &Selected, UINT8 Byte) {
  return (Selected.Starts[Byte / BITS_PER_BYTE] >> (Byte % BITS_PER_BYTE) & 1U) != 0;
}

SELECTED_NAME_PATCHES SelectNamePatches(UINT8 BoardId, UINT32 PmicType) {
  SELECTED_NAME_PATCHES Selected = {};
  for (const AML_NAME_PATCH &Patch : mAmlNamePatches) {
    if (PatchApplies(Patch, BoardId, PmicType)) {
      Selected.Rows[Selected.Count++] = &Patch;
      MarkStart(Selected, Patch.Name[0]);
    }
  }
  if (PmicType == CPSS_PMIC_TYPE) {
    MarkStart(Selected, CPSS_DEFINITION[0]);
  }
  return Selected;
}

// Applies the selected renames at Position, in table order.
VOID PatchNamesAt(UINT8 *Table, UINT32 Length, UINTN Position,
                  const SELECTED_NAME_PATCHES &Selected) {
  for (UINTN Index = 0; Index < Selected.Count; Index++) {
    const AML_NAME_PATCH &Patch = *Selected.Rows[Index];
    if (BytesMatch(Table, Length, Position, Patch.Name, AML_NAME_SIZE)) {
      Table[Position] = Patch.NewFirstByte;
    }
  }
}

// Walks the CPSS package defined at Position, lowering the byte before its third "mA" string;
// returns where the scan goes on.
UINTN PatchCpssPackage(UINT8 *Table, UINT32 Length, UINTN Position) {
  const UINTN First = Position + CPSS_LENGTH_OFFSET;
  const UINTN Last = Position + Table[First];
  if (Last < First) {
    return First;
  }
  UINTN Entry = 1;
  UINTN Walk = First;
  for (; Walk <= Last && Walk < Length; Walk++) {
    if (!BytesMatch(Table, Length, Walk, MILLIAMP_STRING, sizeof(MILLIAMP_STRING))) {
      continue;
    }
    if (Entry == CPSS_PATCHED_ENTRY) {
      Table[Walk - 1] = CPSS_PATCHED_VALUE;
    }
    Entry++;
  }
  return Walk;
}

// True when a CPSS definition starts at Position with its length byte inside the table.
BOOLEAN CpssDefinitionAt(const UINT8 *Table, UINT32 Length, UINTN Position) {
  return Position + CPSS_LENGTH_OFFSET < Length &&
         BytesMatch(Table, Length, Position, CPSS_DEFINITION, sizeof(CPSS_DEFINITION));
}

} // namespace

AML_PATCH_NAMES SelectedPatchNames(UINT8 BoardId, UINT32 PmicType) {
  AML_PATCH_NAMES Names = {};
  UINTN Length = 0;
  auto Append = [&](const UINT8 *Name) {
    if (Length + AML_NAME_SIZE + 1 >= sizeof(Names.Text)) {
      return;
    }
    if (Length != 0) {
      Names.Text[Length++] = ' ';
    }
    for (UINTN Index = 0; Index < AML_NAME_SIZE; Index++) {
      Names.Text[Length++] = static_cast<CHAR8>(Name[Index]);
    }
  };
  const SELECTED_NAME_PATCHES Selected = SelectNamePatches(BoardId, PmicType);
  for (UINTN Index = 0; Index < Selected.Count; Index++) {
    Append(Selected.Rows[Index]->Name);
  }
  if (PmicType == CPSS_PMIC_TYPE) {
    Append(CPSS_DEFINITION + 1);
  }
  if (Length == 0) {
    Append(reinterpret_cast<const UINT8 *>("none"));
  }
  return Names;
}

VOID PatchThermalTable(UINT8 *Table, UINT32 Length, UINT8 BoardId, UINT32 PmicType) {
  constexpr UINT32 SCAN_TAIL = 3; // the scan stops this many bytes short of the end
  if (Table == nullptr || Length < SCAN_TAIL) {
    return;
  }
  const SELECTED_NAME_PATCHES Selected = SelectNamePatches(BoardId, PmicType);
  UINTN Position = 0;
  while (Position <= Length - SCAN_TAIL) {
    if (!MayStartWith(Selected, Table[Position])) {
      Position++;
      continue;
    }
    PatchNamesAt(Table, Length, Position, Selected);
    if (PmicType == CPSS_PMIC_TYPE && CpssDefinitionAt(Table, Length, Position)) {
      Position = PatchCpssPackage(Table, Length, Position);
    } else {
      Position++;
    }
  }
}
