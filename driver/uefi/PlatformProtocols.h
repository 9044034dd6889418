// The platform's own protocols and hand-off records that the thermal driver consumes.
// Their layouts are fixed by the platform: byte offsets, not C structures.
#pragma once

#include "UefiBase.h"

// GUID HOB left by the earlier boot phase; its data is the PLATFORM_INFO record.
constexpr EFI_GUID PLATFORM_INFO_HOB_GUID = {
    0x1E2ACC41, 0xE26A, 0x483D, {0xAF, 0xC7, 0xA0, 0x56, 0xC3, 0x4E, 0x08, 0x7B}};

// PLATFORM_INFO is byte-packed; the driver reads two fields of it.
constexpr UINTN PLATFORM_INFO_BOARD_ID_OFFSET = 2;     // UINT8
constexpr UINTN PLATFORM_INFO_PMIC_TYPE_OFFSET = 0xA9; // UINT32, unaligned
constexpr UINTN PLATFORM_INFO_MIN_SIZE = PLATFORM_INFO_PMIC_TYPE_OFFSET + 4;

// Interface points straight at the THERMAL_POLICY record.
constexpr EFI_GUID THERMAL_POLICY_PROTOCOL_GUID = {
    0xDF5C4B76, 0xD8A5, 0x4A8F, {0x84, 0x04, 0xA5, 0xEC, 0x7E, 0xA5, 0x8D, 0xC0}};

// Interface's first member is a 64-bit pointer to the byte-packed Global NVS area.
constexpr EFI_GUID GLOBAL_NVS_AREA_PROTOCOL_GUID = {
    0x074E1E48, 0x8132, 0x47A1, {0x8C, 0x2C, 0x3F, 0x14, 0xAD, 0x9A, 0x66, 0xDC}};

struct GLOBAL_NVS_AREA_PROTOCOL {
  UINT8 *Area;
};

// Interface carries the platform's configuration flag byte at offset 16.
constexpr EFI_GUID PLATFORM_CONFIG_PROTOCOL_GUID = {
    0x5BAB88BA, 0xE0E2, 0x4674, {0xB6, 0xAD, 0xB8, 0x12, 0xF6, 0x88, 0x1C, 0xD6}};
constexpr UINTN PLATFORM_CONFIG_FLAG_OFFSET = 16;
