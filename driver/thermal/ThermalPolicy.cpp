/*
 * Fills the driver's one settings object from the platform's policy record, or from built-in
 * defaults, and then carries out a request/acknowledge exchange with the PMC through a
 * memory-mapped register. The settings are filled first, the thermistor trip codes are derived
 * from them next, and the exchange comes last, so a timeout there still leaves complete settings
 * behind. Polling is bounded by a fixed number of reads, spaced by delays on the ACPI PM timer.
 * mBootServices must be set before the policy is read.
 */
#include "ThermalPolicy.h"

#include "../base/ByteAccess.h"
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../platform/HardwareAccess.h"
#include "../platform/PciExpress.h"
#include "../uefi/PlatformProtocols.h"
#include "Thermistor.h"

THERMAL_SETTINGS mThermalSettings;

// Index n means the same thermistor here, in mThermistorTempB and in mThermistorCode;
// DeriveThermistorCodes reads entry n here and writes entry n there.
INT16 THERMAL_SETTINGS::*const mThermistorTempA[THERMISTOR_COUNT] = {
    &THERMAL_SETTINGS::ThermistorTempA0, &THERMAL_SETTINGS::ThermistorTempA1,
    &THERMAL_SETTINGS::ThermistorTempA2, &THERMAL_SETTINGS::ThermistorTempA3,
    &THERMAL_SETTINGS::ThermistorTempA4};
INT16 THERMAL_SETTINGS::*const mThermistorTempB[THERMISTOR_COUNT] = {
    &THERMAL_SETTINGS::ThermistorTempB0, &THERMAL_SETTINGS::ThermistorTempB1,
    &THERMAL_SETTINGS::ThermistorTempB2, &THERMAL_SETTINGS::ThermistorTempB3,
    &THERMAL_SETTINGS::ThermistorTempB4};
INT16 THERMAL_SETTINGS::*const mThermistorCode[THERMISTOR_COUNT] = {
    &THERMAL_SETTINGS::ThermistorCode0, &THERMAL_SETTINGS::ThermistorCode1,
    &THERMAL_SETTINGS::ThermistorCode2, &THERMAL_SETTINGS::ThermistorCode3,
    &THERMAL_SETTINGS::ThermistorCode4};
// The order must follow the record, because FillSettingsFromRecord turns the index into a byte
// offset: entry 4 is read from 0x20 + 4 * 4 = 0x30.
UINT32 THERMAL_SETTINGS::*const mThermalParam[THERMAL_PARAM_COUNT] = {
    &THERMAL_SETTINGS::ThermalParam0, &THERMAL_SETTINGS::ThermalParam1,
    &THERMAL_SETTINGS::ThermalParam2, &THERMAL_SETTINGS::ThermalParam3,
    &THERMAL_SETTINGS::ThermalParam4};
UINT8 THERMAL_SETTINGS::*const mPmicThresholdTemp[PMIC_THRESHOLD_COUNT] = {
    &THERMAL_SETTINGS::PmicThresholdTemp0, &THERMAL_SETTINGS::PmicThresholdTemp1,
    &THERMAL_SETTINGS::PmicThresholdTemp2};

constexpr THERMAL_SETTINGS DEFAULT_THERMAL_SETTINGS = {
    .ThermalFrameworkEnable = 1,
    .PlatformTemp0 = 90,
    .PlatformTemp1 = 85,
    .ThermistorTempA0 = 70,
    .ThermistorTempB0 = 60,
    .ThermistorTempA1 = 75,
    .ThermistorTempB1 = 55,
    .ThermistorTempA2 = 70,
    .ThermistorTempB2 = 60,
    .ThermistorTempA3 = 75,
    .ThermistorTempB3 = 50,
    .ThermistorTempA4 = 75,
    .ThermistorTempB4 = 50,
    .ThermistorCode0 = 0, // derived, as from a record
    .ThermistorCode1 = 0,
    .ThermistorCode2 = 0,
    .ThermistorCode3 = 0,
    .ThermistorCode4 = 0,
    .ThermalOption0 = 3,
    .ThermalOption1 = 0,
    .ThermalParam0 = 1,
    .ThermalParam1 = 1,
    .ThermalParam2 = 25,
    .ThermalParam3 = 1,
    .ThermalParam4 = 1,
    .ThermalFlag = 1,
    .Msr674Bit0Enable = 0,
    .ThermalMonitorMode = 0,
    .TccActivationOffset = 3,
    .PmicThresholdTemp0 = 110,
    .PmicThresholdTemp1 = 110,
    .PmicThresholdTemp2 = 110,
};

// Trip codes sit one step above the policy temperature, never below the code of 60 C.
constexpr INT16 THERMISTOR_MIN_TRIP_CELSIUS = 60;
constexpr INT16 THERMISTOR_TRIP_MARGIN_CELSIUS = 5;

