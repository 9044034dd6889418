// LoadThermalTables on the simulated firmware: the volume probe, the section loop, the
// patch, the copies and their checksums, publication, and every failure path with the pool
// tracker clean afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "driver/acpi/AmlPatcher.h"
#include "driver/uefi/AcpiProtocols.h"
#include "driver/uefi/FirmwareVolume2.h"
#include "driver/uefi/PlatformProtocols.h"
#include "sim/acpi/builtin_tables.h"
#include "sim/firmware/hob_builder.h"
#include "support/acpi_test_support.h"
#include "support/scratch_dir.h"

namespace {

using acpi_test::InstalledIds;
using acpi_test::LeftoverPool;
using acpi_test::MakeTable;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Bytes = std::vector<uint8_t>;

// The compiled table with its checksum made valid again after a patch.
Bytes WithChecksum(Bytes table) {
  // The checksum byte is itself part of the sum, so it must be zero before the sum is taken.
  table[ACPI_HEADER_CHECKSUM_OFFSET] = 0;
  // The byte that brings the whole table to zero modulo 256. If the other bytes sum to 0x37, it
  // becomes 0xC9, and 0x37 + 0xC9 = 0x100.
  table[ACPI_HEADER_CHECKSUM_OFFSET] =
      static_cast<uint8_t>(0U - sim::AcpiByteSum(table.data(), table.size()));
  return table;
}

// The expected bytes come from the driver's own patch function. A comparison with them shows that
// the loader passed the right board and PMIC type and patched once; whether the patch itself is
// right is for the disassembly tests further down to show.
Bytes PatchedKzonTab(uint8_t board_id, uint32_t pmic_type) {
  Bytes table = sim::BuiltinAcpiTableBytes("KzonTab");
  PatchThermalTable(table.data(), static_cast<uint32_t>(table.size()), board_id, pmic_type);
  return WithChecksum(table);
}

// Copies the bytes out, so that tables are compared by content and length and not by pointer.
Bytes InstalledBytes(const sim::InstalledAcpiTable &table) {
  return Bytes(table.bytes, table.bytes + table.length);
}

// The tables file is the first file of the second volume, FV1 in the trace. The reference points
// into the scenario and is lost when its volumes or files are replaced; `at` throws if a case has
// already removed them.
sim::FvFileScenario &TablesFile(sim::Scenario &scenario) {
  return scenario.firmware_volumes.at(1).files.at(0);
}

// `read_status` is the status that reading this section reports. A warning still delivers the
// data, while an error does not, and the cases below use both.
sim::FvSectionScenario RawSection(Bytes data, uint64_t read_status = EFI_SUCCESS) {
  return {.type = EFI_SECTION_RAW, .data = std::move(data), .read_status = read_status};
}

TEST(ThermalTableLoader, DefaultBootPublishesThreePatchedChecksummedTables) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::string kFile = "THERMAL_TABLES_FILE";
  const std::string kCopy = "AllocatePool(type 0, ";
  // The complete list of calls, so an additional one fails as well. The handle array is freed as
  // soon as the file is found, and the loop reads raw sections until instance 4 is not found. Then
  // each table goes through the same steps: allocate a copy, free the section's buffer, install
  // the copy, free the copy. PublishTables comes once, after all three.
  EXPECT_THAT(
      acpi_test::LoaderCalls(platform),
      ElementsAreArray<std::string>({
          "LocateProtocol(ACPI_SUPPORT_PROTOCOL) = EFI_SUCCESS",
          "LocateHandleBuffer(2, FIRMWARE_VOLUME2_PROTOCOL) = EFI_SUCCESS",
          "HandleProtocol(@, FIRMWARE_VOLUME2_PROTOCOL) = EFI_SUCCESS",
          "ReadFile(FV0, " + kFile + ", probe) = EFI_NOT_FOUND",
          "HandleProtocol(@, FIRMWARE_VOLUME2_PROTOCOL) = EFI_SUCCESS",
          "ReadFile(FV1, " + kFile + ", probe) = EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS", // the handle array
          "ReadSection(FV1, " + kFile + ", type 0x19, instance 0, volume allocates) = EFI_SUCCESS",
          "ReadSection(FV1, " + kFile + ", type 0x19, instance 1, volume allocates) = EFI_SUCCESS",
          "ReadSection(FV1, " + kFile + ", type 0x19, instance 2, volume allocates) = EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS", // SoCKzon is not used
          "ReadSection(FV1, " + kFile + ", type 0x19, instance 3, volume allocates) = EFI_SUCCESS",
          "ReadSection(FV1, " + kFile +
              ", type 0x19, instance 4, volume allocates) = EFI_NOT_FOUND",
          kCopy + "402) = EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          "SetAcpiTable(SSDT KzonTab, 402 bytes, sums to 0, checksum TRUE, versions 0xE, handle 0) "
          "= "
          "EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          kCopy + "145) = EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          "SetAcpiTable(SSDT CpuKzon, 145 bytes, sums to 0, checksum TRUE, versions 0xE, handle 0) "
          "= "
          "EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          kCopy + "118) = EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          "SetAcpiTable(SSDT LowPwrM, 118 bytes, sums to 0, checksum TRUE, versions 0xE, handle 0) "
          "= "
          "EFI_SUCCESS",
          "FreePool(@) = EFI_SUCCESS",
          "PublishTables(versions 0xE) = EFI_SUCCESS",
      }));
  const auto &tables = platform.firmware().acpi_tables().tables();
  // An ASSERT, because the checks below index the first three tables.
  ASSERT_THAT(InstalledIds(platform), ElementsAre("KzonTab", "CpuKzon", "LowPwrM"));
  for (const sim::InstalledAcpiTable &table : tables) {
    EXPECT_TRUE(table.published) << acpi_test::OemIdOf(table);
    EXPECT_TRUE(table.checksum_valid()) << acpi_test::OemIdOf(table);
    EXPECT_EQ(table.versions, 0xEu);
  }
  // Board 0x0A with PMIC type 0.
  EXPECT_EQ(InstalledBytes(tables[0]), PatchedKzonTab(0x0A, 0));
  // Without this check the comparison above would also pass if the patch changed nothing for this
  // board, as both sides would then be the plain table.
  EXPECT_NE(InstalledBytes(tables[0]), sim::BuiltinAcpiTableBytes("KzonTab"));
  // The other two tables are installed byte for byte as built. Their checksums are computed anew
  // as well, but come out the same.
  EXPECT_EQ(InstalledBytes(tables[1]), sim::BuiltinAcpiTableBytes("CpuKzon"));
  EXPECT_EQ(InstalledBytes(tables[2]), sim::BuiltinAcpiTableBytes("LowPwrM"));
  EXPECT_EQ(platform.firmware().acpi_tables().publish_count(), 1u);
  EXPECT_THAT(LeftoverPool(platform), IsEmpty());
  EXPECT_TRUE(platform.faults().empty());
}

