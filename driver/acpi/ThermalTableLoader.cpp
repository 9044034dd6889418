// Loads the thermal SSDTs from the platform's firmware volume, patches the thermal-framework
// table for this board and PMIC, and publishes them through the ACPI Support protocol.
#include "../base/ByteAccess.h"
#include "../base/FirmwareTables.h"
#include "../platform/DebugLog.h"
#include "../platform/PlatformInfo.h"
#include "../uefi/Acpi.h"
#include "../uefi/AcpiProtocols.h"
#include "../uefi/FirmwareVolume2.h"
#include "../uefi/PlatformProtocols.h"
#include "AcpiTableFields.h"
#include "AmlPatcher.h"
#include "ThermalTables.h"

namespace {

// ACPI 1.0b, 2.0 and 3.0: the tables go into both the RSDT and the XSDT.
constexpr EFI_ACPI_TABLE_VERSION THERMAL_TABLE_VERSIONS =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;
constexpr UINT32 ACPI_HEADER_SIZE = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// One table the loader knows: found in this run, and the section buffer that carried it.
struct THERMAL_TABLE_SLOT {
  UINT64 OemTableId;
  BOOLEAN Found;
  UINT8 *Section;
};

// In order of publication; the first is the one the AML patches apply to.
enum THERMAL_TABLE_INDEX : UINTN { KzonTabSlot, CpuKzonSlot, LowPwrMSlot, ThermalTableCount };

// Probes each firmware volume for the tables file. Sets *AnyVolume when some handle gave an
// FV2 interface, and returns the volume that holds the file, or null.
EFI_FIRMWARE_VOLUME2_PROTOCOL *FindThermalTablesVolume(BOOLEAN *AnyVolume) {
  *AnyVolume = FALSE;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = mBootServices->LocateHandleBuffer(
      ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || Handles == nullptr) {
    return nullptr;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *FileVolume = nullptr;
  for (UINTN Index = 0; Index < HandleCount && FileVolume == nullptr; Index++) {
    VOID *Interface = nullptr;
    Status = mBootServices->HandleProtocol(Handles[Index], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                           &Interface);
    if (Status != EFI_SUCCESS || Interface == nullptr) {
      continue;
    }
    *AnyVolume = TRUE;
    auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
    UINTN Size = 0;
    EFI_FV_FILETYPE FileType = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINT32 AuthenticationStatus = 0;
    // A null buffer only asks whether the volume holds the file.
    Status = Volume->ReadFile(Volume, &THERMAL_TABLES_FILE_GUID, nullptr, &Size, &FileType,
                              &Attributes, &AuthenticationStatus);
    if (Status == EFI_SUCCESS) {
      FileVolume = Volume;
    }
  }
  mBootServices->FreePool(Handles);
  return FileVolume;
}

// The header Length of a section that holds a whole ACPI table, or 0 when the section is too
// short for a header or its Length does not fit between the header and the section's end.
UINT32 UsableTableLength(const UINT8 *Section, UINTN SectionSize) {
  if (Section == nullptr || SectionSize < ACPI_HEADER_SIZE) {
    return 0;
  }
  const UINT32 Length = AcpiTableLength(Section);
  if (Length < ACPI_HEADER_SIZE || Length > SectionSize) {
    return 0;
  }
  return Length;
}

// Keeps a section whose table has one of the known IDs, replacing (and freeing) an earlier
// section with the same ID; frees every other section, so no buffer outlives the run.
VOID KeepOrFreeSection(THERMAL_TABLE_SLOT *Slots, UINT8 *Section, UINTN SectionSize) {
  if (Section == nullptr) {
    return;
  }
  if (UsableTableLength(Section, SectionSize) == 0) {
    mBootServices->FreePool(Section);
    return;
  }
  const UINT64 Id = AcpiTableOemTableId(Section);
  for (UINTN Index = 0; Index < ThermalTableCount; Index++) {
    THERMAL_TABLE_SLOT &Slot = Slots[Index];
    if (Slot.OemTableId != Id) {
      continue;
    }
    if (Slot.Found) {
      mBootServices->FreePool(Slot.Section);
    }
    Slot.Found = TRUE;
    Slot.Section = Section;
    return;
  }
  mBootServices->FreePool(Section);
}

// Reads the raw sections of the tables file, instance by instance, until the volume reports
// an error, or a warning after the section it came with.
VOID ReadThermalSections(EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, THERMAL_TABLE_SLOT *Slots) {
  for (UINTN Instance = 0;; Instance++) {
    VOID *Section = nullptr; // null: the volume allocates the section buffer
    UINTN SectionSize = 0;
    UINT32 AuthenticationStatus = 0;
    const EFI_STATUS Status =
        Volume->ReadSection(Volume, &THERMAL_TABLES_FILE_GUID, EFI_SECTION_RAW, Instance, &Section,
                            &SectionSize, &AuthenticationStatus);
    if (EFI_ERROR(Status)) {
      return;
    }
    KeepOrFreeSection(Slots, static_cast<UINT8 *>(Section), SectionSize);
    if (Status != EFI_SUCCESS) {
      return;
    }
  }
}

// Sets the checksum byte so that the Length bytes of the table sum to zero.
VOID SetTableChecksum(UINT8 *Table, UINT32 Length) {
  Table[ACPI_HEADER_CHECKSUM_OFFSET] = 0;
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    Sum = static_cast<UINT8>(Sum + Table[Index]);
  }
  Table[ACPI_HEADER_CHECKSUM_OFFSET] = static_cast<UINT8>(0U - Sum);
}

// Adds a checksummed copy of the section's table as a new ACPI table, and frees the section.
// Without pool for the copy the table is not added.
VOID AddThermalTable(EFI_ACPI_SUPPORT_PROTOCOL *AcpiSupport, UINT8 *Section) {
  const UINT32 Length = AcpiTableLength(Section);
  VOID *Copy = nullptr;
  const EFI_STATUS Status = mBootServices->AllocatePool(EfiReservedMemoryType, Length, &Copy);
  if (EFI_ERROR(Status) || Copy == nullptr) {
    THERMAL_LOG(LOG_ERROR, "table %a not added: no pool for its %u bytes (%r)",
                TableName(AcpiTableOemTableId(Section)).Text, Length, Status);
    mBootServices->FreePool(Section);
    return;
  }
  if (Length != 0 && Copy != Section) {
    CopyBytes(Copy, Section, Length);
  }
  mBootServices->FreePool(Section);
  SetTableChecksum(static_cast<UINT8 *>(Copy), Length);
  UINTN Handle = 0; // 0: always a new table, never an update
  [[maybe_unused]] const EFI_STATUS Added =
      AcpiSupport->SetAcpiTable(AcpiSupport, Copy, TRUE, THERMAL_TABLE_VERSIONS, &Handle);
  if (EFI_ERROR(Added)) {
    THERMAL_LOG(LOG_ERROR, "table %a not added: %r",
                TableName(AcpiTableOemTableId(static_cast<UINT8 *>(Copy))).Text, Added);
  } else {
    THERMAL_LOG(LOG_INFO, "table %a added, %u bytes",
                TableName(AcpiTableOemTableId(static_cast<UINT8 *>(Copy))).Text, Length);
  }
  mBootServices->FreePool(Copy);
}

} // namespace

