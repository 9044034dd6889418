// PMIC variants 3 and 4. Variant 3 programs several slaves on bus 6 (its PMIC at 0x6E and
// 0x5E, a measurement device at 0x4F and four regulators), always through plain PmicRead and
// PmicWrite; variant 4 only programs the power unit.
#include "../base/FirmwareTables.h"
#include "../base/HobList.h"
#include "../platform/Delay.h"
#include "../platform/MessageBus.h"
#include "../platform/PmicBus.h"
#include "../uefi/PlatformProtocols.h"
#include "PmicVariants.h"
#include "RegInit.h"

constexpr UINT8 PMIC3_METER_SLAVE = 0x4F;
// Regulators whose register 0x30 takes 0xD3, in the order they are programmed.
constexpr UINT8 PMIC3_REGULATOR_SLAVES[] = {0x10, 0x18, 0x12, 0x1A};
constexpr UINT8 REGULATOR_CONTROL = 0x30;
constexpr UINT8 REGULATOR_CONTROL_VALUE = 0xD3;

// Boards with extra set-up.
constexpr UINT8 BOARD_WITH_INDIRECT_SETUP = 8;
constexpr UINT8 BOARD_WITH_EXTRA_WRITES_A = 9;
constexpr UINT8 BOARD_WITH_EXTRA_WRITES_B = 10;

// Primary slave.
constexpr UINT8 PMIC3_STATUS_BITS = 0x1E;
constexpr UINT8 STATUS_BIT0 = 0x01;
constexpr UINT8 PMIC3_STATUS_HIGH = 0x20;
constexpr UINT8 PMIC3_STATUS_LOW = 0x21;
constexpr UINT8 PMIC3_STATUS_FLAGS = 0x22;
constexpr UINT8 CLEAR_ALL_STATUS = 0xFF;
constexpr UINT8 PMIC3_STATUS_D = 0x27;
constexpr UINT8 STATUS_BIT4 = 0x10;
constexpr UINT8 STATUS_D_CLEAR = 0x40;

// Secondary slave.
constexpr UINT8 PMIC3_CONTROL = 0x07;
constexpr UINT8 CONTROL_ENABLE = 0x01;
constexpr UINT8 PMIC3_INDIRECT_ENABLE = 0x17;
constexpr UINT8 INDIRECT_ENABLE_BIT = 0x40;
constexpr UINT8 PMIC3_FINAL_CONTROL = 0x1D;
constexpr UINT8 FINAL_CONTROL_VALUE = 0x7E;
constexpr UINT8 PMIC3_POWER_UNIT_MIRROR = 0x3B; // takes bits 31:24 of power-unit 0x137
constexpr PMIC_REG_PAIR PMIC3_MIRROR_SETUP[] = {
    {.Register = 0x38, .Value = 0x00},
    {.Register = 0x39, .Value = 0x50},
    {.Register = 0x3A, .Value = 0x02},
};
constexpr UINT32 POWER_UNIT_FUSES = 0x137;

// Indirect access through the secondary slave: address in 0x25 and 0x26, command in 0x24
// (0x02 reads into 0x28, 0x01 writes 0x27).
constexpr UINT8 INDIRECT_COMMAND = 0x24;
constexpr UINT8 INDIRECT_ADDRESS_HIGH = 0x25;
constexpr UINT8 INDIRECT_ADDRESS_LOW = 0x26;
constexpr UINT8 INDIRECT_WRITE_DATA = 0x27;
constexpr UINT8 INDIRECT_READ_DATA = 0x28;
constexpr UINT8 INDIRECT_READ = 0x02;
constexpr UINT8 INDIRECT_WRITE = 0x01;
constexpr UINT8 INDIRECT_PAGE = 0x6B;
constexpr UINT8 INDIRECT_REGISTER_05 = 0x05;
constexpr UINT8 INDIRECT_05_KEEP = 0xCF; // bits 5:4 cleared
constexpr UINT8 INDIRECT_REGISTER_01 = 0x01;
constexpr UINT8 INDIRECT_01_KEEP = 0xEF; // bit 4 cleared ...
constexpr UINT8 INDIRECT_01_SET = 0x20;  // ... and bit 5 set

