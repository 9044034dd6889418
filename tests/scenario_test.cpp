// Scenario files: what a platform engineer writes is what the platform is built from, and a
// mistake is reported with the key it is at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/thermal/ThermalPolicy.h"
#include "sim/scenario.h"

namespace {

using ::testing::HasSubstr;

// Covers the notations a value may have (number, hex string, boolean) and the byte layout of the
// policy record, which the document fills by field name.
TEST(Scenario, JsonSetsTheMachineAndThePolicyByFieldName) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "firmware_revision": "0x0001000A",
    "platform_info": {"board_id": 1, "pmic_type": 3},
    "thermal_policy": {"ThermalFrameworkEnable": 1, "ThermistorTempA0": -5, "PlatformTemp0": 300,
                       "ThermalParam3": "0x11223344"},
    "pmc": {"busy_stuck": true, "request_latency_ns": 1000},
    "msrs": {"0x1A2": "0x00690A00"},
    "pm_timer_start": "0xFFFFF0",
    "nvs": {"bytes": {"0x258": 7}, "null_area": true}
  })");
  EXPECT_EQ(scenario.firmware_revision, 0x0001000Au);
  ASSERT_TRUE(scenario.platform_info);
  EXPECT_EQ(scenario.platform_info->board_id, 1);
  EXPECT_EQ(scenario.platform_info->pmic_type, 3u);
  ASSERT_TRUE(scenario.thermal_policy);
  const std::vector<uint8_t> &record = *scenario.thermal_policy;
  // Naming four fields still yields a record of the full minimum size, so the fixed offsets below
  // can be read.
  ASSERT_EQ(record.size(), THERMAL_POLICY_MIN_SIZE);
  EXPECT_EQ(record[POLICY_THERMAL_FRAMEWORK_ENABLE], 1);
  // As a 16-bit two's complement value -5 is 0xFFFB, which puts 0xFB at the field's offset and
  // 0xFF after it.
  EXPECT_EQ(record[POLICY_THERMISTOR_TEMP_A0], 0xFB); // -5, little-endian
  EXPECT_EQ(record[POLICY_THERMISTOR_TEMP_A0 + 1], 0xFF);
  // 300 is 0x012C, so the low byte 0x2C comes first and 0x01 second.
  EXPECT_EQ(record[POLICY_PLATFORM_TEMP0], 0x2C);
  EXPECT_EQ(record[POLICY_PLATFORM_TEMP0 + 1], 0x01);
  // ThermalParam3 takes the four bytes from 0x2C to 0x2F: 0x11223344 is stored as 44 33 22 11, and
  // the two ends are enough to show the order.
  EXPECT_EQ(record[0x2C], 0x44);
  EXPECT_EQ(record[0x2F], 0x11);
  EXPECT_TRUE(scenario.pmc.busy_stuck);
  EXPECT_EQ(scenario.pmc.request_latency_ns, 1000u);
  // JSON keys are strings, so the register number "0x1A2" is converted before it becomes the map's
  // key; at() throws if it did not arrive.
  EXPECT_EQ(scenario.msrs.at(0x1A2), 0x00690A00u);
  EXPECT_EQ(scenario.pm_timer_start, 0xFFFFF0u);
  // The byte offset is a converted key too. The bytes are kept even though null_area is set in the
  // same object.
  EXPECT_EQ(scenario.nvs_bytes.at(0x258), 7);
  EXPECT_TRUE(scenario.nvs_null_area);
}

// An explicit null differs from leaving a key out: it takes away something that would otherwise be
// present.
TEST(Scenario, NullRemovesWhatTheDefaultMachineHas) {
  const sim::Scenario scenario = sim::ParseScenarioJson(
      R"({"platform_info": null, "nvs": null, "platform_config_flag": null})");
  EXPECT_FALSE(scenario.platform_info);
  EXPECT_FALSE(scenario.nvs_protocol);
  EXPECT_FALSE(scenario.platform_config_flag);
  EXPECT_FALSE(scenario.thermal_policy); // the default machine has none
}

