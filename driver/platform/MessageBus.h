// The SoC sideband message bus, driven through three registers of the host bridge's
// configuration space, and the microsecond delay on the ACPI PM timer.
#pragma once

#include "../uefi/UefiBase.h"

constexpr UINT8 POWER_UNIT_PORT = 0x04;
constexpr UINT8 MESSAGE_BUS_OPCODE_READ = 0x06;
constexpr UINT8 MESSAGE_BUS_OPCODE_WRITE = 0x07;

// Returns the 32-bit content of Register of the unit at Port.
UINT32 MessageBusRead(UINT8 Port, UINT32 Register);
// Writes Value to Register of the unit at Port.
VOID MessageBusWrite(UINT8 Port, UINT32 Register, UINT32 Value);
// Read-modify-write: (old AND AndMask) OR OrMask. Not atomic.
VOID MessageBusModify(UINT8 Port, UINT32 Register, UINT32 AndMask, UINT32 OrMask);
