// PMIC register access on the I2C buses, with arbitration of bus 6, which the SoC power unit
// also drives, through the power unit's hardware semaphore.
#pragma once

#include "../uefi/UefiBase.h"

// The I2C bus of the PMIC, shared with the SoC power unit.
constexpr UINT8 PMIC_BUS = 6;
// 7-bit slave addresses on PMIC_BUS. The primary slave (variants 0, 3 and 4) holds the PMIC ID
// in its register 0; the secondary slave of those variants is the only slave of variant 1.
constexpr UINT8 PMIC_PRIMARY_SLAVE = 0x6E;
constexpr UINT8 PMIC_SECONDARY_SLAVE = 0x5E;
// The only slave of variant 2.
constexpr UINT8 PMIC2_SLAVE = 0x34;
// One register per access; every caller passes this count.
constexpr UINTN PMIC_REGISTER_COUNT = 1;
// The value a failed guarded read reports.
constexpr UINT8 PMIC_FAILED_READ_VALUE = 0xFF;

// Bit 8 of power-unit register 0x104 (0x100: bus 6 needs the semaphore), read on the first
// access; 0xFFFFFFFF until then.
extern UINT32 mPmicBusSemaphoreRequired;

// Reads one register (Count must be 1) into Buffer[0].
EFI_STATUS PmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count, UINT8 *Buffer);
// Writes Buffer[0] to one register (Count must be 1).
EFI_STATUS PmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count,
                     const UINT8 *Buffer);
// Asks the power unit for PMIC_BUS and waits up to about 30 ms for the grant. Returns
// EFI_SUCCESS once granted, or EFI_TIMEOUT after giving back a late grant.
EFI_STATUS AcquirePmicBusSemaphore();
// Gives PMIC_BUS back to the power unit (clears the grant bit, keeps the request bit).
VOID ReleasePmicBusSemaphore();
// SoC stepping, 0 to 32, from the revision ID of 0:0x1F.0.
UINTN GetSocStepping();
// Requests a cold reset and returns at once.
VOID ColdResetPlatform();
// Reads one register, holding the semaphore for the whole access on steppings above 1 and
// resetting the platform when it is not granted. Returns the register value, or
// PMIC_FAILED_READ_VALUE when the access failed.
UINT8 GuardedPmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register);
// Writes one register under the guard. Returns the status of the write itself.
EFI_STATUS GuardedPmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINT8 Value);
