// The thermal-sim report of the default machine, and the command's exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <vector>

#include "compare_log.h"
#include "report.h"
#include "sim/core/hex.h"
#include "sim/pmic_slot_call.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"
#include "support/thermal_sim_command.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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
  // One notation for a transfer, and statuses by name with their number in the trace.
  EXPECT_THAT(text, HasSubstr("  bus 6 slave 0x6E reg 0x00 read 0x1F ok\n"));
  EXPECT_THAT(report::FormatTrace(platform),
              HasSubstr("LocateProtocol(THERMAL_POLICY_PROTOCOL) -> EFI_NOT_FOUND "
                        "(0x800000000000000E)\n"));
}

// A driver spinning on an access nothing decodes: its run of one fault is one line with a count.
TEST(Report, ARunOfOneFaultIsOneLineWithItsCount) {
#if THERMAL_DEBUG_LOG
  GTEST_SKIP() << "the debug log's lines take the whole budget before the driver reaches the "
                  "delay that spins";
#endif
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
    // No UART: a driver built with its log then drops its lines at once, and spends its budget
    // where the release driver does.
    scenario.uart.present = false;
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

// The serial log and the progress codes as the text shows them: each line with the time its
// line end left, a line the boot cut marked, each code by name and meaning, one the driver's list
// does not hold said so.
TEST(Report, SerialLogAndProgressCodesSectionsShowEachEntry) {
  sim::Platform platform; // not booted: the sections' entries are set below
  nlohmann::ordered_json report = report::BuildReport(platform, {});
  report["serial_log"] = {
      {{"line", 1}, {"ended_ns", 1500}, {"text", "ThermalDxe: INFO entry"}, {"cut", false}},
      {{"line", 2}, {"ended_ns", 2600}, {"text", "ThermalDxe: WARN PMC"}, {"cut", true}}};
  report["progress_codes"] = {
      {{"time_ns", 1200}, {"value", "0x10"}, {"name", "Entry"}, {"meaning", "entry"}},
      {{"time_ns", 2200}, {"value", "0x99"}, {"name", nullptr}, {"meaning", nullptr}}};
  const std::string text = report::FormatText(report);
  EXPECT_THAT(text, HasSubstr("\nSerial log (2)\n"
                              "          1500 ns  ThermalDxe: INFO entry\n"
                              "          2600 ns  ThermalDxe: WARN PMC  (cut: the boot ended "
                              "before its line end)\n"));
  EXPECT_THAT(text, HasSubstr("\nProgress codes on port 0x80 (2)\n"
                              "          1200 ns  0x10  Entry                   entry\n"
                              "          2200 ns  0x99  (not a code of the driver's list)\n"));
}

#if THERMAL_DEBUG_LOG

// The default boot's log line by line as the UART sent it, and every code it wrote by the name
// and meaning the driver's list gives it, in text and in the document.
TEST(Report, ADebugBootReportsItsSerialLogAndProgressCodes) {
  sim::Platform platform;
  const nlohmann::ordered_json report = report::BuildReport(platform, report::RunDriver(platform));
  const report::SerialLog sent = report::SimulatedSerialLog(platform);
  ASSERT_GT(sent.lines.size(), 5u);
  const auto &lines = report["serial_log"];
  ASSERT_EQ(lines.size(), sent.lines.size());
  const std::string text = report::FormatText(report);
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i]["line"], i + 1) << i;
    EXPECT_EQ(lines[i]["text"], sent.lines[i].text) << i;
    EXPECT_EQ(lines[i]["ended_ns"], sent.lines[i].at_ns) << i;
    EXPECT_EQ(lines[i]["cut"], false) << i;
    EXPECT_THAT(
        text, HasSubstr(std::to_string(sent.lines[i].at_ns) + " ns  " + sent.lines[i].text + "\n"))
        << i;
  }
  const auto &codes = report["progress_codes"];
  ASSERT_EQ(codes.size(), platform.progress_codes().size());
  ASSERT_GE(codes.size(), 2u);
  for (size_t i = 0; i < codes.size(); i++) {
    const report::ProgressCodeInfo *info =
        report::FindProgressCode(platform.progress_codes()[i].value);
    ASSERT_NE(info, nullptr) << i;
    EXPECT_EQ(codes[i]["value"], sim::HexString(info->value, 2)) << i;
    EXPECT_EQ(codes[i]["name"], info->name) << i;
    EXPECT_EQ(codes[i]["meaning"], info->meaning) << i;
    EXPECT_EQ(codes[i]["time_ns"], platform.progress_codes()[i].at_ns) << i;
  }
  EXPECT_EQ(codes.front()["name"], "Entry");
  EXPECT_EQ(codes.back()["name"], "ReadyToBootDone");
  EXPECT_THAT(text,
              HasSubstr("Progress codes on port 0x80 (" + std::to_string(codes.size()) + ")\n"));
  EXPECT_THAT(text, ::testing::ContainsRegex(" ns  0x10  Entry +entry: "));
}

#else

