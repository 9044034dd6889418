// The ACPI system description table header, written from the published ACPI layout. The
// header is byte-packed in memory; the offsets are the ABI and are named so that code which
// reads a table from an unaligned buffer can use them directly.
#pragma once

#include "UefiBase.h"

struct __attribute__((packed)) EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length; // of the whole table, header included
  UINT8 Revision;
  UINT8 Checksum; // the whole table sums to zero modulo 256
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);

constexpr UINTN ACPI_HEADER_SIGNATURE_OFFSET =
    __builtin_offsetof(EFI_ACPI_DESCRIPTION_HEADER, Signature);
constexpr UINTN ACPI_HEADER_LENGTH_OFFSET = __builtin_offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length);
constexpr UINTN ACPI_HEADER_CHECKSUM_OFFSET =
    __builtin_offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);
constexpr UINTN ACPI_HEADER_OEM_TABLE_ID_OFFSET =
    __builtin_offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId);
static_assert(ACPI_HEADER_LENGTH_OFFSET == 4 && ACPI_HEADER_CHECKSUM_OFFSET == 9 &&
              ACPI_HEADER_OEM_TABLE_ID_OFFSET == 16);

// Signatures as the little-endian 32-bit value of their four characters.
constexpr UINT32 AcpiSignature(const char (&Text)[5]) {
  return static_cast<UINT32>(static_cast<UINT8>(Text[0])) |
         (static_cast<UINT32>(static_cast<UINT8>(Text[1])) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(Text[2])) << 16) |
         (static_cast<UINT32>(static_cast<UINT8>(Text[3])) << 24);
}

constexpr UINT32 EFI_ACPI_SSDT_SIGNATURE = AcpiSignature("SSDT");
constexpr UINT32 EFI_ACPI_DSDT_SIGNATURE = AcpiSignature("DSDT");
