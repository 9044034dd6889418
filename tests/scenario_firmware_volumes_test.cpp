// The scenario keys for firmware volumes and ACPI tables: what they build, and errors that
// name the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/uefi/FirmwareVolume2.h"
#include "sim/scenario.h"
#include "support/acpi_test_support.h"

namespace {

using ::testing::HasSubstr;

// Parses one document that mixes the ways to give a section (a built-in table by name, or literal
// bytes) with the settings that alter it, then reads the resulting records back. The second half
// boots a platform without the ACPI Support protocol.
TEST(ScenarioFirmwareVolumes, JsonBuildsVolumesSectionsAndAcpiProtocolSettings) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "firmware_volumes": [
      {"files": []},
      {"files": [{"name": "thermal_tables", "sections": [
        {"table": "CpuKzon", "read_status": "EFI_WARN_WRITE_FAILURE"},
        {"table": "KzonTab", "header_length": 35},
        {"bytes": [1, 2, "0x03"], "type": 21},
        {"table": "LowPwrM", "truncate": 20, "read_status": 7}
      ]}]}
    ],
    "acpi": {"sdt_protocol": false, "installed_tables": [{"table": "SoCKzon"}]}
  })");
  // The size checks are assertions because the lines below index into the lists; a short list ends
  // the test here instead of being read past its end.
  ASSERT_EQ(scenario.firmware_volumes.size(), 2u);
  EXPECT_TRUE(scenario.firmware_volumes[0].files.empty());
  const sim::FvFileScenario &file = scenario.firmware_volumes[1].files.at(0);
  // "thermal_tables" is an alias the parser turns into a GUID, so a file name need not be written
  // out in hex.
  EXPECT_TRUE(GuidsEqual(file.name, THERMAL_TABLES_FILE_GUID));
  // The document gives this file no type, so this is the default.
  EXPECT_EQ(file.type, EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(file.sections.size(), 4u);
  EXPECT_EQ(file.sections[0].data, sim::BuiltinAcpiTableBytes("CpuKzon"));
  EXPECT_EQ(file.sections[0].read_status, EFI_WARN_WRITE_FAILURE);
  // The ACPI header's length field is little-endian, so 35 shows in its first byte. It is one less
  // than the 36 bytes of the header itself.
  EXPECT_EQ(file.sections[1].data[ACPI_HEADER_LENGTH_OFFSET], 35);
  EXPECT_EQ(file.sections[2].type, EFI_SECTION_USER_INTERFACE);
  // Numbers and hex strings may stand in one array: 1, 2 and "0x03" become the bytes 1, 2, 3.
  EXPECT_EQ(file.sections[2].data, (std::vector<uint8_t>{1, 2, 3}));
  // The section ends up as long as the number given to truncate, here too short to hold a whole
  // ACPI header.
  EXPECT_EQ(file.sections[3].data.size(), 20u);
  EXPECT_EQ(file.sections[3].read_status, 7u);
  // The document leaves support_protocol out, so it keeps its default of true although
  // sdt_protocol beside it is switched off.
  EXPECT_TRUE(scenario.acpi.support_protocol);
  EXPECT_FALSE(scenario.acpi.sdt_protocol);
  ASSERT_EQ(scenario.acpi.installed_tables.size(), 1u);

  // No volumes at all, and no ACPI Support protocol: the loader stops at its lookup.
  const sim::Scenario bare =
      sim::ParseScenarioJson(R"({"firmware_volumes": null, "acpi": {"support_protocol": false}})");
  EXPECT_TRUE(bare.firmware_volumes.empty());
  sim::Platform platform(bare);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  // ElementsAre allows no further entry, so a loader that went on to read a volume after the
  // failed lookup would fail here. Boot must have run first, and its success shows that the
  // missing protocol does not fail the driver's entry.
  EXPECT_THAT(acpi_test::LoaderCalls(platform),
              ::testing::ElementsAre("LocateProtocol(ACPI_SUPPORT_PROTOCOL) = EFI_NOT_FOUND"));
  EXPECT_TRUE(platform.faults().empty());
}

// Each group lands in its own field, in either case of hex digit.
TEST(ScenarioFirmwareVolumes, GuidStringsAreReadGroupByGroup) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({"firmware_volumes": [{"files": [
      {"name": "657A3778-DBF3-449C-9EBF-AA7BF1B3D056"},
      {"name": "657a3778-dbf3-449c-9ebf-aa7bf1b3d056"}]}]})");
  // The first three groups are integers, but the last two form eight bytes in the order written:
  // 9EBF becomes 0x9E, 0xBF, not a byte-swapped number.
  const EFI_GUID expected = {
      0x657A3778, 0xDBF3, 0x449C, {0x9E, 0xBF, 0xAA, 0x7B, 0xF1, 0xB3, 0xD0, 0x56}};
  const auto &files = scenario.firmware_volumes.at(0).files;
  ASSERT_EQ(files.size(), 2u);
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(GuidsEqual(files[i].name, expected)) << "file " << i;
  }
}

TEST(ScenarioFirmwareVolumes, ErrorsNameTheKey) {
  // The closing quote in an expected key pins where the path ends:
  // 'firmware_volumes[0].files[0].sections[0]' is not found in a message about a key inside that
  // section. A missing name is reported at the path where it should have stood.
  const std::pair<const char *, const char *> cases[] = {
      {R"({"firmware_volumes": {}})", "'firmware_volumes'"},
      {R"({"firmware_volumes": [{"disks": []}]})", "'firmware_volumes[0].disks'"},
      {R"({"firmware_volumes": [{"files": [{"sections": []}]}]})",
       "'firmware_volumes[0].files[0].name'"},
      {R"({"firmware_volumes": [{"files": [{"name": "not-a-guid"}]}]})",
       "'firmware_volumes[0].files[0].name'"},
      // Hex digits only, each group at its width: what a number reader would also take is not.
      {R"({"firmware_volumes": [{"files": [{"name": "+57A3778-DBF3-449C-9EBF-AA7BF1B3D056"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": " 57A3778-DBF3-449C-9EBF-AA7BF1B3D056"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": "0x7A3778-DBF3-449C-9EBF-AA7BF1B3D056"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": "657A3778-DBF3-449C-9EBF+AA7BF1B3D056"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": "657A3778-DBF3-449C-9EBF-AA7BF1B3D05G"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": "657A3778-DBF3-449C-9EBFAA-7BF1B3D056"}]}]})",
       "'firmware_volumes[0].files[0].name': expected a GUID string"},
      {R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"table": "Nope"}]}]}]})",
       "'firmware_volumes[0].files[0].sections[0].table'"},
      {R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"bytes": [256]}]}]}]})",
       "'firmware_volumes[0].files[0].sections[0].bytes[0]'"},
      {R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"table": "KzonTab", "read_status": "EFI_BOGUS"}]}]}]})",
       "'firmware_volumes[0].files[0].sections[0].read_status'"},
      {R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{}]}]}]})",
       "'firmware_volumes[0].files[0].sections[0]'"},
      {R"({"acpi": {"sdt_protocol": 1}})", "'acpi.sdt_protocol'"},
      {R"({"acpi": {"installed_tables": [{"bytes": [1, 2, 3]}]}})", "'acpi.installed_tables[0]'"},
  };
  for (const auto &[text, key] : cases) {
    SCOPED_TRACE(text);
    try {
      sim::ParseScenarioJson(text);
      ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError &error) {
      // Another exception type is not caught here; it would leave the loop and fail the test.
      EXPECT_THAT(error.what(), HasSubstr(key));
    }
  }
}

} // namespace
