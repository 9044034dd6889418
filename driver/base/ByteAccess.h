// Copying, and little-endian fields of byte-packed records at any alignment: the platform's
// hand-off records, policy and NVS areas promise no alignment.
#pragma once

#include "../uefi/UefiBase.h"

// Copies Length bytes and returns Destination; safe when the ranges overlap.
VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Return the little-endian 16- or 32-bit field that starts at Bytes, at any alignment.
UINT16 ReadUnaligned16(const UINT8 *Bytes);
UINT32 ReadUnaligned32(const UINT8 *Bytes);
// Stores Value as a little-endian 32-bit field at Bytes, at any alignment.
VOID WriteUnaligned32(UINT8 *Bytes, UINT32 Value);
