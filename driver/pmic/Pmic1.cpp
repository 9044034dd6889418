// PMIC variant 1: every register behind slave 0x5E on bus 6, plus a companion device on bus 2
// (slave 0x6B) for type detection. Every single access is a guarded access: on steppings
// above 1 it holds the power unit's bus semaphore by itself.
#include "../base/FirmwareTables.h"
#include "../platform/HardwareAccess.h"
#include "../platform/MessageBus.h"
#include "../platform/PmicBus.h"
#include "PmicSelection.h"
#include "PmicVariants.h"
#include "RegInit.h"
#include "StatusBits.h"

constexpr UINT8 PMIC1_VARIANT = 1;

// Companion device of type detection.
constexpr UINT8 DETECTOR_BUS = 2;
constexpr UINT8 DETECTOR_SLAVE = 0x6B;
constexpr UINT8 DETECTOR_INPUT_CONTROL = 0x00; // bits 2:0 the input setting
constexpr UINT8 DETECTOR_RESULT = 0x08;        // bits 7:6 the detected kind
constexpr UINT8 DETECTOR_KIND_SHIFT = 6;
constexpr PMIC_REG_PAIR DETECTOR_SETUP[] = {
    {.Register = 0x00, .Value = 0x35}, {.Register = 0x01, .Value = 0x1A},
    {.Register = 0x02, .Value = 0x80}, {.Register = 0x03, .Value = 0x11},
    {.Register = 0x04, .Value = 0xD6}, {.Register = 0x05, .Value = 0x8C},
};
// The detector's kind K (bits 7:6 of its result) to the type code this library reports.
constexpr UINT8 DETECTOR_KIND_TO_TYPE[] = {0, 3, 1, 2};
constexpr UINT8 TYPE_NONE = 0;
constexpr UINT8 TYPE_1 = 1;
// Input setting of type 1 (bits 2:0 := 010) and of types 2 and 3 (bits 2:0 := 101).
constexpr UINT8 INPUT_TYPE1_KEEP = 0xFA;
constexpr UINT8 INPUT_TYPE1_SET = 0x02;
constexpr UINT8 INPUT_OTHER_KEEP = 0xFD;
constexpr UINT8 INPUT_OTHER_SET = 0x05;
constexpr UINT8 PMIC1_DETECTION_CONTROL = 0x60;
constexpr UINT8 DETECTION_CONTROL_RESET = 0x00;
constexpr UINT8 DETECTION_CONTROL_ENABLE = 0x3D;

// Identification: bits 7:6 the Id, bits 5:3 the SubId.
constexpr UINT8 PMIC1_ID_REGISTER = 0x00;
constexpr UINT8 ID_SHIFT = 6;
constexpr UINT8 SUB_ID_SHIFT = 3;
constexpr UINT8 SUB_ID_MASK = 0x07;

// Conversion status: bit 2 says a result is waiting; writing it back clears it.
constexpr UINT8 PMIC1_ADC_STATUS = 0x01;
constexpr UINT8 ADC_RESULT_READY = 0x04;
// Status register 0x03.
constexpr UINT8 PMIC1_STATUS3 = 0x03;
constexpr UINT8 STATUS3_BIT0 = 0x01;
constexpr UINT8 STATUS3_BIT4 = 0x10;
constexpr UINT8 STATUS3_BIT5 = 0x20;
// Status register 0x12: bits 2:0 and 7:5 are reported, bits 3:0 are the pending causes.
constexpr UINT8 PMIC1_STATUS = 0x12;
constexpr UINT8 CLEAR_EXTENDED_STATUS = 0xE0;
constexpr UINT8 CLEAR_BASIC_STATUS = 0x1F;
constexpr UINT8 PENDING_STATUS_BITS = 0x0F;

// Normalised output bits of the status slots.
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
constexpr STATUS_BIT_MAP AUX_STATUS_MAP[] = {
    {.RegisterBit = STATUS3_BIT4, .OutputBit = 0x04},
    {.RegisterBit = STATUS3_BIT5, .OutputBit = 0x01},
};

