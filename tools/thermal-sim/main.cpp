// thermal-sim: runs the thermal DXE driver on the simulated platform and reports what it did.
// Exit status: 0 when the entry point succeeded with no fault, 1 when it failed or the
// platform recorded a fault, 2 for a bad command line or scenario.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "acpi_report.h"
#include "report.h"
#include "sim/emulator/link_map.h"
#include "sim/emulator/pe_image.h"
#include "sim/pmic_slot_call.h"
#include "sim/scenario.h"
#include "slot_call.h"
#include "timeline.h"
#include "vcd.h"

// Boots, calls the slot and prints what it did; exit status as for a whole run.
static int CallSlot(sim::Platform &platform, const std::vector<std::string> &call, bool json) {
  nlohmann::ordered_json document;
  try {
    document = report::CallSlotReport(platform, call);
  } catch (const sim::PmicSlotError &error) {
    std::cerr << "thermal-sim: --call: " << error.what() << "\n";
    return 2;
  }
  std::cout << (json ? document.dump(2) + "\n" : report::FormatSlotCallText(document));
  return document["faults"].empty() ? 0 : 1;
}

namespace {

// A problem with what the user gave (the command line, the scenario, the image): exit 2.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int Run(int argc, char **argv) {
  CLI::App app{"Runs the thermal DXE driver on a simulated platform and reports what it did.",
               "thermal-sim"};
  std::string scenario_file;
  bool json_output = false;
  bool trace_output = false;
  std::string dump_acpi_dir;
  std::string vcd_file;
  std::string timeline_file;
  std::vector<std::string> call;
  std::string image_path = sim::Platform::DriverImagePath();
  app.add_option("--scenario", scenario_file, "JSON scenario file (default: the built-in machine)")
      ->check(CLI::ExistingFile.description(""))
      ->type_name("FILE");
  app.add_option("--image", image_path,
                 "run this driver image: the firmware image ThermalDxe.efi in the CPU emulator "
                 "(its link map ThermalDxe.map beside it names its globals), or a host build "
                 "(default: the host build)")
      ->check(CLI::ExistingFile.description(""))
      ->type_name("PATH");
  app.add_flag("--json", json_output, "print the report as JSON");
  app.add_flag("--trace", trace_output, "print every hardware access and firmware call");
  app.add_option("--dump-acpi", dump_acpi_dir,
                 "write every installed ACPI table to DIR as a .aml file")
      ->type_name("DIR");
  app.add_option("--vcd", vcd_file,
                 "write SCL and SDA of each I2C bus used, and the bus-6 semaphore grant, to FILE "
                 "as a Value Change Dump")
      ->type_name("FILE");
  app.add_option("--timeline", timeline_file,
                 "draw the boot as an SVG timeline in FILE: a lane for each I2C bus used, the "
                 "sideband bus, the PMC, the semaphore, firmware calls and waits")
      ->type_name("FILE");
  app.add_option("--call", call,
                 "after the entry point, call one slot of the selected PMIC table by name, with "
                 "its arguments (numbers; ApplyRegInitTable takes register:mode:mask:value "
                 "records), and report its result and bus traffic")
      ->expected(1, 64)
      ->type_name("SLOT ARGS...");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }

  sim::Scenario scenario = sim::Scenario::Default();
  if (!scenario_file.empty()) {
    try {
      scenario = sim::LoadScenarioFile(scenario_file);
    } catch (const sim::ScenarioError &error) {
      throw InputError(scenario_file + ": " + error.what());
    }
  }

  // A firmware image that cannot be loaded, or a map beside it that cannot be read, is
  // refused before anything runs.
  if (sim::LooksLikePeFile(image_path)) {
    try {
      sim::LoadPeFile(image_path);
      sim::LinkMap::Load(sim::LinkMapPathFor(image_path));
    } catch (const sim::PeImageError &error) {
      throw InputError(error.what());
    } catch (const sim::LinkMapError &error) {
      throw InputError(error.what());
    }
  }

  // Building the machine is still part of reading the input: what it refuses is the input's.
  std::unique_ptr<sim::Platform> built;
  try {
    built = std::make_unique<sim::Platform>(scenario, image_path);
  } catch (const std::exception &error) {
    throw InputError(std::string("the scenario's machine cannot be built: ") + error.what());
  }
  sim::Platform &platform = *built;
  if (!call.empty()) {
    return CallSlot(platform, call, json_output);
  }
  const report::RunResult result = report::RunDriver(platform);
  nlohmann::ordered_json document = report::BuildReport(platform, result);
  if (!dump_acpi_dir.empty()) {
    try {
      report::DumpAcpiTables(platform, dump_acpi_dir);
    } catch (const std::runtime_error &error) {
      std::cerr << "thermal-sim: " << error.what() << "\n";
      return 2;
    }
  }
  if (!vcd_file.empty()) {
    try {
      report::WriteVcdFile(platform.machine(), vcd_file);
    } catch (const std::runtime_error &error) {
      std::cerr << "thermal-sim: " << error.what() << "\n";
      return 2;
    }
  }
  if (!timeline_file.empty()) {
    try {
      report::WriteTimeline(platform, timeline_file);
    } catch (const std::runtime_error &error) {
      std::cerr << "thermal-sim: " << error.what() << "\n";
      return 2;
    }
  }
  if (json_output) {
    if (trace_output) {
      document["trace"] = report::TraceJson(platform);
    }
    std::cout << document.dump(2) << "\n";
  } else {
    std::cout << report::FormatText(document);
    if (trace_output) {
      std::cout << "\nTrace\n" << report::FormatTrace(platform);
    }
  }
  return result.entry_status == EFI_SUCCESS && platform.faults().empty() ? 0 : 1;
}

} // namespace

// Nothing escapes: bad input ends with exit 2, anything else unexpected with exit 1, each with
// one line on standard error.
int main(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const InputError &error) {
    std::cerr << "thermal-sim: " << error.what() << "\n";
    return 2;
  } catch (const std::exception &error) {
    std::cerr << "thermal-sim: the run failed: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "thermal-sim: the run failed\n";
  }
  return 1;
}
