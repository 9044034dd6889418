// Scenario files: what a platform engineer writes is what the platform is built from, and a
// mistake is reported with the key it is at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/thermal/ThermalPolicy.h"
#include "sim/scenario.h"

namespace {

using ::testing::HasSubstr;

TEST(Scenario, JsonSetsTheMachineAndThePolicyByFieldName) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "firmware_revision": "0x0001000A",
    "platform_info": {"board_id": 1, "pmic_type": 3},
    "thermal_policy": {"ThermalFrameworkEnable": 1, "ThermistorTempA0": -5, "PlatformTemp0": 300,
                       "ThermalParam3": "0x11223344"},
    "pmc": {"busy_stuck": true, "request_latency_ns": 1000},
    "msrs": {"0x1A2": "0x00690A00"},
    "pm_timer_start": "0xFFFFF0",
    "nvs": {"bytes": {"0x258": 7}}
  })");
  EXPECT_EQ(scenario.firmware_revision, 0x0001000Au);
  ASSERT_TRUE(scenario.platform_info);
  EXPECT_EQ(scenario.platform_info->board_id, 1);
  EXPECT_EQ(scenario.platform_info->pmic_type, 3u);
  ASSERT_TRUE(scenario.thermal_policy);
  const std::vector<uint8_t> &record = *scenario.thermal_policy;
  ASSERT_EQ(record.size(), THERMAL_POLICY_MIN_SIZE);
  EXPECT_EQ(record[POLICY_THERMAL_FRAMEWORK_ENABLE], 1);
  EXPECT_EQ(record[POLICY_THERMISTOR_TEMP_A0], 0xFB); // -5, little-endian
  EXPECT_EQ(record[POLICY_THERMISTOR_TEMP_A0 + 1], 0xFF);
  EXPECT_EQ(record[POLICY_PLATFORM_TEMP0], 0x2C);
  EXPECT_EQ(record[POLICY_PLATFORM_TEMP0 + 1], 0x01);
  EXPECT_EQ(record[0x2C], 0x44);
  EXPECT_EQ(record[0x2F], 0x11);
  EXPECT_TRUE(scenario.pmc.busy_stuck);
  EXPECT_EQ(scenario.pmc.request_latency_ns, 1000u);
  EXPECT_EQ(scenario.msrs.at(0x1A2), 0x00690A00u);
  EXPECT_EQ(scenario.pm_timer_start, 0xFFFFF0u);
  EXPECT_EQ(scenario.nvs_bytes.at(0x258), 7);
}

TEST(Scenario, NullRemovesWhatTheDefaultMachineHas) {
  const sim::Scenario scenario = sim::ParseScenarioJson(
      R"({"platform_info": null, "nvs": null, "platform_config_flag": null})");
  EXPECT_FALSE(scenario.platform_info);
  EXPECT_FALSE(scenario.nvs_protocol);
  EXPECT_FALSE(scenario.platform_config_flag);
  EXPECT_FALSE(scenario.thermal_policy); // the default machine has none
}

TEST(Scenario, MistakesNameTheKeyAndWhatWasExpected) {
  struct Case {
    const char *json;
    const char *message;
  };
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
      {R"({"msrs": {"0x10": 0}})", "'msrs.0x10': the platform implements only"},
      {R"({"firmware": 1})", "'firmware': not a known key"},
      {R"({"soc_revision": 1.5})", "'soc_revision': expected an integer"},
      {R"({"soc_revision": )", "not valid JSON"},
      {R"([1, 2])", "expected an object"},
  };
  for (const Case &c : cases) {
    try {
      sim::ParseScenarioJson(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const sim::ScenarioError &error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.json;
    }
  }
}

} // namespace

#include "sim/platform.h"

namespace {

// The example scenarios shipped for platform engineers stay valid and do what they say.
TEST(Scenario, ShippedExamplesRunAsDescribed) {
  struct Case {
    const char *file;
    EFI_STATUS entry;
    bool faults;
  };
  const Case cases[] = {
      {"framework-disabled.json", EFI_SUCCESS, false},
      {"pmc-busy-stuck.json", EFI_SUCCESS, false},
      // The PMIC holds the clock for ever: the read is still on the wire when the bus is given
      // back.
      {"pmic-not-answering.json", EFI_ABORTED, true},
      {"semaphore-never-granted.json", EFI_SUCCESS, true}, // the transfers go ahead unarbitrated
      {"uefi-1.10-firmware.json", EFI_SUCCESS, false},
  };
  for (const Case &c : cases) {
    sim::Platform platform(sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/" + c.file));
    EXPECT_EQ(platform.Boot(), c.entry) << c.file;
    platform.SignalReadyToBoot();
    EXPECT_EQ(!platform.faults().empty(), c.faults) << c.file;
  }
}

} // namespace
