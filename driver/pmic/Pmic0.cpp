// PMIC variant 0: primary slave 0x6E and secondary slave 0x5E on bus 6. Every access relies
// on the bus-6 arbitration inside PmicRead and PmicWrite alone; nothing here is guarded.
#include "../base/FirmwareTables.h"
#include "../platform/Delay.h"
#include "../platform/MessageBus.h"
#include "../platform/PmicBus.h"
#include "../uefi/PlatformProtocols.h"
#include "PmicVariants.h"
#include "RegInit.h"
#include "StatusBits.h"

// Identification (primary slave).
constexpr UINT8 PMIC0_ID_REGISTER = 0x00;
constexpr UINT8 PMIC0_SUB_ID_REGISTER = 0x01;
constexpr UINT8 PMIC_ID_0 = 0x00;
constexpr UINT8 PMIC_ID_31 = 0x1F;
constexpr UINT8 PMIC_ID_43 = 0x2B;

// Status (primary slave).
constexpr UINT8 PMIC0_STATUS_BITS = 0x1E;
constexpr UINT8 STATUS_BIT_C = 0x01; // bit 0
constexpr UINT8 STATUS_BIT_B = 0x02; // bit 1
constexpr UINT8 STATUS_BIT_A = 0x04; // bit 2
constexpr UINT8 PMIC0_STATUS_WORD_HIGH = 0x20;
constexpr UINT8 PMIC0_STATUS_WORD_LOW = 0x21;
constexpr UINT8 PMIC0_STATUS_FLAGS = 0x22;
constexpr UINT8 CLEAR_ALL_STATUS = 0xFF; // the status registers clear the bits written as 1
constexpr UINT8 PMIC0_STATUS_D = 0x27;
constexpr UINT8 PMIC0_STATUS_E = 0x28;
constexpr UINT8 STATUS_BIT_4 = 0x10;

// Control byte saved and restored by slots 21 and 22: bits 3:0 are the ones switched off.
constexpr UINT8 PMIC0_CONTROL = 0x26;
constexpr UINT8 CONTROL_KEEP_WHEN_DISABLED = 0xF0;

// Mode bits 1:0 of register 0x61.
constexpr UINT8 PMIC0_MODE = 0x61;
constexpr UINT8 MODE_BOTH_BITS_MODE = 1;
constexpr UINT8 MODE_BITS_BOTH = 0x03;
constexpr UINT8 MODE_BIT_0 = 0x01;
constexpr UINT8 MODE_BIT_1 = 0x02;

// Conversion control: bit n starts channel n and reads 1 until its result is in.
constexpr UINT8 PMIC0_ADC_CONTROL = 0x72;
constexpr UINT8 ADC_START_CHANNEL0 = 0x01;
constexpr UINT8 ADC_START_CHANNEL1 = 0x02;
constexpr UINT8 PMIC0_ADC_CHANNEL0_HIGH = 0x80; // bits 9:8 in bits 1:0
constexpr UINT8 PMIC0_ADC_CHANNEL0_LOW = 0x81;
constexpr UINT8 PMIC0_ADC_CHANNEL1_HIGH = 0x82;
constexpr UINT8 PMIC0_ADC_CHANNEL1_LOW = 0x83;
constexpr UINT8 ADC_HIGH_BITS = 0x03;
// A conversion that is not done within this many polls is given up; the result is then 0.
constexpr UINTN ADC_MAX_POLLS = 1000;
constexpr UINT16 ADC_NO_RESULT = 0;

// Flags packed by slots 30 and 31: bit 0 of each register, in the order listed.
constexpr UINT8 PACKED_FLAGS2_REGISTERS[] = {0x49, 0x4A};
constexpr UINT8 PACKED_FLAGS4_REGISTERS[] = {0x35, 0x38, 0x39, 0x45};
constexpr UINT8 PACKED_FLAG_BIT = 0x01;

// GPIO control: RegisterA keeps bit 7, RegisterB keeps bits 7:5.
constexpr UINT8 GPIO_A_FIELD = 0x7F;
constexpr UINT8 GPIO_B_FIELD = 0x1F;