// Conversion: register 0x50 bit 0 starts it and reads 1 while it runs; bit 5 and bits 2:1
// are prepared before the start. Results as 10-bit values, bits 9:8 in the high register.
constexpr UINT8 PMIC1_ADC_CONTROL = 0x50;
constexpr UINT8 ADC_CONTROL_ENABLE = 0x20;
constexpr UINT8 ADC_CONTROL_CLEAR_MODE = 0xF9;
constexpr UINT8 ADC_CONTROL_START = 0x01;
constexpr UINT8 ADC_CONTROL_RANGE_CHECK = 0xA5;
constexpr UINT8 PMIC1_ADC_RESULT_HIGH = 0x54;
constexpr UINT8 PMIC1_ADC_RESULT_LOW = 0x55;
constexpr UINT8 PMIC1_RANGE_RESULT_HIGH = 0x58;
constexpr UINT8 PMIC1_RANGE_RESULT_LOW = 0x59;
constexpr UINT8 ADC_HIGH_BITS = 0x03;
constexpr UINTN ADC_MAX_POLLS = 1000;
constexpr UINT16 ADC_NO_RESULT = 0;
constexpr UINT16 RANGE_LIMIT = 0x380;

// Calibrated measurement: register 0x18 selects the input, 0x53 carries the calibration.
constexpr UINT8 PMIC1_ADC_INPUT = 0x18;
constexpr UINT8 ADC_INPUT_CHANNEL0 = 0x10;
constexpr UINT8 PMIC1_CALIBRATION = 0x53;
constexpr UINT8 CAL_OFFSET_SHIFT = 4;
constexpr UINT8 CAL_GAIN_MASK = 0x0F;
constexpr UINT8 CAL_GAIN_SIGN = 0x08;
constexpr INT32 CAL_GAIN_RANGE = 16;
constexpr INT32 CAL_UNITY = 10000;   // gain trim is in parts of 10000 ...
constexpr INT32 CAL_GAIN_STEP = 15;  // ... 15 of them per step
constexpr INT32 CAL_ROUNDING = 5000; // half of CAL_UNITY
constexpr UINT32 ADC_SCALE_NUMERATOR = 46875;
constexpr UINT32 ADC_SCALE_DENOMINATOR = 10000;

// Control value 0x59 of register 0x27, verified by read-back without bit 7.
constexpr UINT8 PMIC1_VERIFIED_CONTROL = 0x27;
constexpr UINT8 VERIFIED_CONTROL_VALUE = 0x59;
constexpr UINT8 VERIFY_IGNORED_BIT = 0x80;
constexpr UINTN VERIFY_ATTEMPTS = 20;

// Multi-byte values, most significant byte in the lowest register.
constexpr UINT8 PMIC1_VALUE32_FIRST = 0x63;
constexpr UINT8 PMIC1_VALUE24_FIRST = 0x67;

// Power unit and SoC registers programmed by InitPmic.
constexpr UINT32 POWER_UNIT_CONTROL = 0x06;
constexpr UINT32 POWER_UNIT_CONTROL_KEEP = 0xF7FFFFFF; // bit 27 cleared
constexpr UINT32 POWER_UNIT_CONTROL_SET = 0x04000000;  // bit 26 set
constexpr UINT32 POWER_UNIT_FUSES = 0x137;             // bits 31:24 and 23:16 the two trim codes
constexpr UINTN SOC_PMIC_CONTROL_ADDRESS = 0xFED030BC;
constexpr UINT32 SOC_PMIC_CONTROL_SET = 0x00000006;
constexpr UINTN SOC_PMIC_CONFIG_ADDRESS = 0xFED030B0;
constexpr UINT32 PMIC1_SOC_PMIC_CONFIG = 0x000C0621;
// Trim registers: bits 7:2 take (code - 51) / 2, bits 1:0 are kept.
constexpr UINT8 PMIC1_TRIM_A = 0x23;
constexpr UINT8 PMIC1_TRIM_B = 0x22;
constexpr INT32 TRIM_CODE_BASE = 51;
constexpr INT32 TRIM_CODE_STEP = 2;
constexpr UINT8 TRIM_FIELD_SHIFT = 2;
constexpr UINT8 TRIM_KEEP = 0x03;

