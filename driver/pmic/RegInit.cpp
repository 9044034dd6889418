#include "RegInit.h"

#include "../platform/PmicBus.h"
#include "PmicVariants.h"

// From this SoC stepping up, variants 1 and 2 hold the bus semaphore around a whole table.
constexpr UINTN LAST_STEPPING_WITHOUT_TABLE_GUARD = 1;

// Thermal registers of PMIC IDs 0 and 43 (variant 0, InitThermalRegisters).
const PMIC_REG_INIT mPmic0TableA[PMIC0_TABLE_A_COUNT] = {
    {.Register = 0x94, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x95, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x96, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x97, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x99, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x9A, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x9B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x9C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x9E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xCD},
    {.Register = 0x9F, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x08},
    {.Register = 0xA0, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0xA1, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x90, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3F},
};

// Thermal registers of PMIC ID 31 (variant 0, InitThermalRegisters); the pairs 0xC3/0xC4, 0xC7/0xC8
// and 0xCB/0xCC are written again later by the thermal programming with the policy's own
// thresholds.
const PMIC_REG_INIT mPmic0TableB[PMIC0_TABLE_B_COUNT] = {
    {.Register = 0xC3, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xCD},
    {.Register = 0xC4, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x08},
    {.Register = 0x96, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x97, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0xC7, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0xC8, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x9B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0x9C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0xCB, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0xCC, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0xA0, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4C},
    {.Register = 0xA1, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0xCF, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3D},
    {.Register = 0xD0, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x97},
    {.Register = 0xA5, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3D},
    {.Register = 0xA6, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xCA},
    {.Register = 0xA7, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x6A},
    {.Register = 0xA8, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xF0},
    {.Register = 0xD3, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3D},
    {.Register = 0xD4, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x97},
    {.Register = 0xAB, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3D},
    {.Register = 0xAC, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xCA},
    {.Register = 0xAD, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x6A},
    {.Register = 0xAE, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xF0},
    {.Register = 0xD7, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFE},
    {.Register = 0xD8, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x17},
    {.Register = 0xB1, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x7E},
    {.Register = 0xB2, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x2A},
    {.Register = 0xB3, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x90, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x3F},
    {.Register = 0x8E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x0B},
};