// The release driver writes nothing: the sections say so, and the document's lists are empty.
TEST(Report, TheReleaseDriversReportHasNoSerialLogNorProgressCodes) {
  sim::Platform platform;
  const nlohmann::ordered_json report = report::BuildReport(platform, report::RunDriver(platform));
  ASSERT_TRUE(report["serial_log"].is_array());
  EXPECT_TRUE(report["serial_log"].empty());
  ASSERT_TRUE(report["progress_codes"].is_array());
  EXPECT_TRUE(report["progress_codes"].empty());
  const std::string text = report::FormatText(report);
  EXPECT_THAT(text, HasSubstr("\nSerial log (0)\n  none: the driver wrote nothing to the serial "
                              "port\n"));
  EXPECT_THAT(text, HasSubstr("\nProgress codes on port 0x80 (0)\n  none: the driver wrote no "
                              "progress code\n"));
}

#endif

using test::CommandRun;
using test::RunThermalSim;

// The lines of one section of the text: from its title to the blank line after it.
std::vector<std::string> SectionLines(const std::string &text, const std::string &title) {
  std::vector<std::string> lines;
  const size_t at = text.find("\n" + title);
  if (at == std::string::npos) {
    return lines;
  }
  std::istringstream in(text.substr(at + 1));
  std::string line;
  std::getline(in, line); // the title
  while (std::getline(in, line) && !line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// The events a section's lines stand for: one a line, a folded line its block times its count.
size_t EventsShown(const std::vector<std::string> &lines) {
  static const std::regex folded(R"(^ +\.\.\. (these ([0-9]+) lines )?([0-9]+) more times, .*)");
  size_t counted = 0;
  for (const std::string &line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, folded)) {
      const size_t period = match[2].matched ? std::stoul(match[2]) : 1;
      counted += period * std::stoul(match[3]);
    } else {
      counted++;
    }
  }
  return counted;
}

// A driver polling a register that never changes writes the same block again and again: the
// text shows the block once and how often it came, and the lines account for every write and
// call the JSON lists, in a long boot and in the default one.
TEST(Report, RunsOfLikeEventsAreFoldedAndEveryEventIsCounted) {
  for (const char *example : {"semaphore-never-granted.json", ""}) {
    sim::Scenario scenario = *example == 0
                                 ? sim::Scenario::Default()
                                 : sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/" + example);
    // No UART: a driver built with its log writes no bytes, each of which no fold could join.
    scenario.uart.present = false;
    sim::Platform platform(scenario);
    const report::RunResult result = report::RunDriver(platform);
    const nlohmann::ordered_json document = report::BuildReport(platform, result);
    const std::string text = report::FormatText(document);
    for (const auto &[title, key] : {std::pair{"Hardware writes", "hardware_writes"},
                                     std::pair{"Firmware calls", "firmware_calls"}}) {
      const size_t events = document[key].size();
      const std::vector<std::string> lines =
          SectionLines(text, std::string(title) + " (" + std::to_string(events) + ")");
      ASSERT_FALSE(lines.empty()) << example << " " << title;
      EXPECT_EQ(EventsShown(lines), events) << example << " " << title;
      EXPECT_LT(lines.size(), 1000u) << example << " " << title;
    }
  }
  sim::Platform platform(
      sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/semaphore-never-granted.json"));
  const report::RunResult result = report::RunDriver(platform);
  EXPECT_THAT(report::FormatText(report::BuildReport(platform, result)),
              HasSubstr("... these 2 lines 2999 more times, the last ending at "));
}

// --summary: the outcome, the settings, the faults and the time budget, nothing else; refused
// with what already holds everything.
TEST(ThermalSimCommand, SummaryShowsTheOutcomeSettingsFaultsAndTimeBudgetOnly) {
  const CommandRun summary = RunThermalSim("--summary");
  EXPECT_EQ(summary.status, 0);
  for (const char *shown :
       {"Entry point: EFI_SUCCESS", "\nThermal settings\n", "\nFaults\n", "whole boot: "}) {
    EXPECT_THAT(summary.out, HasSubstr(shown));
  }
  for (const char *left_out : {"\nHardware writes", "\nI2C transfers", "\nFirmware calls"}) {
    EXPECT_THAT(summary.out, Not(HasSubstr(left_out)));
  }
  for (const char *with : {"--json", "--trace", "--call InitPmic"}) {
    const CommandRun refused = RunThermalSim(std::string("--summary ") + with);
    EXPECT_EQ(refused.status, 2) << with;
    EXPECT_THAT(refused.out, HasSubstr("--summary")) << with;
  }
}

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
  // The text gives every result in one notation: numbers in hex as the outputs, statuses by
  // name with their number, a BOOLEAN as TRUE or FALSE.
  EXPECT_THAT(RunThermalSim("--call ReadRegister 0x00").out, HasSubstr("result: 0x1F\n"));
  EXPECT_THAT(RunThermalSim("--call InitPmic").out, HasSubstr("result: EFI_SUCCESS (0x0)\n"));
  EXPECT_THAT(RunThermalSim("--call QueryStatusA").out, HasSubstr("result: FALSE\n"));

  const CommandRun unknown = RunThermalSim("--call NoSuchSlot");
  EXPECT_EQ(unknown.status, 2);
  // The refusal names what the table has, as --help does.
  EXPECT_THAT(unknown.out,
              HasSubstr("no slot named 'NoSuchSlot'; the slots are " + sim::PmicSlotNameList()));
  EXPECT_THAT(RunThermalSim("--help").out, HasSubstr("SLOT: " + sim::PmicSlotNameList()));
}

} // namespace