EFI_STATUS LoadThermalTables() {
  // A warning, or success without an interface, is no protocol to call.
  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      mBootServices->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &Interface);
  if (Status != EFI_SUCCESS || Interface == nullptr) {
    THERMAL_LOG(LOG_ERROR, "no ACPI Support protocol, thermal tables not loaded: %r", Status);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *AcpiSupport = static_cast<EFI_ACPI_SUPPORT_PROTOCOL *>(Interface);
  const UINT8 *PlatformInfo = FindPlatformInfoRecord();

  BOOLEAN AnyVolume = FALSE;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = FindThermalTablesVolume(&AnyVolume);
  if (!AnyVolume) {
    THERMAL_LOG(LOG_WARN, "no firmware volume: thermal tables not loaded");
    return EFI_SUCCESS;
  }
  THERMAL_TABLE_SLOT Slots[ThermalTableCount] = {
      {.OemTableId = KZON_TAB_TABLE_ID, .Found = FALSE, .Section = nullptr},
      {.OemTableId = CPU_KZON_TABLE_ID, .Found = FALSE, .Section = nullptr},
      {.OemTableId = LOW_PWR_M_TABLE_ID, .Found = FALSE, .Section = nullptr},
  };
  if (Volume != nullptr) {
    ReadThermalSections(Volume, Slots);
  } else {
    THERMAL_LOG(LOG_WARN, "thermal tables file in no firmware volume");
  }
  for (const THERMAL_TABLE_SLOT &Slot : Slots) {
    if (Slot.Found) {
      THERMAL_LOG(LOG_VERBOSE, "table %a found", TableName(Slot.OemTableId).Text);
    } else {
      THERMAL_LOG(LOG_WARN, "table %a missing", TableName(Slot.OemTableId).Text);
    }
  }
  THERMAL_TABLE_SLOT &Framework = Slots[KzonTabSlot];
  if (Framework.Found && PlatformInfo != nullptr) {
    const UINT8 BoardId = PlatformInfo[PLATFORM_INFO_BOARD_ID_OFFSET];
    const UINT32 PmicType = ReadUnaligned32(PlatformInfo + PLATFORM_INFO_PMIC_TYPE_OFFSET);
    PatchThermalTable(Framework.Section, AcpiTableLength(Framework.Section), BoardId, PmicType);
    THERMAL_LOG(LOG_INFO, "table %a patched for board 0x%02X, PMIC type %u: %a",
                TableName(Framework.OemTableId).Text, BoardId, PmicType,
                SelectedPatchNames(BoardId, PmicType).Text);
  } else if (Framework.Found) {
    THERMAL_LOG(LOG_WARN, "table %a not patched: no platform-info record",
                TableName(Framework.OemTableId).Text);
  }
  for (THERMAL_TABLE_SLOT &Slot : Slots) {
    if (Slot.Found) {
      AddThermalTable(AcpiSupport, Slot.Section);
    }
  }
  const EFI_STATUS Published = AcpiSupport->PublishTables(AcpiSupport, THERMAL_TABLE_VERSIONS);
  THERMAL_LOG_RESULT(Published, "thermal tables published: %r", Published);
  return Published;
}
