// PMIC register access on the I2C buses, with arbitration of bus 6, which the SoC power unit
// also drives, through the power unit's hardware semaphore.
#pragma once

#include "../uefi/UefiBase.h"

// Bit 8 of power-unit register 0x104 (0x100: bus 6 needs the semaphore), read on the first
// access; 0xFFFFFFFF until then.
extern UINT32 mPmicBusSemaphoreRequired;

// Reads one register (Count must be 1) into Buffer[0].
EFI_STATUS PmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count, UINT8 *Buffer);
// Writes Buffer[0] to one register (Count must be 1).
EFI_STATUS PmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count,
                     const UINT8 *Buffer);
EFI_STATUS AcquirePmicBusSemaphore();
VOID ReleasePmicBusSemaphore();
// SoC stepping, 0 to 32, from the revision ID of 0:0x1F.0.
UINTN GetSocStepping();
// Requests a cold reset and returns at once.
VOID ColdResetPlatform();
// Register value, or 0xFF when the access failed.
UINT8 GuardedPmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register);
EFI_STATUS GuardedPmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINT8 Value);
