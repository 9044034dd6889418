// Header fields of an ACPI table held in a byte buffer of any alignment (section buffers and
// installed tables carry no alignment promise), read little-endian byte by byte.
#pragma once

#include "../uefi/Acpi.h"

// Returns the Size-byte little-endian field at Offset of Table.
inline UINT64 AcpiHeaderField(const UINT8 *Table, UINTN Offset, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Table[Offset + Index - 1];
  }
  return Value;
}

// Returns the table's signature as its four characters' 32-bit value.
inline UINT32 AcpiTableSignature(const UINT8 *Table) {
  return static_cast<UINT32>(AcpiHeaderField(Table, ACPI_HEADER_SIGNATURE_OFFSET, sizeof(UINT32)));
}

// Returns the header's Length: the whole table's size in bytes.
inline UINT32 AcpiTableLength(const UINT8 *Table) {
  return static_cast<UINT32>(AcpiHeaderField(Table, ACPI_HEADER_LENGTH_OFFSET, sizeof(UINT32)));
}

// Returns the 8-byte OEM Table ID field as one value: seven characters and a zero byte.
inline UINT64 AcpiTableOemTableId(const UINT8 *Table) {
  return AcpiHeaderField(Table, ACPI_HEADER_OEM_TABLE_ID_OFFSET, sizeof(UINT64));
}
