// PMIC variant 2: every register behind slave 0x34 on bus 6, reached by guarded access; one
// block of it is programmed once and remembered in the UEFI variable "OruPmicFlag".
#include "../base/FirmwareTables.h"
#include "../platform/Delay.h"
#include "../platform/HardwareAccess.h"
#include "../platform/MessageBus.h"
#include "../platform/PmicBus.h"
#include "PmicFlagVariable.h"
#include "PmicSelection.h"
#include "PmicVariants.h"
#include "RegInit.h"
#include "StatusBits.h"

constexpr UINT8 PMIC2_VARIANT = 2;

// The variable's value once the level block is programmed; the cached value before it is read.
constexpr UINT8 PMIC_FLAG_PROGRAMMED = 1;
constexpr UINT8 PMIC_FLAG_NOT_READ = 0xFF;

// The one-time programming: its marker registers, any non-zero value there counting as done.
constexpr UINT8 PMIC2_LEVEL_MARKER_A = 0xE0;
constexpr UINT8 PMIC2_LEVEL_MARKER_B = 0xE1;
constexpr PMIC_REG_PAIR PMIC2_LEVEL_BLOCK[] = {
    {.Register = PMIC2_LEVEL_MARKER_A, .Value = 0x90},
    {.Register = PMIC2_LEVEL_MARKER_B, .Value = 0x9E},
    {.Register = 0xBA, .Value = 0xC0},
    {.Register = 0xBB, .Value = 0x55},
};
// Bit 7 of register 0xB8 is pulsed low to latch the block.
constexpr UINT8 PMIC2_LEVEL_CONTROL = 0xB8;
constexpr UINT8 LEVEL_LATCH = 0x80;
constexpr UINTN LEVEL_LATCH_PAUSE_US = 10;
constexpr UINT8 LEVEL_STATUS_BITS = 0x28; // bits 5 and 3 of 0xB8: QueryStatusF

// The 32-byte curve at registers 0xC0 to 0xDF, rising from 0 to 100.
constexpr UINT8 PMIC2_CURVE_FIRST = 0xC0;
constexpr UINT8 mPmic2Curve[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x13, 0x24, 0x30, 0x35,
    0x39, 0x3D, 0x3F, 0x45, 0x49, 0x4F, 0x53, 0x57, 0x5B, 0x60, 0x62, 0x64, 0x64, 0x64, 0x64, 0x64,
};

// Power unit and SoC registers.
constexpr UINTN LAST_STEPPING_WITHOUT_POWER_UNIT_SETUP = 1;
constexpr UINT32 POWER_UNIT_CONTROL = 0x06;
constexpr UINT32 POWER_UNIT_CONTROL_KEEP = 0xF7FFFFFF; // bit 27 cleared
constexpr UINT32 POWER_UNIT_CONTROL_SET = 0x04000000;  // bit 26 set
constexpr UINT32 POWER_UNIT_CONTROL2 = 0x07;
constexpr UINT32 KEEP_ALL_BITS = 0xFFFFFFFF;
constexpr UINT32 POWER_UNIT_CONTROL2_SET = 0x00000100; // bit 8
constexpr UINTN SOC_PMIC_CONTROL_ADDRESS = 0xFED030BC;
constexpr UINT32 SOC_PMIC_CONTROL_SET = 0x00000002;
constexpr UINTN SOC_PMIC_CONFIG_ADDRESS = 0xFED030B0;
constexpr UINT32 PMIC2_SOC_PMIC_CONFIG = 0x00070221;
constexpr UINT32 POWER_UNIT_FUSES = 0x137; // bits 31:24 the trim code

