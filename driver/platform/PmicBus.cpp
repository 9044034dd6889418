#include "PmicBus.h"

#include "DebugLog.h"
#include "Delay.h"
#include "HardwareAccess.h"
#include "I2c.h"
#include "MessageBus.h"
#include "PciExpress.h"

// Power-unit register 0x104: bit 8 says whether bus-6 accesses must take the semaphore.
constexpr UINT32 POWER_UNIT_BUS_POLICY = 0x104;
constexpr UINT32 PMIC_BUS_SEMAPHORE_REQUIRED = 0x100;
// Power-unit register 0x10E, the bus-6 semaphore: bit 1 asks for the bus, bit 0 is the grant.
constexpr UINT32 POWER_UNIT_PMIC_BUS_SEMAPHORE = 0x10E;
constexpr UINT32 SEMAPHORE_GRANT = 0x1;
constexpr UINT32 SEMAPHORE_REQUEST = 0x2;
constexpr UINT32 KEEP_ALL_BITS = 0xFFFFFFFF;
constexpr UINT32 SET_NO_BITS = 0;
// The grant is polled 3000 times at 10 us, about 30 ms in all.
constexpr UINTN SEMAPHORE_POLL_COUNT = 3000;
constexpr UINTN SEMAPHORE_POLL_INTERVAL_US = 10;

// mPmicBusSemaphoreRequired before register 0x104 has been read.
constexpr UINT32 PMIC_BUS_SEMAPHORE_UNKNOWN = 0xFFFFFFFF;
UINT32 mPmicBusSemaphoreRequired = PMIC_BUS_SEMAPHORE_UNKNOWN;

// Revision ID of 0:0x1F.0 to stepping: bit 6 marks a revision this map does not know;
// otherwise bits 5:4, 7 and 3:2 count in steps of 8, 4 and 1. Bits 1:0 are not used.
constexpr UINTN SOC_REVISION_ADDRESS =
    PciExpressAddress(0, PCU_DEVICE, PCU_FUNCTION, PCU_REVISION_ID_OFFSET);
constexpr UINT8 SOC_REVISION_UNKNOWN_BIT = 0x40;
constexpr UINTN SOC_STEPPING_UNKNOWN = 32;
constexpr UINT8 SOC_REVISION_MAJOR_SHIFT = 4; // bits 5:4
constexpr UINT8 SOC_REVISION_HIGH_SHIFT = 7;  // bit 7
constexpr UINT8 SOC_REVISION_MINOR_SHIFT = 2; // bits 3:2
constexpr UINT8 SOC_REVISION_TWO_BITS = 0x3;
constexpr UINT8 SOC_REVISION_ONE_BIT = 0x1;
constexpr UINTN SOC_STEPPING_MAJOR_WEIGHT = 8;
constexpr UINTN SOC_STEPPING_HIGH_WEIGHT = 4;
// From this stepping up the guarded access holds the semaphore around the whole access.
constexpr UINTN SOC_STEPPING_LAST_UNGUARDED = 1;

// Reset-control port: a system reset, then a full reset with CPU reset.
constexpr UINT16 RESET_CONTROL_PORT = 0xCF9;
constexpr UINT8 RESET_SYSTEM = 0x02;
constexpr UINT8 RESET_FULL_WITH_CPU = 0x0E;

// Reads register 0x104 once per image and keeps its bit 8; the power unit's answer is fixed
// for the boot, so later writes to that register are not looked at.
static VOID LearnSemaphoreRequirement() {
  if (mPmicBusSemaphoreRequired != PMIC_BUS_SEMAPHORE_UNKNOWN) {
    return;
  }
  mPmicBusSemaphoreRequired =
      MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_BUS_POLICY) & PMIC_BUS_SEMAPHORE_REQUIRED;
}

// Takes the semaphore for one access on Bus when the power unit wants it and it is not held
// already (a guarded caller may hold it). Returns whether this access must give it back.
// A time-out is not acted on: the transfer goes ahead as it would without a semaphore.
static BOOLEAN TakePmicBusIfNeeded(UINT8 Bus) {
  if (mPmicBusSemaphoreRequired == 0 || Bus != PMIC_BUS) {
    return FALSE;
  }
  if ((MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_PMIC_BUS_SEMAPHORE) & SEMAPHORE_GRANT) != 0) {
    return FALSE;
  }
  AcquirePmicBusSemaphore();
  return TRUE;
}