// Measurement device and its control on the primary slave.
constexpr UINT8 METER_UNLOCK = 0xDF;
constexpr UINT8 METER_UNLOCK_VALUE = 0x19;
constexpr UINT8 METER_START = 0x02;
constexpr UINT8 METER_START_VALUE = 0x10;
constexpr UINT8 METER_RESULT_HIGH = 0x06; // bits 7:4 the range, bits 3:0 mantissa bits 11:8
constexpr UINT8 METER_RESULT_LOW = 0x07;
constexpr UINT8 PMIC3_MEASURE_STATUS = 0x08;
constexpr UINT8 MEASURE_STATUS_DONE = 0x02;
constexpr UINT8 MEASURE_STATUS_RESET = 0xFF;
constexpr PMIC_REG_PAIR PMIC3_MEASURE_SETUP[] = {
    {.Register = 0x15, .Value = 0xFD},
    {.Register = 0x02, .Value = 0xF7},
    {.Register = PMIC3_MEASURE_STATUS, .Value = MEASURE_STATUS_RESET},
};
constexpr UINTN MEASURE_PASSES = 10;
constexpr UINTN MEASURE_PAUSE_US = 2000;
constexpr UINT8 MANTISSA_HIGH_BITS = 0x0F;
constexpr UINT8 RANGE_SHIFT = 4;
constexpr UINT32 MEASURE_DIVISOR = 1000000;
constexpr UINT16 MEASURE_WINDOW_LOW = 90;
constexpr UINT16 MEASURE_WINDOW_HIGH = 110;
// Scale of each range (bits 7:4 of the high result byte); ranges 0 and 9 to 15 read 0.
constexpr UINT32 mPmic3AdcScale[16] = {
    0, 260420, 130210, 65100, 32550, 16280, 8140, 4070, 2030, 0, 0, 0, 0, 0, 0, 0,
};

// Board-dependent writes of boards 9 and 10.
constexpr UINT8 PMIC3_BOARD_REGISTER_A = 0xCD;
constexpr UINT8 PMIC3_BOARD_VALUE_A = 0x33;
constexpr UINT8 PMIC3_BOARD_REGISTER_B = 0x9D;
constexpr UINT8 PMIC3_BOARD_VALUE_B = 0x02;
constexpr UINT8 METER_BOARD_REGISTER = 0xCC;
constexpr UINT8 METER_BOARD_VALUE = 0x2A;

// Pauses the devices need between accesses.
constexpr UINTN PAUSE_SHORT_US = 5;
constexpr UINTN PAUSE_STATUS_US = 10;
constexpr UINTN PAUSE_MEDIUM_US = 50;
constexpr UINTN PAUSE_LONG_US = 100;
constexpr UINTN PAUSE_STATUS_CLEAR_US = 500;

constexpr UINT32 PMIC4_POWER_UNIT_VALUE = 0x000F0000;

// Status word captured by InitPmic before it clears the registers.
UINT8 mPmic3StatusHigh = 0;
UINT8 mPmic3StatusLow = 0;

// One write of Slave:Register on bus 6; returns the transfer's status.
static EFI_STATUS Write(UINT8 Slave, UINT8 Register, UINT8 Value) {
  return PmicWrite(PMIC_BUS, Slave, Register, PMIC_REGISTER_COUNT, &Value);
}

// One read of Slave:Register on bus 6 into *Value; returns the transfer's status.
static EFI_STATUS Read(UINT8 Slave, UINT8 Register, UINT8 *Value) {
  return PmicRead(PMIC_BUS, Slave, Register, PMIC_REGISTER_COUNT, Value);
}

// Sets Bits of a secondary-slave register by read-modify-write, pausing PauseUs before and
// after the write. A failed read skips the write: nothing trustworthy to merge into.
static VOID SetSecondaryBits(UINT8 Register, UINT8 Bits, UINTN PauseUs) {
  UINT8 Value = 0;
  const EFI_STATUS Status = Read(PMIC_SECONDARY_SLAVE, Register, &Value);
  MicroSecondDelay(PauseUs);
  if (Status == EFI_SUCCESS) {
    Write(PMIC_SECONDARY_SLAVE, Register, static_cast<UINT8>(Value | Bits));
  }
  MicroSecondDelay(PauseUs);
}

