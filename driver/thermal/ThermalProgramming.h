// The SoC power unit's thermal registers, the CPU thermal MSRs and, for one PMIC, its
// thermal-alert thresholds, set once per boot.
#pragma once

#include "../platform/PmicBus.h"
#include "../uefi/UefiBase.h"

// The register of PMIC_PRIMARY_SLAVE that holds the PMIC ID.
constexpr UINT8 PMIC_ID_REGISTER = 0x00;
// The PMIC whose thermal thresholds the driver programs.
constexpr UINT8 PMIC_ID_WITH_THRESHOLDS = 31;

// Writes the power-unit thermal registers, updates the CPU thermal MSRs from
// mThermalSettings and, when PmicId is 31, the PMIC's three alert thresholds.
VOID ProgramThermalHardware(UINT8 PmicId);
