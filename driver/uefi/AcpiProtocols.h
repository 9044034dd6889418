// The firmware's ACPI table interfaces, written from the published layouts: the Framework ACPI
// Support protocol (add, replace and publish tables), the UEFI ACPI Table protocol (install and
// uninstall by key) and the PI ACPI SDT protocol (walk the installed tables). One firmware
// keeps one table list behind all three, so a Support handle is also a Table-protocol key.
#pragma once

#include "Acpi.h"
#include "UefiBase.h"

// The ACPI versions a table is installed for, as a mask.
typedef UINT32 EFI_ACPI_TABLE_VERSION;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1U << 0;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1U << 1;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1U << 2;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1U << 3;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1U << 4;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1U << 5;

// ---- Framework ACPI Support protocol ----

constexpr EFI_GUID EFI_ACPI_SUPPORT_PROTOCOL_GUID = {
    0xDBFF9D55, 0x89B7, 0x46DA, {0xBD, 0xDF, 0x67, 0x7D, 0x3D, 0xC0, 0x24, 0x1D}};

struct EFI_ACPI_SUPPORT_PROTOCOL {
  EFI_STATUS(EFIAPI *GetAcpiTable)
  (EFI_ACPI_SUPPORT_PROTOCOL *This, INTN Index, VOID **Table, EFI_ACPI_TABLE_VERSION *Version,
   UINTN *Handle);
  // *Handle 0 and a table: adds a copy of it and returns its handle. A handle and a table:
  // replaces that table. A handle and no table: removes it. Checksum TRUE: the firmware
  // recomputes the table's checksum.
  EFI_STATUS(EFIAPI *SetAcpiTable)
  (EFI_ACPI_SUPPORT_PROTOCOL *This, VOID *Table, BOOLEAN Checksum, EFI_ACPI_TABLE_VERSION Version,
   UINTN *Handle);
  // Makes the tables of these versions visible to the operating system.
  EFI_STATUS(EFIAPI *PublishTables)
  (EFI_ACPI_SUPPORT_PROTOCOL *This, EFI_ACPI_TABLE_VERSION Version);
};
static_assert(sizeof(EFI_ACPI_SUPPORT_PROTOCOL) == 3 * 8);

// ---- UEFI ACPI Table protocol ----

constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_STATUS(EFIAPI *InstallAcpiTable)
  (EFI_ACPI_TABLE_PROTOCOL *This, const VOID *AcpiTableBuffer, UINTN AcpiTableBufferSize,
   UINTN *TableKey);
  EFI_STATUS(EFIAPI *UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 2 * 8);

// ---- PI ACPI SDT protocol ----

constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

typedef EFI_ACPI_DESCRIPTION_HEADER EFI_ACPI_SDT_HEADER;
typedef VOID *EFI_ACPI_HANDLE;
typedef UINT32 EFI_ACPI_DATA_TYPE;
typedef EFI_STATUS(EFIAPI *EFI_ACPI_NOTIFICATION_FN)(EFI_ACPI_SDT_HEADER *Table,
                                                     EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  // The installed table at Index (0-based, in installation order), or EFI_NOT_FOUND past the
  // last. No This argument: the member is called on the one SDT instance.
  EFI_STATUS(EFIAPI *GetAcpiTable)
  (UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey);
  EFI_STATUS(EFIAPI *RegisterNotify)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
  EFI_STATUS(EFIAPI *Open)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI *GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE *Handle);
  EFI_STATUS(EFIAPI *GetOption)
  (EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE *DataType, const VOID **Data,
   UINTN *DataSize);
  EFI_STATUS(EFIAPI *SetOption)
  (EFI_ACPI_HANDLE Handle, UINTN Index, const VOID *Data, UINTN DataSize);
  EFI_STATUS(EFIAPI *FindPath)
  (EFI_ACPI_HANDLE HandleIn, VOID *AcpiPath, EFI_ACPI_HANDLE *HandleOut);
};
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 10 * 8);
static_assert(__builtin_offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8);