// Names the indirect register (INDIRECT_PAGE, Low) in the address registers.
static VOID WriteIndirectAddress(UINT8 Low) {
  Write(PMIC_SECONDARY_SLAVE, INDIRECT_ADDRESS_HIGH, INDIRECT_PAGE);
  MicroSecondDelay(PAUSE_LONG_US);
  Write(PMIC_SECONDARY_SLAVE, INDIRECT_ADDRESS_LOW, Low);
  MicroSecondDelay(PAUSE_LONG_US);
}

// Reads the indirect register (INDIRECT_PAGE, Low) into *Value; returns the read's status.
static EFI_STATUS ReadIndirect(UINT8 Low, UINT8 *Value) {
  WriteIndirectAddress(Low);
  Write(PMIC_SECONDARY_SLAVE, INDIRECT_COMMAND, INDIRECT_READ);
  MicroSecondDelay(PAUSE_LONG_US);
  const EFI_STATUS Status = Read(PMIC_SECONDARY_SLAVE, INDIRECT_READ_DATA, Value);
  MicroSecondDelay(PAUSE_LONG_US);
  return Status;
}

// Writes Value to the indirect register (INDIRECT_PAGE, Low); returns the command's status.
static EFI_STATUS WriteIndirect(UINT8 Low, UINT8 Value) {
  WriteIndirectAddress(Low);
  Write(PMIC_SECONDARY_SLAVE, INDIRECT_WRITE_DATA, Value);
  MicroSecondDelay(PAUSE_LONG_US);
  const EFI_STATUS Status = Write(PMIC_SECONDARY_SLAVE, INDIRECT_COMMAND, INDIRECT_WRITE);
  MicroSecondDelay(PAUSE_MEDIUM_US);
  return Status;
}

// Read-modify-write of an indirect register. A failed read skips the write, whose value
// would otherwise be made from a byte nobody read; its status is returned instead.
static EFI_STATUS ModifyIndirect(UINT8 Low, UINT8 Keep, UINT8 Set) {
  UINT8 Value = 0;
  const EFI_STATUS Status = ReadIndirect(Low, &Value);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return WriteIndirect(Low, static_cast<UINT8>((Value & Keep) | Set));
}

// Board 8's set-up of the secondary slave's indirect registers: bits 5:4 of (0x6B, 0x05)
// cleared; in (0x6B, 0x01) bit 4 cleared and bit 5 set. Returns the status of the last step.
static EFI_STATUS Pmic3ProgramIndirectRegisters() {
  SetSecondaryBits(PMIC3_CONTROL, CONTROL_ENABLE, PAUSE_MEDIUM_US);
  SetSecondaryBits(PMIC3_INDIRECT_ENABLE, INDIRECT_ENABLE_BIT, PAUSE_MEDIUM_US);
  ModifyIndirect(INDIRECT_REGISTER_05, INDIRECT_05_KEEP, 0);
  return ModifyIndirect(INDIRECT_REGISTER_01, INDIRECT_01_KEEP, INDIRECT_01_SET);
}

// BoardId of the platform-info record (present whenever this table was selected).
static UINT8 ReadBoardId() {
  EFI_HOB_GUID_TYPE *Hob = FindGuidHob(&PLATFORM_INFO_HOB_GUID, mHobList);
  if (Hob == nullptr) {
    return 0;
  }
  const UINT8 *Record = reinterpret_cast<const UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
  return Record[PLATFORM_INFO_BOARD_ID_OFFSET];
}

// Captures the status word for GetStatusWord; a failed read leaves it 0 (a failure of the
// low byte zeroes both).
static VOID CaptureStatusWord() {
  if (Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_HIGH, &mPmic3StatusHigh) != EFI_SUCCESS) {
    mPmic3StatusHigh = 0;
  }
  MicroSecondDelay(PAUSE_STATUS_CLEAR_US);
  if (Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_LOW, &mPmic3StatusLow) != EFI_SUCCESS) {
    mPmic3StatusHigh = 0;
    mPmic3StatusLow = 0;
  }
}

