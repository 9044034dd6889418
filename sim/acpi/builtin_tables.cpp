/*
 * Serves the embedded ACPI tables by OEM table ID and builds from them the firmware volumes that a
 * default scenario starts with. Table bytes are copied into raw sections, the sections are
 * gathered into the tables file, and that file goes into the second volume. The volumes are built
 * on the first request and handed out as copies.
 */
#include "builtin_tables.h"

#include <stdexcept>

namespace sim {

std::vector<uint8_t> BuiltinAcpiTableBytes(const std::string &name) {
  for (size_t i = 0; i < kBuiltinAcpiTableCount; i++) {
    const BuiltinAcpiTable &table = kBuiltinAcpiTables[i];
    if (name == table.name) {
      // The pointer pair copies the bytes, so a caller may patch or resize the result without
      // touching the embedded table.
      return {table.bytes, table.bytes + table.size};
    }
  }
  throw std::out_of_range("no built-in ACPI table with OEM table ID '" + name + "'");
}

} // namespace sim

// ---- The default platform's firmware volumes ----

#include "../../driver/acpi/ThermalTables.h"
#include "../../driver/uefi/FirmwareVolume2.h"
#include "../scenario.h"

namespace sim {

namespace {

// Another DXE driver of the platform, so that the volumes hold more than the tables file.
constexpr EFI_GUID kPlatformInitDriverFile = {
    0x3C1DE39F, 0x5207, 0x4F5A, {0x8F, 0x1E, 0x6D, 0x22, 0x90, 0x4B, 0x7A, 0x11}};
constexpr size_t kDriverImageSize = 0x200;

// A user-interface section: the file's name as a zero-terminated UTF-16 string.
FvSectionScenario NameSection(const std::u16string &name) {
  FvSectionScenario section{.type = EFI_SECTION_USER_INTERFACE};
  for (char16_t c : name) {
    // Low byte first, as UEFI stores UTF-16: u'T' (0x0054) becomes 54 00, and "ThermalTables"
    // takes 28 bytes with its terminator.
    section.data.push_back(static_cast<uint8_t>(c));
    section.data.push_back(static_cast<uint8_t>(c >> 8));
  }
  section.data.push_back(0);
  section.data.push_back(0);
  return section;
}

} // namespace

FvSectionScenario BuiltinTableSection(const std::string &oem_table_id) {
  return {.type = EFI_SECTION_RAW, .data = BuiltinAcpiTableBytes(oem_table_id)};
}

FvFileScenario ThermalTablesFile() {
  return {.name = THERMAL_TABLES_FILE_GUID,
          .type = EFI_FV_FILETYPE_FREEFORM,
          .sections = {NameSection(u"ThermalTables"), BuiltinTableSection("KzonTab"),
                       BuiltinTableSection("CpuKzon"), BuiltinTableSection("SoCKzon"),
                       BuiltinTableSection("LowPwrM")}};
}

namespace {

std::vector<FirmwareVolumeScenario> BuildDefaultFirmwareVolumes() {
  FvSectionScenario image{.type = EFI_SECTION_PE32, .data = std::vector<uint8_t>(kDriverImageSize)};
  image.data[0] = 'M';
  image.data[1] = 'Z';
  const FvFileScenario driver{.name = kPlatformInitDriverFile,
                              .type = EFI_FV_FILETYPE_DRIVER,
                              .sections = {image, NameSection(u"PlatformInitDxe")}};
  // The tables file stays last in the last volume: the table loader's fuzz target reaches it with
  // back() on both lists and refills its sections.
  return {FirmwareVolumeScenario{.files = {driver}},
          FirmwareVolumeScenario{.files = {ThermalTablesFile()}}};
}

} // namespace

// Built once: every scenario starts from these volumes.
std::vector<FirmwareVolumeScenario> DefaultFirmwareVolumes() {
  static const std::vector<FirmwareVolumeScenario> kVolumes = BuildDefaultFirmwareVolumes();
  return kVolumes;
}

} // namespace sim
