// The SoC's I2C host controllers (PCI 0:0x18.1 to 0:0x18.7 serve buses 0 to 6).
#pragma once

#include "../uefi/UefiBase.h"
#include "I2cRegisters.h"

constexpr UINT8 I2C_BUS_COUNT = 7;

// Platform-access state: the controller table (by PCI function) and the current controller's
// register block (0: none is current).
extern I2C_CONTROLLER mI2cControllers[I2C_CONTROLLER_COUNT];
extern const UINT64 mI2cNvsOffsets[I2C_CONTROLLER_COUNT];
extern UINT64 mI2cBase;

// Memory base of the bus's controller as the platform recorded it, or 0 without Global NVS.
UINT64 GetI2cControllerBase(UINT8 Bus);
// Takes the bus's controller out of reset and enables its decoding.
EFI_STATUS EnableI2cController(UINT8 Bus);
// Makes the bus's controller current, addressed to SlaveAddress.
EFI_STATUS I2cInitTarget(UINT8 Bus, UINT16 SlaveAddress);
// Selects controller and target, then sends Buffer[0] (Length must be 1); with Stop, returns
// once the transaction has ended on the bus.
EFI_STATUS I2cWriteBytes(UINT8 Bus, UINT8 SlaveAddress, UINTN Length, const UINT8 *Buffer,
                         BOOLEAN Restart, BOOLEAN Stop);
// Reads from the current controller's current target into [Buffer, BufferEnd). EFI_TIMEOUT
// when fewer bytes than asked arrive; EFI_DEVICE_ERROR on a transmit abort.
EFI_STATUS I2cReadBytes(UINT8 *Buffer, BOOLEAN Stop, UINT8 *BufferEnd);
