// OnReadyToBoot: the PMIC register 0x91 write for PMIC 31, the Global NVS fields from the
// thermal settings and the second table load, or the removal of the four thermal SSDTs.
#include "sim/firmware/nvs_fields.h"
#include "sim/hardware/i2c_transfers.h"
#include "support/acpi_test_support.h"
#include "support/platform_test.h"

namespace {

using acpi_test::MakeTable;
using sim::I2cDir;
using sim::I2cTransfer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Field {
  std::string name;
  uint32_t value;
  bool operator==(const Field &) const = default;
};
void PrintTo(const Field &field, std::ostream *os) {
  *os << field.name << " = 0x" << std::hex << field.value;
}

std::vector<Field> NvsFields(const sim::Platform &platform) {
  std::vector<Field> out;
  for (const sim::NvsFieldValue &field : sim::ReadThermalNvsFields(
           const_cast<sim::Platform &>(platform).firmware(), platform.scenario())) {
    out.push_back({field.name, field.value});
  }
  return out;
}

std::vector<uint8_t> NvsBytes(sim::Platform &platform) {
  const uint8_t *area = platform.firmware().nvs_area();
  return {area, area + platform.firmware().nvs_size()};
}

// Trace index of the ready-to-boot dispatch's first call of service with this detail.
size_t FirstReadyToBootCall(const sim::Platform &platform, const std::string &service,
                            const std::string &detail) {
  const auto &events = platform.trace().events();
  for (size_t i = platform.ready_to_boot_trace_start(); i < events.size(); i++) {
    if (events[i].kind == sim::EventKind::Service && events[i].name == service &&
        events[i].detail == detail) {
      return i;
    }
  }
  return SIZE_MAX;
}

// Transfers and calls of the ready-to-boot dispatch alone (up to trace index end).
std::vector<I2cTransfer> ReadyToBootTransfers(sim::Platform &platform, size_t end = SIZE_MAX) {
  sim::Trace slice;
  const auto &events = platform.trace().events();
  for (size_t i = platform.ready_to_boot_trace_start(); i < std::min(end, events.size()); i++) {
    slice.Record(events[i]);
  }
  return sim::DecodeI2cTransfers(slice, platform.machine());
}

std::vector<std::string> ReadyToBootCalls(sim::Platform &platform, const std::string &name) {
  std::vector<std::string> out;
  for (const std::string &call :
       acpi_test::CallsFrom(platform, platform.ready_to_boot_trace_start())) {
    if (call.rfind(name + "(", 0) == 0) {
      out.push_back(call);
    }
  }
  return out;
}

const I2cTransfer kIdRead31 = {
    .bus = 6, .slave = 0x6E, .reg = 0x00, .dir = I2cDir::Read, .value = 31};
const I2cTransfer kAlertWrite = {
    .bus = 6, .slave = 0x6E, .reg = 0x91, .dir = I2cDir::Write, .value = 0x07};

// A usable policy record with the given fields.
std::vector<uint8_t> Policy(std::map<std::string, int64_t> fields) {
  fields.emplace("PlatformTemp0", 90);
  return sim::BuildThermalPolicy(fields);
}

TEST(ReadyToBoot, DefaultsFillTheNvsFieldsAndTouchNothingElseOfTheArea) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::vector<uint8_t> before = NvsBytes(platform);
  platform.SignalReadyToBoot();
  const std::vector<Field> expected = {
      {"PlatformTemp1", 85},    {"PlatformTemp0", 90},    {"ThermistorTempA0", 70},
      {"ThermistorTempB0", 60}, {"ThermistorTempA1", 75}, {"ThermistorTempB1", 55},
      {"ThermistorTempA2", 70}, {"ThermistorTempB2", 60}, {"ThermistorTempA3", 75},
      {"ThermistorTempB3", 50}, {"ThermistorTempA4", 75}, {"ThermistorTempB4", 50},
      {"ThermalOption0", 3},    {"ThermistorCode0", 192}, {"ThermistorCode1", 167},
      {"ThermistorCode2", 192}, {"ThermistorCode3", 167}, {"ThermistorCode4", 167},
      {"ThermalOption1", 0},    {"ThermalParam0", 1},     {"ThermalParam1", 1},
      {"ThermalParam2", 25},    {"ThermalParam3", 1},     {"ThermalParam4", 1},
      {"ThermalFlag", 1},
  };
  EXPECT_THAT(NvsFields(platform), ElementsAreArray(expected));
  // The area starts as a pattern, so a field written with 0 counts as written too.
  for (const sim::NvsFieldValue &field :
       sim::ReadThermalNvsFields(platform.firmware(), platform.scenario())) {
    EXPECT_TRUE(field.written) << field.name;
  }
  // Every byte outside the thermal fields is as the platform left it.
  std::vector<uint8_t> after = NvsBytes(platform);
  std::vector<uint8_t> expected_bytes = before;
  for (const sim::NvsFieldSpec &field : sim::ThermalNvsFields()) {
    for (unsigned i = 0; i < field.width; i++) {
      expected_bytes[field.offset + i] = after[field.offset + i];
    }
  }
  EXPECT_EQ(after, expected_bytes);
  EXPECT_THAT(ReadyToBootTransfers(platform), ElementsAre(kIdRead31, kAlertWrite));
  // The PMIC comes first: both transfers are over before the tables are loaded again.
  EXPECT_THAT(ReadyToBootTransfers(platform, FirstReadyToBootCall(platform, "LocateProtocol",
                                                                  "ACPI_SUPPORT_PROTOCOL")),
              ElementsAre(kIdRead31, kAlertWrite));
  EXPECT_EQ(ReadyToBootCalls(platform, "SetAcpiTable").size(), 3u);
  EXPECT_TRUE(ReadyToBootCalls(platform, "UninstallAcpiTable").empty());
  EXPECT_EQ(platform.firmware().acpi_tables().tables().size(), 6u); // two instances of each
  EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent");
  test::ExpectNoFaults(platform);
}

