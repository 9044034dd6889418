// Firmware-image definitions of the hardware primitives: one volatile access or one
// instruction each, never merged or reordered by the compiler.
#include "../HardwareAccess.h"

// The address is used as given, with no mapping or range check.
UINT8 MmioRead8(UINTN Address) {
  return *reinterpret_cast<volatile UINT8 *>(Address);
}
UINT16 MmioRead16(UINTN Address) {
  return *reinterpret_cast<volatile UINT16 *>(Address);
}
UINT32 MmioRead32(UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}

VOID MmioWrite8(UINTN Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
}

VOID MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
}

VOID MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  // A constant port up to 0xFF can be encoded in the instruction; any other goes through DX.
  __asm__ __volatile__("inb %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  // RDMSR returns the value split over EDX:EAX and faults on an index the CPU does not implement.
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // Widening before the shift keeps the upper half: High 0x1 and Low 0x2 give 0x100000002.
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  // WRMSR takes its value in EDX:EAX, so 0x100000002 goes out as EDX 0x1 and EAX 0x2.
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)),
                         "d"(static_cast<UINT32>(Value >> 32)));
}