// Register set 1 of variant 0.
const PMIC_REG_INIT mPmic0TableC[PMIC0_TABLE_C_COUNT] = {
    {.Register = 0x19, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x1A, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x1B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x1C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x15, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x16, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x1F, .Value = 0x1F},
    {.Register = 0x17, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x01, .Value = 0x01},
    {.Register = 0x18, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x01, .Value = 0x01},
    {.Register = 0x0F, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x07, .Value = 0x07},
    {.Register = 0x10, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x07, .Value = 0x07},
    {.Register = 0x0E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x7F, .Value = 0x39},
    {.Register = 0x11, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x12, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x0F, .Value = 0x0F},
    {.Register = 0x13, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x3F, .Value = 0x3F},
    {.Register = 0x0B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
    {.Register = 0x0C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFF},
};

// Register set 2 of variant 0; records 3 to 6 change nothing but still read their register.
const PMIC_REG_INIT mPmic0TableD[PMIC0_TABLE_D_COUNT] = {
    {.Register = 0xB4, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x08, .Value = 0x08},
    {.Register = 0xB5, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x08, .Value = 0x08},
    {.Register = 0xB6, .Mode = PMIC_REG_INIT_CLEAR, .Mask = 0x08, .Value = 0x08},
    {.Register = 0xB7, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x00, .Value = 0x00},
    {.Register = 0xB8, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x00, .Value = 0x00},
    {.Register = 0xB9, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x00, .Value = 0x00},
    {.Register = 0xBA, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x00, .Value = 0x00},
    {.Register = 0x14, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x07},
};

// Main initialisation of variant 0.
const PMIC_REG_INIT mPmic0TableE[PMIC0_TABLE_E_COUNT] = {
    {.Register = 0x61, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x03, .Value = 0x03},
    {.Register = 0x62, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x03, .Value = 0x03},
    {.Register = 0x2E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x21},
    {.Register = 0x5F, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xE5, .Value = 0x65},
};

// Register set 1 of variant 1.
const PMIC_REG_INIT mPmic1TableA[PMIC1_TABLE_A_COUNT] = {
    {.Register = 0x02, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xC0},
};

// Main initialisation of variant 1.
const PMIC_REG_INIT mPmic1TableB[PMIC1_TABLE_B_COUNT] = {
    {.Register = 0x10, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x0C, .Value = 0x0C},
    {.Register = 0x4E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1D},
    {.Register = 0x4D, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1D},
    {.Register = 0x4C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1D},
    {.Register = 0x47, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1D},
    {.Register = 0x49, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x31},
    {.Register = 0x4A, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x59},
    {.Register = 0x4B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x59},
    {.Register = 0x01, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x01, .Value = 0x01},
    {.Register = 0x27, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x59},
};

// Thermal set-up of variant 2.
const PMIC_REG_INIT mPmic2TableA[PMIC2_TABLE_A_COUNT] = {
    {.Register = 0x8F, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x04, .Value = 0x04},
};

// GPIO set-up of variant 2.
const PMIC_REG_INIT mPmic2TableB[PMIC2_TABLE_B_COUNT] = {
    {.Register = 0x92, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x03},
};

// Register set 1 of variant 2: the same change as mPmic2TableA.
const PMIC_REG_INIT mPmic2TableC[PMIC2_TABLE_C_COUNT] = {
    {.Register = 0x8F, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x04, .Value = 0x04},
};

// Main initialisation of variant 2. Register 0x37 gets 1 in bits 2:0 and three records
// later 0 again, and 0x17 is written twice: the order is the device's bring-up order.
const PMIC_REG_INIT mPmic2TableD[PMIC2_TABLE_D_COUNT] = {
    {.Register = 0x37, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x01},
    {.Register = 0x92, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x03},
    {.Register = 0x8F, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x0F, .Value = 0x0C},
    {.Register = 0x37, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x00},
    {.Register = 0x14, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x48},
    {.Register = 0x24, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x28},
    {.Register = 0x27, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xF4},
    {.Register = 0x32, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x4B},
    {.Register = 0x34, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x33, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x60, .Value = 0xC0},
    {.Register = 0x30, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x03, .Value = 0x03},
    {.Register = 0x36, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x0B},
    {.Register = 0x40, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xFC},
    {.Register = 0x43, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x87},
    {.Register = 0x9A, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x05},
    {.Register = 0x9B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xA0},
    {.Register = 0x9C, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xD0},
    {.Register = 0x9D, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x20},
    {.Register = 0x9E, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x18},
    {.Register = 0x80, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x00},
    {.Register = 0x17, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1A},
    {.Register = 0x12, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x7D},
    {.Register = 0x13, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0xD4},
    {.Register = 0x19, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x12},
    {.Register = 0x1A, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x16},
    {.Register = 0x1B, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x16},
    {.Register = 0x29, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1A},
    {.Register = 0x28, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x15},
    {.Register = 0x17, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1A},
    {.Register = 0x16, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xFF, .Value = 0x1A},
    {.Register = 0x1D, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x0F, .Value = 0x0F},
    {.Register = 0x84, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0xC3, .Value = 0xC0},
    {.Register = 0x90, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x07, .Value = 0x07},
    {.Register = 0x82, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x11, .Value = 0x10},
    {.Register = 0x85, .Mode = PMIC_REG_INIT_REPLACE, .Mask = 0x04, .Value = 0x04},
};

const PMIC_GPIO_INIT mPmic0GpioTable[PMIC0_GPIO_COUNT] = {
    {.Name = "GPIO0P0",
     .RegisterA = 0x2B,
     .RegisterB = 0x33,
     .Reserved32 = 0,
     .Reserved8 = 1,
     .ValueA = 0x1E,
     .ValueB = 0x0E},
    {.Name = "GPIO0P1",
     .RegisterA = 0x2C,
     .RegisterB = 0x34,
     .Reserved32 = 0,
     .Reserved8 = 1,
     .ValueA = 0x1E,
     .ValueB = 0x0E},
    {.Name = "GPIO1P0",
     .RegisterA = 0x3B,
     .RegisterB = 0x43,
     .Reserved32 = 0,
     .Reserved8 = 1,
     .ValueA = 0x5E,
     .ValueB = 0x0E},
    {.Name = "GPIO1P1",
     .RegisterA = 0x3C,
     .RegisterB = 0x44,
     .Reserved32 = 1,
     .Reserved8 = 0,
     .ValueA = 0x34,
     .ValueB = 0x0E},
};

// Written unchanged, in this order, to slave 0x6E by variant 3's InitPmic.
const PMIC_REG_PAIR mPmic3InitPairs[PMIC3_INIT_PAIR_COUNT] = {
    {.Register = 0x0D, .Value = 0x80}, {.Register = 0x12, .Value = 0xB0},
    {.Register = 0x13, .Value = 0x00}, {.Register = 0x14, .Value = 0x1A},
    {.Register = 0x19, .Value = 0x60}, {.Register = 0x25, .Value = 0x13},
    {.Register = 0x57, .Value = 0x01}, {.Register = 0x59, .Value = 0x01},
    {.Register = 0x5A, .Value = 0x01}, {.Register = 0x5D, .Value = 0x01},
    {.Register = 0xC6, .Value = 0x3D}, {.Register = 0x67, .Value = 0x01},
    {.Register = 0x3B, .Value = 0x38}, {.Register = 0x3C, .Value = 0x38},
    {.Register = 0x5F, .Value = 0x01}, {.Register = 0x30, .Value = 0x4A},
    {.Register = 0x31, .Value = 0x4A}, {.Register = 0x2C, .Value = 0x2B},
    {.Register = 0x2A, .Value = 0x1F},
};

// New value of a record over Old by its Mode; FALSE (nothing to write) for Mask 0 or an
// unknown Mode.
BOOLEAN CombineRegInitValue(const PMIC_REG_INIT *Record, UINT8 Old, UINT8 *New) {
  const UINT8 Mask = Record->Mask;
  const UINT8 Value = Record->Value;
  if (Mask == 0) {
    return FALSE;
  }
  switch (Record->Mode) {
  case PMIC_REG_INIT_REPLACE:
    *New = static_cast<UINT8>((Old & ~Mask) | (Value & Mask));
    return TRUE;
  case PMIC_REG_INIT_KEEP_COMMON:
    *New = static_cast<UINT8>(Old & Mask & Value);
    return TRUE;
  case PMIC_REG_INIT_SET:
    *New = static_cast<UINT8>(Old | (Mask & Value));
    return TRUE;
  case PMIC_REG_INIT_CLEAR:
    *New = static_cast<UINT8>(Old & ~Mask);
    return TRUE;
  default:
    return FALSE;
  }
}

typedef UINT8 (*REG_INIT_READ)(UINT8 Slave, UINT8 Register);
typedef VOID (*REG_INIT_WRITE)(UINT8 Slave, UINT8 Register, UINT8 Value);

// Applies Count records in order: every record reads its register first, so a record that
// changes nothing still costs one read.
static VOID ApplyRecords(const PMIC_REG_INIT *Table, UINT32 Count, UINT8 Slave, REG_INIT_READ Read,
                         REG_INIT_WRITE Write) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    const PMIC_REG_INIT *Record = &Table[Index];
    const UINT8 Old = Read(Slave, Record->Register);
    UINT8 New = 0;
    if (CombineRegInitValue(Record, Old, &New)) {
      Write(Slave, Record->Register, New);
    }
  }
}