TEST(ReadyToBoot, TemperaturesAreSignExtendedAndPlatformTemperaturesCutToAByte) {
  sim::Scenario scenario;
  scenario.thermal_policy = Policy({{"ThermalFrameworkEnable", 1},
                                    {"PlatformTemp0", 300},
                                    {"PlatformTemp1", 0x1FF},
                                    {"ThermistorTempA0", -5},
                                    {"ThermistorTempB4", -32768},
                                    {"ThermalOption0", 0xAB},
                                    {"ThermalParam2", 0xDEADBEEF},
                                    {"ThermalFlag", 2}});
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.SignalReadyToBoot();
  std::map<std::string, uint32_t> fields;
  for (const Field &field : NvsFields(platform)) {
    fields[field.name] = field.value;
  }
  EXPECT_EQ(fields["PlatformTemp0"], 0x2Cu);
  EXPECT_EQ(fields["PlatformTemp1"], 0xFFu);
  EXPECT_EQ(fields["ThermistorTempA0"], 0xFFFFFFFBu);
  EXPECT_EQ(fields["ThermistorTempB4"], 0xFFFF8000u);
  EXPECT_EQ(fields["ThermalOption0"], 0xABu);
  EXPECT_EQ(fields["ThermalParam2"], 0xDEADBEEFu);
  EXPECT_EQ(fields["ThermalFlag"], 0u); // only 1 counts as set
  test::ExpectNoFaults(platform);
}

TEST(ReadyToBoot, FrameworkDisabledRemovesTheFourTablesInOrderAndWritesNoNvs) {
  sim::Scenario scenario;
  scenario.thermal_policy = Policy({{"ThermalFrameworkEnable", 0}});
  // Installed before the driver in the reverse of the removal order: keys 1 to 4.
  scenario.acpi.installed_tables = {MakeTable("SSDT", "KzonTab"), MakeTable("SSDT", "LowPwrM"),
                                    MakeTable("SSDT", "SoCKzon"), MakeTable("SSDT", "CpuKzon")};
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::vector<uint8_t> before = NvsBytes(platform);
  platform.SignalReadyToBoot();
  // Each removal takes the first match in index order: CpuKzon, SoCKzon, LowPwrM, KzonTab.
  EXPECT_THAT(ReadyToBootCalls(platform, "UninstallAcpiTable"),
              ElementsAre("UninstallAcpiTable(key 4) = EFI_SUCCESS",
                          "UninstallAcpiTable(key 3) = EFI_SUCCESS",
                          "UninstallAcpiTable(key 2) = EFI_SUCCESS",
                          "UninstallAcpiTable(key 1) = EFI_SUCCESS"));
  EXPECT_TRUE(ReadyToBootCalls(platform, "SetAcpiTable").empty());
  EXPECT_EQ(NvsBytes(platform), before);
  // Before the first removal.
  EXPECT_THAT(ReadyToBootTransfers(platform, FirstReadyToBootCall(platform, "LocateProtocol",
                                                                  "ACPI_TABLE_PROTOCOL")),
              ElementsAre(kIdRead31, kAlertWrite));
  EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent");
  test::ExpectNoFaults(platform);
}

TEST(ReadyToBoot, WithoutTheNvsProtocolTheTablesAreStillPublishedAgain) {
  sim::Scenario scenario;
  scenario.nvs_protocol = false;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::vector<uint8_t> before = NvsBytes(platform);
  platform.SignalReadyToBoot();
  EXPECT_EQ(NvsBytes(platform), before);
  EXPECT_EQ(ReadyToBootCalls(platform, "SetAcpiTable").size(), 3u);
  EXPECT_EQ(ReadyToBootCalls(platform, "PublishTables").size(), 1u);
  EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent");
  test::ExpectNoFaults(platform);
}

