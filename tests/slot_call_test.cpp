// thermal-sim --call: a slot of the selected table called by name on the simulated platform,
// reported with its result and the traffic it caused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/pmic_slot_call.h"
#include "support/pmic_test.h"
#include "support/thermal_sim_command.h"
#include "tools/thermal-sim/slot_call.h"

namespace {

using ::testing::HasSubstr;

TEST(SlotCall, InitPmicOfVariant0ReportsStatusTransfersSidebandAndServices) {
  sim::Platform platform(test::PmicScenario(0));
  const nlohmann::ordered_json report = report::CallSlotReport(platform, {"InitPmic"});
  EXPECT_EQ(report["slot"], "InitPmic");
  EXPECT_EQ(report["result"], "EFI_SUCCESS");
  // Table E: four reads and four writes of slave 0x6E.
  ASSERT_EQ(report["i2c"].size(), 8u);
  EXPECT_EQ(report["i2c"][0]["register"], "0x61");
  EXPECT_EQ(report["i2c"][0]["direction"], "read");
  EXPECT_EQ(report["i2c"][7]["register"], "0x5F");
  EXPECT_EQ(report["i2c"][7]["value"], "0x65");
  // The power-unit block: 0x104, then 0x105 to 0x10E cleared (semaphore traffic around the
  // transfers follows).
  ASSERT_GE(report["sideband"].size(), 11u);
  EXPECT_EQ(report["sideband"][0]["access"], "write");
  EXPECT_EQ(report["sideband"][0]["register"], "0x104");
  EXPECT_EQ(report["sideband"][0]["value"], "0xF5A00");
  EXPECT_EQ(report["sideband"][10]["register"], "0x10E");
  EXPECT_TRUE(report["hardware"].empty()) << report["hardware"].dump();
  EXPECT_EQ(report["services"][0]["service"], "LocateProtocol");
  EXPECT_TRUE(report["faults"].empty());
  const std::string text = report::FormatSlotCallText(report);
  EXPECT_THAT(text, HasSubstr("Slot InitPmic"));
  EXPECT_THAT(text, HasSubstr("bus 6 slave 0x6E reg 0x5F write 0x65 ok"));
  EXPECT_THAT(text, HasSubstr("write port 0x4 register 0x104 := 0xF5A00"));
}

TEST(SlotCall, ArgumentsAndOutputsOfASlotAreReported) {
  sim::Platform platform(test::PmicScenario(0));
  const nlohmann::ordered_json report = report::CallSlotReport(platform, {"GetDeviceId"});
  EXPECT_EQ(report["result"], "EFI_SUCCESS");
  EXPECT_EQ(report["outputs"]["Id"], 31);
  const nlohmann::ordered_json write =
      report::CallSlotReport(platform, {"WriteRegister", "0x61", "0x12"});
  EXPECT_EQ(write["i2c"][0]["value"], "0x12");
}

TEST(SlotCall, UnknownNullAndMalformedCallsAreRefused) {
  sim::Platform platform(test::PmicScenario(0));
  EXPECT_THROW(report::CallSlotReport(platform, {"NoSuchSlot"}), sim::PmicSlotError);
  EXPECT_THROW(report::CallSlotReport(platform, {"GetPendingStatus"}),
               sim::PmicSlotError); // null in V0
  EXPECT_THROW(report::CallSlotReport(platform, {"ReadRegister"}), sim::PmicSlotError);
  EXPECT_THROW(report::CallSlotReport(platform, {"ReadRegister", "zero"}), sim::PmicSlotError);
  EXPECT_THROW(report::CallSlotReport(platform, {}), sim::PmicSlotError);
  sim::Scenario no_table = sim::Scenario::Default();
  no_table.platform_info->pmic_type = 7;
  sim::Platform other(no_table);
  EXPECT_THROW(report::CallSlotReport(other, {"InitPmic"}), sim::PmicSlotError);
}

// Arguments are unsigned integers as a scenario writes them, each within its parameter's width:
// nothing is cut to fit, read as octal or taken with a sign or a space.
TEST(SlotCall, ArgumentsAreReadAsScenarioIntegersOfTheParametersWidth) {
  struct Case {
    const char *name;
    std::vector<std::string> call;
    const char *refusal; // nullptr: the call is made
  };
  const Case cases[] = {
      {"the widest byte in decimal", {"ReadRegister", "255"}, nullptr},
      {"the widest byte in hex", {"ReadRegister", "0xFF"}, nullptr},
      {"one past a byte in decimal",
       {"ReadRegister", "256"},
       "ReadRegister: argument 1 '256': expected an integer from 0 to 255"},
      {"one past a byte in hex",
       {"ReadRegister", "0x100"},
       "argument 1 '0x100': expected an integer from 0 to 255"},
      {"a negative number", {"ReadRegister", "-1"}, "argument 1 '-1': expected"},
      {"minus zero", {"ReadRegister", "-0"}, "argument 1 '-0': expected"},
      {"a leading zero, not octal", {"ReadRegister", "010"}, "argument 1 '010': expected"},
      {"a leading space", {"ReadRegister", " 5"}, "argument 1 ' 5': expected"},
      {"a trailing space", {"ReadRegister", "5 "}, "argument 1 '5 ': expected"},
      {"a plus sign", {"ReadRegister", "+5"}, "argument 1 '+5': expected"},
      {"hex with no digits", {"ReadRegister", "0x"}, "argument 1 '0x': expected"},
      {"the second argument past its byte",
       {"WriteRegister", "0x61", "0x100"},
       "WriteRegister: argument 2 '0x100': expected"},
      {"a record with the widest mode", {"ApplyRegInitTable", "0x61:0xFFFFFFFF:3:2"}, nullptr},
      {"a second record's mode past 32 bits",
       {"ApplyRegInitTable", "0x61:1:3:2", "0x61:0x100000000:3:2"},
       "argument 2 mode '0x100000000': expected an integer from 0 to 4294967295"},
      {"a record's register past a byte",
       {"ApplyRegInitTable", "0x161:1:3:2"},
       "argument 1 register '0x161': expected"},
      {"a record of three fields",
       {"ApplyRegInitTable", "0x61:1:3"},
       "argument 1 '0x61:1:3': expected a register:mode"},
      {"an unknown slot with a long name, cut short",
       {"NoSuchSlot" + std::string(3000, 'x')},
       "no slot named 'NoSuchSlotxxx"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    sim::Platform platform(test::PmicScenario(0));
    try {
      report::CallSlotReport(platform, c.call);
      EXPECT_EQ(c.refusal, nullptr) << "case " << i << " was called";
    } catch (const sim::PmicSlotError &error) {
      ASSERT_NE(c.refusal, nullptr) << "case " << i << ": " << error.what();
      EXPECT_THAT(error.what(), HasSubstr(c.refusal)) << "case " << i;
      // Short, whatever was typed; the list of slot names a refusal ends with is the table's.
      EXPECT_LT(test::WithoutSlotList(error.what()).size(), 200u) << "case " << i;
    }
  }
}

} // namespace

namespace {

// Each variant's main initialisation on its own device models: success, bus traffic where
// the variant has any, and no fault (no unclaimed access, no arbitration violation, no
// service called above its TPL), also with the guarded form on a later stepping.
TEST(SlotCall, EveryVariantsInitPmicRunsCleanOnItsDevices) {
  const size_t transfers[] = {8, 24, 119, 38, 0};
  for (uint32_t variant = 0; variant < 5; variant++) {
    for (const uint8_t revision : {uint8_t{0x03}, uint8_t{0x08}}) {
      SCOPED_TRACE("variant " + std::to_string(variant) + ", revision " + std::to_string(revision));
      sim::Scenario scenario = test::PmicScenario(variant);
      scenario.soc_revision = revision;
      sim::Platform platform(scenario);
      const nlohmann::ordered_json report = report::CallSlotReport(platform, {"InitPmic"});
      EXPECT_EQ(report["result"], "EFI_SUCCESS");
      EXPECT_EQ(report["i2c"].size(), transfers[variant]);
      for (const auto &transfer : report["i2c"]) {
        EXPECT_EQ(transfer["status"], "ok") << transfer.dump();
      }
      EXPECT_TRUE(report["faults"].empty()) << report["faults"].dump();
      test::ExpectNoFaults(platform);
    }
  }
}

} // namespace