// The derived value of register 0x26: two slopes either side of code 171.
constexpr INT32 TRIM_KNEE = 171;
constexpr INT32 TRIM_UPPER_STEP = 4;
constexpr INT32 TRIM_UPPER_BASE = 50;
constexpr INT32 TRIM_LOWER_BASE = 71;
constexpr INT32 TRIM_LOWER_STEP = 2;
constexpr UINT8 PMIC2_TRIM_REGISTER = 0x26;
// Register 0x14 opens (0x50) and closes (0x40) the window for 0x26 and 0x25.
constexpr UINT8 PMIC2_TRIM_WINDOW = 0x14;
constexpr UINT8 TRIM_WINDOW_OPEN = 0x50;
constexpr UINT8 TRIM_WINDOW_CLOSED = 0x40;
constexpr PMIC_REG_PAIR PMIC2_TRIM_TRAILER[] = {
    {.Register = 0x25, .Value = 0xAD}, {.Register = PMIC2_TRIM_WINDOW, .Value = TRIM_WINDOW_CLOSED},
    {.Register = 0xF4, .Value = 0x06}, {.Register = 0xF2, .Value = 0x84},
    {.Register = 0xFF, .Value = 0x01}, // 0x09 is reached through page 1
    {.Register = 0x09, .Value = 0x2D}, {.Register = 0xFF, .Value = 0x00},
};

// Status registers.
constexpr UINT8 PMIC2_STATUS0 = 0x00;
constexpr UINT8 PMIC2_STATUS1 = 0x01;
constexpr UINT8 STATUS_BIT5 = 0x20;
constexpr UINT8 PMIC2_STATUS = 0x02;
constexpr UINT8 STATUS_BIT0 = 0x01;
constexpr UINT8 STATUS_KEEP_ON_CLEAR = 0x1F;
constexpr UINT8 PENDING_STATUS_BITS = 0x0F;
constexpr UINT8 PMIC2_AUX_STATUS_A = 0x48;
constexpr UINT8 AUX_A_BITS = 0x1C;
constexpr UINT8 PMIC2_AUX_STATUS_B = 0x49;
constexpr UINT8 AUX_B_BIT = 0x80;
constexpr UINT32 AUX_FLAG_A = 0x01;
constexpr UINT32 AUX_FLAG_B = 0x04;
constexpr UINT8 PMIC2_STATUS_D = 0x4C;
constexpr UINT8 STATUS_D_FIELD = 0x60;
constexpr UINT8 STATUS_D_ACTIVE = 0x20;

constexpr STATUS_BIT_MAP BASIC_STATUS_MAP[] = {
    {.RegisterBit = 0x02, .OutputBit = 0x04},
    {.RegisterBit = 0x04, .OutputBit = 0x02},
    {.RegisterBit = 0x01, .OutputBit = 0x01},
};
constexpr STATUS_BIT_MAP EXTENDED_STATUS_MAP[] = {
    {.RegisterBit = 0x80, .OutputBit = 0x04},
    {.RegisterBit = 0x40, .OutputBit = 0x10},
    {.RegisterBit = 0x20, .OutputBit = 0x08},
};

// Identification: Id is the value without bits 5:4, SubId is bits 5:4.
constexpr UINT8 PMIC2_ID_REGISTER = 0x03;
constexpr UINT8 ID_MASK = 0xCF;
constexpr UINT8 SUB_ID_SHIFT = 4;
constexpr UINT8 SUB_ID_MASK = 0x03;

// Control: bits 1:0 of 0x36 a setting, bit 3 of 0x36 and 0x8F the enables.
constexpr UINT8 PMIC2_CONTROL = 0x36;
constexpr UINT8 PMIC2_CONTROL2 = 0x8F;
constexpr UINT8 CONTROL_SETTING = 0x03;
constexpr UINT8 CONTROL_ENABLE = 0x08;

// 12-bit values: bits 11:4 in the high register; bits 3:0 in bits 7:4 of the low one for the
// measurement, in bits 3:0 for the range value.
constexpr UINT8 PMIC2_ADC_HIGH = 0x78;
constexpr UINT8 PMIC2_ADC_LOW = 0x79;
constexpr UINT8 PMIC2_ADC_ALT_HIGH = 0xA0;
constexpr UINT8 PMIC2_ADC_ALT_LOW = 0xA1;
constexpr UINT8 ADC_LOW_SHIFT = 4;
constexpr UINT16 ADC_HIGH_WEIGHT = 16;
constexpr UINT32 ADC_SCALE_NUMERATOR = 11;
constexpr UINT32 ADC_SCALE_DENOMINATOR = 10;
constexpr UINT8 PMIC2_RANGE_HIGH = 0x58;
constexpr UINT8 PMIC2_RANGE_LOW = 0x59;
constexpr UINT8 RANGE_LOW_BITS = 0x0F;
constexpr UINT16 RANGE_LIMIT = 0xF00;

