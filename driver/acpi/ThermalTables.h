// The platform's thermal SSDTs: loaded from the firmware volume, patched and published, and
// removed again by OEM table ID.
#pragma once

#include "../uefi/UefiBase.h"

// OEM table IDs: seven ASCII letters and a zero byte, as one little-endian 64-bit value.
constexpr UINT64 OemTableId(const char (&Text)[8]) {
  UINT64 Id = 0;
  for (int Index = 6; Index >= 0; Index--) {
    Id = (Id << 8) | static_cast<UINT8>(Text[Index]);
  }
  return Id;
}

// An OEM table ID as text, for the debug log.
struct TABLE_NAME {
  CHAR8 Text[8];
};
constexpr TABLE_NAME TableName(UINT64 Id) {
  TABLE_NAME Name = {};
  for (UINTN Index = 0; Index + 1 < sizeof(Name.Text); Index++) {
    Name.Text[Index] = static_cast<CHAR8>(Id >> (8 * Index));
  }
  return Name;
}

constexpr UINT64 KZON_TAB_TABLE_ID = OemTableId("KzonTab");
constexpr UINT64 CPU_KZON_TABLE_ID = OemTableId("CpuKzon");
constexpr UINT64 LOW_PWR_M_TABLE_ID = OemTableId("LowPwrM");
constexpr UINT64 SOC_KZON_TABLE_ID = OemTableId("SoCKzon");

// The firmware-volume file whose raw sections each carry one complete thermal SSDT.
constexpr EFI_GUID THERMAL_TABLES_FILE_GUID = {
    0x657A3778, 0xDBF3, 0x449C, {0x9E, 0xBF, 0xAA, 0x7B, 0xF1, 0xB3, 0xD0, 0x56}};

// Publishes the thermal tables; returns PublishTables' status, or EFI_SUCCESS without a volume.
EFI_STATUS LoadThermalTables();
// Uninstalls the installed SSDT with this OEM table ID, if there is one.
VOID RemoveThermalTable(UINT64 OemTableId);