// Runs one measurement of the meter: up to 10 passes, each reading the status register and
// restarting the meter until it shows 0x02. Returns TRUE with *High and *Low on success.
static BOOLEAN MeasureRaw(UINT8 *High, UINT8 *Low) {
  for (const PMIC_REG_PAIR &Pair : PMIC3_MEASURE_SETUP) {
    Write(PMIC_PRIMARY_SLAVE, Pair.Register, Pair.Value);
    MicroSecondDelay(MEASURE_PAUSE_US);
  }
  Write(PMIC3_METER_SLAVE, METER_START, METER_START_VALUE);
  MicroSecondDelay(MEASURE_PAUSE_US);
  for (UINTN Pass = 0; Pass < MEASURE_PASSES; Pass++) {
    UINT8 Status = 0;
    if (Read(PMIC_PRIMARY_SLAVE, PMIC3_MEASURE_STATUS, &Status) != EFI_SUCCESS) {
      return FALSE;
    }
    MicroSecondDelay(MEASURE_PAUSE_US);
    if (Status == MEASURE_STATUS_DONE) {
      Read(PMIC3_METER_SLAVE, METER_RESULT_LOW, Low);
      MicroSecondDelay(MEASURE_PAUSE_US);
      Read(PMIC3_METER_SLAVE, METER_RESULT_HIGH, High);
      return TRUE;
    }
    Write(PMIC_PRIMARY_SLAVE, PMIC3_MEASURE_STATUS, MEASURE_STATUS_RESET);
    MicroSecondDelay(MEASURE_PAUSE_US);
    Write(PMIC3_METER_SLAVE, METER_START, METER_START_VALUE);
    MicroSecondDelay(MEASURE_PAUSE_US);
  }
  return FALSE;
}

namespace Pmic3 {

// Main initialisation of the board's PMIC slaves; captures the status word and clears it.
// Always EFI_SUCCESS.
EFI_STATUS InitPmic() {
  const UINT8 BoardId = ReadBoardId();
  Write(PMIC3_METER_SLAVE, METER_UNLOCK, METER_UNLOCK_VALUE);
  MicroSecondDelay(PAUSE_LONG_US);
  for (const PMIC_REG_PAIR &Pair : mPmic3InitPairs) {
    Write(PMIC_PRIMARY_SLAVE, Pair.Register, Pair.Value);
    MicroSecondDelay(PAUSE_LONG_US);
  }
  const UINT32 Fuses = MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_FUSES);
  for (const PMIC_REG_PAIR &Pair : PMIC3_MIRROR_SETUP) {
    Write(PMIC_SECONDARY_SLAVE, Pair.Register, Pair.Value);
    MicroSecondDelay(PAUSE_SHORT_US);
  }
  Write(PMIC_SECONDARY_SLAVE, PMIC3_POWER_UNIT_MIRROR, static_cast<UINT8>(Fuses >> 24));
  MicroSecondDelay(PAUSE_SHORT_US);
  UINT8 Control = 0;
  Read(PMIC_SECONDARY_SLAVE, PMIC3_CONTROL, &Control);
  MicroSecondDelay(PAUSE_SHORT_US);
  Write(PMIC_SECONDARY_SLAVE, PMIC3_CONTROL, static_cast<UINT8>(Control | CONTROL_ENABLE));
  MicroSecondDelay(PAUSE_SHORT_US);
  if (BoardId == BOARD_WITH_INDIRECT_SETUP) {
    Pmic3ProgramIndirectRegisters();
  }
  MicroSecondDelay(PAUSE_SHORT_US);
  Write(PMIC_SECONDARY_SLAVE, PMIC3_FINAL_CONTROL, FINAL_CONTROL_VALUE);
  for (UINT8 Slave : PMIC3_REGULATOR_SLAVES) {
    MicroSecondDelay(PAUSE_MEDIUM_US);
    Write(Slave, REGULATOR_CONTROL, REGULATOR_CONTROL_VALUE);
  }
  if (BoardId == BOARD_WITH_EXTRA_WRITES_A || BoardId == BOARD_WITH_EXTRA_WRITES_B) {
    MicroSecondDelay(PAUSE_LONG_US);
    Write(PMIC_PRIMARY_SLAVE, PMIC3_BOARD_REGISTER_A, PMIC3_BOARD_VALUE_A);
    MicroSecondDelay(PAUSE_LONG_US);
    Write(PMIC_PRIMARY_SLAVE, PMIC3_BOARD_REGISTER_B, PMIC3_BOARD_VALUE_B);
    MicroSecondDelay(PAUSE_LONG_US);
    Write(PMIC3_METER_SLAVE, METER_BOARD_REGISTER, METER_BOARD_VALUE);
  }
  MicroSecondDelay(PAUSE_MEDIUM_US);
  MicroSecondDelay(PAUSE_STATUS_CLEAR_US);
  CaptureStatusWord();
  ClearStatusWord();
  return EFI_SUCCESS;
}

