// The platform thermal policy and the driver's one copy of it.
#pragma once

#include "../uefi/UefiBase.h"

// Byte offsets of the THERMAL_POLICY record published by THERMAL_POLICY_PROTOCOL; the record
// is an external, byte-packed layout of at least THERMAL_POLICY_MIN_SIZE bytes.
enum THERMAL_POLICY_OFFSET : UINTN {
  POLICY_THERMAL_FRAMEWORK_ENABLE = 0x01,
  POLICY_PMC_HANDSHAKE_SKIP = 0x02,
  POLICY_PLATFORM_TEMP0 = 0x04,
  POLICY_PLATFORM_TEMP1 = 0x06,
  POLICY_THERMISTOR_TEMP_A0 = 0x08, // A0, B0, A1, B1 ... B4: ten INT16 fields
  POLICY_THERMAL_OPTION0 = 0x1C,
  POLICY_THERMAL_OPTION1 = 0x1D,
  POLICY_THERMAL_PARAM0 = 0x20, // five UINT32 fields
  POLICY_THERMAL_FLAG = 0x34,
  POLICY_MSR674_BIT0_ENABLE = 0x36,
  POLICY_THERMAL_MONITOR_MODE = 0x37,
  POLICY_TCC_ACTIVATION_OFFSET = 0x38,
  POLICY_PMIC_THRESHOLD_TEMP0 = 0x39, // three UINT8 fields
};
constexpr UINTN THERMAL_POLICY_MIN_SIZE = 60;

constexpr UINTN THERMISTOR_COUNT = 5;
constexpr UINTN THERMAL_PARAM_COUNT = 5;
constexpr UINTN PMIC_THRESHOLD_COUNT = 3;

struct THERMAL_SETTINGS {
  UINT8 ThermalFrameworkEnable;
  UINT32 PlatformTemp0;
  UINT16 PlatformTemp1;
  INT16 ThermistorTempA0;
  INT16 ThermistorTempB0;
  INT16 ThermistorTempA1;
  INT16 ThermistorTempB1;
  INT16 ThermistorTempA2;
  INT16 ThermistorTempB2;
  INT16 ThermistorTempA3;
  INT16 ThermistorTempB3;
  INT16 ThermistorTempA4;
  INT16 ThermistorTempB4;
  INT16 ThermistorCode0;
  INT16 ThermistorCode1;
  INT16 ThermistorCode2;
  INT16 ThermistorCode3;
  INT16 ThermistorCode4;
  UINT8 ThermalOption0;
  UINT8 ThermalOption1;
  UINT32 ThermalParam0;
  UINT32 ThermalParam1;
  UINT32 ThermalParam2;
  UINT32 ThermalParam3;
  UINT32 ThermalParam4;
  UINT8 ThermalFlag;
  UINT8 Msr674Bit0Enable;
  UINT8 ThermalMonitorMode;
  UINT8 TccActivationOffset;
  UINT8 PmicThresholdTemp0;
  UINT8 PmicThresholdTemp1;
  UINT8 PmicThresholdTemp2;
};

extern THERMAL_SETTINGS mThermalSettings;

// The numbered fields in order, for code that treats them alike.
extern INT16 THERMAL_SETTINGS::*const mThermistorTempA[THERMISTOR_COUNT];
extern INT16 THERMAL_SETTINGS::*const mThermistorTempB[THERMISTOR_COUNT];
extern INT16 THERMAL_SETTINGS::*const mThermistorCode[THERMISTOR_COUNT];
extern UINT32 THERMAL_SETTINGS::*const mThermalParam[THERMAL_PARAM_COUNT];
extern UINT8 THERMAL_SETTINGS::*const mPmicThresholdTemp[PMIC_THRESHOLD_COUNT];

// PMC register the handshake uses, at this offset from the PMC's memory base.
constexpr UINTN PMC_HANDSHAKE_REGISTER = 0xEC;
constexpr UINT32 PMC_HANDSHAKE_BUSY = 0x80000000;
constexpr UINT16 PMC_HANDSHAKE_REQUEST = 0x8040; // bits 15 and 6
constexpr UINT32 PMC_HANDSHAKE_PENDING = 0x8000;

// Fills mThermalSettings from the policy protocol or the built-in defaults, then performs the
// PMC handshake unless the record asks to skip it. Returns EFI_SUCCESS, or EFI_DEVICE_ERROR
// when a handshake wait timed out.
EFI_STATUS ReadThermalPolicy();

// Polls a 32-bit register until all Mask bits read clear: EFI_SUCCESS, or EFI_TIMEOUT after
// 100 reads each followed by about 100 us on the ACPI PM timer.
EFI_STATUS WaitRegisterBitsClear(UINTN Address, UINT32 Mask);