// Calibration of the last ReadAdcChannel0, from register 0x53.
UINT8 mPmic1CalOffset = 0;
INT8 mPmic1CalGain = 0;

namespace Pmic1 {

// Reads one register (guarded); 0xFF when the read fails.
UINT8 ReadRegister(UINT8 Register) {
  return GuardedPmicRead(PMIC_BUS, PMIC_SECONDARY_SLAVE, Register);
}

// Writes one register (guarded); returns the transfer's status.
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) {
  return GuardedPmicWrite(PMIC_BUS, PMIC_SECONDARY_SLAVE, Register, Value);
}

} // namespace Pmic1

// One guarded read of the bus-2 companion device; 0xFF when it fails.
static UINT8 DeviceRead(UINT8 Register) {
  return GuardedPmicRead(DETECTOR_BUS, DETECTOR_SLAVE, Register);
}

// One guarded write of the companion device; no caller acts on its status.
static VOID DeviceWrite(UINT8 Register, UINT8 Value) {
  GuardedPmicWrite(DETECTOR_BUS, DETECTOR_SLAVE, Register, Value);
}

// A 10-bit result: bits 9:8 in bits 1:0 of High, bits 7:0 in Low; High read first.
static UINT16 ReadTenBitResult(UINT8 HighRegister, UINT8 LowRegister) {
  const UINT16 High = Pmic1::ReadRegister(HighRegister) & ADC_HIGH_BITS;
  const UINT16 Low = Pmic1::ReadRegister(LowRegister);
  return static_cast<UINT16>((High << 8) + Low);
}

// Takes the waiting conversion result and clears its ready bit.
static UINT16 CollectAdcResult() {
  const UINT16 Result = ReadTenBitResult(PMIC1_ADC_RESULT_HIGH, PMIC1_ADC_RESULT_LOW);
  Pmic1::WriteRegister(PMIC1_ADC_STATUS, ADC_RESULT_READY);
  return Result;
}

// Starts a conversion and returns its 10-bit result, or 0 when it has not finished (result
// ready and start bit clear) within ADC_MAX_POLLS polls.
static UINT16 Pmic1StartAdcConversion() {
  Pmic1::WriteRegister(
      PMIC1_ADC_CONTROL,
      static_cast<UINT8>(Pmic1::ReadRegister(PMIC1_ADC_CONTROL) | ADC_CONTROL_ENABLE));
  const UINT8 Control =
      static_cast<UINT8>(Pmic1::ReadRegister(PMIC1_ADC_CONTROL) & ADC_CONTROL_CLEAR_MODE);
  Pmic1::WriteRegister(PMIC1_ADC_CONTROL, Control);
  Pmic1::WriteRegister(PMIC1_ADC_CONTROL, static_cast<UINT8>(Control | ADC_CONTROL_START));
  for (UINTN Poll = 0; Poll < ADC_MAX_POLLS; Poll++) {
    const BOOLEAN Ready = (Pmic1::ReadRegister(PMIC1_ADC_STATUS) & ADC_RESULT_READY) != 0;
    const BOOLEAN Running = (Pmic1::ReadRegister(PMIC1_ADC_CONTROL) & ADC_CONTROL_START) != 0;
    if (Ready && !Running) {
      return CollectAdcResult();
    }
  }
  return ADC_NO_RESULT;
}

// Bits 3:0 of the calibration byte as a signed 4-bit number, -8 to 7.
static INT8 SignExtendGain(UINT8 Calibration) {
  INT32 Gain = Calibration & CAL_GAIN_MASK;
  if ((Gain & CAL_GAIN_SIGN) != 0) {
    Gain -= CAL_GAIN_RANGE;
  }
  return static_cast<INT8>(Gain);
}

// P / 10000 rounded to the nearest integer, halves away from zero.
static INT32 DivideRounded(INT32 Product) {
  if (Product > 0) {
    return (Product + CAL_ROUNDING) / CAL_UNITY;
  }
  return (Product - CAL_ROUNDING) / CAL_UNITY;
}

