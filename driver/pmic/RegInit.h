// Register-initialisation tables: PMIC set-up as data, applied in order by one small engine,
// and the two tables of other shapes that variants 0 and 3 use.
#pragma once

#include "../uefi/UefiBase.h"

// How a record's Value is combined with the register's current content.
constexpr UINT32 PMIC_REG_INIT_REPLACE = 0;     // (Old & ~Mask) | (Value & Mask)
constexpr UINT32 PMIC_REG_INIT_KEEP_COMMON = 1; // Old & Mask & Value; all other bits 0
constexpr UINT32 PMIC_REG_INIT_SET = 2;         // Old | (Mask & Value)
constexpr UINT32 PMIC_REG_INIT_CLEAR = 3;       // Old & ~Mask
// Any Mode above this skips its record.
constexpr UINT32 PMIC_REG_INIT_LAST_MODE = PMIC_REG_INIT_CLEAR;

// One register change. Mask 0 makes the record change nothing (its register is still read).
// Packed: the tables are most of the image's constant data, and padding would take 5 of every
// 12 bytes; the engine reads Mode as an unaligned field, which x86 does at no cost.
struct __attribute__((packed)) PMIC_REG_INIT {
  UINT8 Register;
  UINT32 Mode;
  UINT8 Mask;
  UINT8 Value;
};
static_assert(sizeof(PMIC_REG_INIT) == 7, "PMIC_REG_INIT carries no padding");

// One GPIO of variant 0: RegisterA takes bits 6:0 of ValueA, RegisterB bits 4:0 of ValueB.
struct PMIC_GPIO_INIT {
  const char *Name;
  UINT8 RegisterA;
  UINT8 RegisterB;
  UINT32 Reserved32; // carried by the record, read by no operation
  UINT8 Reserved8;   // likewise
  UINT8 ValueA;
  UINT8 ValueB;
};

// A register and the value written to it unchanged.
struct PMIC_REG_PAIR {
  UINT8 Register;
  UINT8 Value;
};

constexpr UINT32 PMIC0_TABLE_A_COUNT = 13;
constexpr UINT32 PMIC0_TABLE_B_COUNT = 31;
constexpr UINT32 PMIC0_TABLE_C_COUNT = 16;
constexpr UINT32 PMIC0_TABLE_D_COUNT = 8;
constexpr UINT32 PMIC0_TABLE_E_COUNT = 4;
constexpr UINT32 PMIC1_TABLE_A_COUNT = 1;
constexpr UINT32 PMIC1_TABLE_B_COUNT = 10;
constexpr UINT32 PMIC2_TABLE_A_COUNT = 1;
constexpr UINT32 PMIC2_TABLE_B_COUNT = 1;
constexpr UINT32 PMIC2_TABLE_C_COUNT = 1;
constexpr UINT32 PMIC2_TABLE_D_COUNT = 35;
constexpr UINT32 PMIC0_GPIO_COUNT = 4;
// InitGpio programs the first three GPIOs only; the fourth is described but left alone.
constexpr UINT32 PMIC0_GPIO_PROGRAMMED_COUNT = 3;
constexpr UINT32 PMIC3_INIT_PAIR_COUNT = 19;

extern const PMIC_REG_INIT mPmic0TableA[PMIC0_TABLE_A_COUNT];
extern const PMIC_REG_INIT mPmic0TableB[PMIC0_TABLE_B_COUNT];
extern const PMIC_REG_INIT mPmic0TableC[PMIC0_TABLE_C_COUNT];
extern const PMIC_REG_INIT mPmic0TableD[PMIC0_TABLE_D_COUNT];
extern const PMIC_REG_INIT mPmic0TableE[PMIC0_TABLE_E_COUNT];
extern const PMIC_REG_INIT mPmic1TableA[PMIC1_TABLE_A_COUNT];
extern const PMIC_REG_INIT mPmic1TableB[PMIC1_TABLE_B_COUNT];
extern const PMIC_REG_INIT mPmic2TableA[PMIC2_TABLE_A_COUNT];
extern const PMIC_REG_INIT mPmic2TableB[PMIC2_TABLE_B_COUNT];
extern const PMIC_REG_INIT mPmic2TableC[PMIC2_TABLE_C_COUNT];
extern const PMIC_REG_INIT mPmic2TableD[PMIC2_TABLE_D_COUNT];
extern const PMIC_GPIO_INIT mPmic0GpioTable[PMIC0_GPIO_COUNT];
extern const PMIC_REG_PAIR mPmic3InitPairs[PMIC3_INIT_PAIR_COUNT];

// Computes the value a record writes over Old. Returns FALSE, leaving *New alone, when the
// record writes nothing (Mask 0 or an unknown Mode).
BOOLEAN CombineRegInitValue(const PMIC_REG_INIT *Record, UINT8 Old, UINT8 *New);

// The appliers of slot 9: each record read, combined and written back in table order.
// Always EFI_SUCCESS; a failed read counts as 0xFF and a failed write is passed over.
namespace Pmic0 {
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count);
}
namespace Pmic1 {
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count);
}
namespace Pmic2 {
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count);
}