// The protected register 0xF5 (primary slave) accepts a write only between the opening and
// the closing sequence on register 0xFC of the secondary slave; the secondary slave's
// registers 0x20 to 0x22 only between the opening sequence and the closing write on its
// register 0x09. The key bytes are the device's own.
constexpr UINT8 PMIC0_PROTECTED_REGISTER = 0xF5;
constexpr UINT8 PMIC0_PROTECTED_REGISTER_VALUE = 0x50;
constexpr UINT8 PMIC0_REGISTER_KEY = 0xFC; // secondary slave
constexpr UINT8 PMIC0_REGISTER_OPEN_SEQUENCE[] = {0x5A, 0xA5, 0x96};
constexpr UINT8 PMIC0_REGISTER_CLOSE_SEQUENCE[] = {0x96, 0xA5, 0x5A};
constexpr UINT8 PMIC0_BLOCK_KEY = 0x09; // secondary slave
constexpr UINT8 PMIC0_BLOCK_OPEN_SEQUENCE[] = {0x4D, 0x2A, 0xB1, 0x6C};
constexpr UINT8 PMIC0_BLOCK_CLOSE_SEQUENCE[] = {0x00};
constexpr PMIC_REG_PAIR PMIC0_PROTECTED_BLOCK[] = {
    {.Register = 0x20, .Value = 0x36},
    {.Register = 0x21, .Value = 0x49},
    {.Register = 0x22, .Value = 0xE3},
};
// The device needs this long after each write of a protected sequence.
constexpr UINTN PROTECTED_WRITE_PAUSE_US = 50;

// Power unit (sideband port 0x04): 0x104 takes the main value, 0x105 to 0x10E are cleared.
constexpr UINT32 POWER_UNIT_BLOCK_FIRST = 0x104;
constexpr UINT32 POWER_UNIT_BLOCK_CLEAR_FIRST = 0x105;
constexpr UINT32 POWER_UNIT_BLOCK_CLEAR_LAST = 0x10E;
constexpr UINT32 PMIC0_POWER_UNIT_VALUE = 0x000F5A00;

// Reads Register of Slave; 0xFF when the read fails.
static UINT8 ReadSlaveRegister(UINT8 Slave, UINT8 Register) {
  UINT8 Value = 0;
  if (PmicRead(PMIC_BUS, Slave, Register, PMIC_REGISTER_COUNT, &Value) != EFI_SUCCESS) {
    return PMIC_FAILED_READ_VALUE;
  }
  return Value;
}

// Writes Value to Register of the secondary slave, then waits the device's settling time of a
// protected sequence.
static VOID WriteSecondaryAndPause(UINT8 Register, UINT8 Value) {
  Pmic0::WriteSecondaryRegister(Register, Value);
  MicroSecondDelay(PROTECTED_WRITE_PAUSE_US);
}

// Writes Count key bytes to a key register of the secondary slave, pausing after each.
static VOID WriteKeySequence(UINT8 KeyRegister, const UINT8 *Sequence, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    WriteSecondaryAndPause(KeyRegister, Sequence[Index]);
  }
}

// Returns whether every bit of Bits is 1 in the primary-slave register.
static BOOLEAN PrimaryBitsSet(UINT8 Register, UINT8 Bits) {
  return (Pmic0::ReadRegister(Register) & Bits) == Bits;
}

// Packs bit 0 of each register into result bits 0, 1, ... in order.
static UINT8 PackFlagBits(const UINT8 *Registers, UINTN Count) {
  UINT8 Packed = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Pmic0::ReadRegister(Registers[Index]) & PACKED_FLAG_BIT) != 0) {
      Packed = static_cast<UINT8>(Packed | (1U << Index));
    }
  }
  return Packed;
}