// Variant 0 reads through its own ReadRegister (slave 0x6E); 0xFF when the read fails.
static UINT8 ReadThroughPmic0(UINT8 Slave, UINT8 Register) {
  (VOID) Slave;
  return Pmic0::ReadRegister(Register);
}

// Variant 0 writes through its own WriteRegister; the status is not looked at.
static VOID WriteThroughPmic0(UINT8 Slave, UINT8 Register, UINT8 Value) {
  (VOID) Slave;
  Pmic0::WriteRegister(Register, Value);
}

// One unguarded register read on bus 6; 0xFF when it fails. The caller holds the semaphore.
static UINT8 ReadDirect(UINT8 Slave, UINT8 Register) {
  UINT8 Old = 0;
  if (PmicRead(PMIC_BUS, Slave, Register, PMIC_REGISTER_COUNT, &Old) != EFI_SUCCESS) {
    Old = PMIC_FAILED_READ_VALUE;
  }
  return Old;
}

// One unguarded register write on bus 6; its status is not looked at.
static VOID WriteDirect(UINT8 Slave, UINT8 Register, UINT8 Value) {
  PmicWrite(PMIC_BUS, Slave, Register, PMIC_REGISTER_COUNT, &Value);
}

// Holds the power unit's bus semaphore around the whole table on steppings above 1, so the
// power unit cannot slip in between the records. A grant that never comes resets the
// platform; the records still go out until the reset takes effect.
static EFI_STATUS ApplyGuardedTable(const PMIC_REG_INIT *Table, UINT32 Count, UINT8 Slave) {
  if (GetSocStepping() > LAST_STEPPING_WITHOUT_TABLE_GUARD) {
    if (AcquirePmicBusSemaphore() == EFI_TIMEOUT) {
      ColdResetPlatform();
    }
  }
  ApplyRecords(Table, Count, Slave, ReadDirect, WriteDirect);
  if (GetSocStepping() > LAST_STEPPING_WITHOUT_TABLE_GUARD) {
    ReleasePmicBusSemaphore();
  }
  return EFI_SUCCESS;
}

namespace Pmic0 {
// Applies Table to slave 0x6E with per-access arbitration only. Always EFI_SUCCESS.
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count) {
  ApplyRecords(Table, Count, PMIC_PRIMARY_SLAVE, ReadThroughPmic0, WriteThroughPmic0);
  return EFI_SUCCESS;
}
} // namespace Pmic0

namespace Pmic1 {
// Applies Table to slave 0x5E inside one guard. Always EFI_SUCCESS, also for Count 0.
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count) {
  return ApplyGuardedTable(Table, Count, PMIC_SECONDARY_SLAVE);
}
} // namespace Pmic1

namespace Pmic2 {
// Applies Table to slave 0x34 inside one guard. Always EFI_SUCCESS, also for Count 0.
EFI_STATUS ApplyRegInitTable(const PMIC_REG_INIT *Table, UINT32 Count) {
  return ApplyGuardedTable(Table, Count, PMIC2_SLAVE);
}
} // namespace Pmic2
