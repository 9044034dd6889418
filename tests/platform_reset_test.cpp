// A platform put back with Reset() runs the boot a new platform runs: the same trace, in order
// and in virtual time, and the same report, whatever the boot before the reset left behind (a
// clean boot, a fault, a boot stopped by its time budget).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "support/example_scenarios.h"

namespace {

struct BootRecord {
  std::vector<sim::Event> events;
  std::string report;
  std::vector<std::string> variables; // the store after the boot, by name
  bool faulted;
};

// Boots to ready-to-boot and records what the boot left.
BootRecord RecordBoot(sim::Platform &platform) {
  const report::RunResult result = report::RunDriver(platform);
  BootRecord record = {.events = platform.trace().events(),
                       .report = report::BuildReport(platform, result).dump(1),
                       .faulted = !platform.faults().empty()};
  for (const auto &[key, variable] : platform.variables().all()) {
    record.variables.push_back(sim::Utf16ToUtf8(key.name));
  }
  return record;
}

BootRecord FreshBoot(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  return RecordBoot(platform);
}

// Boots `before`, puts the platform back to `scenario` and boots that.
BootRecord BootAfterReset(const sim::Scenario &before, const sim::Scenario &scenario) {
  sim::Platform platform(before);
  report::RunDriver(platform);
  platform.variables().Set(u"LeftByTheBootBefore", {}, 0, {1});
  platform.Reset(scenario);
  return RecordBoot(platform);
}

struct NamedScenario {
  std::string name;
  sim::Scenario scenario;
};

std::vector<NamedScenario> DefaultAndExamples() {
  std::vector<NamedScenario> all = {{"default", sim::Scenario::Default()}};
  for (const auto &path : test::ExampleScenarioFiles()) {
    all.push_back({path.filename().string(), sim::LoadScenarioFile(path.string())});
  }
  return all;
}

// The first differing event, for a message that shows where the boots part.
std::string FirstDifference(const std::vector<sim::Event> &a, const std::vector<sim::Event> &b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
    if (!(a[i] == b[i])) {
      return "event " + std::to_string(i) + ": " + sim::Describe(a[i]) + " / " +
             sim::Describe(b[i]);
    }
  }
  return "lengths " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

void ExpectSameBoot(const BootRecord &fresh, const BootRecord &reset, const std::string &what) {
  EXPECT_TRUE(fresh.events == reset.events)
      << what << ": " << FirstDifference(fresh.events, reset.events);
  EXPECT_EQ(fresh.report, reset.report) << what;
  EXPECT_EQ(fresh.variables, reset.variables) << what;
}

// A boot the machine stops mid-way: the power unit never grants the bus, and the budget is cut
// short so that the stop comes early.
sim::Scenario StoppedMidWay() {
  constexpr uint64_t kShortBudgetNs = 2'000'000;
  sim::Scenario scenario =
      sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/semaphore-never-granted.json");
  scenario.time_budget_ns = kShortBudgetNs;
  return scenario;
}

// Every scenario, reset to after a boot of itself (for a faulting or stopping example, after
// that fault or stop) and after a boot stopped mid-way.
TEST(PlatformReset, BootAfterResetIsTheBootOfANewPlatform) {
  const std::vector<NamedScenario> scenarios = DefaultAndExamples();
  ASSERT_GT(scenarios.size(), 1u);
  const sim::Scenario stopped = StoppedMidWay();
  size_t faulted_boots = 0;
  for (const NamedScenario &entry : scenarios) {
    const BootRecord fresh = FreshBoot(entry.scenario);
    ASSERT_FALSE(fresh.events.empty()) << entry.name;
    faulted_boots += fresh.faulted ? 1 : 0;
    ExpectSameBoot(fresh, BootAfterReset(entry.scenario, entry.scenario),
                   entry.name + " after itself");
    ExpectSameBoot(fresh, BootAfterReset(stopped, entry.scenario), entry.name + " after a stop");
  }
  // The states reset from include a fault and a stop.
  EXPECT_GT(faulted_boots, 0u);
  sim::Platform platform(stopped);
  report::RunDriver(platform);
  EXPECT_TRUE(platform.image_stopped());
}

// A reset after a failed one (a scenario whose device lies on the firmware's memory) builds
// the platform again.
TEST(PlatformReset, ResetAfterARefusedScenario) {
  sim::Platform platform;
  sim::Scenario refused = sim::Scenario::Default();
  refused.uart.mmio_base = reinterpret_cast<uintptr_t>(platform.firmware().arena().base());
  EXPECT_THROW(platform.Reset(refused), sim::ScenarioError);
  platform.Reset(sim::Scenario::Default());
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(platform.faults().empty());
}

} // namespace