TEST(Scenario, MistakesNameTheKeyAndWhatWasExpected) {
  // The document is a std::string because two cases contain a NUL byte, which would end a C string
  // early. Those two pass their length explicitly, 24 and 23 bytes, so that the text behind the
  // NUL reaches the parser.
  struct Case {
    std::string json;
    const char *message;
  };
  // Many rows sit just outside a limit: 256 for a byte, 18446744073709551616 (2^64) for a 64-bit
  // register, index 2 in a list of 2 HOBs. Others break a rule between two keys: a stride without
  // mmio_base, or a UART at port 896, which is 0x380 and so meets the acpi_base given beside it.
  // Messages are matched as substrings, so a row can pin the key, the reason or both.
  const Case cases[] = {
      {R"({"platform_info": {"board_id": "x"}})", "'platform_info.board_id': expected an integer"},
      {R"({"platform_info": {"board_id": 256}})",
       "'platform_info.board_id': expected an integer from 0 to 255"},
      {R"({"platform_info": {"board": 1}})", "'platform_info.board': not a known key"},
      {R"({"thermal_policy": {"ThermistorTempA0": 40000}})", "'thermal_policy.ThermistorTempA0'"},
      {R"({"thermal_policy": {"NoSuchField": 1}})", "not a field of the thermal policy record"},
      {R"({"thermal_policy": {"bytes": [1, 2]}})", "at least 60 bytes"},
      {R"({"pmc": {"busy_stuck": 1}})", "'pmc.busy_stuck': expected true or false"},
      {R"({"acpi_base": "0x401"})", "'acpi_base': expected a multiple of 0x80"},
      {R"({"uart": {"baud": 100000}})", "'uart.baud': expected a baud rate that 115200 divides"},
      {R"({"uart": {"frame": "8X1"}})", "'uart.frame': expected a frame such as"},
      {R"({"uart": {"frame": "5N2"}})", "'uart.frame': expected a frame such as"},
      {R"({"uart": {"stride": 3, "mmio_base": 4096}})", "'uart.stride': expected a register"},
      {R"({"uart": {"stride": 4}})", "'uart.stride': a register stride needs"},
      {R"({"uart": {"io_base": 1016, "mmio_base": 4096}})", "'uart.mmio_base': the UART sits"},
      {R"({"uart": {"io_base": 896}, "acpi_base": "0x380"})", "I/O ports of"},
      {R"({"msrs": {"0x10": 0}})", "'msrs.0x10': the platform implements only"},
      {R"({"firmware": 1})", "'firmware': not a known key"},
      {R"({"soc_revision": 1.5})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": )", "not valid JSON"},
      {R"([1, 2])", "expected an object"},
      {R"({"soc_revision": 1e400})", "not valid JSON"},
      {R"({"soc_revision": "010"})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": " 1"})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": "1 "})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": "0x"})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": "-0x1"})", "'soc_revision': expected an integer"},
      {R"({"msrs": {"0x674": "0x10000000000000000"}})", "'msrs.0x674': expected an integer"},
      {R"({"msrs": {"0x674": 18446744073709551616}})", "'msrs.0x674': expected an integer"},
      {R"({"msrs": {"0x674": -1}})", "'msrs.0x674': expected an integer from 0 to"},
      {R"({"service_failures": [{"service": "ReadFile", "status": "EFI_NOPE"}]})",
       "'service_failures[0].status': expected a status number or one of EFI_SUCCESS, "},
      {R"({"service_failures": [{"service": "RaiseTPL", "status": 1}]})",
       "'service_failures[0].service': expected one of AllocatePool, FreePool"},
      {R"({"service_failures": [{"status": 1}]})", "needs a \"service\""},
      {R"({"null_interfaces": ["NO_SUCH_PROTOCOL"]})", "expected one of THERMAL_POLICY_PROTOCOL"},
      {R"({"hob_overrides": [{"index": 2}], "platform_info": null})",
       "'hob_overrides[0].index': the built list has 2 HOBs"},
      {R"({"hob_overrides": [{"index": 0}], "hob_bytes": [1]})", "not to \"hob_bytes\""},
      {R"({"hob_bytes": "x"})", "'hob_bytes': expected an array of byte values"},
      {R"({"stalls": [{"ns": 10}]})", "'stalls[0]': a stall needs either"},
      {R"({"stalls": [{"before_access": 1, "at_ns": 2, "ns": 10}]})", "needs either"},
      {R"({"stalls": [{"before_access": 1}]})", "'stalls[0]': a stall needs its length"},
      {R"({"stalls": [{"at_ns": 1, "ns": 1000000001}]})",
       "'stalls[0].ns': expected an integer from 0 to"},
      // The reader stops at a NUL: what follows it must not go unread.
      {std::string("{}\0{\"soc_revision\": 300}", 24), "a NUL byte at line 1, column 3"},
      {std::string("{\n  \"soc_revision\": 1\0}", 23), "a NUL byte at line 2, column 20"},
      {R"({"soc_revision": 1} {"soc_revision": 2})", "not valid JSON"},
      // A key given twice is refused where it is, not won by the last.
      {R"({"soc_revision": 1, "soc_revision": 2})", "'soc_revision': given more than once"},
      {R"({"stalls": [{"at_ns": 1, "ns": 1}, {"at_ns": 2, "ns": 3, "ns": 4}]})",
       "'stalls[1].ns': given more than once"},
      {R"({"msrs": {"0x1A0": 1}, "pmc": {"busy_ns": 1, "busy_stuck": true, "busy_ns": 2}})",
       "'pmc.busy_ns': given more than once"},
      {R"({"i2c_slaves": [{"address": 1, "registers": {"0x10": 1, "0x10": 2}}]})",
       "'i2c_slaves[0].registers.0x10': given more than once"},
  };
  // The index goes into the failure text because several rows differ by little more than a space
  // or a digit.
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    try {
      sim::ParseScenarioJson(c.json);
      // This is reached when the parser returns without throwing. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "case " << i << " accepted: " << c.json;
    } catch (const sim::ScenarioError &error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << "case " << i << ": " << c.json;
    }
  }
}