// Power-unit trim code to the trim register field: (Code - 51) / 2, truncated toward zero,
// in bits 7:2 over the kept bits 1:0 of Old.
static UINT8 TrimRegisterValue(UINT8 Code, UINT8 Old) {
  const INT32 Step = (static_cast<INT32>(Code) - TRIM_CODE_BASE) / TRIM_CODE_STEP;
  return static_cast<UINT8>((static_cast<UINT8>(Step) << TRIM_FIELD_SHIFT) | (Old & TRIM_KEEP));
}

// Read-modify-write of one trim register from a power-unit code.
static VOID WriteTrimRegister(UINT8 Register, UINT8 Code) {
  const UINT8 Old = Pmic1::ReadRegister(Register);
  Pmic1::WriteRegister(Register, TrimRegisterValue(Code, Old));
}

namespace Pmic1 {

// Applies mPmic1TableA.
EFI_STATUS InitRegisterSet1() {
  return ApplyRegInitTable(mPmic1TableA, PMIC1_TABLE_A_COUNT);
}

// Main initialisation: power-unit control, the SoC's PMIC control bits, the two trim
// registers from the power unit's codes, the SoC's PMIC configuration, then mPmic1TableB.
// Always EFI_SUCCESS.
EFI_STATUS InitPmic() {
  MessageBusModify(POWER_UNIT_PORT, POWER_UNIT_CONTROL, POWER_UNIT_CONTROL_KEEP,
                   POWER_UNIT_CONTROL_SET);
  MmioWrite32(SOC_PMIC_CONTROL_ADDRESS,
              MmioRead32(SOC_PMIC_CONTROL_ADDRESS) | SOC_PMIC_CONTROL_SET);
  const UINT32 Fuses = MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_FUSES);
  WriteTrimRegister(PMIC1_TRIM_A, static_cast<UINT8>(Fuses >> 24));
  WriteTrimRegister(PMIC1_TRIM_B, static_cast<UINT8>(Fuses >> 16));
  MmioWrite32(SOC_PMIC_CONFIG_ADDRESS, PMIC1_SOC_PMIC_CONFIG);
  ApplyRegInitTable(mPmic1TableB, PMIC1_TABLE_B_COUNT);
  return EFI_SUCCESS;
}

// *Flags := bits 2:0 of register 0x12, normalised. EFI_INVALID_PARAMETER for a null Flags;
// EFI_DEVICE_ERROR, with *Flags 0, when the register reads 0xFF (a failed read).
EFI_STATUS GetStatusFlags(UINT8 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Flags = 0;
  const UINT8 Value = ReadRegister(PMIC1_STATUS);
  if (Value == PMIC_FAILED_READ_VALUE) {
    return EFI_DEVICE_ERROR;
  }
  *Flags = static_cast<UINT8>(MapStatusBits(Value, BASIC_STATUS_MAP, CountOf(BASIC_STATUS_MAP)));
  return EFI_SUCCESS;
}

// *Flags := bits 7:5 of register 0x12, normalised. EFI_INVALID_PARAMETER for a null Flags.
EFI_STATUS GetExtendedStatusFlags(UINT32 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Flags =
      MapStatusBits(ReadRegister(PMIC1_STATUS), EXTENDED_STATUS_MAP, CountOf(EXTENDED_STATUS_MAP));
  return EFI_SUCCESS;
}