// Level register: bit 7 valid, bits 6:0 the level.
constexpr UINT8 PMIC2_LEVEL = 0xB9;
constexpr UINT8 LEVEL_VALID = 0x80;
constexpr UINT8 LEVEL_VALUE = 0x7F;
constexpr UINT16 LEVEL_NOT_VALID = 0xFF;

// Write-and-verify of register 0x24.
constexpr UINT8 PMIC2_VERIFIED_CONTROL = 0x24;
constexpr UINT8 VERIFIED_CONTROL_VALUE = 0x2C;
constexpr UINT8 VERIFY_IGNORED_BIT = 0x80;
constexpr UINTN VERIFY_ATTEMPTS = 20;

// Type detection: bit 0 of 0x2C starts a detection and reads 1 while it runs; the result is
// in bits 7:5 of 0x2F.
constexpr UINT8 PMIC2_DETECT_ENABLE = 0x30;
constexpr UINT8 DETECT_ENABLE_BITS = 0x03;
constexpr UINT8 PMIC2_DETECT_CONTROL = 0x2C;
constexpr UINT8 DETECT_START = 0x01;
constexpr UINT8 PMIC2_DETECT_RESULT = 0x2F;
constexpr UINT8 DETECT_RESULT_ENABLE = 0x01;
constexpr UINT8 DETECT_RESULT_SHIFT = 5;
constexpr UINT8 DETECT_LAST_TYPE = 3;
constexpr UINT8 TYPE_NONE = 0;
constexpr UINTN DETECT_PAUSES = 10;
constexpr UINTN DETECT_PAUSE_US = 10;
// Input setting registers.
constexpr UINT8 PMIC2_INPUT_A = 0x33;
constexpr UINT8 PMIC2_INPUT_B = 0x35;
constexpr UINT8 INPUT_A_DETECTION = 0xC6;
constexpr UINT8 INPUT_A_KEEP = 0xF6;
constexpr UINT8 INPUT_A_SET = 0x06;
constexpr UINT8 INPUT_B_DETECTION_KEEP = 0x07;
constexpr UINT8 INPUT_B_KEEP = 0x0F;
constexpr UINT8 INPUT_B_SET = 0x60;
constexpr UINT32 TYPE_SETTING_A = 0x20;
constexpr UINT32 TYPE_SETTING_B = 0x40;

// The variable's byte as the first InitPmic of this boot found it; 0xFF until then.
UINT8 mPmicFlagCache = PMIC_FLAG_NOT_READ;

namespace Pmic2 {

// Reads one register (guarded); 0xFF when the read fails.
UINT8 ReadRegister(UINT8 Register) {
  return GuardedPmicRead(PMIC_BUS, PMIC2_SLAVE, Register);
}

// Writes one register (guarded); returns the transfer's status.
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) {
  return GuardedPmicWrite(PMIC_BUS, PMIC2_SLAVE, Register, Value);
}

} // namespace Pmic2

// Writes each pair, in order (guarded writes).
static VOID WritePairs(const PMIC_REG_PAIR *Pairs, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Pmic2::WriteRegister(Pairs[Index].Register, Pairs[Index].Value);
  }
}

// Reads the variable into *Value (one byte). Returns the service's status.
static EFI_STATUS ReadPmicFlagVariable(UINT8 *Value) {
  UINTN DataSize = sizeof(*Value);
  return mRuntimeServices->GetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID, nullptr,
                                       &DataSize, Value);
}

// Returns whether the block is known to be programmed: the variable says so and a marker
// register is non-zero (a failed read of 0xE0 counts as programmed).
static BOOLEAN LevelBlockProgrammed() {
  if (mPmicFlagCache != PMIC_FLAG_PROGRAMMED) {
    return FALSE;
  }
  if (Pmic2::ReadRegister(PMIC2_LEVEL_MARKER_A) != 0) {
    return TRUE;
  }
  return Pmic2::ReadRegister(PMIC2_LEVEL_MARKER_B) != 0;
}

