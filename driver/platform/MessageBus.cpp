#include "MessageBus.h"

#include "HardwareAccess.h"
#include "PciExpress.h"

// The message-bus registers in the host bridge's configuration space (0:0.0).
constexpr UINTN MESSAGE_BUS_CONTROL = PciExpressAddress(0, 0, 0, 0xD0);           // MCR
constexpr UINTN MESSAGE_BUS_DATA = PciExpressAddress(0, 0, 0, 0xD4);              // MDR
constexpr UINTN MESSAGE_BUS_CONTROL_EXTENSION = PciExpressAddress(0, 0, 0, 0xD8); // MCRX

// MCR fields: opcode 31:24, port 23:16, low byte of the register number 15:8, byte enables 7:4.
constexpr UINT32 MESSAGE_BUS_OPCODE_SHIFT = 24;
constexpr UINT32 MESSAGE_BUS_PORT_SHIFT = 16;
constexpr UINT32 MESSAGE_BUS_REGISTER_SHIFT = 8;
constexpr UINT32 MESSAGE_BUS_REGISTER_LOW_MASK = 0x000000FF;
constexpr UINT32 MESSAGE_BUS_ALL_BYTES_ENABLED = 0xF0;
// MCRX carries bits 31:8 of the register number in the same bit positions.
constexpr UINT32 MESSAGE_BUS_EXTENSION_MASK = 0xFFFFFF00;

// The MCR command word that performs Opcode on Register of the unit at Port.
static UINT32 MessageBusCommand(UINT8 Opcode, UINT8 Port, UINT32 Register) {
  return (static_cast<UINT32>(Opcode) << MESSAGE_BUS_OPCODE_SHIFT) |
         (static_cast<UINT32>(Port) << MESSAGE_BUS_PORT_SHIFT) |
         ((Register & MESSAGE_BUS_REGISTER_LOW_MASK) << MESSAGE_BUS_REGISTER_SHIFT) |
         MESSAGE_BUS_ALL_BYTES_ENABLED;
}

// Latches the upper register bits. Written on every access, also as 0, so that an extension
// left by an earlier access never redirects this one.
static VOID SetMessageBusExtension(UINT32 Register) {
  MmioWrite32(MESSAGE_BUS_CONTROL_EXTENSION, Register & MESSAGE_BUS_EXTENSION_MASK);
}

// Returns Register's content. The bus has no busy flag: MDR holds the result once MCR is written.
UINT32 MessageBusRead(UINT8 Port, UINT32 Register) {
  SetMessageBusExtension(Register);
  MmioWrite32(MESSAGE_BUS_CONTROL, MessageBusCommand(MESSAGE_BUS_OPCODE_READ, Port, Register));
  return MmioRead32(MESSAGE_BUS_DATA);
}

// Writes Value to Register; the data has to be in MDR before the command reaches MCR.
VOID MessageBusWrite(UINT8 Port, UINT32 Register, UINT32 Value) {
  SetMessageBusExtension(Register);
  MmioWrite32(MESSAGE_BUS_DATA, Value);
  MmioWrite32(MESSAGE_BUS_CONTROL, MessageBusCommand(MESSAGE_BUS_OPCODE_WRITE, Port, Register));
}

// Writes back (old AND AndMask) OR OrMask. Nothing locks the pair against the unit itself.
VOID MessageBusModify(UINT8 Port, UINT32 Register, UINT32 AndMask, UINT32 OrMask) {
  MessageBusWrite(Port, Register, (MessageBusRead(Port, Register) & AndMask) | OrMask);
}