// Bounds one wait to about 100 * 100.3 us = 10 ms, so the two waits of a handshake take about 20
// ms at worst.
constexpr UINTN HANDSHAKE_POLL_ATTEMPTS = 100;
constexpr UINT32 HANDSHAKE_POLL_TICKS = 359; // about 100.3 us of the 3.579545 MHz timer

// Record must be readable up to its last threshold byte, 0x39 + 2 = 0x3B. The thermistor codes are
// not touched here, so DeriveThermistorCodes has to run afterwards.
static VOID FillSettingsFromRecord(const UINT8 *Record) {
  THERMAL_SETTINGS &Settings = mThermalSettings;
  // Only the byte value 1 switches the framework on; a 2 is stored as 0, although IsRecordUsable
  // and RecordSkipsHandshake accept any nonzero byte.
  Settings.ThermalFrameworkEnable = Record[POLICY_THERMAL_FRAMEWORK_ENABLE] == 1 ? 1 : 0;
  Settings.PlatformTemp0 = ReadUnaligned16(Record + POLICY_PLATFORM_TEMP0);
  Settings.PlatformTemp1 = ReadUnaligned16(Record + POLICY_PLATFORM_TEMP1);
  // The record holds the ten thermistor temperatures as A0, B0, A1, B1, ... A4, B4.
  for (UINTN Index = 0; Index < THERMISTOR_COUNT; Index++) {
    // Each pair takes 4 bytes: index 2 gives 0x08 + 8 = 0x10 for A2, with B2 at 0x12.
    const UINT8 *Pair = Record + POLICY_THERMISTOR_TEMP_A0 + Index * 2 * sizeof(INT16);
    Settings.*mThermistorTempA[Index] = static_cast<INT16>(ReadUnaligned16(Pair));
    Settings.*mThermistorTempB[Index] = static_cast<INT16>(ReadUnaligned16(Pair + sizeof(INT16)));
  }
  Settings.ThermalOption0 = Record[POLICY_THERMAL_OPTION0];
  Settings.ThermalOption1 = Record[POLICY_THERMAL_OPTION1];
  for (UINTN Index = 0; Index < THERMAL_PARAM_COUNT; Index++) {
    Settings.*mThermalParam[Index] =
        ReadUnaligned32(Record + POLICY_THERMAL_PARAM0 + Index * sizeof(UINT32));
  }
  Settings.ThermalFlag = Record[POLICY_THERMAL_FLAG] == 1 ? 1 : 0;
  Settings.Msr674Bit0Enable = Record[POLICY_MSR674_BIT0_ENABLE];
  Settings.ThermalMonitorMode = Record[POLICY_THERMAL_MONITOR_MODE];
  Settings.TccActivationOffset = Record[POLICY_TCC_ACTIVATION_OFFSET];
  for (UINTN Index = 0; Index < PMIC_THRESHOLD_COUNT; Index++) {
    Settings.*mPmicThresholdTemp[Index] = Record[POLICY_PMIC_THRESHOLD_TEMP0 + Index];
  }
}

// Works on mThermalSettings whichever source filled it, and uses the A temperatures only.
static VOID DeriveThermistorCodes() {
  for (UINTN Index = 0; Index < THERMISTOR_COUNT; Index++) {
    const INT16 Temperature = mThermalSettings.*mThermistorTempA[Index];
    // 59 becomes 60, while 60 becomes 65 and the default 70 becomes 75: the margin is added only
    // from the minimum upwards.
    const INT16 Trip = Temperature < THERMISTOR_MIN_TRIP_CELSIUS
                           ? THERMISTOR_MIN_TRIP_CELSIUS
                           : static_cast<INT16>(Temperature + THERMISTOR_TRIP_MARGIN_CELSIUS);
    mThermalSettings.*mThermistorCode[Index] =
        static_cast<INT16>(TemperatureToThermistorCode(Trip));
  }
}

// A record with both fields zero is taken as not filled in, and the defaults replace it as a
// whole.
static bool IsRecordUsable(const UINT8 *Record) {
  return ReadUnaligned16(Record + POLICY_PLATFORM_TEMP0) != 0 ||
         Record[POLICY_THERMAL_FRAMEWORK_ENABLE] != 0;
}

// The skip byte counts only beside a nonzero enable byte, so a record rejected by IsRecordUsable
// can never skip the handshake.
static bool RecordSkipsHandshake(const UINT8 *Record) {
  return Record[POLICY_THERMAL_FRAMEWORK_ENABLE] != 0 && Record[POLICY_PMC_HANDSHAKE_SKIP] != 0;
}

// The port is looked up in the PCU's configuration space on each call; the mask drops the register
// bits that are not part of the base address.
static UINT16 PmTimerPort() {
  const UINT16 AcpiBase =
      MmioRead16(PciExpressAddress(0, PCU_DEVICE, PCU_FUNCTION, PCU_ACPI_BASE_OFFSET));
  return static_cast<UINT16>((AcpiBase & PCU_ACPI_BASE_ADDRESS_MASK) + ACPI_PM_TIMER_OFFSET);
}

static UINT32 ReadPmTimer(UINT16 Port) {
  return IoRead32(Port) & ACPI_PM_TIMER_MASK;
}