// Starts the conversion of one channel and returns its 10-bit result, high register read
// first; 0 when the start bit has not cleared within ADC_MAX_POLLS reads.
static UINT16 ConvertChannel(UINT8 StartBit, UINT8 HighRegister, UINT8 LowRegister) {
  Pmic0::WriteRegister(PMIC0_ADC_CONTROL,
                       static_cast<UINT8>(Pmic0::ReadRegister(PMIC0_ADC_CONTROL) | StartBit));
  BOOLEAN Done = FALSE;
  for (UINTN Poll = 0; Poll < ADC_MAX_POLLS && !Done; Poll++) {
    Done = (Pmic0::ReadRegister(PMIC0_ADC_CONTROL) & StartBit) == 0;
  }
  if (!Done) {
    return ADC_NO_RESULT;
  }
  const UINT16 High = Pmic0::ReadRegister(HighRegister) & ADC_HIGH_BITS;
  const UINT16 Low = Pmic0::ReadRegister(LowRegister);
  return static_cast<UINT16>((High << 8) | Low);
}

// Reads the platform's configuration flag byte; 0 when the protocol is not installed.
static UINT8 ReadPlatformConfigFlag() {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      mBootServices->LocateProtocol(&PLATFORM_CONFIG_PROTOCOL_GUID, nullptr, &Interface);
  if (Status != EFI_SUCCESS || Interface == nullptr) {
    return 0;
  }
  return static_cast<const UINT8 *>(Interface)[PLATFORM_CONFIG_FLAG_OFFSET];
}

// Writes Value (0 when the platform flag is set; a missing protocol counts as flag 0) to
// power-unit register 0x104, then clears 0x105 to 0x10E in ascending order. This also clears
// the bus semaphore register 0x10E.
VOID ProgramPowerUnitBlock(UINT32 Value) {
  const UINT8 Flag = ReadPlatformConfigFlag();
  MessageBusWrite(POWER_UNIT_PORT, POWER_UNIT_BLOCK_FIRST, Flag != 0 ? 0 : Value);
  for (UINT32 Register = POWER_UNIT_BLOCK_CLEAR_FIRST; Register <= POWER_UNIT_BLOCK_CLEAR_LAST;
       Register++) {
    MessageBusWrite(POWER_UNIT_PORT, Register, 0);
  }
}

namespace Pmic0 {

// Reads one primary-slave register; 0xFF when the read fails.
UINT8 ReadRegister(UINT8 Register) {
  return ReadSlaveRegister(PMIC_PRIMARY_SLAVE, Register);
}

// Writes one primary-slave register; returns the transfer's status.
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) {
  return PmicWrite(PMIC_BUS, PMIC_PRIMARY_SLAVE, Register, PMIC_REGISTER_COUNT, &Value);
}

// Reads one secondary-slave register; 0xFF when the read fails.
UINT8 ReadSecondaryRegister(UINT8 Register) {
  return ReadSlaveRegister(PMIC_SECONDARY_SLAVE, Register);
}

// Writes one secondary-slave register; returns the transfer's status.
EFI_STATUS WriteSecondaryRegister(UINT8 Register, UINT8 Value) {
  return PmicWrite(PMIC_BUS, PMIC_SECONDARY_SLAVE, Register, PMIC_REGISTER_COUNT, &Value);
}

// Reads Id (register 0x00), then SubId (0x01); 0xFF for a failed read. Always EFI_SUCCESS.
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId) {
  *Id = ReadRegister(PMIC0_ID_REGISTER);
  *SubId = ReadRegister(PMIC0_SUB_ID_REGISTER);
  return EFI_SUCCESS;
}

// Returns the PMIC ID, 0xFF when it cannot be read.
static UINT8 ReadPmicId() {
  UINT8 Id = 0;
  UINT8 SubId = 0;
  GetDeviceId(&Id, &SubId);
  return Id;
}

// Applies the thermal table of the PMIC ID: A for IDs 0 and 43, B for ID 31; any other ID
// (0xFF after a failed read included) writes nothing and succeeds.
EFI_STATUS InitThermalRegisters() {
  const UINT8 Id = ReadPmicId();
  if (Id == PMIC_ID_0 || Id == PMIC_ID_43) {
    return ApplyRegInitTable(mPmic0TableA, PMIC0_TABLE_A_COUNT);
  }
  if (Id == PMIC_ID_31) {
    return ApplyRegInitTable(mPmic0TableB, PMIC0_TABLE_B_COUNT);
  }
  return EFI_SUCCESS;
}

