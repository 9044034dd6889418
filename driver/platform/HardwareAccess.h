// The driver's only way to the hardware. The firmware image defines these with single
// volatile accesses and the real port and MSR instructions; the host build links the
// simulator's definitions instead. Each call is one access, in program order.
#pragma once

#include "../uefi/UefiBase.h"

// Reads the 8-, 16- or 32-bit memory-mapped register at Address and returns its value.
UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
// Writes Value to the 8-, 16- or 32-bit memory-mapped register at Address.
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);

// Reads the 8- or 32-bit I/O port Port and returns its value.
UINT8 IoRead8(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
// Writes Value to the 8-bit I/O port Port.
VOID IoWrite8(UINT16 Port, UINT8 Value);

// Reads the model-specific register Index and returns its value.
UINT64 AsmReadMsr64(UINT32 Index);
// Writes Value to the model-specific register Index.
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);
