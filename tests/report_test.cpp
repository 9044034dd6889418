// The thermal-sim report of the default machine, and the command's exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include "report.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"
#include "support/thermal_sim_command.h"

namespace {

using ::testing::HasSubstr;

TEST(Report, DefaultRunReportsTheWholeDriver) {
  sim::Platform platform;
  const report::RunResult result = report::RunDriver(platform);
  const nlohmann::ordered_json report = report::BuildReport(platform, result);
  EXPECT_EQ(report["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(report["ready_to_boot_signalled"], true);
  const auto &settings = report["thermal_settings"];
  EXPECT_EQ(settings["ThermistorCode0"], 192);
  EXPECT_EQ(settings["ThermistorCode1"], 167);
  EXPECT_EQ(settings["ThermistorCode2"], 192);
  EXPECT_EQ(settings["ThermistorCode3"], 167);
  EXPECT_EQ(settings["ThermistorCode4"], 167);
  EXPECT_EQ(report["PmicId"], "0x1F");
  EXPECT_EQ(report["pmc_handshake"]["writes"].size(), 1u);
  EXPECT_EQ(report["pmc_handshake"]["requests_taken"], 1);
  EXPECT_TRUE(report["faults"].empty());
  EXPECT_TRUE(report["arbitration_violations"].empty());
  EXPECT_TRUE(report["pool_left_allocated"].empty());
  // Every thermal field, ThermalOption1 among them although it is written with 0.
  ASSERT_EQ(report["global_nvs_written"].size(), 25u);
  EXPECT_EQ(report["global_nvs_written"][18]["field"], "ThermalOption1");
  EXPECT_EQ(report["global_nvs_written"][18]["value"], 0);
  EXPECT_GT(report["virtual_time_ns"]["entry_point"].get<uint64_t>(), 0u);
  EXPECT_GT(report["virtual_time_ns"]["ready_to_boot"].get<uint64_t>(), 0u);

  const std::string text = report::FormatText(report);
  EXPECT_THAT(text, HasSubstr("Entry point: EFI_SUCCESS"));
  EXPECT_THAT(text, HasSubstr("ThermistorCode4         167"));
  EXPECT_THAT(text, HasSubstr("PMIC ID: 0x1F"));
}

// A driver spinning on an access nothing decodes: its run of one fault is one line with a count.
TEST(Report, ARunOfOneFaultIsOneLineWithItsCount) {
  sim::Scenario scenario = sim::Scenario::Default();
  scenario.acpi_base = 0x800; // the delay's fixed timer port then decodes nothing
  scenario.time_budget_ns = 5'000'000;
  sim::Platform platform(scenario);
  const report::RunResult result = report::RunDriver(platform);
  const std::string text = report::FormatText(report::BuildReport(platform, result));
  size_t lines = 0;
  for (size_t at = text.find("unclaimed port read at 0x408"); at != std::string::npos;
       at = text.find("unclaimed port read at 0x408", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_THAT(text, HasSubstr(" more times, the last at "));
}

// Each kind of fault, as the JSON report names it and as the text shows it beside the fault.
TEST(Report, EachFaultCarriesItsKind) {
  struct Case {
    const char *kind;
    void (*set_up)(sim::Scenario &scenario);
    bool last; // the kind of the run's last fault, not its first
    std::vector<uint8_t> image = {};
  };
  const Case cases[] = {
      {"guest error", [](sim::Scenario &s) { s.power_unit.never_granted = true; }, false},
      {"not modelled",
       [](sim::Scenario &s) {
         s.acpi_base = 0x800; // the delay's fixed timer port then decodes nothing
         s.time_budget_ns = 5'000'000;
       },
       false},
      {"time budget",
       [](sim::Scenario &s) {
         s.acpi_base = 0x800;
         s.time_budget_ns = 5'000'000;
       },
       true},
      {"trace limit",
       [](sim::Scenario &s) {
         s.acpi_base = 0x800;
         s.trace_limit_events = 5000;
       },
       true},
      {"scenario error", [](sim::Scenario &s) { s.power_unit.registers[0x55] = 1; }, false},
      {"image stopped", [](sim::Scenario &) {}, false, {0x0F, 0x0B}}, // ud2
  };
  const test::ScratchDir dir;
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    sim::Scenario scenario = sim::Scenario::Default();
    c.set_up(scenario);
    sim::Platform platform =
        c.image.empty() ? sim::Platform(scenario)
                        : sim::Platform(scenario, dir.Write("kind-" + std::to_string(i) + ".efi",
                                                            test::BuildTestPe(c.image)));
    const report::RunResult result = report::RunDriver(platform);
    const nlohmann::ordered_json report = report::BuildReport(platform, result);
    const nlohmann::ordered_json &faults = report["faults"];
    ASSERT_FALSE(faults.empty()) << "case " << i << " (" << c.kind << ")";
    const nlohmann::ordered_json &fault = c.last ? faults.back() : faults.front();
    EXPECT_EQ(fault["kind"], c.kind) << "case " << i << "\n" << faults.dump(1);
    std::string kind_column = c.kind;
    kind_column.resize(14, ' ');
    EXPECT_THAT(report::FormatText(report),
                HasSubstr(kind_column + " FAULT " + fault["fault"].get<std::string>() + "\n"))
        << "case " << i << " (" << c.kind << ")";
  }
}

using test::CommandRun;
using test::RunThermalSim;

TEST(ThermalSimCommand, ExitStatusTellsSuccessFailureAndBadInput) {
  const CommandRun ok = RunThermalSim("--json");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(nlohmann::json::parse(ok.out)["entry_status"], "EFI_SUCCESS");

  const test::ScratchDir dir;
  const std::string silent = dir.Write("silent-pmic.json", R"({"i2c_slaves": [
      {"bus": 6, "address": "0x6E", "absent": true}]})");
  const CommandRun aborted = RunThermalSim("--scenario " + silent);
  EXPECT_EQ(aborted.status, 1);
  EXPECT_THAT(aborted.out, HasSubstr("Entry point: EFI_ABORTED"));

  const std::string bad = dir.Write("bad.json", R"({"pmc": {"request_stuck": "yes"}})");
  const CommandRun refused = RunThermalSim("--scenario " + bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.out, HasSubstr("scenario key 'pmc.request_stuck': expected true or false"));

  EXPECT_EQ(RunThermalSim("--no-such-option").status, 2);
}

// --help as a newcomer reads it beside README: the program by its name, not its build path,
// and each option's argument named as README's synopsis names it.
TEST(ThermalSimCommand, HelpNamesTheProgramAndEachArgumentAsReadmeDoes) {
  std::ifstream readme_file(std::string(THERMAL_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(readme_file)),
                           std::istreambuf_iterator<char>());
  const size_t synopsis = readme.find("\nthermal-sim [");
  ASSERT_NE(synopsis, std::string::npos);
  const std::string block = readme.substr(synopsis, readme.find("```", synopsis) - synopsis);
  const std::regex option(R"(\[(--[a-z-]+ [A-Z][A-Z .]*[A-Z.])\])");
  std::vector<std::string> forms;
  for (std::sregex_iterator it(block.begin(), block.end(), option), end; it != end; ++it) {
    forms.push_back((*it)[1]);
  }
  ASSERT_THAT(forms, ::testing::Contains("--call SLOT ARGS..."));

  const CommandRun help = RunThermalSim("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: thermal-sim [OPTIONS]"));
  for (const std::string &form : forms) {
    EXPECT_THAT(help.out,
                ::testing::ContainsRegex(
                    "  " + std::regex_replace(form, std::regex(R"([.])"), R"(\.)") + "  "))
        << form;
  }
}

TEST(ThermalSimCommand, CallRunsAnySlotOfEachVariantsTable) {
  const test::ScratchDir dir;
  for (int type = 0; type < 5; type++) {
    const std::string scenario =
        dir.Write("pmic-type-" + std::to_string(type) + ".json",
                  R"({"platform_info": {"pmic_type": )" + std::to_string(type) + "}}");
    const CommandRun run = RunThermalSim("--scenario " + scenario + " --json --call InitPmic");
    EXPECT_EQ(run.status, 0) << "type " << type << "\n" << run.out;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["result"], "EFI_SUCCESS") << "type " << type;
    EXPECT_TRUE(document["faults"].empty()) << "type " << type;
  }
  const CommandRun read = RunThermalSim("--json --call ReadRegister 0x00");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(nlohmann::json::parse(read.out)["result"], 31);

  const CommandRun unknown = RunThermalSim("--call NoSuchSlot");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.out, HasSubstr("no slot named 'NoSuchSlot'"));
}

} // namespace