// Programs the first three GPIOs of mPmic0GpioTable, keeping each register's bits outside
// its field. Always EFI_SUCCESS.
EFI_STATUS InitGpio() {
  for (UINT32 Index = 0; Index < PMIC0_GPIO_PROGRAMMED_COUNT; Index++) {
    const PMIC_GPIO_INIT *Gpio = &mPmic0GpioTable[Index];
    const UINT8 OldA = ReadRegister(Gpio->RegisterA);
    WriteRegister(Gpio->RegisterA,
                  static_cast<UINT8>((Gpio->ValueA & GPIO_A_FIELD) | (OldA & ~GPIO_A_FIELD)));
    const UINT8 OldB = ReadRegister(Gpio->RegisterB);
    WriteRegister(Gpio->RegisterB,
                  static_cast<UINT8>((Gpio->ValueB & GPIO_B_FIELD) | (OldB & ~GPIO_B_FIELD)));
  }
  return EFI_SUCCESS;
}

// Applies mPmic0TableC.
EFI_STATUS InitRegisterSet1() {
  return ApplyRegInitTable(mPmic0TableC, PMIC0_TABLE_C_COUNT);
}

// Applies mPmic0TableD.
EFI_STATUS InitRegisterSet2() {
  return ApplyRegInitTable(mPmic0TableD, PMIC0_TABLE_D_COUNT);
}

// Main initialisation: the power-unit block, then mPmic0TableE.
EFI_STATUS InitPmic() {
  ProgramPowerUnitBlock(PMIC0_POWER_UNIT_VALUE);
  return ApplyRegInitTable(mPmic0TableE, PMIC0_TABLE_E_COUNT);
}

// *Flags := register 0x22 (0xFF when unreadable). Always EFI_SUCCESS.
EFI_STATUS GetStatusFlags(UINT8 *Flags) {
  *Flags = ReadRegister(PMIC0_STATUS_FLAGS);
  return EFI_SUCCESS;
}

// TRUE when bit 2 of register 0x1E is 1.
BOOLEAN QueryStatusA() {
  return PrimaryBitsSet(PMIC0_STATUS_BITS, STATUS_BIT_A);
}

// TRUE when bit 1 of register 0x1E is 1.
BOOLEAN QueryStatusB() {
  return PrimaryBitsSet(PMIC0_STATUS_BITS, STATUS_BIT_B);
}

// TRUE when bit 0 of register 0x1E is 1.
BOOLEAN QueryStatusC() {
  return PrimaryBitsSet(PMIC0_STATUS_BITS, STATUS_BIT_C);
}

// Clears every bit of the status byte 0x22.
VOID ClearStatusFlags() {
  WriteRegister(PMIC0_STATUS_FLAGS, CLEAR_ALL_STATUS);
}

// Clears every bit of the status word 0x20:0x21.
VOID ClearStatusWord() {
  WriteRegister(PMIC0_STATUS_WORD_HIGH, CLEAR_ALL_STATUS);
  WriteRegister(PMIC0_STATUS_WORD_LOW, CLEAR_ALL_STATUS);
}

// Returns register 0x20 as the high and 0x21 as the low byte, read in that order.
UINT16 GetStatusWord() {
  const UINT16 High = ReadRegister(PMIC0_STATUS_WORD_HIGH);
  const UINT16 Low = ReadRegister(PMIC0_STATUS_WORD_LOW);
  return static_cast<UINT16>((High << 8) | Low);
}

// TRUE when bit 4 of register 0x27 is 0.
BOOLEAN QueryStatusD() {
  return !PrimaryBitsSet(PMIC0_STATUS_D, STATUS_BIT_4);
}

// TRUE when bit 4 of register 0x28 is 0.
BOOLEAN QueryStatusE() {
  return !PrimaryBitsSet(PMIC0_STATUS_E, STATUS_BIT_4);
}

