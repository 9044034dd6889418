// A whole boot from fuzzed scenario bytes, as thermal-sim runs one: parse, build the machine,
// run the entry point and ready-to-boot, build and format the report. A scenario the parser
// accepts must build and run; the budget is cut short so that a spinning boot ends quickly.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "report.h"
#include "sim/driver_image.h"
#include "sim/scenario.h"

namespace {

constexpr uint64_t kFuzzTimeBudgetNs = 50'000'000;

// Loads the host build of the driver module once, before main: boots reuse the loaded copy,
// so the module's code is there, instrumented, before the engine starts (AFL's fork server,
// which starts in main, refuses an instrumented module that arrives after it). A module that
// cannot be loaded is left to the first boot to report.
__attribute__((constructor)) void PreloadDriverModule() {
  if (sim::Platform::DriverImagePath() != sim::Platform::HostImagePath()) {
    return;
  }
  try {
    const sim::DriverImage preload(sim::Platform::HostImagePath());
  } catch (const sim::DriverImageError &) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenarioJson(std::string(reinterpret_cast<const char *>(data), size));
  } catch (const sim::ScenarioError &) {
    return -1; // refused: not a boot to run
  }
  scenario.time_budget_ns = std::min(scenario.time_budget_ns, kFuzzTimeBudgetNs);
  try {
    sim::Platform &platform = fuzz::PlatformFor(scenario);
    const report::RunResult result = report::RunDriver(platform);
    const nlohmann::ordered_json document = report::BuildReport(platform, result);
    (void)report::FormatText(document);
  } catch (const std::exception &error) {
    fuzz::Finding(std::string("an accepted scenario failed to run: ") + error.what());
  }
  return 0;
}