// Checks that 64-bit values pass through without loss, whether written as a hex string or as a
// plain number, and that a status may be given by name or by value.
TEST(Scenario, SixtyFourBitFieldsTakeTheWholeRangeAndStatusesTheirNames) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "msrs": {"0x1A0": "0xFFFFFFFFFFFFFFFF", "0x674": 18446744073709551615},
    "i2c_controllers": {"6": {"nvs_slot": "0x8000000000000000"}},
    "thermal_policy": {"ThermistorTempA0": "-5"},
    "service_failures": [{"service": "ReadSection", "call": 2, "status": "EFI_WARN_BUFFER_TOO_SMALL"},
                         {"service": "LocateProtocol", "status": "0x8000000000000015"}]
  })");
  EXPECT_EQ(scenario.msrs.at(0x1A0), UINT64_MAX);
  // The decimal literal is 2^64 - 1. A reader going through a signed integer or a double could not
  // hold it; the nearest double is 2^64.
  EXPECT_EQ(scenario.msrs.at(0x674), UINT64_MAX);
  // The top bit alone is set, so a signed 64-bit conversion would show up here.
  EXPECT_EQ(scenario.i2c_controllers[6].nvs_slot, 0x8000000000000000u);
  // A negative decimal is accepted as a string as well, and gives the same low byte as the bare
  // number -5. The sign is not accepted before hex: "-0x1" is among the refused cases above.
  EXPECT_EQ(scenario.thermal_policy->at(POLICY_THERMISTOR_TEMP_A0), 0xFB);
  ASSERT_EQ(scenario.service_failures.size(), 2u);
  EXPECT_EQ(scenario.service_failures[0].call, 2u);
  EXPECT_EQ(scenario.service_failures[0].status, EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(scenario.service_failures[1].call, 0u); // every call
  // UEFI error codes on a 64-bit machine have the top bit set: 0x8000000000000015 is that bit plus
  // 21, the code of EFI_ABORTED.
  EXPECT_EQ(scenario.service_failures[1].status, EFI_ABORTED);
}

// Input beyond a limit is refused with a short message, whatever its size or depth.
TEST(Scenario, OversizedAndDeeplyNestedInputIsRefusedShortly) {
  // One number of very many digits, not many bytes: the brackets hold a single element.
  const std::string huge_bytes = "[" + std::string(sim::kMaxSectionBytes * 2, '1') + "]";
  std::string many_bytes = "[0";
  // The string already holds one element, so adding kMaxHobListBytes more gives 16385, one over
  // the limit of 16384. Starting from an empty array would only reach the limit and not cross it.
  for (size_t i = 0; i < sim::kMaxHobListBytes; i++) {
    many_bytes += ",0";
  }
  many_bytes += "]";
  struct Case {
    std::string json;
    const char *message;
  };
  // Each input is huge in a different place: nesting, a string value, a number, a key, an array.
  // The last row is small, but its brackets follow an escaped quote, so a depth count that took
  // that quote for the end of the string would refuse it as nested too deep.
  const Case cases[] = {
      {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 32 levels"},
      {R"({"soc_revision": ")" + std::string(100000, '7') + R"("})", "'soc_revision': expected"},
      {R"({"soc_revision": )" + std::string(100000, '7') + "}", "number overflow"},
      {"{\"" + std::string(100000, 'k') + "\": 1}", "not a known key here"},
      {R"({"hob_bytes": )" + many_bytes + "}", "more than the 16384 a scenario may give"},
      {R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"bytes": )" +
           huge_bytes + "}]}]}]}",
       "not valid JSON"}, // a number of 131072 digits overflows before any limit is reached
      {R"({"soc_revision": "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""})",
       "'soc_revision': expected"}, // brackets inside a string are no nesting
  };
  for (const Case &c : cases) {
    try {
      sim::ParseScenarioJson(c.json);
      // The inputs run to 100000 characters and more, so the failure text shows just the first 80.
      ADD_FAILURE() << "accepted: " << c.json.substr(0, 80);
    } catch (const sim::ScenarioError &error) {
      const std::string message = error.what();
      EXPECT_THAT(message, HasSubstr(c.message)) << c.json.substr(0, 80);
      // Fails if a message quotes its input in full, as it easily could with the key of 100000
      // characters.
      EXPECT_LT(message.size(), 300u) << message.substr(0, 300);
    }
  }
}

} // namespace