TEST(ReadyToBoot, OtherPmicOrFailedIdReadSkipsOnlyTheRegisterWrite) {
  struct Case {
    const char *what;
    uint8_t pmic_id;
    bool fail_at_ready_to_boot;
    std::vector<I2cTransfer> transfers;
  };
  const Case cases[] = {
      {"PMIC 30",
       30,
       false,
       {{.bus = 6, .slave = 0x6E, .reg = 0x00, .dir = I2cDir::Read, .value = 30}}},
      {"PMIC 31 gone silent",
       31,
       true,
       {{.bus = 6,
         .slave = 0x6E,
         .reg = 0x00,
         .dir = I2cDir::Read,
         .status = sim::I2cTransferStatus::Nack}}},
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.pmic_id = c.pmic_id;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << c.what;
    if (c.fail_at_ready_to_boot) {
      auto *pmic = dynamic_cast<sim::RegisterFileSlave *>(platform.machine().i2c_bus(6).Find(0x6E));
      ASSERT_NE(pmic, nullptr);
      pmic->faults().absent = true;
    }
    platform.SignalReadyToBoot();
    EXPECT_THAT(ReadyToBootTransfers(platform), ElementsAreArray(c.transfers)) << c.what;
    // The rest runs as always.
    EXPECT_EQ(NvsFields(platform)[0], (Field{"PlatformTemp1", 85})) << c.what;
    EXPECT_EQ(ReadyToBootCalls(platform, "SetAcpiTable").size(), 3u) << c.what;
    EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent") << c.what;
    test::ExpectNoFaults(platform);
  }
}

// Ordinal, among all LocateProtocol calls of a boot and its ready-to-boot, of the handler's own
// Global NVS lookup: the one right before the table loader's lookup of the ACPI Support
// protocol. 0 when there is none.
unsigned HandlerNvsLookupOrdinal(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.SignalReadyToBoot();
  unsigned ordinal = 0;
  unsigned nvs = 0;
  const auto &events = platform.trace().events();
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind != sim::EventKind::Service || events[i].name != "LocateProtocol") {
      continue;
    }
    ordinal++;
    if (events[i].detail == "GLOBAL_NVS_AREA_PROTOCOL") {
      nvs = ordinal;
    } else if (events[i].detail == "ACPI_SUPPORT_PROTOCOL" &&
               i > platform.ready_to_boot_trace_start()) {
      return nvs;
    }
  }
  return 0;
}

// No usable area: the lookup answered with a warning (a warning is not the interface), with
// no interface, or with an interface whose area pointer is null. Nothing is written, and the
// tables are published again and the event closed all the same.
TEST(ReadyToBoot, NvsLookupWithoutAUsableAreaWritesNothingAndStillPublishes) {
  struct Case {
    const char *what;
    void (*edit)(sim::Scenario &);
    const char *lookup; // the handler's lookup as the trace shows it
  };
  const Case cases[] = {
      {"a warning with the interface",
       [](sim::Scenario &s) {
         const unsigned ordinal = HandlerNvsLookupOrdinal(s);
         ASSERT_NE(ordinal, 0u);
         s.service_failures = {{"LocateProtocol", ordinal, EFI_WARN_UNKNOWN_GLYPH}};
       },
       "LocateProtocol(GLOBAL_NVS_AREA_PROTOCOL) = EFI_WARN_UNKNOWN_GLYPH"},
      {"a null interface",
       [](sim::Scenario &s) { s.null_interfaces = {"GLOBAL_NVS_AREA_PROTOCOL"}; },
       "LocateProtocol(GLOBAL_NVS_AREA_PROTOCOL) = EFI_SUCCESS"},
      {"a null area pointer", [](sim::Scenario &s) { s.nvs_null_area = true; },
       "LocateProtocol(GLOBAL_NVS_AREA_PROTOCOL) = EFI_SUCCESS"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
    sim::Scenario scenario;
    c.edit(scenario);
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    const std::vector<uint8_t> before = NvsBytes(platform);
    platform.SignalReadyToBoot();
    EXPECT_EQ(NvsBytes(platform), before);
    EXPECT_THAT(ReadyToBootCalls(platform, "LocateProtocol"), ::testing::Contains(c.lookup));
    EXPECT_EQ(ReadyToBootCalls(platform, "SetAcpiTable").size(), 3u);
    EXPECT_EQ(ReadyToBootCalls(platform, "PublishTables").size(), 1u);
    EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent");
    test::ExpectNoFaults(platform);
  }
}

} // namespace
