#include "ThermalProgramming.h"

#include "../platform/HardwareAccess.h"
#include "../platform/MessageBus.h"
#include "../pmic/PmicSelection.h"
#include "ThermalPolicy.h"
#include "Thermistor.h"

struct POWER_UNIT_REGISTER_WRITE {
  UINT32 Register;
  UINT32 Value;
};

// The power unit's thermal configuration, written in this order on every boot.
constexpr POWER_UNIT_REGISTER_WRITE POWER_UNIT_THERMAL_WRITES[] = {
    {.Register = 0x80, .Value = 0x00030708}, {.Register = 0x88, .Value = 0x00000000},
    {.Register = 0xB0, .Value = 0x00000003}, {.Register = 0x89, .Value = 0x00000004},
    {.Register = 0x8C, .Value = 0x00000000}, {.Register = 0xB2, .Value = 0x00000000},
    {.Register = 0xB8, .Value = 0x00060808}, {.Register = 0xB9, .Value = 0x00060808},
    {.Register = 0xBA, .Value = 0x00060808}, {.Register = 0xBB, .Value = 0x00000000},
    {.Register = 0xBC, .Value = 0x00000000}, {.Register = 0xBD, .Value = 0x00000000},
    {.Register = 0x02, .Value = 0x00000001}, {.Register = 0x03, .Value = 0x00000002},
};
constexpr UINTN POWER_UNIT_THERMAL_WRITE_COUNT =
    sizeof(POWER_UNIT_THERMAL_WRITES) / sizeof(POWER_UNIT_THERMAL_WRITES[0]);
static_assert(POWER_UNIT_THERMAL_WRITE_COUNT == 14);

constexpr UINT32 MSR_MISC_ENABLE = 0x1A0;
constexpr UINT64 MISC_ENABLE_AUTOMATIC_THERMAL_CONTROL = 1ULL << 3;
constexpr UINT64 MISC_ENABLE_BIT_8 = 1ULL << 8;   // cleared in monitor mode 1
constexpr UINT64 MISC_ENABLE_BIT_16 = 1ULL << 16; // set in monitor modes 2 and 3
constexpr UINT32 MSR_TEMPERATURE_TARGET = 0x1A2;
constexpr UINT32 TCC_ACTIVATION_OFFSET_SHIFT = 24;
constexpr UINT8 TCC_ACTIVATION_OFFSET_MASK = 0x3F; // bits 29:24
constexpr UINT32 TEMPERATURE_TARGET_KEEP_MASK = 0xC0FFFFFF;
constexpr UINT32 MSR_THERMAL_FEATURE_CONTROL = 0x674;
constexpr UINT64 THERMAL_FEATURE_BIT_0 = 1ULL << 0;
constexpr UINT64 THERMAL_FEATURE_BIT_13 = 1ULL << 13; // set in mode 3, cleared in mode 2
constexpr UINT8 MSR674_BIT0_ENABLED = 1;

// One bit changed by its own read-modify-write of an MSR.
struct MSR_BIT_CHANGE {
  UINT32 Msr;
  UINT64 Bit;
  BOOLEAN Set;
};

constexpr UINTN MONITOR_MODE_MAX_CHANGES = 3;
struct THERMAL_MONITOR_MODE_CHANGES {
  UINTN Count;
  MSR_BIT_CHANGE Changes[MONITOR_MODE_MAX_CHANGES];
};

constexpr MSR_BIT_CHANGE SET_AUTOMATIC_THERMAL_CONTROL = {
    .Msr = MSR_MISC_ENABLE, .Bit = MISC_ENABLE_AUTOMATIC_THERMAL_CONTROL, .Set = TRUE};
constexpr MSR_BIT_CHANGE CLEAR_AUTOMATIC_THERMAL_CONTROL = {
    .Msr = MSR_MISC_ENABLE, .Bit = MISC_ENABLE_AUTOMATIC_THERMAL_CONTROL, .Set = FALSE};
constexpr MSR_BIT_CHANGE CLEAR_MISC_ENABLE_BIT_8 = {
    .Msr = MSR_MISC_ENABLE, .Bit = MISC_ENABLE_BIT_8, .Set = FALSE};
constexpr MSR_BIT_CHANGE SET_MISC_ENABLE_BIT_16 = {
    .Msr = MSR_MISC_ENABLE, .Bit = MISC_ENABLE_BIT_16, .Set = TRUE};
constexpr MSR_BIT_CHANGE CLEAR_THERMAL_FEATURE_BIT_13 = {
    .Msr = MSR_THERMAL_FEATURE_CONTROL, .Bit = THERMAL_FEATURE_BIT_13, .Set = FALSE};
constexpr MSR_BIT_CHANGE SET_THERMAL_FEATURE_BIT_13 = {
    .Msr = MSR_THERMAL_FEATURE_CONTROL, .Bit = THERMAL_FEATURE_BIT_13, .Set = TRUE};

