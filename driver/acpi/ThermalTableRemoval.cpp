// Removes an installed thermal SSDT by its OEM table ID.
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../uefi/Acpi.h"
#include "../uefi/AcpiProtocols.h"
#include "AcpiTableFields.h"
#include "ThermalTables.h"

namespace {

// True when the table is an SSDT whose whole 8-byte OEM Table ID field equals OemTableId.
BOOLEAN IsThermalSsdt(const EFI_ACPI_SDT_HEADER *Table, UINT64 OemTableId) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Table);
  return AcpiTableSignature(Bytes) == EFI_ACPI_SSDT_SIGNATURE &&
         AcpiTableOemTableId(Bytes) == OemTableId;
}

// Returns the interface of the protocol, or null unless the lookup fully succeeded: a warning,
// or success without an interface, is no protocol to call.
VOID *LocateInterface(const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  if (mBootServices->LocateProtocol(Protocol, nullptr, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return Interface;
}

} // namespace

VOID RemoveThermalTable(UINT64 OemTableId) {
  auto *AcpiTable =
      static_cast<EFI_ACPI_TABLE_PROTOCOL *>(LocateInterface(&EFI_ACPI_TABLE_PROTOCOL_GUID));
  if (AcpiTable == nullptr) {
    THERMAL_LOG(LOG_WARN, "no ACPI Table protocol: table %a not removed",
                TableName(OemTableId).Text);
    return;
  }
  auto *AcpiSdt =
      static_cast<EFI_ACPI_SDT_PROTOCOL *>(LocateInterface(&EFI_ACPI_SDT_PROTOCOL_GUID));
  if (AcpiSdt == nullptr) {
    THERMAL_LOG(LOG_WARN, "no ACPI SDT protocol: table %a not removed", TableName(OemTableId).Text);
    return;
  }
  // The walk ends at the first index the SDT protocol has no table for.
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN TableKey = 0;
    if (EFI_ERROR(AcpiSdt->GetAcpiTable(Index, &Table, &Version, &TableKey)) || Table == nullptr) {
      THERMAL_LOG(LOG_INFO, "table %a not installed", TableName(OemTableId).Text);
      return;
    }
    if (IsThermalSsdt(Table, OemTableId)) {
      [[maybe_unused]] const EFI_STATUS Status = AcpiTable->UninstallAcpiTable(AcpiTable, TableKey);
      THERMAL_LOG_RESULT(Status, "table %a removed: %r", TableName(OemTableId).Text, Status);
      return;
    }
  }
}
