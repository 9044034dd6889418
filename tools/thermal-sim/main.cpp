// thermal-sim: runs the thermal DXE driver on the simulated platform and reports what it did.
// Exit status: 0 when the entry point succeeded with no fault, 1 when it failed, the platform
// recorded a fault or an output could not be written whole, 2 for a bad command line, scenario
// or image. With --compare-capture: 0 when the capture holds the expected boot, 1 when it
// departs from it, 2 for a capture or report that cannot be read. With --compare-log: 0 when
// the board's log and the simulated one agree, 1 when they differ, 2 when the board's log
// cannot be read or either holds no line of the driver.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "../exit_status.h"
#include "acpi_report.h"
#include "capture_command.h"
#include "compare_log.h"
#include "output_file.h"
#include "report.h"
#include "sim/core/user_text.h"
#include "sim/emulator/link_map.h"
#include "sim/emulator/pe_image.h"
#include "sim/image_file.h"
#include "sim/pmic_slot_call.h"
#include "sim/scenario.h"
#include "slot_call.h"
#include "timeline.h"
#include "vcd.h"

namespace {

// A problem with what the user gave (the command line, the scenario, the image): exit 2.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line asks for. An output option given with an empty path is still given:
// it is refused, not taken for absent.
struct Options {
  std::string scenario_file;
  std::string image_path = sim::Platform::DriverImagePath();
  bool json = false;
  bool summary = false;
  bool trace = false;
  std::optional<std::string> dump_acpi_dir;
  std::optional<std::string> vcd_file;
  std::optional<std::string> timeline_file;
  std::vector<std::string> call;
  std::optional<std::string> compare_capture;
  std::optional<std::string> capture_channels;
  std::optional<std::string> expected_report;
  std::optional<std::string> compare_log;
};

// What a run prints on standard output, and the status it ends with once that is written.
struct Outcome {
  int status = tool::kExitDone;
  std::string out;
};

// The outputs that are files, each with the option that names it and what it checks first.
struct FileOutput {
  const char *option;
  std::optional<std::string> Options::*path;
  std::optional<std::string> (*problem)(const std::string &path);
};
const FileOutput kFileOutputs[] = {
    {"--dump-acpi", &Options::dump_acpi_dir, report::OutputDirectoryProblem},
    {"--vcd", &Options::vcd_file, report::OutputFileProblem},
    {"--timeline", &Options::timeline_file, report::OutputFileProblem},
};

constexpr char kImageTakes[] = "--image takes the firmware image (a PE32+ file, ThermalDxe.efi) "
                               "or a host build of the driver (ThermalDxe.so)";

// The command line's options; an outcome instead when it only asks for help or is wrong.
std::optional<Outcome> ParseCommandLine(int argc, char **argv, Options &options) {
  CLI::App app{"Runs the thermal DXE driver on a simulated platform and reports what it did.",
               "thermal-sim"};
  app.add_option("--scenario", options.scenario_file,
                 "JSON scenario file (default: the built-in machine)")
      ->check(CLI::ExistingFile.description(""))
      ->type_name("FILE");
  app.add_option("--image", options.image_path,
                 "run this driver image: the firmware image ThermalDxe.efi in the CPU emulator "
                 "(its link map ThermalDxe.map beside it names its globals), or a host build "
                 "(default: the host build)")
      ->check(CLI::ExistingFile.description(""))
      ->type_name("PATH");
  app.add_flag("--json", options.json, "print the report as JSON");
  app.add_flag("--summary", options.summary,
               "print only the outcome, the settings, the faults and the time budget");
  app.add_flag("--trace", options.trace, "print every hardware access and firmware call");
  app.add_option("--dump-acpi", options.dump_acpi_dir,
                 "write every installed ACPI table to DIR as a .aml file")
      ->type_name("DIR");
  app.add_option("--vcd", options.vcd_file,
                 "write SCL and SDA of each I2C bus used, and the bus-6 semaphore grant, to FILE "
                 "as a Value Change Dump")
      ->type_name("FILE");
  app.add_option("--timeline", options.timeline_file,
                 "draw the boot as an SVG timeline in FILE: a lane for each I2C bus used, the "
                 "sideband bus, the PMC, the semaphore, firmware calls and waits")
      ->type_name("FILE");
  app.add_option("--call", options.call,
                 "after the entry point, call one slot of the selected PMIC table by name, with "
                 "its arguments (unsigned integers as a scenario writes them; ApplyRegInitTable "
                 "takes register:mode:mask:value records), and report its result and bus "
                 "traffic. SLOT: " +
                     sim::PmicSlotNameList())
      ->expected(1, 64)
      ->type_name("SLOT ARGS...");
  app.add_option("--compare-capture", options.compare_capture,
                 "hold a logic-analyser capture of the I2C bus (a sigrok session .sr or a Value "
                 "Change Dump .vcd, read with sigrok-cli) against the boot's transfers on it")
      ->type_name("FILE");
  app.add_option("--capture-channels", options.capture_channels,
                 "the capture's channels for the clock and the data (default: those named SCL "
                 "and SDA)")
      ->type_name("SCL=CH,SDA=CH");
  app.add_option("--expected", options.expected_report,
                 "with --compare-capture: take the expected transfers from a saved --json "
                 "report instead of booting")
      ->type_name("REPORT.json");
  app.add_option("--compare-log", options.compare_log,
                 "compare the driver's lines of a serial log captured on a board (FILE) with the "
                 "simulated boot's log: the first line that differs, both sides and the trace "
                 "around it; exit 0 when they agree, 1 when they differ")
      ->type_name("FILE");
  // CLI11's messages quote what was typed: shortened as every other message is.
  app.failure_message([](const CLI::App *, const CLI::Error &error) {
    return "thermal-sim: " + sim::Shortened(error.what(), sim::kShownErrorChars) +
           "\nRun with --help for more information.\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    std::ostringstream help;
    const int code = app.exit(error, help, std::cerr);
    return Outcome{.status = code == 0 ? tool::kExitDone : tool::kExitBadInput, .out = help.str()};
  }
  return std::nullopt;
}

// Refuses the options a capture comparison cannot go with: its report replaces the boot's, and
// an expectation from a saved report boots nothing.
void CheckCaptureOptions(const Options &options) {
  const char *capture_only = options.expected_report    ? "--expected"
                             : options.capture_channels ? "--capture-channels"
                                                        : nullptr;
  if (capture_only != nullptr && !options.compare_capture) {
    throw InputError(std::string(capture_only) + ": only with --compare-capture");
  }
  if (!options.compare_capture) {
    return;
  }
  if (!options.call.empty()) {
    throw InputError("--compare-capture: not with --call; the capture is held against a boot");
  }
  for (const auto &[given, option] :
       {std::pair{options.trace, "--trace"}, std::pair{options.summary, "--summary"}}) {
    if (given) {
      throw InputError(std::string("--compare-capture: not with ") + option +
                       "; the comparison's report replaces the boot's");
    }
  }
  if (!options.expected_report) {
    return;
  }
  if (!options.scenario_file.empty()) {
    throw InputError("--expected: not with --scenario; the expectation is the saved report's");
  }
  for (const FileOutput &output : kFileOutputs) {
    if (options.*output.path) {
      throw InputError(std::string("--expected: not with ") + output.option +
                       "; nothing boots to write it");
    }
  }
}

// Refuses, before anything runs, an output path that could not take its output and an image
// that could not run.
void CheckBeforeTheRun(const Options &options) {
  // A summary is a shorter text: the JSON and the trace are the whole story, asked for apart.
  if (options.summary && options.json) {
    throw InputError("--summary: not with --json; the JSON document keeps every section");
  }
  if (options.summary && options.trace) {
    throw InputError("--summary: not with --trace; the trace is the whole boot, event by event");
  }
  // A slot call reports the call alone: what the boot's report would add is not silently lost.
  if (!options.call.empty()) {
    if (options.summary) {
      throw InputError("--call: not with --summary; a slot call's report is short already");
    }
    if (options.trace) {
      throw InputError("--call: not with --trace; the call's report lists its own accesses");
    }
    for (const FileOutput &output : kFileOutputs) {
      if (options.*output.path) {
        throw InputError(std::string("--call: not with ") + output.option +
                         "; a slot call writes no files");
      }
    }
  }
  // The comparison is the output: a report or a trace beside it would be lost in it.
  if (options.compare_log) {
    if (!options.call.empty()) {
      throw InputError("--compare-log: not with --call; the log compared is a boot's");
    }
    if (options.trace) {
      throw InputError("--compare-log: not with --trace; the comparison shows the trace around "
                       "its finding");
    }
    if (options.summary) {
      throw InputError("--compare-log: not with --summary; the comparison is the output");
    }
    if (options.compare_capture) {
      throw InputError("--compare-log: not with --compare-capture; compare one at a time");
    }
  }
  for (const FileOutput &output : kFileOutputs) {
    if (const std::optional<std::string> &path = options.*output.path) {
      if (const std::optional<std::string> problem = output.problem(*path)) {
        throw InputError(std::string(output.option) + ": " + *problem);
      }
    }
  }
  try {
    sim::CheckDriverImageFile(options.image_path);
  } catch (const sim::ImageFileError &error) {
    throw InputError(std::string("--image: ") + error.what() + "; " + kImageTakes);
  }
  // A map beside a firmware image that cannot be read is refused as the image would be.
  if (sim::LooksLikePeFile(options.image_path)) {
    try {
      sim::LinkMap::Load(sim::LinkMapPathFor(options.image_path));
    } catch (const sim::LinkMapError &error) {
      throw InputError(error.what());
    }
  }
}

// Writes the files the options name, after the run; OutputError when one cannot be written.
void WriteOutputFiles(sim::Platform &platform, const Options &options) {
  if (options.dump_acpi_dir) {
    report::DumpAcpiTables(platform, *options.dump_acpi_dir);
  }
  if (options.vcd_file) {
    report::WriteVcdFile(platform.machine(), *options.vcd_file);
  }
  if (options.timeline_file) {
    report::WriteTimeline(platform, *options.timeline_file);
  }
}

// Boots, calls the slot and says what it did; exit status as for a whole run.
Outcome CallSlot(sim::Platform &platform, const Options &options) {
  nlohmann::ordered_json document;
  try {
    document = report::CallSlotReport(platform, options.call);
  } catch (const sim::PmicSlotError &error) {
    throw InputError(std::string("--call: ") + error.what());
  }
  return {.status = document["faults"].empty() ? tool::kExitDone : tool::kExitRunFailed,
          .out = options.json ? document.dump(2) + "\n" : report::FormatSlotCallText(document)};
}

// Runs the entry point and ready-to-boot, writes the output files and says what happened.
Outcome RunBoot(sim::Platform &platform, const Options &options) {
  const report::RunResult result = report::RunDriver(platform);
  nlohmann::ordered_json document = report::BuildReport(platform, result);
  WriteOutputFiles(platform, options);
  Outcome outcome{.status =
                      result.entry_status == EFI_SUCCESS && platform.faults().empty() ? 0 : 1};
  if (options.json) {
    if (options.trace) {
      document["trace"] = report::TraceJson(platform);
    }
    outcome.out = document.dump(2) + "\n";
  } else {
    outcome.out = report::FormatText(document, options.summary ? report::TextDetail::Summary
                                                               : report::TextDetail::Full);
    if (options.trace) {
      outcome.out += "\nTrace\n" + report::FormatTrace(platform);
    }
  }
  return outcome;
}

// Boots (unless the expectation is a saved report), then holds the capture against it.
Outcome CompareCapture(sim::Platform *platform, const Options &options) {
  nlohmann::ordered_json report;
  std::string expectation;
  if (platform == nullptr) {
    report = capture::LoadReportFile(*options.expected_report);
    expectation = "the report " + *options.expected_report;
  } else {
    report = report::BuildReport(*platform, report::RunDriver(*platform));
    WriteOutputFiles(*platform, options);
    expectation = "the simulated boot of " +
                  (options.scenario_file.empty() ? "the built-in machine" : options.scenario_file);
  }
  const capture::ComparisonRun run =
      capture::CompareCapture(report, sim::Shortened(expectation, sim::kShownNameChars),
                              *options.compare_capture, options.capture_channels, options.json);
  return {.status = run.status, .out = run.out};
}

// Boots, writes the output files and holds the board's log against the boot's; exit 0 when they
// agree, 1 when they do not.
Outcome CompareLog(sim::Platform &platform, const Options &options,
                   const report::SerialLog &board) {
  report::RunDriver(platform);
  WriteOutputFiles(platform, options);
  report::LogComparison comparison;
  try {
    comparison = report::CompareWithBoot(platform, board);
  } catch (const report::CompareLogError &error) {
    throw InputError(std::string("--compare-log: ") + error.what());
  }
  return {.status = comparison.finding == report::LogFinding::Agree ? tool::kExitDone
                                                                    : tool::kExitRunFailed,
          .out = options.json
                     ? report::LogComparisonJson(comparison, *options.compare_log).dump(2) + "\n"
                     : report::FormatLogComparisonText(comparison, *options.compare_log)};
}

Outcome Run(int argc, char **argv) {
  Options options;
  if (std::optional<Outcome> early = ParseCommandLine(argc, argv, options)) {
    return *early;
  }
  CheckCaptureOptions(options);
  sim::Scenario scenario = sim::Scenario::Default();
  if (!options.scenario_file.empty()) {
    try {
      scenario = sim::LoadScenarioFile(options.scenario_file);
    } catch (const sim::ScenarioError &error) {
      throw InputError(sim::Shortened(options.scenario_file, sim::kShownNameChars) + ": " +
                       error.what());
    }
  }
  CheckBeforeTheRun(options);
  if (options.expected_report) {
    return CompareCapture(nullptr, options);
  }
  std::optional<report::SerialLog> board_log;
  if (options.compare_log) {
    try {
      board_log = report::ReadBoardLog(*options.compare_log);
    } catch (const report::CompareLogError &error) {
      throw InputError(std::string("--compare-log: ") + error.what());
    }
  }

  // Building the machine is still part of reading the input: what it refuses is the input's.
  std::unique_ptr<sim::Platform> built;
  try {
    built = std::make_unique<sim::Platform>(scenario, options.image_path);
  } catch (const std::exception &error) {
    throw InputError(std::string("the scenario's machine cannot be built: ") + error.what());
  }
  if (options.compare_capture) {
    return CompareCapture(built.get(), options);
  }
  if (board_log) {
    return CompareLog(*built, options, *board_log);
  }
  return options.call.empty() ? RunBoot(*built, options) : CallSlot(*built, options);
}

} // namespace

// Nothing escapes: bad input ends with exit 2, an output not written whole and anything else
// unexpected with exit 1, each with one line on standard error. A closed pipe on standard
// output is such an output, not a signal that ends the program.
int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const Outcome outcome = Run(argc, argv);
    report::WriteWhole(STDOUT_FILENO, outcome.out, "the report to standard output");
    return outcome.status;
  } catch (const capture::CaptureError &error) {
    std::cerr << "thermal-sim: " << error.what() << "\n";
    return tool::kExitBadInput;
  } catch (const InputError &error) {
    std::cerr << "thermal-sim: " << error.what() << "\n";
    return tool::kExitBadInput;
  } catch (const report::OutputError &error) {
    std::cerr << "thermal-sim: " << error.what() << "\n";
  } catch (const std::exception &error) {
    std::cerr << "thermal-sim: the run failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "thermal-sim: the run failed\n";
  }
  return tool::kExitRunFailed;
}