// Programs the level block, latches it, and records it in the variable unless the variable
// already holds 1. SetVariable's status is not acted on: the next boot programs again.
static VOID ProgramLevelBlockOnce() {
  WritePairs(PMIC2_LEVEL_BLOCK, CountOf(PMIC2_LEVEL_BLOCK));
  Pmic2::WriteRegister(PMIC2_LEVEL_CONTROL,
                       static_cast<UINT8>(Pmic2::ReadRegister(PMIC2_LEVEL_CONTROL) & ~LEVEL_LATCH));
  MicroSecondDelay(LEVEL_LATCH_PAUSE_US);
  Pmic2::WriteRegister(PMIC2_LEVEL_CONTROL,
                       static_cast<UINT8>(Pmic2::ReadRegister(PMIC2_LEVEL_CONTROL) | LEVEL_LATCH));
  UINT8 Stored = 0;
  if (ReadPmicFlagVariable(&Stored) != EFI_SUCCESS || Stored != PMIC_FLAG_PROGRAMMED) {
    UINT8 Programmed = PMIC_FLAG_PROGRAMMED;
    mRuntimeServices->SetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID,
                                  PMIC_FLAG_VARIABLE_ATTRIBUTES, sizeof(Programmed), &Programmed);
  }
}

// The one-time block (skipped once it is known to be programmed), then the curve on every
// boot, written with plain PmicWrite: the curve relies on the per-access arbitration alone.
// Always EFI_SUCCESS.
static EFI_STATUS Pmic2ProgramLevelBlock() {
  if (mPmicFlagCache == PMIC_FLAG_NOT_READ) {
    ReadPmicFlagVariable(&mPmicFlagCache);
  }
  if (!LevelBlockProgrammed()) {
    ProgramLevelBlockOnce();
  }
  for (UINTN Index = 0; Index < CountOf(mPmic2Curve); Index++) {
    PmicWrite(PMIC_BUS, PMIC2_SLAVE, static_cast<UINT8>(PMIC2_CURVE_FIRST + Index),
              PMIC_REGISTER_COUNT, &mPmic2Curve[Index]);
  }
  return EFI_SUCCESS;
}

// The power unit's trim code to the value of register 0x26 (low 8 bits kept).
static UINT8 DerivedTrimValue(UINT8 Code) {
  const INT32 T = Code;
  if (T > TRIM_KNEE) {
    return static_cast<UINT8>((T - TRIM_KNEE) / TRIM_UPPER_STEP + TRIM_UPPER_BASE);
  }
  return static_cast<UINT8>((T - TRIM_LOWER_BASE) / TRIM_LOWER_STEP);
}

// High × 16 + low nibble of Low (LowShift 4: its bits 7:4); Low is read first.
static UINT16 ReadTwelveBitValue(UINT8 HighRegister, UINT8 LowRegister) {
  const UINT8 Low = Pmic2::ReadRegister(LowRegister);
  const UINT8 High = Pmic2::ReadRegister(HighRegister);
  return static_cast<UINT16>(High * ADC_HIGH_WEIGHT + (Low >> ADC_LOW_SHIFT));
}

// Sets Bits in Register by read-modify-write.
static VOID SetRegisterBits(UINT8 Register, UINT8 Bits) {
  Pmic2::WriteRegister(Register, static_cast<UINT8>(Pmic2::ReadRegister(Register) | Bits));
}

namespace Pmic2 {

// Applies mPmic2TableA.
EFI_STATUS InitThermalRegisters() {
  return ApplyRegInitTable(mPmic2TableA, PMIC2_TABLE_A_COUNT);
}

// Applies mPmic2TableB. Always EFI_SUCCESS.
EFI_STATUS InitGpio() {
  ApplyRegInitTable(mPmic2TableB, PMIC2_TABLE_B_COUNT);
  return EFI_SUCCESS;
}

// Applies mPmic2TableC.
EFI_STATUS InitRegisterSet1() {
  return ApplyRegInitTable(mPmic2TableC, PMIC2_TABLE_C_COUNT);
}

// Main initialisation: power unit (steppings above 1), level block and curve, the derived
// trim value, the SoC's PMIC configuration, then mPmic2TableD; returns the table's status.
EFI_STATUS InitPmic() {
  if (GetSocStepping() > LAST_STEPPING_WITHOUT_POWER_UNIT_SETUP) {
    MessageBusModify(POWER_UNIT_PORT, POWER_UNIT_CONTROL, POWER_UNIT_CONTROL_KEEP,
                     POWER_UNIT_CONTROL_SET);
    MessageBusModify(POWER_UNIT_PORT, POWER_UNIT_CONTROL2, KEEP_ALL_BITS, POWER_UNIT_CONTROL2_SET);
    MmioWrite32(SOC_PMIC_CONTROL_ADDRESS,
                MmioRead32(SOC_PMIC_CONTROL_ADDRESS) | SOC_PMIC_CONTROL_SET);
  }
  Pmic2ProgramLevelBlock();
  const UINT8 Code = static_cast<UINT8>(MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_FUSES) >> 24);
  WriteRegister(PMIC2_TRIM_WINDOW, TRIM_WINDOW_OPEN);
  WriteRegister(PMIC2_TRIM_REGISTER, DerivedTrimValue(Code));
  WritePairs(PMIC2_TRIM_TRAILER, CountOf(PMIC2_TRIM_TRAILER));
  MmioWrite32(SOC_PMIC_CONFIG_ADDRESS, PMIC2_SOC_PMIC_CONFIG);
  return ApplyRegInitTable(mPmic2TableD, PMIC2_TABLE_D_COUNT);
}

