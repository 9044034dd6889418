/*
 * Explains each installed ACPI table by comparing it with the firmware-volume section that carries
 * the same OEM table ID. AcpiTablesReport walks the table store, FindSource looks the section up
 * in the scenario and Patches puts the byte differences into words. FormatAcpiTables reads nothing
 * but the resulting JSON, so the two must agree on its keys and on null against empty patches.
 * DumpAcpiTables does without that JSON and writes the stored bytes straight to files.
 */
#include "acpi_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "driver/acpi/ThermalTables.h"
#include "driver/uefi/Acpi.h"
#include "driver/uefi/FirmwareVolume2.h"
#include "output_file.h"
#include "sim/core/user_text.h"
#include "sim/firmware/acpi_tables.h"

namespace report {

namespace {

using json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr size_t kAmlNameSize = 4;
// The AML string prefix and two letters, with no NUL, so a longer string that begins with mA
// matches too.
const uint8_t kMilliampString[] = {0x0D, 'm', 'A'};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Reads little-endian; the caller must have checked that four bytes exist at offset. The top byte
// is widened to unsigned first, since shifting a promoted int by 24 could reach its sign bit.
uint32_t Field32(const uint8_t *bytes, size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint64_t OemTableIdOf(const Bytes &table) {
  return Field32(table.data(), ACPI_HEADER_OEM_TABLE_ID_OFFSET) |
         static_cast<uint64_t>(Field32(table.data(), ACPI_HEADER_OEM_TABLE_ID_OFFSET + 4)) << 32;
}

struct Source {
  std::string where;
  Bytes table; // the section's table, Length bytes
};

// The raw section of the tables file that the loader would have taken for this OEM table ID:
// the last one carrying it, on the first volume that holds the file.
std::optional<Source> FindSource(const sim::Scenario &scenario, uint64_t oem_table_id) {
  for (size_t v = 0; v < scenario.firmware_volumes.size(); v++) {
    for (const sim::FvFileScenario &file : scenario.firmware_volumes[v].files) {
      if (!GuidsEqual(file.name, THERMAL_TABLES_FILE_GUID)) {
        continue;
      }
      std::optional<Source> found;
      // Counts from 0 and includes rejected sections, so the number shown is the place among all
      // raw sections of the file.
      size_t instance = 0;
      for (const sim::FvSectionScenario &section : file.sections) {
        if (section.type != EFI_SECTION_RAW) {
          continue;
        }
        const Bytes &data = section.data;
        // The size test comes first so that the header reads after it stay inside the section.
        // With Length bounded from both sides, the copy below can take exactly that many bytes;
        // whatever follows them in the section is dropped and cannot show up as a length change.
        if (data.size() >= kHeaderSize &&
            Field32(data.data(), ACPI_HEADER_LENGTH_OFFSET) >= kHeaderSize &&
            Field32(data.data(), ACPI_HEADER_LENGTH_OFFSET) <= data.size() &&
            OemTableIdOf(data) == oem_table_id) {
          found = Source{
              "FV" + std::to_string(v) + " raw section " + std::to_string(instance),
              Bytes(data.begin(), data.begin() + Field32(data.data(), ACPI_HEADER_LENGTH_OFFSET))};
        }
        instance++;
      }
      // Returns even when nothing matched: the first tables file found settles the search, and
      // later volumes are not consulted.
      return found;
    }
  }
  return std::nullopt;
}

bool IsNameChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty result means no name starts here: fewer than four bytes remain, or one of them is not a
// capital, digit or underscore.
std::string NameAt(const Bytes &bytes, size_t offset) {
  if (offset + kAmlNameSize > bytes.size()) {
    return "";
  }
  std::string name(bytes.begin() + offset, bytes.begin() + offset + kAmlNameSize);
  for (char c : name) {
    if (!IsNameChar(static_cast<uint8_t>(c))) {
      return "";
    }
  }
  return name;
}

// Each difference between the source table and the installed one, in words; the checksum
// byte is left out, as every copy gets its own.
json Patches(const Bytes &source, const sim::InstalledAcpiTable &table) {
  json patches = json::array();
  // Offsets no longer line up once the lengths differ, so the length change is the only entry
  // reported.
  if (source.size() != table.length) {
    patches.push_back("length " + std::to_string(source.size()) + " -> " +
                      std::to_string(table.length));
    return patches;
  }
  const Bytes installed(table.bytes, table.bytes + table.length);
  for (size_t i = 0; i < source.size(); i++) {
    if (i == ACPI_HEADER_CHECKSUM_OFFSET || source[i] == installed[i]) {
      continue;
    }
    // The four-byte window starts at the differing byte: HCRS against _CRS differs in the first
    // letter alone and gives one entry with both names whole.
    const std::string before = NameAt(source, i);
    const std::string after = NameAt(installed, i);
    if (!before.empty() && !after.empty()) {
      patches.push_back(before + " -> " + after);
    } else if (i + 1 + sizeof kMilliampString <= source.size() &&
               std::equal(std::begin(kMilliampString), std::end(kMilliampString),
                          source.begin() + i + 1)) {
      // A changed byte directly before the string: for 0x64 -> 0x20 at 0xD7, the bytes at 0xD8 to
      // 0xDA are 0x0D, 'm', 'A'. The name test cannot claim it first, because 0x0D falls inside
      // its window and is no name character.
      patches.push_back("CPSS limit " + Hex(source[i]) + " -> " + Hex(installed[i]) + " at " +
                        Hex(i));
    } else {
      patches.push_back("byte at " + Hex(i) + ": " + Hex(source[i]) + " -> " + Hex(installed[i]));
    }
  }
  return patches;
}

std::string FileNamePart(const std::string &text) {
  std::string out;
  for (char c : text) {
    // The cast matters because isalnum is undefined for negative char values. Separators and
    // spaces become underscores, so "A B/1" gives "A_B_1" and the part stays a single path
    // component.
    out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return out.empty() ? "_" : out;
}

} // namespace

json AcpiTablesReport(sim::Platform &platform) {
  const sim::AcpiTableStore &store = platform.firmware().acpi_tables();
  json tables = json::array();
  size_t index = 0;
  for (const sim::InstalledAcpiTable &table : store.tables()) {
    const std::optional<Source> source = FindSource(platform.scenario(), table.oem_table_id());
    // Without a source both last fields are null, while a matched table with no changes has an
    // empty patches array. FormatAcpiTables prints no patch line for the first and "unpatched" for
    // the second.
    tables.push_back({
        {"index", index++},
        {"key", table.key},
        {"signature", sim::AcpiSignatureText(table.signature())},
        {"oem_table_id", sim::OemTableIdText(table.oem_table_id())},
        {"length", table.length},
        {"checksum_valid", table.checksum_valid()},
        {"published", table.published},
        {"installed_by", table.installed_by},
        {"source", source ? json(source->where) : json(nullptr)},
        {"patches", source ? Patches(source->table, table) : json(nullptr)},
    });
  }
  return {{"publish_count", store.publish_count()}, {"tables", std::move(tables)}};
}

std::string FormatAcpiTables(const json &acpi) {
  std::ostringstream out;
  const unsigned publishes = acpi["publish_count"].get<unsigned>();
  out << "ACPI tables: " << acpi["tables"].size() << " installed, PublishTables called "
      << publishes << (publishes == 1 ? " time\n" : " times\n");
  for (const json &table : acpi["tables"]) {
    out << "  " << table["index"].get<size_t>() << ": " << table["signature"].get<std::string>()
        << " " << table["oem_table_id"].get<std::string>() << ", "
        << table["length"].get<uint32_t>() << " bytes, checksum "
        << (table["checksum_valid"].get<bool>() ? "valid" : "INVALID")
        << (table["published"].get<bool>() ? ", published" : ", not published") << ", by "
        << table["installed_by"].get<std::string>() << "\n";
    if (table["patches"].is_null()) {
      continue;
    }
    if (table["patches"].empty()) {
      out << "       unpatched\n";
    }
    for (const json &patch : table["patches"]) {
      out << "       patch: " << patch.get<std::string>() << "\n";
    }
  }
  return out.str();
}

void DumpAcpiTables(sim::Platform &platform, const std::string &dir) {
  std::error_code error;
  // A directory that already exists is not an error. Taking the error code keeps a failure here
  // from throwing a filesystem exception, so it surfaces as OutputError with the path.
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    throw OutputError("cannot create the ACPI dump directory '" +
                      sim::Shortened(dir, sim::kShownNameChars) +
                      "': " + (error ? error.message() : "not a directory"));
  }
  size_t index = 0;
  for (const sim::InstalledAcpiTable &table : platform.firmware().acpi_tables().tables()) {
    char prefix[16];
    // The index keeps file names apart when tables share a signature and OEM table ID; two digits
    // also make 00- to 99- sort in store order.
    std::snprintf(prefix, sizeof prefix, "%02zu-", index++);
    const std::filesystem::path path =
        std::filesystem::path(dir) /
        (prefix + FileNamePart(sim::AcpiSignatureText(table.signature())) + "-" +
         FileNamePart(sim::OemTableIdText(table.oem_table_id())) + ".aml");
    WriteWholeFile(path.string(),
                   std::string_view(reinterpret_cast<const char *>(table.bytes), table.length),
                   "an ACPI table");
  }
}

} // namespace report