// Reads one register into Buffer[0]: register number with a restart, then one byte with a
// stop. Returns EFI_INVALID_PARAMETER, touching nothing, unless Count is 1 and Buffer is
// given; otherwise the first failing transfer phase's status, or EFI_SUCCESS.
EFI_STATUS PmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count, UINT8 *Buffer) {
  if (Count != PMIC_REGISTER_COUNT || Buffer == nullptr) {
    THERMAL_LOG(LOG_ERROR, "PMIC read bus %u slave 0x%02X register 0x%02X refused: %r", Bus,
                SlaveAddress, Register, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  LearnSemaphoreRequirement();
  const BOOLEAN Taken = TakePmicBusIfNeeded(Bus);
  EFI_STATUS Status = I2cWriteBytes(Bus, SlaveAddress, PMIC_REGISTER_COUNT, &Register, TRUE, FALSE);
  if (!EFI_ERROR(Status)) {
    Status = I2cReadBytes(Buffer, TRUE, Buffer + PMIC_REGISTER_COUNT);
  }
  if (Taken) {
    ReleasePmicBusSemaphore();
  }
  if (EFI_ERROR(Status)) {
    THERMAL_LOG(LOG_ERROR, "PMIC read bus %u slave 0x%02X register 0x%02X failed: %r", Bus,
                SlaveAddress, Register, Status);
  } else {
    THERMAL_LOG(LOG_VERBOSE, "PMIC read bus %u slave 0x%02X register 0x%02X: 0x%02X", Bus,
                SlaveAddress, Register, Buffer[0]);
  }
  return Status;
}

// Writes Buffer[0] to one register: register number and data byte, then a stop. Returns
// EFI_INVALID_PARAMETER, touching nothing, unless Count is 1 and Buffer is given; otherwise
// the status of the register-number phase if it failed, else that of the data phase.
EFI_STATUS PmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINTN Count,
                     const UINT8 *Buffer) {
  if (Count != PMIC_REGISTER_COUNT || Buffer == nullptr) {
    THERMAL_LOG(LOG_ERROR, "PMIC write bus %u slave 0x%02X register 0x%02X refused: %r", Bus,
                SlaveAddress, Register, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  LearnSemaphoreRequirement();
  const BOOLEAN Taken = TakePmicBusIfNeeded(Bus);
  EFI_STATUS Status = I2cWriteBytes(Bus, SlaveAddress, PMIC_REGISTER_COUNT, &Register, TRUE, FALSE);
  if (!EFI_ERROR(Status)) {
    Status = I2cWriteBytes(Bus, SlaveAddress, PMIC_REGISTER_COUNT, Buffer, FALSE, TRUE);
  }
  if (Taken) {
    ReleasePmicBusSemaphore();
  }
  if (EFI_ERROR(Status)) {
    THERMAL_LOG(LOG_ERROR, "PMIC write bus %u slave 0x%02X register 0x%02X value 0x%02X failed: %r",
                Bus, SlaveAddress, Register, Buffer[0], Status);
  } else {
    THERMAL_LOG(LOG_VERBOSE, "PMIC write bus %u slave 0x%02X register 0x%02X value 0x%02X", Bus,
                SlaveAddress, Register, Buffer[0]);
  }
  return Status;
}

// Asks the power unit for bus 6 and waits up to about 30 ms for the grant. Returns
// EFI_SUCCESS once granted, or EFI_TIMEOUT after giving back a grant that may arrive late;
// the request bit stays set either way.
EFI_STATUS AcquirePmicBusSemaphore() {
  MessageBusModify(POWER_UNIT_PORT, POWER_UNIT_PMIC_BUS_SEMAPHORE, KEEP_ALL_BITS,
                   SEMAPHORE_REQUEST);
  for (UINTN Poll = 1; Poll < SEMAPHORE_POLL_COUNT; Poll++) {
    MicroSecondDelay(SEMAPHORE_POLL_INTERVAL_US);
    if ((MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_PMIC_BUS_SEMAPHORE) & SEMAPHORE_GRANT) != 0) {
      return EFI_SUCCESS;
    }
  }
  MicroSecondDelay(SEMAPHORE_POLL_INTERVAL_US);
  // The grant bit is not tested after the last wait: whatever it says, the bus is given back.
  ReleasePmicBusSemaphore();
  // Reading the register back makes sure the give-back has reached the power unit.
  MessageBusRead(POWER_UNIT_PORT, POWER_UNIT_PMIC_BUS_SEMAPHORE);
  THERMAL_LOG(LOG_ERROR, "bus 6 semaphore not granted in %u polls of %u us: %r",
              SEMAPHORE_POLL_COUNT, SEMAPHORE_POLL_INTERVAL_US, EFI_TIMEOUT);
  return EFI_TIMEOUT;
}

// Gives bus 6 back by clearing the grant bit; the request bit is left as it is.
VOID ReleasePmicBusSemaphore() {
  MessageBusModify(POWER_UNIT_PORT, POWER_UNIT_PMIC_BUS_SEMAPHORE, ~SEMAPHORE_GRANT, SET_NO_BITS);
}

// Returns the SoC stepping, 0 to 31, or 32 for a revision ID with bit 6 set.
UINTN GetSocStepping() {
  const UINT8 Revision = MmioRead8(SOC_REVISION_ADDRESS);
  if ((Revision & SOC_REVISION_UNKNOWN_BIT) != 0) {
    return SOC_STEPPING_UNKNOWN;
  }
  const UINTN Major = (Revision >> SOC_REVISION_MAJOR_SHIFT) & SOC_REVISION_TWO_BITS;
  const UINTN High = (Revision >> SOC_REVISION_HIGH_SHIFT) & SOC_REVISION_ONE_BIT;
  const UINTN Minor = (Revision >> SOC_REVISION_MINOR_SHIFT) & SOC_REVISION_TWO_BITS;
  return SOC_STEPPING_MAJOR_WEIGHT * Major + SOC_STEPPING_HIGH_WEIGHT * High + Minor;
}

// Requests a full cold reset and returns at once; the caller runs on until it takes effect.
VOID ColdResetPlatform() {
  THERMAL_LOG(LOG_ERROR, "cold reset of the platform through port 0x%X", RESET_CONTROL_PORT);
  IoWrite8(RESET_CONTROL_PORT, RESET_SYSTEM);
  IoWrite8(RESET_CONTROL_PORT, RESET_FULL_WITH_CPU);
}

// On steppings above 1 holds the semaphore for a whole guarded access, whatever the bus; a
// power unit that never grants it leaves no safe way on, so the platform is reset.
static VOID HoldPmicBusForGuardedAccess() {
  if (GetSocStepping() <= SOC_STEPPING_LAST_UNGUARDED) {
    return;
  }
  if (AcquirePmicBusSemaphore() == EFI_TIMEOUT) {
    ColdResetPlatform();
  }
}

// Gives back what HoldPmicBusForGuardedAccess took; the stepping is read afresh.
static VOID EndGuardedAccess() {
  if (GetSocStepping() > SOC_STEPPING_LAST_UNGUARDED) {
    ReleasePmicBusSemaphore();
  }
}

// Reads one register under the guard. Returns its value, or 0xFF when the access failed.
UINT8 GuardedPmicRead(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register) {
  UINT8 Value = 0;
  HoldPmicBusForGuardedAccess();
  if (PmicRead(Bus, SlaveAddress, Register, PMIC_REGISTER_COUNT, &Value) != EFI_SUCCESS) {
    Value = PMIC_FAILED_READ_VALUE;
  }
  EndGuardedAccess();
  return Value;
}

// Writes one register under the guard. Returns the status of the write itself.
EFI_STATUS GuardedPmicWrite(UINT8 Bus, UINT8 SlaveAddress, UINT8 Register, UINT8 Value) {
  HoldPmicBusForGuardedAccess();
  const EFI_STATUS Status = PmicWrite(Bus, SlaveAddress, Register, PMIC_REGISTER_COUNT, &Value);
  EndGuardedAccess();
  return Status;
}