// *Flags := bits 4 and 5 of register 0x03, normalised. EFI_INVALID_PARAMETER for a null Flags.
EFI_STATUS GetAuxStatusFlags(UINT32 *Flags) {
  if (Flags == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Flags = MapStatusBits(ReadRegister(PMIC1_STATUS3), AUX_STATUS_MAP, CountOf(AUX_STATUS_MAP));
  return EFI_SUCCESS;
}

// TRUE when bit 5 of register 0x03 is 1.
BOOLEAN QueryStatusC() {
  return (ReadRegister(PMIC1_STATUS3) & STATUS3_BIT5) != 0;
}

// Clears bits 7:5 of register 0x12. Always EFI_SUCCESS.
EFI_STATUS ClearExtendedStatusFlags() {
  WriteRegister(PMIC1_STATUS, CLEAR_EXTENDED_STATUS);
  return EFI_SUCCESS;
}

// Clears bits 4:0 of register 0x12.
VOID ClearStatusFlags() {
  WriteRegister(PMIC1_STATUS, CLEAR_BASIC_STATUS);
}

// Bits 7:5 of register 0x12, normalised as in GetExtendedStatusFlags.
UINT16 GetStatusWord() {
  return static_cast<UINT16>(
      MapStatusBits(ReadRegister(PMIC1_STATUS), EXTENDED_STATUS_MAP, CountOf(EXTENDED_STATUS_MAP)));
}

// TRUE when bit 0 of register 0x03 is 0.
BOOLEAN QueryStatusD() {
  return (ReadRegister(PMIC1_STATUS3) & STATUS3_BIT0) == 0;
}

// Calibrated measurement of input 0, 0 to 4851. A sample below the calibration offset
// counts as 0: the unsigned difference would wrap and overflow the product.
UINT16 ReadAdcChannel0() {
  WriteRegister(PMIC1_ADC_INPUT, ADC_INPUT_CHANNEL0);
  const UINT8 Calibration = ReadRegister(PMIC1_CALIBRATION);
  mPmic1CalOffset = static_cast<UINT8>(Calibration >> CAL_OFFSET_SHIFT);
  mPmic1CalGain = SignExtendGain(Calibration);
  const UINT16 Sample = ReadAdcSample();
  const UINT16 Difference =
      Sample < mPmic1CalOffset ? 0 : static_cast<UINT16>(Sample - mPmic1CalOffset);
  const INT32 Product =
      static_cast<INT32>(Difference) * (CAL_UNITY - CAL_GAIN_STEP * mPmic1CalGain);
  const UINT16 Corrected = static_cast<UINT16>(DivideRounded(Product));
  return static_cast<UINT16>((static_cast<UINT32>(Corrected) * ADC_SCALE_NUMERATOR) /
                             ADC_SCALE_DENOMINATOR);
}

// *Id := bits 7:6 and *SubId := bits 5:3 of one read of register 0x00. Always EFI_SUCCESS.
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId) {
  const UINT8 Value = ReadRegister(PMIC1_ID_REGISTER);
  *Id = static_cast<UINT8>(Value >> ID_SHIFT);
  *SubId = static_cast<UINT8>((Value >> SUB_ID_SHIFT) & SUB_ID_MASK);
  return EFI_SUCCESS;
}

// Runs the range conversion and returns TRUE when its result is below 0x380. FALSE, without
// bus access, when the selected PMIC is not variant 1, and FALSE when the conversion has not
// finished within ADC_MAX_POLLS reads.
BOOLEAN IsMeasurementInRange() {
  if (mPmicType != PMIC1_VARIANT) {
    return FALSE;
  }
  WriteRegister(PMIC1_ADC_CONTROL, ADC_CONTROL_RANGE_CHECK);
  BOOLEAN Done = FALSE;
  for (UINTN Poll = 0; Poll < ADC_MAX_POLLS && !Done; Poll++) {
    Done = (ReadRegister(PMIC1_ADC_CONTROL) & ADC_CONTROL_START) == 0;
  }
  if (!Done) {
    return FALSE;
  }
  return ReadTenBitResult(PMIC1_RANGE_RESULT_HIGH, PMIC1_RANGE_RESULT_LOW) < RANGE_LIMIT;
}

