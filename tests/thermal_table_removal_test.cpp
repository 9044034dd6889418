// RemoveThermalTable on the simulated table store: the index walk through the SDT protocol,
// the match on signature and the whole OEM Table ID field, and removal by key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/acpi_test_support.h"

namespace {

using acpi_test::MakeTable;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Calls the driver's RemoveThermalTable on simulated platforms and checks two results: the
// firmware calls it made, and the keys still in the table store. Each test fills a scenario with
// tables and builds a platform from it. The tests then go through Remove, which returns only the
// trace of that one call, and look at what is left in the store. The keys are listed in store
// order, so comparisons with ElementsAre check order as well as content. The scenario must be
// complete before the platform is constructed, while failures are injected into the finished
// platform.
std::vector<uint64_t> InstalledKeys(sim::Platform &platform) {
  std::vector<uint64_t> keys;
  for (const sim::InstalledAcpiTable &table : platform.firmware().acpi_tables().tables()) {
    keys.push_back(table.key);
  }
  return keys;
}

// Runs one removal and returns the firmware calls it made.
std::vector<std::string> Remove(sim::Platform &platform, UINT64 id) {
  // Taken before the call, so trace entries from an earlier Boot or Remove on the same platform
  // stay out of the result.
  const size_t start = platform.trace().size();
  sim::DriverScope scope(platform, sim::kLinkedDriver);
  RemoveThermalTable(id);
  return acpi_test::CallsFrom(platform, start);
}

TEST(ThermalTableRemoval, WalksByIndexAndUninstallsTheFirstMatchingSsdtByKey) {
  sim::Scenario scenario;
  // The ID has seven characters, so the second table differs from the wanted one only in the last
  // byte of the eight-byte field. A comparison that stopped after seven characters would remove
  // key 2.
  scenario.acpi.installed_tables = {
      MakeTable("DSDT", "CpuKzon"),     // key 1: another signature
      MakeTable("SSDT", "CpuKzon\x31"), // key 2: a non-zero eighth byte
      MakeTable("SSDT", "CpuKzon"),     // key 3: the first match
      MakeTable("SSDT", "CpuKzon"),     // key 4: a second match
  };
  sim::Platform platform(scenario);
  // Indexes count from 0 and keys from 1, so the match at index 2 has key 3, and passing the index
  // to the uninstall would show up here. The missing GetAcpiTable(index 3) shows that the walk
  // stops at the first match.
  EXPECT_THAT(Remove(platform, CPU_KZON_TABLE_ID),
              ElementsAre("LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_SUCCESS",
                          "LocateProtocol(ACPI_SDT_PROTOCOL) = EFI_SUCCESS",
                          "GetAcpiTable(index 0) = EFI_SUCCESS",
                          "GetAcpiTable(index 1) = EFI_SUCCESS",
                          "GetAcpiTable(index 2) = EFI_SUCCESS",
                          "UninstallAcpiTable(key 3) = EFI_SUCCESS"));
  EXPECT_THAT(InstalledKeys(platform), ElementsAre(1, 2, 4));
  // The second call finds the remaining copy, now one index lower.
  const std::vector<std::string> again = Remove(platform, CPU_KZON_TABLE_ID);
  // Calling back() on an empty vector is undefined, so the test must stop here if no call was
  // recorded.
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), "UninstallAcpiTable(key 4) = EFI_SUCCESS");
  EXPECT_THAT(InstalledKeys(platform), ElementsAre(1, 2));
  EXPECT_TRUE(platform.faults().empty());
}

// One row of the table below: edit changes the scenario before the platform exists and may be
// null, while failures are injected afterwards.
struct RemovalCase {
  const char *what;
  std::vector<std::vector<uint8_t>> installed;
  std::function<void(sim::Scenario &)> edit;
  std::vector<sim::InjectedFailure> failures;
  std::vector<uint64_t> remaining;
  std::vector<std::string> calls; // the calls after the two lookups, or all when a lookup fails
};

