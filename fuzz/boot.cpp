// A whole boot from fuzzed scenario bytes, as thermal-sim runs one: parse, build the machine,
// run the entry point and ready-to-boot, build and format the report. A scenario the parser
// accepts must build and run; the budget is cut short so that a spinning boot ends quickly.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "report.h"
#include "sim/scenario.h"

namespace {

constexpr uint64_t kFuzzTimeBudgetNs = 50'000'000;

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