// *Flags := bits 2:0 of register 0x02, normalised. EFI_INVALID_PARAMETER for a null Flags;
// EFI_DEVICE_ERROR, with *Flags 0, when the register reads 0xFF.
EFI_STATUS GetStatusFlags(UINT8 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Value = ReadRegister(PMIC2_STATUS);
  *Flags = 0;
  if (Value == PMIC_FAILED_READ_VALUE) {
    return EFI_DEVICE_ERROR;
  }
  *Flags = static_cast<UINT8>(MapStatusBits(Value, BASIC_STATUS_MAP, CountOf(BASIC_STATUS_MAP)));
  return EFI_SUCCESS;
}

// *Flags := bits 7:5 of register 0x02, normalised. EFI_INVALID_PARAMETER for a null Flags.
EFI_STATUS GetExtendedStatusFlags(UINT32 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Flags =
      MapStatusBits(ReadRegister(PMIC2_STATUS), EXTENDED_STATUS_MAP, CountOf(EXTENDED_STATUS_MAP));
  return EFI_SUCCESS;
}

// *Flags := 0x01 for any of bits 4:2 of register 0x48, 0x04 for bit 7 of 0x49.
// EFI_INVALID_PARAMETER for a null Flags.
EFI_STATUS GetAuxStatusFlags(UINT32 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 A = ReadRegister(PMIC2_AUX_STATUS_A);
  const UINT8 B = ReadRegister(PMIC2_AUX_STATUS_B);
  *Flags = ((A & AUX_A_BITS) != 0 ? AUX_FLAG_A : 0) | ((B & AUX_B_BIT) != 0 ? AUX_FLAG_B : 0);
  return EFI_SUCCESS;
}

// TRUE when bit 5 of register 0x01 is 1.
BOOLEAN QueryStatusA() {
  return (ReadRegister(PMIC2_STATUS1) & STATUS_BIT5) != 0;
}

// TRUE when bit 5 of register 0x00 is 1.
BOOLEAN QueryStatusC() {
  return (ReadRegister(PMIC2_STATUS0) & STATUS_BIT5) != 0;
}

// Writes back the set bits among 4:0 of register 0x02, which clears them (write one to
// clear); bits 7:5 are left set.
VOID ClearStatusFlags() {
  WriteRegister(PMIC2_STATUS,
                static_cast<UINT8>(ReadRegister(PMIC2_STATUS) & STATUS_KEEP_ON_CLEAR));
}

// Bits 7:5 of register 0x02, normalised as in GetExtendedStatusFlags.
UINT16 GetStatusWord() {
  return static_cast<UINT16>(
      MapStatusBits(ReadRegister(PMIC2_STATUS), EXTENDED_STATUS_MAP, CountOf(EXTENDED_STATUS_MAP)));
}

// TRUE when bits 6:5 of 0x4C are 01, or they are 00 and bit 0 of 0x02 is 1.
BOOLEAN QueryStatusD() {
  const UINT8 A = static_cast<UINT8>(ReadRegister(PMIC2_STATUS_D) & STATUS_D_FIELD);
  const UINT8 B = ReadRegister(PMIC2_STATUS);
  return A == STATUS_D_ACTIVE || ((B & STATUS_BIT0) != 0 && A == 0);
}