TEST(ThermalTableRemoval, RemovesNothingWithoutAMatchOrAnInterface) {
  const std::vector<std::vector<uint8_t>> two = {MakeTable("SSDT", "LowPwrM"),
                                                 MakeTable("SSDT", "KzonTab")};
  // The number in an injected failure picks the call counted from 1: GetAcpiTable with 2 fails at
  // index 1, and LocateProtocol with 1 or 2 hits the ACPI Table or the SDT lookup. Keys follow the
  // order of the installed list, so a table that survives alone is key 1.
  const RemovalCase cases[] = {
      {"no SSDT with the ID: the walk ends past the last table",
       two,
       nullptr,
       {},
       {1, 2},
       {"GetAcpiTable(index 0) = EFI_SUCCESS", "GetAcpiTable(index 1) = EFI_SUCCESS",
        "GetAcpiTable(index 2) = EFI_NOT_FOUND"}},
      {"an empty table list", {}, nullptr, {}, {}, {"GetAcpiTable(index 0) = EFI_NOT_FOUND"}},
      {"a GetAcpiTable error ends the walk before the match",
       {MakeTable("SSDT", "LowPwrM"), MakeTable("SSDT", "CpuKzon")},
       nullptr,
       {{"GetAcpiTable", 2, EFI_DEVICE_ERROR}},
       {1, 2},
       {"GetAcpiTable(index 0) = EFI_SUCCESS", "GetAcpiTable(index 1) = EFI_DEVICE_ERROR"}},
      {"a failing uninstall is not retried",
       {MakeTable("SSDT", "CpuKzon")},
       nullptr,
       {{"UninstallAcpiTable", 0, EFI_DEVICE_ERROR}},
       {1},
       {"GetAcpiTable(index 0) = EFI_SUCCESS", "UninstallAcpiTable(key 1) = EFI_DEVICE_ERROR"}},
      {"no ACPI Table protocol: the SDT protocol is not even looked up",
       {MakeTable("SSDT", "CpuKzon")},
       [](sim::Scenario &s) { s.acpi.table_protocol = false; },
       {},
       {1},
       {"LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_NOT_FOUND"}},
      {"no ACPI SDT protocol",
       {MakeTable("SSDT", "CpuKzon")},
       [](sim::Scenario &s) { s.acpi.sdt_protocol = false; },
       {},
       {1},
       {"LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_SUCCESS",
        "LocateProtocol(ACPI_SDT_PROTOCOL) = EFI_NOT_FOUND"}},
      {"an ACPI Table lookup with a warning is no protocol",
       {MakeTable("SSDT", "CpuKzon")},
       nullptr,
       {{"LocateProtocol", 1, EFI_WARN_UNKNOWN_GLYPH}},
       {1},
       {"LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_WARN_UNKNOWN_GLYPH"}},
      {"an ACPI SDT lookup with a warning is no protocol",
       {MakeTable("SSDT", "CpuKzon")},
       nullptr,
       {{"LocateProtocol", 2, EFI_WARN_UNKNOWN_GLYPH}},
       {1},
       {"LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_SUCCESS",
        "LocateProtocol(ACPI_SDT_PROTOCOL) = EFI_WARN_UNKNOWN_GLYPH"}},
      {"an ACPI SDT protocol with a null interface is no protocol",
       {MakeTable("SSDT", "CpuKzon")},
       [](sim::Scenario &s) { s.null_interfaces = {"ACPI_SDT_PROTOCOL"}; },
       {},
       {1},
       {"LocateProtocol(ACPI_TABLE_PROTOCOL) = EFI_SUCCESS",
        "LocateProtocol(ACPI_SDT_PROTOCOL) = EFI_SUCCESS"}},
  };
  for (const RemovalCase &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario;
    scenario.acpi.installed_tables = c.installed;
    // Calling an empty std::function throws, so rows with a null edit must skip this.
    if (c.edit) {
      c.edit(scenario);
    }
    sim::Platform platform(scenario);
    // No Boot runs in this test, so the driver's own two lookups are the first LocateProtocol
    // calls that the counts can meet.
    for (const sim::InjectedFailure &failure : c.failures) {
      platform.firmware().InjectFailure(failure);
    }
    std::vector<std::string> calls = Remove(platform, CPU_KZON_TABLE_ID);
    // Past the two lookups only when both found an interface to call.
    const bool lookups_ok = scenario.acpi.table_protocol && scenario.acpi.sdt_protocol &&
                            scenario.null_interfaces.empty() &&
                            std::none_of(calls.begin(), calls.end(), [](const std::string &call) {
                              // This searches every call, not just the lookups. The table failures
                              // used here are EFI_DEVICE_ERROR and do not match, but a row with a
                              // warning from GetAcpiTable would count as a failed lookup and would
                              // have to list both lookups too.
                              return call.find("EFI_WARN_") != std::string::npos;
                            });
    if (lookups_ok) {
      // Erasing two entries from a shorter list is undefined. A failure here leaves the whole
      // test, so later rows do not run.
      ASSERT_GE(calls.size(), 2u);
      calls.erase(calls.begin(), calls.begin() + 2);
    }
    EXPECT_THAT(calls, ElementsAreArray(c.calls));
    EXPECT_THAT(InstalledKeys(platform), ElementsAreArray(c.remaining));
    EXPECT_TRUE(platform.faults().empty());
  }
}

TEST(ThermalTableRemoval, ReadyToBootOrderRemovesEveryThermalTableTheDriverAndPlatformInstalled) {
  sim::Scenario scenario;
  scenario.acpi.installed_tables = {sim::BuiltinAcpiTableBytes("SoCKzon")};
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  ASSERT_THAT(acpi_test::InstalledIds(platform),
              ElementsAre("SoCKzon", "KzonTab", "CpuKzon", "LowPwrM"));
  // The order differs from the installation order, so matches turn up at changing places: index 2,
  // then 0, then 1, then 0 as the list shrinks.
  for (UINT64 id : {CPU_KZON_TABLE_ID, SOC_KZON_TABLE_ID, LOW_PWR_M_TABLE_ID, KZON_TAB_TABLE_ID}) {
    const std::vector<std::string> calls = Remove(platform, id);
    ASSERT_FALSE(calls.empty()) << "table " << std::hex << id;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The key
    // and status are not compared; the empty store after the loop shows that the removals took
    // effect.
    EXPECT_EQ(calls.back().rfind("UninstallAcpiTable(", 0), 0u) << "table " << std::hex << id;
  }
  EXPECT_THAT(platform.firmware().acpi_tables().tables(), IsEmpty());
  EXPECT_THAT(acpi_test::LeftoverPool(platform), IsEmpty());
  EXPECT_TRUE(platform.faults().empty());
}

} // namespace
