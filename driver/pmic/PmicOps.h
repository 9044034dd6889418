// The PMIC operations table: 47 slots, one constant table per PMIC variant. A caller loads a
// slot from mPmicOps and calls it only when both are non-null.
#pragma once

#include "../uefi/UefiBase.h"

// A forward declaration is enough here because the typedef for slot 9 only passes a pointer to it.
struct PMIC_REG_INIT;

// The register's byte is the whole return value, so this signature has no room to report a failed
// transfer separately.
typedef UINT8 (*PMIC_READ_REGISTER)(UINT8 Register);
typedef EFI_STATUS (*PMIC_WRITE_REGISTER)(UINT8 Register, UINT8 Value);
typedef EFI_STATUS (*PMIC_STEP)();
typedef EFI_STATUS (*PMIC_APPLY_REG_INIT_TABLE)(const PMIC_REG_INIT *Table, UINT32 Count);
// Status and data travel apart. A slot filled with PmicStubSuccess returns EFI_SUCCESS without
// writing *Flags, so callers should initialise their variable first; the same holds for the other
// types with output pointers.
typedef EFI_STATUS (*PMIC_GET_FLAGS8)(UINT8 *Flags);
typedef EFI_STATUS (*PMIC_GET_FLAGS32)(UINT32 *Flags);
typedef BOOLEAN (*PMIC_QUERY)();
typedef VOID (*PMIC_ACTION)();
typedef UINT16 (*PMIC_READ16)();
typedef UINT8 (*PMIC_READ8)();
typedef UINT32 (*PMIC_READ32)();
typedef EFI_STATUS (*PMIC_SAVE_CONTROL)(UINT8 *Saved);
typedef EFI_STATUS (*PMIC_RESTORE_CONTROL)(UINT8 Saved);
typedef EFI_STATUS (*PMIC_SET_MODE)(UINT8 Mode);
typedef EFI_STATUS (*PMIC_GET_DEVICE_ID)(UINT8 *Id, UINT8 *SubId);
typedef BOOLEAN (*PMIC_DETECT_TYPE)(UINT8 *Type);
typedef EFI_STATUS (*PMIC_GET_PENDING_STATUS)(UINTN *Status);
typedef EFI_STATUS (*PMIC_APPLY_SETTING)(UINT32 Setting);

// Three bytes, one byte of padding and the UINT32 put the first pointer at offset 8. From there a
// slot's number is its index, so slot 8 lies at 8 + 8 * 8 = 72 with 8-byte pointers.
struct PMIC_OPS {
  UINT8 BusNumber;
  UINT8 SecondaryAddress;
  UINT8 PrimaryAddress;
  UINT32 PmicType;
  PMIC_READ_REGISTER ReadRegister;             // 0
  PMIC_WRITE_REGISTER WriteRegister;           // 1
  PMIC_READ_REGISTER ReadSecondaryRegister;    // 2
  PMIC_WRITE_REGISTER WriteSecondaryRegister;  // 3
  PMIC_STEP InitThermalRegisters;              // 4
  PMIC_STEP InitGpio;                          // 5
  PMIC_STEP InitRegisterSet1;                  // 6
  PMIC_STEP InitRegisterSet2;                  // 7
  // The one operation that all five variants declare. Variant 3 also captures its status word
  // here, so its slot 19 returns 0 until this has run.
  PMIC_STEP InitPmic;                          // 8
  PMIC_APPLY_REG_INIT_TABLE ApplyRegInitTable; // 9
  PMIC_GET_FLAGS8 GetStatusFlags;              // 10
  PMIC_GET_FLAGS32 GetExtendedStatusFlags;     // 11
  PMIC_GET_FLAGS32 GetAuxStatusFlags;          // 12
  PMIC_QUERY QueryStatusA;                     // 13
  PMIC_QUERY QueryStatusB;                     // 14
  PMIC_QUERY QueryStatusC;                     // 15
  PMIC_STEP ClearExtendedStatusFlags;          // 16
  PMIC_ACTION ClearStatusFlags;                // 17
  PMIC_ACTION ClearStatusWord;                 // 18
  PMIC_READ16 GetStatusWord;                   // 19
  // The sense can be inverted: variant 3 returns TRUE when its status bit is 0, and also when the
  // read fails.
  PMIC_QUERY QueryStatusD;                     // 20
  PMIC_SAVE_CONTROL SaveAndDisableControl;     // 21
  PMIC_RESTORE_CONTROL RestoreControl;         // 22
  PMIC_QUERY QueryStatusE;                     // 23
  PMIC_STEP ProgramProtectedRegister;          // 24
  PMIC_ACTION ProgramProtectedBlock;           // 25
  PMIC_STEP Reserved26;                        // 26
  PMIC_SET_MODE SetModeBits;                   // 27
  PMIC_READ16 ReadAdcChannel1;                 // 28
  PMIC_READ16 ReadAdcChannel0;                 // 29
  PMIC_READ8 GetPackedFlags2;                  // 30
  PMIC_READ8 GetPackedFlags4;                  // 31
  PMIC_GET_DEVICE_ID GetDeviceId;              // 32
  PMIC_STEP Reserved33;                        // 33
  PMIC_READ16 ReadLevelIfValid;                // 34
  PMIC_QUERY IsMeasurementInRange;             // 35
  PMIC_STEP SetControlVerified;                // 36
  PMIC_READ16 ReadLevel;                       // 37
  PMIC_STEP InitTypeDetection;                 // 38
  PMIC_DETECT_TYPE DetectType;                 // 39
  PMIC_GET_PENDING_STATUS GetPendingStatus;    // 40
  PMIC_READ16 ReadAdcSample;                   // 41
  PMIC_READ32 Read32BitValue;                  // 42
  PMIC_READ32 Read24BitValue;                  // 43
  PMIC_APPLY_SETTING ApplyTypeSetting;         // 44
  // Variant 3 writes the clearing value first and returns what it reads afterwards, not the state
  // before the clear.
  PMIC_READ8 ReadAndClearStatus;               // 45
  PMIC_QUERY QueryStatusF;                     // 46
};

constexpr UINTN PMIC_OPS_SLOT_COUNT = 47;
constexpr UINTN PMIC_OPS_HEADER_SIZE = __builtin_offsetof(PMIC_OPS, ReadRegister);
// With 8-byte pointers this is 8 + 47 * 8 = 384 bytes; adding or removing a slot without changing
// the count stops the build.
static_assert(sizeof(PMIC_OPS) == PMIC_OPS_HEADER_SIZE + PMIC_OPS_SLOT_COUNT * sizeof(VOID *),
              "PMIC_OPS holds exactly 47 slots");
// Pins slot 46 to the end. Swapping two earlier slots of equal size passes both checks, so their
// order rests on the numbers above.
static_assert(__builtin_offsetof(PMIC_OPS, QueryStatusF) ==
              PMIC_OPS_HEADER_SIZE + 46 * sizeof(VOID *));

// Also the bound SelectPmicOps checks, so types 0 to 4 have an entry; a new variant needs this
// raised along with its table.
constexpr UINT8 PMIC_VARIANT_COUNT = 5;

// Without extern, a namespace-scope const has internal linkage in C++, and other units could not
// link to these tables.
extern const PMIC_OPS mPmic0Ops;
extern const PMIC_OPS mPmic1Ops;
extern const PMIC_OPS mPmic2Ops;
extern const PMIC_OPS mPmic3Ops;
extern const PMIC_OPS mPmic4Ops;

// Indexed by mPmicType.
extern const PMIC_OPS *const mPmicVariantTables[PMIC_VARIANT_COUNT];
