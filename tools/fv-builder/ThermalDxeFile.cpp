/*
 * Packs the driver image into an FFS driver file of four sections, then wraps that finished file,
 * as its only one, in a firmware volume.
 */
#include "ThermalDxeFile.h"

#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/PlatformProtocols.h"

namespace fv {

std::vector<EFI_GUID> ThermalDxeDependencies() {
  // Two protocols give PUSH, PUSH, AND, END: 17 + 17 + 1 + 1 = 36 bytes of expression.
  return {EFI_ACPI_SUPPORT_PROTOCOL_GUID, GLOBAL_NVS_AREA_PROTOCOL_GUID};
}

Bytes ThermalDxeFirmwareFile(const Bytes &image) {
  return FirmwareFile(THERMAL_DXE_FILE_GUID, EFI_FV_FILETYPE_DRIVER,
                      {
                          Section(EFI_SECTION_PE32, image),
                          DxeDepexSectionRequiringAll(ThermalDxeDependencies()),
                          UserInterfaceSection(THERMAL_DXE_UI_NAME),
                          VersionSection(THERMAL_DXE_BUILD_NUMBER, THERMAL_DXE_VERSION_STRING),
                      });
}

Bytes ThermalDxeFirmwareVolume(const Bytes &file) {
  return FirmwareVolume({file}, THERMAL_DXE_VOLUME_BLOCK_SIZE, THERMAL_DXE_VOLUME_ATTRIBUTES);
}

} // namespace fv