// How a case's KzonTab is expected to be installed.
enum class Kzon { Absent, Unpatched, PatchedForScenario };

// One run of the loader. `edit` changes the scenario before the platform is built from it, and
// `failures` are set on the finished platform. The remaining fields say what the run must return,
// install and publish.
struct LoaderCase {
  const char *what;
  std::function<void(sim::Scenario &)> edit;
  // Service name, number of the call and the status it returns. Calls count from 1, and 0 makes
  // every call fail: HandleProtocol with 1 spoils only the first volume, with 0 all of them.
  std::vector<sim::InjectedFailure> failures;
  EFI_STATUS status;
  // OEM table IDs in the order of installation; the comparison is ordered and complete.
  std::vector<std::string> installed;
  Kzon kzon;
  bool published; // PublishTables was called
  std::function<void(sim::Platform &)> before = nullptr;
};

// Built once, on the first call, and returned by reference. Where a row gives a null `edit`, the
// default scenario is used as it is. Rows that install nothing yet expect `published` show that
// PublishTables depends on having found a usable volume, not on having found a table.
const std::vector<LoaderCase> &LoaderCases() {
  static const std::vector<LoaderCase> cases = {
      {"no ACPI Support protocol: its lookup status, before any volume is touched",
       [](sim::Scenario &s) { s.acpi.support_protocol = false; },
       {},
       EFI_NOT_FOUND,
       {},
       Kzon::Absent,
       false},
      {"an ACPI Support lookup with a warning is no protocol",
       nullptr,
       {{"LocateProtocol", 1, EFI_WARN_UNKNOWN_GLYPH}},
       EFI_NOT_FOUND,
       {},
       Kzon::Absent,
       false},
      {"an ACPI Support protocol with a null interface is no protocol",
       [](sim::Scenario &s) { s.null_interfaces = {"ACPI_SUPPORT_PROTOCOL"}; },
       {},
       EFI_NOT_FOUND,
       {},
       Kzon::Absent,
       false},
      {"the tables volume's interface with a warning is skipped: the file is on no volume",
       nullptr,
       {{"HandleProtocol", 2, EFI_WARN_UNKNOWN_GLYPH}},
       EFI_SUCCESS,
       {},
       Kzon::Absent,
       true},
      {"a ReadFile probe answered with a warning does not find the file",
       nullptr,
       {{"ReadFile", 2, EFI_WARN_UNKNOWN_GLYPH}},
       EFI_SUCCESS,
       {},
       Kzon::Absent,
       true},
      {"no firmware volume at all: success without publishing",
       [](sim::Scenario &s) { s.firmware_volumes.clear(); },
       {},
       EFI_SUCCESS,
       {},
       Kzon::Absent,
       false},
      {"no handle yields an FV2 interface: success without publishing",
       nullptr,
       {{"HandleProtocol", 0, EFI_UNSUPPORTED}},
       EFI_SUCCESS,
       {},
       Kzon::Absent,
       false},
      {"the first volume's interface fails, the second still serves",
       nullptr,
       {{"HandleProtocol", 1, EFI_UNSUPPORTED}},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"the file is on no volume: nothing read, PublishTables still runs",
       [](sim::Scenario &s) { s.firmware_volumes.pop_back(); },
       {},
       EFI_SUCCESS,
       {},
       Kzon::Absent,
       true},
      {"only CpuKzon in the file",
       [](sim::Scenario &s) { TablesFile(s).sections = {sim::BuiltinTableSection("CpuKzon")}; },
       {},
       EFI_SUCCESS,
       {"CpuKzon"},
       Kzon::Absent,
       true},
      {"sections in another order are published in the fixed order",
       [](sim::Scenario &s) {
         // The reverse of the order expected below. The loader first collects the sections and
         // installs the tables only after the loop, so the order in the file does not matter.
         TablesFile(s).sections = {sim::BuiltinTableSection("LowPwrM"),
                                   sim::BuiltinTableSection("CpuKzon"),
                                   sim::BuiltinTableSection("KzonTab")};
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"two KzonTab sections: the later one is patched and published, the earlier freed",
       [](sim::Scenario &s) {
         auto &sections = TablesFile(s).sections;
         // In the default file index 1 is KzonTab, the first raw section. The insertion puts the
         // made-up table in front of it, so the built-in table is the later one and the installed
         // bytes must match its patched form.
         sections.insert(sections.begin() + 1, RawSection(MakeTable("SSDT", "KzonTab")));
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"a section shorter than the header is not used",
       [](sim::Scenario &s) {
         Bytes shorter = sim::BuiltinAcpiTableBytes("CpuKzon");
         // One byte less than the 36-byte ACPI header. The OEM table ID, at offsets 16 to 23, is
         // still there, so the section is not passed over for its name. Index 2 is CpuKzon, the
         // one missing from the expected list.
         shorter.resize(35);
         TablesFile(s).sections.at(2).data = shorter;
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"a table that is only its 36-byte header is used",
       [](sim::Scenario &s) {
         // The smallest table that is accepted: an empty body leaves the header alone. Together
         // with the 35-byte case above it fixes the limit from both sides.
         TablesFile(s).sections.at(2).data = MakeTable("SSDT", "CpuKzon", {});
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"a header Length below 36 is not used",
       [](sim::Scenario &s) { TablesFile(s).sections.at(2).data[ACPI_HEADER_LENGTH_OFFSET] = 35; },
       {},
       EFI_SUCCESS,
       {"KzonTab", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"a header Length past the section's end is not used",
       [](sim::Scenario &s) { TablesFile(s).sections.at(1).data.pop_back(); },
       {},
       EFI_SUCCESS,
       {"CpuKzon", "LowPwrM"},
       Kzon::Absent,
       true},
      {"a ReadSection error ends the loop",
       nullptr,
       {{"ReadSection", 2, EFI_DEVICE_ERROR}},
       EFI_SUCCESS,
       {"KzonTab"},
       Kzon::PatchedForScenario,
       true},
      {"a section's error status ends the loop before it",
       [](sim::Scenario &s) { TablesFile(s).sections.at(2).read_status = EFI_ACCESS_DENIED; },
       {},
       EFI_SUCCESS,
       {"KzonTab"},
       Kzon::PatchedForScenario,
       true},
      {"a warning ends the loop after its section was kept",
       [](sim::Scenario &s) { TablesFile(s).sections.at(2).read_status = EFI_WARN_WRITE_FAILURE; },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon"},
       Kzon::PatchedForScenario,
       true},
      {"a warning on an unused section ends the loop and frees it",
       [](sim::Scenario &s) { TablesFile(s).sections.at(3).read_status = EFI_WARN_WRITE_FAILURE; },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon"},
       Kzon::PatchedForScenario,
       true},
      {"no pool for CpuKzon's copy: that table is skipped, the others go on",
       nullptr,
       {{"AllocatePool", 2, EFI_OUT_OF_RESOURCES}},
       EFI_SUCCESS,
       {"KzonTab", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"a failing SetAcpiTable is passed over",
       nullptr,
       {{"SetAcpiTable", 1, EFI_OUT_OF_RESOURCES}},
       EFI_SUCCESS,
       {"CpuKzon", "LowPwrM"},
       Kzon::Absent,
       true},
      {"PublishTables' status is the result",
       nullptr,
       {{"PublishTables", 0, EFI_DEVICE_ERROR}},
       EFI_DEVICE_ERROR,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"no platform-info record: published unpatched",
       [](sim::Scenario &s) { s.platform_info.reset(); },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::Unpatched,
       true},
      {"a platform-info record that ends before its PMIC type: published unpatched",
       [](sim::Scenario &s) {
         // The PMIC type is 32 bits wide and would take offsets 169 to 172, so a record of 168
         // bytes holds none of it.
         constexpr uint16_t kShortRecord = 168; // the PMIC type would end at 173
         // A hand-built HOB list in place of the one made from `platform_info`. The expected
         // result is the plain table, so a record that is too short counts as no record, and the
         // board ID alone selects no patch.
         s.hob_bytes =
             sim::HobBuilder()
                 .AddGuid(PLATFORM_INFO_HOB_GUID, sim::BuildPlatformInfo(0x0A, 1, kShortRecord))
                 .AddEnd()
                 .bytes();
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::Unpatched,
       true},
      {"all 32 bits of the PMIC type select the rules",
       [](sim::Scenario &s) { s.platform_info->pmic_type = 0x00000100; },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
      {"board 1 with PMIC type 3",
       [](sim::Scenario &s) {
         // The expected table is computed from the same edited scenario, so these two values feed
         // both the loader's input and the comparison.
         s.platform_info->board_id = 0x01;
         s.platform_info->pmic_type = 3;
       },
       {},
       EFI_SUCCESS,
       {"KzonTab", "CpuKzon", "LowPwrM"},
       Kzon::PatchedForScenario,
       true},
  };
  return cases;
}

TEST(ThermalTableLoader, EachFailurePathPublishesWhatItCanAndLeavesNoPoolBehind) {
  for (const LoaderCase &c : LoaderCases()) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario;
    // A null `edit` is an empty `std::function`; calling it would throw, so it is tested first.
    if (c.edit) {
      c.edit(scenario);
    }
    sim::Platform platform(scenario);
    // The driver has not been booted on this platform. The call numbers of the failures thus count
    // the loader's own calls: LocateProtocol 1 is its lookup of the ACPI Support protocol.
    for (const sim::InjectedFailure &failure : c.failures) {
      platform.firmware().InjectFailure(failure);
    }
    if (c.before) {
      c.before(platform);
    }
    // Marks the end of the trace before the run, so that only calls made by the loader are
    // searched below.
    const size_t start = platform.trace().size();
    EFI_STATUS status;
    {
      // The loader is called directly, not through the entry point, and needs the platform to be
      // bound to the linked driver while it runs. The inner block ends that binding before the
      // results are examined.
      sim::DriverScope scope(platform, sim::kLinkedDriver);
      status = LoadThermalTables();
    }
    EXPECT_EQ(status, c.status) << sim::StatusName(status);
    EXPECT_THAT(InstalledIds(platform), ElementsAreArray(c.installed));
    const std::vector<std::string> calls = acpi_test::CallsFrom(platform, start);
    // `rfind` with position 0 matches only at the start of the string, which makes it a test for a
    // prefix.
    const bool published = std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
      return call.rfind("PublishTables(", 0) == 0;
    });
    EXPECT_EQ(published, c.published);
    // When nothing is published the loader must have returned before the section loop, so not a
    // single ReadSection may appear either.
    if (!c.published) {
      for (const std::string &call : calls) {
        EXPECT_EQ(call.find("ReadSection("), std::string::npos) << call;
      }
    }
    const auto kzon = platform.firmware().acpi_tables().WithOemTableId(KZON_TAB_TABLE_ID);
    if (c.kzon == Kzon::Absent) {
      EXPECT_THAT(kzon, IsEmpty());
    } else {
      // Exactly one instance, even when the file has two KzonTab sections. The ASSERT also guards
      // the access to element 0 below.
      ASSERT_EQ(kzon.size(), 1u);
      // `platform_info` is dereferenced only for the patched cases. The row that resets it expects
      // the unpatched table, and it must stay so, since reading an empty optional is undefined.
      const Bytes expected =
          c.kzon == Kzon::Unpatched
              ? sim::BuiltinAcpiTableBytes("KzonTab")
              : PatchedKzonTab(scenario.platform_info->board_id, scenario.platform_info->pmic_type);
      EXPECT_EQ(InstalledBytes(*kzon[0]), expected);
    }
    for (const sim::InstalledAcpiTable &table : platform.firmware().acpi_tables().tables()) {
      EXPECT_TRUE(table.checksum_valid());
    }
    // Holds for every row, the failing ones included: section buffers, copies and the handle array
    // must be freed on each way out.
    EXPECT_THAT(LeftoverPool(platform), IsEmpty());
    EXPECT_TRUE(platform.faults().empty());
  }
}

TEST(ThermalTableLoader, DriverComputesTheChecksumOfEachCopyItself) {
  // A section whose table does not sum to zero: the copy handed to SetAcpiTable does.
  sim::Scenario scenario;
  Bytes broken = sim::BuiltinAcpiTableBytes("CpuKzon");
  // XOR with a nonzero value always changes the byte, so the section's table no longer sums to
  // zero.
  broken[ACPI_HEADER_CHECKSUM_OFFSET] ^= 0x5A;
  TablesFile(scenario).sections = {RawSection(broken)};
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const auto &tables = platform.firmware().acpi_tables().tables();
  ASSERT_EQ(tables.size(), 1u);
  // The driver calls SetAcpiTable with its checksum argument TRUE, which lets the protocol compute
  // the checksum too. A valid installed table alone would not show that the driver had done it;
  // this flag is about the bytes as they were handed over.
  EXPECT_TRUE(tables[0].checksum_given_valid);
  // Only the checksum byte was changed, and only one value of it brings the sum to zero, so the
  // driver's result must equal the built-in table exactly.
  EXPECT_EQ(InstalledBytes(tables[0]), sim::BuiltinAcpiTableBytes("CpuKzon"));
  EXPECT_TRUE(platform.faults().empty());
}

TEST(ThermalTableLoader, SecondRunAddsASecondInstanceOfEachTable) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  {
    // The boot has already run the loader once; this calls it again on the same firmware, where
    // the first three tables are still installed.
    sim::DriverScope scope(platform, sim::kLinkedDriver);
    EXPECT_EQ(LoadThermalTables(), EFI_SUCCESS);
  }
  const auto &tables = platform.firmware().acpi_tables().tables();
  ASSERT_THAT(InstalledIds(platform),
              ElementsAre("KzonTab", "CpuKzon", "LowPwrM", "KzonTab", "CpuKzon", "LowPwrM"));
  // A set drops duplicates, so its size equals the number of tables only if each instance got a
  // key of its own. Installing again adds a table and does not replace the one with the same ID.
  std::set<uint64_t> keys;
  for (const sim::InstalledAcpiTable &table : tables) {
    keys.insert(table.key);
  }
  EXPECT_EQ(keys.size(), tables.size());
  // Each run starts from the unpatched section again, so both instances are patched once.
  EXPECT_EQ(InstalledBytes(tables[3]), InstalledBytes(tables[0]));
  EXPECT_EQ(platform.firmware().acpi_tables().publish_count(), 2u);
  EXPECT_THAT(LeftoverPool(platform), IsEmpty());
  EXPECT_TRUE(platform.faults().empty());
}

// A file that cannot be opened gives an empty string and no error, so the callers' searches for
// expected text fail when iasl has written nothing.
std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Disassembles each installed table with iasl, expecting no complaint, and returns each
// table's disassembly by OEM table ID.
std::map<std::string, std::string> Disassemble(sim::Platform &platform) {
  const test::ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();
  std::map<std::string, std::string> disassembly;
  for (const sim::InstalledAcpiTable &table : platform.firmware().acpi_tables().tables()) {
    // The ID serves as file name and as map key. Two instances with the same ID would overwrite
    // each other, so this suits a platform on which the loader has run once.
    const std::string id = acpi_test::OemIdOf(table);
    const std::filesystem::path aml = dir / (id + ".aml");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before iasl opens it.
    std::ofstream(aml, std::ios::binary)
        .write(reinterpret_cast<const char *>(table.bytes), table.length);
    const std::filesystem::path log = dir / (id + ".log");
    // The command changes to the scratch directory first and sends both output streams to the log.
    // IASL_EXECUTABLE is a string literal joined to its neighbours by the compiler, and the quotes
    // keep paths with spaces whole.
    const std::string command = std::string("cd '") + dir.string() +
                                "' && '" IASL_EXECUTABLE "' -d '" + aml.string() + "' > '" +
                                log.string() + "' 2>&1";
    // Not an ASSERT, because fatal assertions work only in functions that return void. The log is
    // added to the message because it holds iasl's own explanation.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(log);
    const std::string output = ReadText(log);
    // A complaint need not change the exit status, so the output is searched as well.
    for (const char *bad : {"Error", "Warning", "Incorrect checksum", "Invalid"}) {
      EXPECT_EQ(output.find(bad), std::string::npos) << id << ": " << output;
    }
    // With `-d` iasl writes its result beside the input, under the same name with the extension
    // .dsl. The text is read into the map here, while the scratch directory still exists.
    disassembly[id] = ReadText(dir / (id + ".dsl"));
  }
  return disassembly;
}

// Counts matches from left to right, moving on by one character after each, so overlapping ones
// would count too. The pattern used below cannot overlap itself.
size_t Count(const std::string &text, const std::string &pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    count++;
  }
  return count;
}

TEST(ThermalTableLoader, IaslDisassemblesEveryPublishedTableOfTheDefaultBoot) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  std::map<std::string, std::string> disassembly = Disassemble(platform);
  ASSERT_EQ(disassembly.size(), 3u);
  // If the table were missing, `operator[]` would add an empty text, and the searches for present
  // names below would fail on it.
  const std::string &kzon = disassembly["KzonTab"];
  for (const char *present : {"Method (_CRS", "Method (PAT0", "Method (PAT1", "Name (_DEP",
                              "Method (ETRM", "Method (CTRM"}) {
    EXPECT_NE(kzon.find(present), std::string::npos) << present << "\n" << kzon;
  }
  // Names the table has before the patch. For board 0x0A with PMIC type 0 none of them may be
  // left, as one that remains would mean a rename that was not applied.
  for (const char *renamed : {"HCRS", "HAT0", "HAT1", "DDEP", "MTRM"}) {
    EXPECT_EQ(kzon.find(renamed), std::string::npos) << renamed;
  }
  // The third current limit of CPSS, 0x64 in the source, is now 0x20.
  EXPECT_NE(kzon.find("0x20, \n                    \"mA\""), std::string::npos) << kzon;
  // Searches the whole text, not just the limit, so the test relies on 0x64 occurring nowhere else
  // in the table.
  EXPECT_EQ(kzon.find("0x64"), std::string::npos);
  EXPECT_TRUE(platform.faults().empty());
}

TEST(ThermalTableLoader, EveryBoardAndPmicGivesATableIaslDisassemblesCleanly) {
  // The names listed are partly patched ones and partly ones that must stay as they were. Board 1
  // with type 3, for example, gets ETRM and one _DEP but keeps DDEP, MTRM and HCRS, so a patch
  // that renames too much fails here.
  struct Case {
    uint8_t board_id;
    uint32_t pmic_type;
    std::vector<const char *> present;
    size_t dep_count; // devices that got a _DEP
  } cases[] = {
      {0x01, 3, {"Name (_DEP", "Name (DDEP", "Method (ETRM", "Method (MTRM", "Method (HCRS"}, 1},
      {0x09, 1, {"Name (NDEP", "Name (WDEP", "Method (_CRS", "Method (ETRM", "Method (CTRM"}, 2},
      {0x0B, 2, {"Name (PDEP", "Name (WDEP", "Method (HAT0", "Method (ETRM"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("board " + std::to_string(c.board_id) + ", PMIC type " +
                 std::to_string(c.pmic_type));
    sim::Scenario scenario;
    scenario.platform_info->board_id = c.board_id;
    scenario.platform_info->pmic_type = c.pmic_type;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    // Copied into a string on purpose: the map is a temporary, and a reference to its element
    // would dangle after this statement.
    const std::string kzon = Disassemble(platform)["KzonTab"];
    for (const char *present : c.present) {
      EXPECT_NE(kzon.find(present), std::string::npos) << present << "\n" << kzon;
    }
    // Complements the list of names: `find` is satisfied by one _DEP, while boards 0x09 and 0x0B
    // need two and board 0x01 must not get a second.
    EXPECT_EQ(Count(kzon, "Name (_DEP"), c.dep_count);
    EXPECT_TRUE(platform.faults().empty());
  }
}

} // namespace