// Indexed by ThermalMonitorMode; modes past the table act as mode 0.
constexpr THERMAL_MONITOR_MODE_CHANGES THERMAL_MONITOR_MODES[] = {
    {.Count = 1, .Changes = {CLEAR_AUTOMATIC_THERMAL_CONTROL}},
    {.Count = 2, .Changes = {SET_AUTOMATIC_THERMAL_CONTROL, CLEAR_MISC_ENABLE_BIT_8}},
    {.Count = 3,
     .Changes = {SET_AUTOMATIC_THERMAL_CONTROL, SET_MISC_ENABLE_BIT_16,
                 CLEAR_THERMAL_FEATURE_BIT_13}},
    {.Count = 3,
     .Changes = {SET_AUTOMATIC_THERMAL_CONTROL, SET_MISC_ENABLE_BIT_16,
                 SET_THERMAL_FEATURE_BIT_13}},
};
constexpr UINTN THERMAL_MONITOR_MODE_COUNT =
    sizeof(THERMAL_MONITOR_MODES) / sizeof(THERMAL_MONITOR_MODES[0]);

// One PMIC alert threshold: its set-up register gets a fixed value, then its threshold
// register the low byte of the temperature's thermistor code.
struct PMIC_THRESHOLD {
  UINT8 SetupRegister;
  UINT8 ThresholdRegister;
  UINT8 THERMAL_SETTINGS::*Temperature;
};
constexpr UINT8 PMIC_THRESHOLD_SETUP_VALUE = 0xCC;
constexpr UINT8 LOW_BYTE = 0xFF;

constexpr PMIC_THRESHOLD PMIC_THRESHOLDS[] = {
    {.SetupRegister = 0xC3,
     .ThresholdRegister = 0xC4,
     .Temperature = &THERMAL_SETTINGS::PmicThresholdTemp0},
    {.SetupRegister = 0xC7,
     .ThresholdRegister = 0xC8,
     .Temperature = &THERMAL_SETTINGS::PmicThresholdTemp1},
    {.SetupRegister = 0xCB,
     .ThresholdRegister = 0xCC,
     .Temperature = &THERMAL_SETTINGS::PmicThresholdTemp2},
};

// Stage 1: plain sideband writes; the power unit reports nothing back.
static VOID WritePowerUnitThermalRegisters() {
  for (const POWER_UNIT_REGISTER_WRITE &Write : POWER_UNIT_THERMAL_WRITES) {
    MessageBusWrite(POWER_UNIT_PORT, Write.Register, Write.Value);
  }
}

// Sets or clears one bit of an MSR, keeping all the others.
static VOID ChangeMsrBit(const MSR_BIT_CHANGE &Change) {
  const UINT64 Value = AsmReadMsr64(Change.Msr);
  AsmWriteMsr64(Change.Msr, Change.Set ? (Value | Change.Bit) : (Value & ~Change.Bit));
}

// Makes the MSR changes of one ThermalMonitorMode, in the table's order.
static VOID ApplyThermalMonitorMode(UINT8 Mode) {
  const THERMAL_MONITOR_MODE_CHANGES &Changes =
      THERMAL_MONITOR_MODES[Mode < THERMAL_MONITOR_MODE_COUNT ? Mode : 0];
  for (UINTN Index = 0; Index < Changes.Count; Index++) {
    ChangeMsrBit(Changes.Changes[Index]);
  }
}

// Puts the TCC activation offset into bits 29:24 and clears the high half. An offset above
// 63 is cut to its six bits rather than spill into bits 31:30.
static VOID SetTccActivationOffset(UINT8 Offset) {
  const UINT32 Low = static_cast<UINT32>(AsmReadMsr64(MSR_TEMPERATURE_TARGET));
  const UINT32 Field = static_cast<UINT32>(Offset & TCC_ACTIVATION_OFFSET_MASK)
                       << TCC_ACTIVATION_OFFSET_SHIFT;
  AsmWriteMsr64(MSR_TEMPERATURE_TARGET, (Low & TEMPERATURE_TARGET_KEEP_MASK) | Field);
}

// Stage 2: each change is its own read-modify-write, in this order.
static VOID ProgramCpuThermalMsrs() {
  if (mThermalSettings.Msr674Bit0Enable == MSR674_BIT0_ENABLED) {
    ChangeMsrBit({.Msr = MSR_THERMAL_FEATURE_CONTROL, .Bit = THERMAL_FEATURE_BIT_0, .Set = TRUE});
  }
  ApplyThermalMonitorMode(mThermalSettings.ThermalMonitorMode);
  SetTccActivationOffset(mThermalSettings.TccActivationOffset);
}

// Stage 3: through the selected variant's WriteRegister; a missing table or slot skips the
// writes, and a failed write does not stop the next.
static VOID ProgramPmicThresholds() {
  if (mPmicOps == nullptr || mPmicOps->WriteRegister == nullptr) {
    return;
  }
  for (const PMIC_THRESHOLD &Threshold : PMIC_THRESHOLDS) {
    const UINT16 Code = TemperatureToThermistorCode(mThermalSettings.*Threshold.Temperature);
    mPmicOps->WriteRegister(Threshold.SetupRegister, PMIC_THRESHOLD_SETUP_VALUE);
    mPmicOps->WriteRegister(Threshold.ThresholdRegister, static_cast<UINT8>(Code & LOW_BYTE));
  }
}

// Power unit first, then the CPU, then the PMIC; nothing here reports a failure.
VOID ProgramThermalHardware(UINT8 PmicId) {
  WritePowerUnitThermalRegisters();
  ProgramCpuThermalMsrs();
  if (PmicId == PMIC_ID_WITH_THRESHOLDS) {
    ProgramPmicThresholds();
  }
}
