// The UEFI variable in which PMIC variant 2 remembers, across boots, that the one-time
// programming of its level block is done.
#pragma once

#include "../uefi/UefiTables.h"

constexpr EFI_GUID PMIC_FLAG_VARIABLE_GUID = {
    0x11A95122, 0x5715, 0x4C0B, {0x9E, 0x4F, 0x99, 0xF4, 0x91, 0x0C, 0xC5, 0x8A}};
constexpr CHAR16 PMIC_FLAG_VARIABLE_NAME[] = u"OruPmicFlag";
constexpr UINT32 PMIC_FLAG_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