// *Saved := bits 1:0 of 0x36; clears the enables (bit 3) of 0x36 and 0x8F. Returns the status
// of the last write.
EFI_STATUS SaveAndDisableControl(UINT8 *Saved) {
  const UINT8 Control = ReadRegister(PMIC2_CONTROL);
  *Saved = static_cast<UINT8>(Control & CONTROL_SETTING);
  WriteRegister(PMIC2_CONTROL, static_cast<UINT8>(Control & ~CONTROL_ENABLE));
  return WriteRegister(PMIC2_CONTROL2,
                       static_cast<UINT8>(ReadRegister(PMIC2_CONTROL2) & ~CONTROL_ENABLE));
}

// Restores bits 1:0 of 0x36 from Saved and sets the enables of 0x36 and 0x8F again. Returns
// the status of the last write.
EFI_STATUS RestoreControl(UINT8 Saved) {
  const UINT8 Control = ReadRegister(PMIC2_CONTROL);
  WriteRegister(PMIC2_CONTROL,
                static_cast<UINT8>((Control & ~CONTROL_SETTING) | (Saved & CONTROL_SETTING)));
  SetRegisterBits(PMIC2_CONTROL, CONTROL_ENABLE);
  return WriteRegister(PMIC2_CONTROL2,
                       static_cast<UINT8>(ReadRegister(PMIC2_CONTROL2) | CONTROL_ENABLE));
}

// The 12-bit measurement (the second one when the first reads 0) × 11 / 10: 0 to 4504.
UINT16 ReadAdcChannel0() {
  UINT16 Value = ReadTwelveBitValue(PMIC2_ADC_HIGH, PMIC2_ADC_LOW);
  if (Value == 0) {
    Value = ReadTwelveBitValue(PMIC2_ADC_ALT_HIGH, PMIC2_ADC_ALT_LOW);
  }
  return static_cast<UINT16>((Value * ADC_SCALE_NUMERATOR) / ADC_SCALE_DENOMINATOR);
}

// *Id := register 0x03 without bits 5:4; *SubId := bits 5:4 of a second read. EFI_SUCCESS.
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId) {
  *Id = static_cast<UINT8>(ReadRegister(PMIC2_ID_REGISTER) & ID_MASK);
  *SubId = static_cast<UINT8>((ReadRegister(PMIC2_ID_REGISTER) >> SUB_ID_SHIFT) & SUB_ID_MASK);
  return EFI_SUCCESS;
}

// The level (bits 6:0 of 0xB9) when its valid bit is set; 0xFF when not valid or unreadable.
UINT16 ReadLevelIfValid() {
  const UINT8 Value = ReadRegister(PMIC2_LEVEL);
  if (Value == PMIC_FAILED_READ_VALUE || (Value & LEVEL_VALID) == 0) {
    return LEVEL_NOT_VALID;
  }
  return Value & LEVEL_VALUE;
}

// Bits 6:0 of register 0xB9, valid or not.
UINT16 ReadLevel() {
  return ReadRegister(PMIC2_LEVEL) & LEVEL_VALUE;
}

// TRUE when the 12-bit range value (0x58 × 16 + bits 3:0 of 0x59) is below 0xF00. FALSE,
// without bus access, when the selected PMIC is not variant 2.
BOOLEAN IsMeasurementInRange() {
  if (mPmicType != PMIC2_VARIANT) {
    return FALSE;
  }
  const UINT8 High = ReadRegister(PMIC2_RANGE_HIGH);
  const UINT8 Low = ReadRegister(PMIC2_RANGE_LOW);
  return static_cast<UINT16>(High * ADC_HIGH_WEIGHT + (Low & RANGE_LOW_BITS)) < RANGE_LIMIT;
}

