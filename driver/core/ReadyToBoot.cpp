#include "../acpi/ThermalTables.h"
#include "../base/ByteAccess.h"
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../platform/PmicBus.h"
#include "../thermal/ThermalPolicy.h"
#include "../thermal/ThermalProgramming.h"
#include "../uefi/PlatformProtocols.h"
#include "ProgressCodes.h"
#include "ThermalDriver.h"

// PMIC register 0x91 gets 0x07 before boot on the PMIC with thresholds.
constexpr UINT8 PMIC_BOOT_ALERT_REGISTER = 0x91;
constexpr UINT8 PMIC_BOOT_ALERT_VALUE = 0x07;

// Thermal fields of the Global NVS area, byte-packed, little-endian, read by ACPI code. Each
// takes the name of the setting it receives.
constexpr UINTN NVS_PLATFORM_TEMP1 = 0x15;      // UINT8
constexpr UINTN NVS_PLATFORM_TEMP0 = 0x19;      // UINT8
constexpr UINTN NVS_THERMISTOR_TEMP_A0 = 0x2BA; // UINT32 pairs A, B for thermistors 0 to 4
constexpr UINTN NVS_THERMISTOR_TEMP_PAIR_SIZE = 8;
constexpr UINTN NVS_THERMISTOR_TEMP_B_OFFSET = 4; // within a pair
constexpr UINTN NVS_THERMAL_OPTION0 = 0x2E2;      // UINT8
constexpr UINTN NVS_THERMISTOR_CODE0 = 0x2E3;     // UINT32 for codes 0 to 4
constexpr UINTN NVS_THERMAL_OPTION1 = 0x2F7;      // UINT8
constexpr UINTN NVS_THERMAL_PARAM0 = 0x2F8;       // UINT32 for parameters 0 to 4
constexpr UINTN NVS_THERMAL_FLAG = 0x30C;         // UINT8, 1 or 0
constexpr UINTN NVS_FIELD32_SIZE = 4;
constexpr UINT8 THERMAL_FLAG_SET = 1;

// Removed, in this order, when the thermal framework is disabled.
constexpr UINT64 THERMAL_TABLES_TO_REMOVE[] = {CPU_KZON_TABLE_ID, SOC_KZON_TABLE_ID,
                                               LOW_PWR_M_TABLE_ID, KZON_TAB_TABLE_ID};

// Widens a temperature or code to the 32-bit NVS field with its sign.
static VOID WriteNvsSigned32(UINT8 *Area, UINTN Offset, INT16 Value) {
  WriteUnaligned32(Area + Offset, static_cast<UINT32>(static_cast<INT32>(Value)));
}

// Copies mThermalSettings into the NVS fields; platform temperatures keep their low byte.
static VOID FillThermalNvsFields(UINT8 *Area) {
  const THERMAL_SETTINGS &Settings = mThermalSettings;
  Area[NVS_PLATFORM_TEMP1] = static_cast<UINT8>(Settings.PlatformTemp1);
  Area[NVS_PLATFORM_TEMP0] = static_cast<UINT8>(Settings.PlatformTemp0);
  for (UINTN Index = 0; Index < THERMISTOR_COUNT; Index++) {
    const UINTN Pair = NVS_THERMISTOR_TEMP_A0 + Index * NVS_THERMISTOR_TEMP_PAIR_SIZE;
    WriteNvsSigned32(Area, Pair, Settings.*mThermistorTempA[Index]);
    WriteNvsSigned32(Area, Pair + NVS_THERMISTOR_TEMP_B_OFFSET, Settings.*mThermistorTempB[Index]);
  }
  Area[NVS_THERMAL_OPTION0] = Settings.ThermalOption0;
  for (UINTN Index = 0; Index < THERMISTOR_COUNT; Index++) {
    WriteNvsSigned32(Area, NVS_THERMISTOR_CODE0 + Index * NVS_FIELD32_SIZE,
                     Settings.*mThermistorCode[Index]);
  }
  Area[NVS_THERMAL_OPTION1] = Settings.ThermalOption1;
  for (UINTN Index = 0; Index < THERMAL_PARAM_COUNT; Index++) {
    WriteUnaligned32(Area + NVS_THERMAL_PARAM0 + Index * NVS_FIELD32_SIZE,
                     Settings.*mThermalParam[Index]);
  }
  Area[NVS_THERMAL_FLAG] = Settings.ThermalFlag == THERMAL_FLAG_SET ? 1 : 0;
}

// Returns the Global NVS area, or null when the platform publishes none.
static UINT8 *LocateGlobalNvsArea() {
  VOID *Interface = nullptr;
  if (mBootServices->LocateProtocol(&GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr, &Interface) !=
          EFI_SUCCESS ||
      Interface == nullptr) {
    return nullptr;
  }
  return static_cast<GLOBAL_NVS_AREA_PROTOCOL *>(Interface)->Area;
}

// Reads the PMIC ID afresh and, on the PMIC with thresholds, sets its boot alert register.
static VOID ArmPmicBootAlert() {
  UINT8 PmicId = 0;
  const EFI_STATUS Status =
      PmicRead(PMIC_BUS, PMIC_PRIMARY_SLAVE, PMIC_ID_REGISTER, PMIC_REGISTER_COUNT, &PmicId);
  if (Status != EFI_SUCCESS || PmicId != PMIC_ID_WITH_THRESHOLDS) {
    THERMAL_LOG(LOG_INFO, "PMIC ID 0x%02X (%r): no boot alert", PmicId, Status);
    return;
  }
  const UINT8 Value = PMIC_BOOT_ALERT_VALUE;
  [[maybe_unused]] const EFI_STATUS WriteStatus = PmicWrite(
      PMIC_BUS, PMIC_PRIMARY_SLAVE, PMIC_BOOT_ALERT_REGISTER, PMIC_REGISTER_COUNT, &Value);
  THERMAL_LOG_RESULT(WriteStatus, "PMIC boot alert register 0x%02X = 0x%02X: %r",
                     PMIC_BOOT_ALERT_REGISTER, Value, WriteStatus);
}

// With the framework enabled, hands the settings to ACPI code through the NVS area and
// publishes the tables once more; without an NVS area the tables are still published.
// With it disabled, takes the thermal SSDTs away. Closes its own event so that it runs once.
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  THERMAL_PROGRESS(ProgressReadyToBoot);
  THERMAL_LOG(LOG_INFO, "ready-to-boot");
  ArmPmicBootAlert();
  if (mThermalSettings.ThermalFrameworkEnable == 0) {
    THERMAL_PROGRESS(ProgressTableRemoval);
    THERMAL_LOG(LOG_INFO, "thermal framework off: removing the thermal tables");
    for (const UINT64 TableId : THERMAL_TABLES_TO_REMOVE) {
      RemoveThermalTable(TableId);
    }
  } else {
    THERMAL_PROGRESS(ProgressNvsUpdate);
    UINT8 *Area = LocateGlobalNvsArea();
    if (Area != nullptr) {
      FillThermalNvsFields(Area);
      THERMAL_LOG(LOG_INFO, "thermal framework on: Global NVS area at 0x%X, thermal fields written",
                  reinterpret_cast<UINTN>(Area));
    } else {
      THERMAL_LOG(LOG_WARN, "thermal framework on: no Global NVS area, thermal fields not written");
    }
    THERMAL_PROGRESS(ProgressTablesRepublished);
    LoadThermalTables();
  }
  THERMAL_LOG(LOG_INFO, "ready-to-boot done");
  THERMAL_PROGRESS(ProgressReadyToBootDone);
  mBootServices->CloseEvent(Event);
}
