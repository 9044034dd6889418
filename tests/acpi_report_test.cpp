// The ACPI section of the thermal-sim report and the table dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/acpi_test_support.h"
#include "support/scratch_dir.h"
#include "tools/thermal-sim/acpi_report.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Boots the default scenario and follows the tables from the store to JSON to text. Tables are
// checked by index, so the installation order KzonTab, CpuKzon, LowPwrM is part of what is
// expected.
TEST(AcpiReport, DefaultBootListsTheThreeTablesAndThePatchesOfKzonTab) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const nlohmann::ordered_json acpi = report::AcpiTablesReport(platform);
  EXPECT_EQ(acpi["publish_count"], 1);
  // Boot alone gives three; signalling ready-to-boot would install them again and make six.
  ASSERT_EQ(acpi["tables"].size(), 3u);
  const nlohmann::ordered_json &kzon = acpi["tables"][0];
  EXPECT_EQ(kzon["signature"], "SSDT");
  EXPECT_EQ(kzon["oem_table_id"], "KzonTab");
  EXPECT_EQ(kzon["length"], 402);
  // The six patches below change the byte sum by -68 + 27 + 23 + 8 + 8 - 8 = -10, so a checksum
  // that was right before them is wrong until it is computed again.
  EXPECT_EQ(kzon["checksum_valid"], true);
  EXPECT_EQ(kzon["published"], true);
  EXPECT_EQ(kzon["source"], "FV1 raw section 0");
  // The conversion throws on null, which is what a table of another component has here.
  const auto patches = kzon["patches"].get<std::vector<std::string>>();
  ASSERT_EQ(patches.size(), 6u);
  // In table order: the charger device (DEP names, CPSS), then the framework device.
  EXPECT_THAT(patches,
              ElementsAre(MatchesRegex("CPSS limit 0x64 -> 0x20 at 0x[0-9A-F]+"), "DDEP -> _DEP",
                          "HCRS -> _CRS", "HAT0 -> PAT0", "HAT1 -> PAT1", "MTRM -> ETRM"));
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(acpi["tables"][i]["checksum_valid"], true);
    EXPECT_TRUE(acpi["tables"][i]["patches"].empty()) << i;
  }
  EXPECT_EQ(acpi["tables"][1]["oem_table_id"], "CpuKzon");
  EXPECT_EQ(acpi["tables"][2]["oem_table_id"], "LowPwrM");
  const std::string text = report::FormatAcpiTables(acpi);
  EXPECT_THAT(text, HasSubstr("SSDT KzonTab, 402 bytes, checksum valid, published"));
  EXPECT_THAT(text, HasSubstr("patch: HCRS -> _CRS"));
  EXPECT_TRUE(platform.faults().empty());
}

TEST(AcpiReport, TableOfAnotherComponentHasNoSource) {
  sim::Scenario scenario;
  // The scenario's table is in the store before the driver adds its three, hence index 0 and 1 + 3
  // = 4 entries.
  scenario.acpi.installed_tables = {acpi_test::MakeTable("DSDT", "SimDsdt")};
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const nlohmann::ordered_json acpi = report::AcpiTablesReport(platform);
  ASSERT_EQ(acpi["tables"].size(), 4u);
  EXPECT_EQ(acpi["tables"][0]["installed_by"], "platform");
  EXPECT_TRUE(acpi["tables"][0]["source"].is_null());
  // Stricter than the empty() check used for the driver's unpatched tables: an empty array fails
  // here.
  EXPECT_TRUE(acpi["tables"][0]["patches"].is_null());
  EXPECT_TRUE(platform.faults().empty());
}

TEST(AcpiReport, DumpWritesEachInstalledTableAndNamesAPathItCannotWrite) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const test::ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();
  report::DumpAcpiTables(platform, (dir / "tables").string());
  // Names are a two-digit position, the signature and the OEM table ID; the number keeps sorted
  // names in installation order.
  const char *names[] = {"00-SSDT-KzonTab.aml", "01-SSDT-CpuKzon.aml", "02-SSDT-LowPwrM.aml"};
  const auto &tables = platform.firmware().acpi_tables().tables();
  ASSERT_EQ(tables.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); i++) {
    std::ifstream in(dir / "tables" / names[i], std::ios::binary);
    // A missing file reads as no bytes and so fails the comparison.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, std::vector<uint8_t>(tables[i].bytes, tables[i].bytes + tables[i].length))
        << names[i];
  }
  // A directory below a regular file cannot be made.
  scratch.Write("file", "x");
  const std::string blocked = (dir / "file" / "tables").string();
  try {
    report::DumpAcpiTables(platform, blocked);
    ADD_FAILURE() << "no error for " << blocked;
  } catch (const std::runtime_error &error) {
    EXPECT_THAT(error.what(), HasSubstr(blocked));
  }
  EXPECT_TRUE(platform.faults().empty());
}

} // namespace
