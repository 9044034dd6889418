// The SoC power unit's thermal registers, the CPU thermal MSRs and, for one PMIC, its
// thermal-alert thresholds, set once per boot.
#pragma once

#include "../uefi/UefiBase.h"

// The PMIC answers on bus 6 at this address; its register 0 holds its ID.
constexpr UINT8 PMIC_BUS = 6;
constexpr UINT8 PMIC_SLAVE_ADDRESS = 0x6E;
constexpr UINT8 PMIC_ID_REGISTER = 0x00;
constexpr UINTN PMIC_ONE_REGISTER = 1;
// The PMIC whose thermal thresholds the driver programs.
constexpr UINT8 PMIC_ID_WITH_THRESHOLDS = 31;

// Writes the power-unit thermal registers, updates the CPU thermal MSRs from
// mThermalSettings and, when PmicId is 31, the PMIC's three alert thresholds.
VOID ProgramThermalHardware(UINT8 PmicId);