#include "sim/platform.h"
#include "support/example_scenarios.h"
#include "support/thermal_sim_command.h"

namespace {

// The example scenarios shipped for platform engineers stay valid, do what docs/scenarios.md
// says, and thermal-sim ends with the exit status given there; a new example needs its row.
TEST(Scenario, ShippedExamplesRunAsDescribed) {
  // The entry status and the faults are separate results: a driver can return success and still
  // have misused the hardware. In these rows the exit status is 0 exactly when the entry succeeded
  // and no fault was recorded, so either one alone gives 1.
  struct Case {
    const char *file;
    EFI_STATUS entry;
    bool faults;
    int exit_status;
  };
  // Rows must stand in the order in which ExampleScenarioFiles returns the files, because the two
  // lists of names are compared element by element at the end.
  const Case cases[] = {
      {"acpi-base-moved.json", EFI_ABORTED, true, 1}, // the delay spins until the budget stops it
      {"allocate-pool-fails.json", EFI_SUCCESS, false, 0},
      {"controller-switched-off.json", EFI_ABORTED, false, 1},
      {"framework-disabled.json", EFI_SUCCESS, false, 0},
      {"kzontab-truncated.json", EFI_SUCCESS, false, 0},
      {"no-acpi-support.json", EFI_SUCCESS, false, 0},
      {"patch-board-ctrm.json", EFI_SUCCESS, false, 0},
      {"patch-board-resources.json", EFI_SUCCESS, false, 0},
      {"patch-pmic-current-limit.json", EFI_SUCCESS, false, 0},
      {"patch-pmic-dependency.json", EFI_SUCCESS, false, 0},
      {"platform-info-hob-empty.json", EFI_SUCCESS, false, 0},
      {"pmc-busy-stuck.json", EFI_SUCCESS, false, 0},
      // The PMIC holds the clock for ever: the read is still on the wire when the bus is given
      // back.
      {"pmic-not-answering.json", EFI_ABORTED, true, 1},
      {"pmic0-board0a.json", EFI_SUCCESS, false, 0},
      {"pmic1-board09.json", EFI_SUCCESS, false, 0},
      // The guarded writes report success whatever the bus did; each NACK ends with its STOP
      // before the semaphore goes back.
      {"pmic1-secondary-absent.json", EFI_SUCCESS, false, 0},
      {"pmic2-board0b.json", EFI_SUCCESS, false, 0},
      {"pmic3-board08.json", EFI_SUCCESS, false, 0},
      {"pmic4-board07.json", EFI_SUCCESS, false, 0},
      {"semaphore-never-granted.json", EFI_SUCCESS, true, 1}, // unarbitrated transfers
      {"uefi-1.10-firmware.json", EFI_SUCCESS, false, 0},
  };
  std::vector<std::string> listed;
  for (const Case &c : cases) {
    listed.push_back(c.file);
    const std::string path = std::string(EXAMPLES_DIR) + "/" + c.file;
    // Each example gets a platform of its own, so faults and state from one do not carry over into
    // the next.
    sim::Platform platform(sim::LoadScenarioFile(path));
    EXPECT_EQ(platform.Boot(), c.entry) << c.file;
    // Signalled even after a failed entry, and before the faults are read, so that faults raised
    // by work done at this event count too.
    platform.SignalReadyToBoot();
    EXPECT_EQ(!platform.faults().empty(), c.faults) << c.file;
    // Runs the same file again through the command, which checks its exit status independently of
    // the platform above.
    EXPECT_EQ(test::RunThermalSim("--scenario " + path).status, c.exit_status) << c.file;
  }
  std::vector<std::string> shipped;
  for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
    shipped.push_back(path.filename().string());
  }
  // Catches a shipped example without a row, and also a row listed twice or out of order.
  EXPECT_EQ(shipped, listed);
}

} // namespace