// Reads register 0x22 straight into *Flags; returns the read's status.
EFI_STATUS GetStatusFlags(UINT8 *Flags) {
  return Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_FLAGS, Flags);
}

// TRUE when bit 0 of register 0x1E is 1 (FALSE when unreadable).
BOOLEAN QueryStatusC() {
  UINT8 Value = 0;
  Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_BITS, &Value);
  return (Value & STATUS_BIT0) != 0;
}

// TRUE when bit 4 of register 0x27 is 0 (TRUE when unreadable).
BOOLEAN QueryStatusD() {
  UINT8 Value = 0;
  Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_D, &Value);
  MicroSecondDelay(PAUSE_STATUS_US);
  return (Value & STATUS_BIT4) == 0;
}

// Clears the status byte 0x22 after the device's settling time.
VOID ClearStatusFlags() {
  MicroSecondDelay(PAUSE_STATUS_CLEAR_US);
  Write(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_FLAGS, CLEAR_ALL_STATUS);
}

// Clears the status word 0x20:0x21, pausing before each write.
VOID ClearStatusWord() {
  MicroSecondDelay(PAUSE_STATUS_CLEAR_US);
  Write(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_HIGH, CLEAR_ALL_STATUS);
  MicroSecondDelay(PAUSE_STATUS_CLEAR_US);
  Write(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_LOW, CLEAR_ALL_STATUS);
}

// The status word InitPmic captured (0 before it ran); no bus access.
UINT16 GetStatusWord() {
  return static_cast<UINT16>((mPmic3StatusHigh << 8) | mPmic3StatusLow);
}

// Writes 0x40 to register 0x27 and returns what it reads afterwards (0 when unreadable).
UINT8 ReadAndClearStatus() {
  Write(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_D, STATUS_D_CLEAR);
  MicroSecondDelay(PAUSE_STATUS_US);
  UINT8 Value = 0;
  Read(PMIC_PRIMARY_SLAVE, PMIC3_STATUS_D, &Value);
  MicroSecondDelay(PAUSE_STATUS_US);
  return Value;
}

// Auto-ranging measurement: 12-bit mantissa × the range's scale / 10^6, 0 to 1066; 0 when
// the meter does not finish within 10 passes or its status cannot be read.
UINT16 ReadAdcChannel1() {
  UINT8 High = 0;
  UINT8 Low = 0;
  if (!MeasureRaw(&High, &Low)) {
    return 0;
  }
  const UINT32 Mantissa = static_cast<UINT32>(High & MANTISSA_HIGH_BITS) * 256 + Low;
  const UINT32 Scale = mPmic3AdcScale[High >> RANGE_SHIFT];
  return static_cast<UINT16>((Mantissa * Scale) / MEASURE_DIVISOR);
}

// TRUE when the measurement lies in 90 to 110, both included.
BOOLEAN IsMeasurementInRange() {
  const UINT16 Value = ReadAdcChannel1();
  return Value >= MEASURE_WINDOW_LOW && Value <= MEASURE_WINDOW_HIGH;
}

} // namespace Pmic3

namespace Pmic4 {

// Main initialisation: the power-unit block with variant 4's value. Always EFI_SUCCESS.
EFI_STATUS InitPmic() {
  ProgramPowerUnitBlock(PMIC4_POWER_UNIT_VALUE);
  return EFI_SUCCESS;
}

} // namespace Pmic4
