// ThermalDxe.ffs and ThermalDxe.fv: the driver image as a DXE driver file, and a volume holding
// it, as a platform build includes the driver.
#pragma once

#include <vector>

#include "FirmwareFile.h"

namespace fv {

// The driver's file name in every volume that carries it; platforms refer to the driver by it.
constexpr EFI_GUID THERMAL_DXE_FILE_GUID = {
    0x37223D97, 0x247B, 0x43A7, {0x83, 0x1C, 0x0B, 0x9E, 0xB9, 0x09, 0x4B, 0x33}};
constexpr char16_t THERMAL_DXE_UI_NAME[] = u"ThermalDxe";
constexpr uint16_t THERMAL_DXE_BUILD_NUMBER = 1;
constexpr char16_t THERMAL_DXE_VERSION_STRING[] = u"1.0";

// The protocols the entry point cannot do without, in the order the dependency expression
// pushes them (docs/integration.md says why these and no others).
std::vector<EFI_GUID> ThermalDxeDependencies();

// Flash erase blocks of 4 KiB; a read-only, memory-mapped volume erased to 0xFF.
constexpr uint32_t THERMAL_DXE_VOLUME_BLOCK_SIZE = 0x1000;
constexpr uint32_t THERMAL_DXE_VOLUME_ATTRIBUTES =
    EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
    EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8;

// The DXE driver file: PE32 section (the image unchanged), dependency, name and version.
Bytes ThermalDxeFirmwareFile(const Bytes &image);
// A volume holding that file alone.
Bytes ThermalDxeFirmwareVolume(const Bytes &file);

} // namespace fv