// Writes 0x2C to register 0x24 until it reads back (bit 7 aside), at most 20 times.
// EFI_SUCCESS at the first match, EFI_TIMEOUT when none matched.
EFI_STATUS SetControlVerified() {
  for (UINTN Attempt = 0; Attempt < VERIFY_ATTEMPTS; Attempt++) {
    WriteRegister(PMIC2_VERIFIED_CONTROL, VERIFIED_CONTROL_VALUE);
    if ((ReadRegister(PMIC2_VERIFIED_CONTROL) & ~VERIFY_IGNORED_BIT) == VERIFIED_CONTROL_VALUE) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// Enables detection and prepares the input setting for it. Always EFI_SUCCESS.
EFI_STATUS InitTypeDetection() {
  SetRegisterBits(PMIC2_DETECT_ENABLE, DETECT_ENABLE_BITS);
  SetRegisterBits(PMIC2_DETECT_CONTROL, DETECT_START);
  SetRegisterBits(PMIC2_DETECT_RESULT, DETECT_RESULT_ENABLE);
  WriteRegister(
      PMIC2_INPUT_B,
      static_cast<UINT8>((ReadRegister(PMIC2_INPUT_B) & INPUT_B_DETECTION_KEEP) | INPUT_B_SET));
  WriteRegister(PMIC2_INPUT_A, INPUT_A_DETECTION);
  return EFI_SUCCESS;
}

// Waits for a started detection: after each 10 us pause but the last, bit 0 of 0x2C tells
// whether it still runs. Returns register 0x2F once done, 0 when it has not finished.
static UINT8 WaitForDetectionResult() {
  for (UINTN Counter = DETECT_PAUSES;;) {
    MicroSecondDelay(DETECT_PAUSE_US);
    Counter--;
    if (Counter == 0) {
      return 0;
    }
    if ((ReadRegister(PMIC2_DETECT_CONTROL) & DETECT_START) == 0) {
      return ReadRegister(PMIC2_DETECT_RESULT);
    }
  }
}

// Runs a detection; *Type := the type found (1 to 3), 0 for none or no result in time.
// Returns TRUE when bit 5 of register 0x00 is 1, whatever type was found.
BOOLEAN DetectType(UINT8 *Type) {
  const BOOLEAN Result = QueryStatusC();
  SetRegisterBits(PMIC2_DETECT_CONTROL, DETECT_START);
  const UINT8 Kind = static_cast<UINT8>(WaitForDetectionResult() >> DETECT_RESULT_SHIFT);
  *Type = Kind <= DETECT_LAST_TYPE ? Kind : TYPE_NONE;
  return Result;
}

// Holds TPL_HIGH_LEVEL around one read of register 0x02; *Status := the value when any of
// bits 3:0 is set, else 0. Always EFI_SUCCESS.
EFI_STATUS GetPendingStatus(UINTN *Status) {
  *Status = 0;
  const EFI_TPL OldTpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 Value = ReadRegister(PMIC2_STATUS);
  mBootServices->RestoreTPL(OldTpl);
  if ((Value & PENDING_STATUS_BITS) != 0) {
    *Status = Value;
  }
  return EFI_SUCCESS;
}

// Settings 0x20 and 0x40 program the input registers 0x33 and 0x35; any other setting
// changes nothing. EFI_UNSUPPORTED when the selected PMIC is not variant 2.
EFI_STATUS ApplyTypeSetting(UINT32 Setting) {
  if (mPmicType != PMIC2_VARIANT) {
    return EFI_UNSUPPORTED;
  }
  if (Setting == TYPE_SETTING_A || Setting == TYPE_SETTING_B) {
    WriteRegister(PMIC2_INPUT_A,
                  static_cast<UINT8>((ReadRegister(PMIC2_INPUT_A) & INPUT_A_KEEP) | INPUT_A_SET));
    WriteRegister(PMIC2_INPUT_B,
                  static_cast<UINT8>((ReadRegister(PMIC2_INPUT_B) & INPUT_B_KEEP) | INPUT_B_SET));
  }
  return EFI_SUCCESS;
}

// Reads register 0x02 and writes the value back, all at TPL_HIGH_LEVEL; returns the value.
UINT8 ReadAndClearStatus() {
  const EFI_TPL OldTpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 Value = ReadRegister(PMIC2_STATUS);
  WriteRegister(PMIC2_STATUS, Value);
  mBootServices->RestoreTPL(OldTpl);
  return Value;
}

// TRUE when bits 5 and 3 of register 0xB8 are both 0.
BOOLEAN QueryStatusF() {
  return (ReadRegister(PMIC2_LEVEL_CONTROL) & LEVEL_STATUS_BITS) == 0;
}

} // namespace Pmic2