// Saves register 0x26 in *Saved and clears its bits 3:0; returns the write's status.
EFI_STATUS SaveAndDisableControl(UINT8 *Saved) {
  const UINT8 Control = ReadRegister(PMIC0_CONTROL);
  *Saved = Control;
  return WriteRegister(PMIC0_CONTROL, static_cast<UINT8>(Control & CONTROL_KEEP_WHEN_DISABLED));
}

// Writes Saved back to register 0x26 unchanged; returns the write's status.
EFI_STATUS RestoreControl(UINT8 Saved) {
  return WriteRegister(PMIC0_CONTROL, Saved);
}

// For PMIC ID 31 only: writes the protected register 0xF5 inside its key sequences. Always
// EFI_SUCCESS; any other ID writes nothing.
EFI_STATUS ProgramProtectedRegister() {
  if (ReadPmicId() != PMIC_ID_31) {
    return EFI_SUCCESS;
  }
  WriteKeySequence(PMIC0_REGISTER_KEY, PMIC0_REGISTER_OPEN_SEQUENCE,
                   CountOf(PMIC0_REGISTER_OPEN_SEQUENCE));
  WriteRegister(PMIC0_PROTECTED_REGISTER, PMIC0_PROTECTED_REGISTER_VALUE);
  MicroSecondDelay(PROTECTED_WRITE_PAUSE_US);
  WriteKeySequence(PMIC0_REGISTER_KEY, PMIC0_REGISTER_CLOSE_SEQUENCE,
                   CountOf(PMIC0_REGISTER_CLOSE_SEQUENCE));
  return EFI_SUCCESS;
}

// Writes the protected secondary-slave registers 0x20 to 0x22 inside their key sequence.
VOID ProgramProtectedBlock() {
  WriteKeySequence(PMIC0_BLOCK_KEY, PMIC0_BLOCK_OPEN_SEQUENCE, CountOf(PMIC0_BLOCK_OPEN_SEQUENCE));
  for (const PMIC_REG_PAIR &Pair : PMIC0_PROTECTED_BLOCK) {
    WriteSecondaryAndPause(Pair.Register, Pair.Value);
  }
  WriteKeySequence(PMIC0_BLOCK_KEY, PMIC0_BLOCK_CLOSE_SEQUENCE,
                   CountOf(PMIC0_BLOCK_CLOSE_SEQUENCE));
}

// Mode 1 sets bits 1:0 of register 0x61; any other mode sets bit 1 and clears bit 0.
// Always EFI_SUCCESS.
EFI_STATUS SetModeBits(UINT8 Mode) {
  UINT8 Value = ReadRegister(PMIC0_MODE);
  if (Mode == MODE_BOTH_BITS_MODE) {
    Value = static_cast<UINT8>(Value | MODE_BITS_BOTH);
  } else {
    Value = static_cast<UINT8>((Value & ~MODE_BIT_0) | MODE_BIT_1);
  }
  WriteRegister(PMIC0_MODE, Value);
  return EFI_SUCCESS;
}

// Converts channel 1: 10-bit result, or 0 when the conversion does not finish.
UINT16 ReadAdcChannel1() {
  return ConvertChannel(ADC_START_CHANNEL1, PMIC0_ADC_CHANNEL1_HIGH, PMIC0_ADC_CHANNEL1_LOW);
}

// Converts channel 0: 10-bit result, or 0 when the conversion does not finish.
UINT16 ReadAdcChannel0() {
  return ConvertChannel(ADC_START_CHANNEL0, PMIC0_ADC_CHANNEL0_HIGH, PMIC0_ADC_CHANNEL0_LOW);
}

// Bit 0 of registers 0x49 and 0x4A in result bits 0 and 1.
UINT8 GetPackedFlags2() {
  return PackFlagBits(PACKED_FLAGS2_REGISTERS, CountOf(PACKED_FLAGS2_REGISTERS));
}

// Bit 0 of registers 0x35, 0x38, 0x39 and 0x45 in result bits 0 to 3.
UINT8 GetPackedFlags4() {
  return PackFlagBits(PACKED_FLAGS4_REGISTERS, CountOf(PACKED_FLAGS4_REGISTERS));
}

} // namespace Pmic0