// Writes 0x59 to register 0x27 until it reads back (bit 7 aside), at most 20 times.
// EFI_SUCCESS at the first match, EFI_TIMEOUT when none matched.
EFI_STATUS SetControlVerified() {
  for (UINTN Attempt = 0; Attempt < VERIFY_ATTEMPTS; Attempt++) {
    WriteRegister(PMIC1_VERIFIED_CONTROL, VERIFIED_CONTROL_VALUE);
    if ((ReadRegister(PMIC1_VERIFIED_CONTROL) & ~VERIFY_IGNORED_BIT) == VERIFIED_CONTROL_VALUE) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// Programs the companion device's detection set-up, then resets and enables the PMIC's
// detection control. Always EFI_SUCCESS.
EFI_STATUS InitTypeDetection() {
  for (const PMIC_REG_PAIR &Pair : DETECTOR_SETUP) {
    DeviceWrite(Pair.Register, Pair.Value);
  }
  WriteRegister(PMIC1_DETECTION_CONTROL, DETECTION_CONTROL_RESET);
  WriteRegister(PMIC1_DETECTION_CONTROL, DETECTION_CONTROL_ENABLE);
  return EFI_SUCCESS;
}

// *Type := the type code of the companion device's result; TRUE when a type was found.
// A failed read reads as kind 3, type 2.
BOOLEAN DetectType(UINT8 *Type) {
  const UINT8 Kind = static_cast<UINT8>(DeviceRead(DETECTOR_RESULT) >> DETECTOR_KIND_SHIFT);
  *Type = DETECTOR_KIND_TO_TYPE[Kind];
  return *Type != TYPE_NONE;
}

// Holds TPL_HIGH_LEVEL around one read of register 0x12; *Status := the value when any of
// bits 3:0 is set, else 0. Always EFI_SUCCESS.
EFI_STATUS GetPendingStatus(UINTN *Status) {
  *Status = 0;
  const EFI_TPL OldTpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 Value = ReadRegister(PMIC1_STATUS);
  mBootServices->RestoreTPL(OldTpl);
  if ((Value & PENDING_STATUS_BITS) != 0) {
    *Status = Value;
  }
  return EFI_SUCCESS;
}

// A waiting conversion result if there is one, otherwise a fresh conversion (0 when it does
// not finish).
UINT16 ReadAdcSample() {
  if ((ReadRegister(PMIC1_ADC_STATUS) & ADC_RESULT_READY) != 0) {
    return CollectAdcResult();
  }
  return Pmic1StartAdcConversion();
}

// Reads ByteCount registers from First + ByteCount - 1 down to First; First is the most
// significant byte.
static UINT32 ReadBigEndianValue(UINT8 First, UINT8 ByteCount) {
  UINT32 Value = 0;
  for (UINT8 Index = ByteCount; Index > 0; Index--) {
    const UINT8 Position = static_cast<UINT8>(ByteCount - Index);
    Value |= static_cast<UINT32>(ReadRegister(static_cast<UINT8>(First + Index - 1)))
             << (8 * Position);
  }
  return Value;
}

// Registers 0x63 (most significant) to 0x66, read from 0x66 down.
UINT32 Read32BitValue() {
  return ReadBigEndianValue(PMIC1_VALUE32_FIRST, 4);
}

// Registers 0x67 (most significant) to 0x69, read from 0x69 down.
UINT32 Read24BitValue() {
  return ReadBigEndianValue(PMIC1_VALUE24_FIRST, 3);
}

// Sets the companion device's input for the detected type; Setting is not used by this
// variant. Type 0 writes nothing. Always EFI_SUCCESS.
EFI_STATUS ApplyTypeSetting(UINT32 Setting) {
  (VOID) Setting;
  UINT8 Type = TYPE_NONE;
  DetectType(&Type);
  if (Type == TYPE_NONE) {
    return EFI_SUCCESS;
  }
  const UINT8 Old = DeviceRead(DETECTOR_INPUT_CONTROL);
  const UINT8 New = Type == TYPE_1 ? static_cast<UINT8>((Old & INPUT_TYPE1_KEEP) | INPUT_TYPE1_SET)
                                   : static_cast<UINT8>((Old & INPUT_OTHER_KEEP) | INPUT_OTHER_SET);
  DeviceWrite(DETECTOR_INPUT_CONTROL, New);
  return EFI_SUCCESS;
}

// Reads register 0x12 and writes the value back, clearing what it showed, all at
// TPL_HIGH_LEVEL so no handler runs in between; returns the value read.
UINT8 ReadAndClearStatus() {
  const EFI_TPL OldTpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  const UINT8 Value = ReadRegister(PMIC1_STATUS);
  WriteRegister(PMIC1_STATUS, Value);
  mBootServices->RestoreTPL(OldTpl);
  return Value;
}

} // namespace Pmic1