// Waits Ticks of the PM timer, allowing for one wrap of the 24-bit counter.
static VOID WaitPmTimerTicks(UINT32 Ticks) {
  const UINT16 Port = PmTimerPort();
  UINT32 Latest = ReadPmTimer(Port);
  // Starting at 0xFFFFF0, 359 ticks give 0x1000157: a wrap is pending and the masked target is
  // 0x157. Ticks must stay below one full counter period, since only one wrap is tracked.
  UINT32 Target = Latest + Ticks;
  bool WrapPending = Target >= ACPI_PM_TIMER_MODULUS;
  Target &= ACPI_PM_TIMER_MASK;
  for (;;) {
    // While the wrap is pending, Latest is still near the top of the range and would compare as
    // beyond the small masked target, so the comparison has to wait.
    if (!WrapPending && Latest >= Target) {
      return;
    }
    const UINT32 Reading = ReadPmTimer(Port);
    if (Reading < Latest) {
      // A reading that drops with no wrap expected means the counter ran past the target and over
      // the top between two reads; without this exit the loop would wait almost another full
      // period.
      if (!WrapPending) {
        return;
      }
      WrapPending = false;
    }
    Latest = Reading;
  }
}

EFI_STATUS WaitRegisterBitsClear(UINTN Address, UINT32 Mask) {
  for (UINTN Attempt = 0; Attempt < HANDSHAKE_POLL_ATTEMPTS; Attempt++) {
    if ((MmioRead32(Address) & Mask) == 0) {
      return EFI_SUCCESS;
    }
    WaitPmTimerTicks(HANDSHAKE_POLL_TICKS);
  }
  return EFI_TIMEOUT;
}

static UINTN PmcHandshakeRegister() {
  const UINT32 PmcBase =
      MmioRead32(PciExpressAddress(0, PCU_DEVICE, PCU_FUNCTION, PCU_PMC_BASE_OFFSET));
  return (PmcBase & PCU_PMC_BASE_ADDRESS_MASK) + PMC_HANDSHAKE_REGISTER;
}

// The PMC owns the register while bit 31 is set; a request is done when bit 15 reads clear.
static EFI_STATUS PerformPmcHandshake() {
  // The address is computed once and serves both waits and the write between them.
  const UINTN Register = PmcHandshakeRegister();
  if (WaitRegisterBitsClear(Register, PMC_HANDSHAKE_BUSY) == EFI_TIMEOUT) {
    THERMAL_LOG(LOG_ERROR, "PMC handshake timed out: register 0x%X still busy", Register);
    return EFI_DEVICE_ERROR;
  }
  // The 16-bit access sets bits 15 and 6, keeps the other low bits and leaves the upper half, with
  // busy bit 31, unwritten. It must follow the first wait, as the PMC may own the register until
  // then.
  MmioWrite16(Register, static_cast<UINT16>(MmioRead16(Register) | PMC_HANDSHAKE_REQUEST));
  if (WaitRegisterBitsClear(Register, PMC_HANDSHAKE_PENDING) == EFI_TIMEOUT) {
    THERMAL_LOG(LOG_ERROR, "PMC handshake timed out: request at register 0x%X not taken", Register);
    return EFI_DEVICE_ERROR;
  }
  THERMAL_LOG(LOG_INFO, "PMC handshake done at register 0x%X", Register);
  return EFI_SUCCESS;
}

// EFI_DEVICE_ERROR concerns the handshake alone; a missing or unusable policy is not an error,
// because the defaults stand in for it.
EFI_STATUS ReadThermalPolicy() {
  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      mBootServices->LocateProtocol(&THERMAL_POLICY_PROTOCOL_GUID, nullptr, &Interface);
  // Interface is used only after a successful lookup, so a null Record below stands for "no policy
  // found".
  const UINT8 *Record = Status == EFI_SUCCESS ? static_cast<const UINT8 *>(Interface) : nullptr;
  if (Record != nullptr && IsRecordUsable(Record)) {
    FillSettingsFromRecord(Record);
    THERMAL_LOG(LOG_INFO, "thermal policy installed, framework %a",
                mThermalSettings.ThermalFrameworkEnable != 0 ? "on" : "off");
  } else {
    mThermalSettings = DEFAULT_THERMAL_SETTINGS;
    if (Record == nullptr) {
      THERMAL_LOG(LOG_INFO, "no thermal policy, built-in defaults: %r", Status);
    } else {
      THERMAL_LOG(LOG_WARN, "thermal policy record unusable: built-in defaults");
    }
  }
  // Needed on both paths: the record carries no codes, and the defaults hold 0 in their place.
  DeriveThermistorCodes();
  // Without a record there are no bytes that ask to skip, so the handshake is made.
  if (Record != nullptr && RecordSkipsHandshake(Record)) {
    THERMAL_LOG(LOG_INFO, "PMC handshake skipped by the policy");
    return EFI_SUCCESS;
  }
  return PerformPmcHandshake();
}
