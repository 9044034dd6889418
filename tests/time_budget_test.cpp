// The report's time budget of the default boot against bus times worked out by hand.
#include "time_budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report.h"
#include "sim/scenario.h"

namespace {

// Fast mode as the driver programs it: high count 0x71, low count 0xCE, so one SCL period is
// (0x71 + 8) + (0xCE + 1) = 328 clocks of 133 MHz, 2,466 ns. A register read takes START, two
// bytes, a repeated START, two bytes and STOP: 39 periods; a register write 29.
constexpr uint64_t kPeriodNs = 2466;
constexpr uint64_t kReadNs = 39 * kPeriodNs;  // 96,174
constexpr uint64_t kWriteNs = 29 * kPeriodNs; // 71,514
constexpr uint64_t kGrantNs = 30000;          // the default semaphore grant latency
constexpr uint64_t kPmcRequestNs = 25000;
constexpr uint64_t kEnableNs = 5000;

TEST(TimeBudget, DefaultBootAgainstHandComputedBusTimes) {
  sim::Platform platform;
  report::RunDriver(platform);
  const nlohmann::ordered_json budget = report::TimeBudget(platform);
  const auto &entry = budget["entry_point"];
  const auto &accesses = entry["pmic_accesses"];
  ASSERT_EQ(accesses.size(), 10u); // the PMIC ID, three trip registers, six thresholds
  EXPECT_EQ(accesses[0]["direction"], "read");
  EXPECT_EQ(accesses[0]["bus_ns"], kReadNs);
  for (size_t i = 1; i < accesses.size(); i++) {
    EXPECT_EQ(accesses[i]["bus_ns"], kWriteNs) << i;
    EXPECT_EQ(accesses[i]["lower_bound_ns"], kWriteNs + kGrantNs) << i;
    // Each part of an access is where the trace says it is: the parts add up to the whole,
    // and the wait covers at least the grant latency.
    const uint64_t parts = accesses[i]["semaphore_wait_ns"].get<uint64_t>() +
                           accesses[i]["controller_setup_ns"].get<uint64_t>() +
                           accesses[i]["bus_ns"].get<uint64_t>() +
                           accesses[i]["tail_ns"].get<uint64_t>();
    EXPECT_EQ(parts, accesses[i]["total_ns"].get<uint64_t>()) << i;
    EXPECT_GE(accesses[i]["semaphore_wait_ns"].get<uint64_t>(), kGrantNs) << i;
  }
  EXPECT_EQ(entry["lower_bound_ns"],
            kReadNs + 9 * kWriteNs + 10 * kGrantNs + kPmcRequestNs + kEnableNs);
  EXPECT_EQ(entry["total_ns"], platform.entry_ns());
  const auto &ready = budget["ready_to_boot"];
  EXPECT_EQ(ready["lower_bound_ns"], kReadNs + kWriteNs + 2 * kGrantNs);
  EXPECT_EQ(ready["total_ns"], platform.ready_to_boot_ns());
  // The whole boot is both windows together.
  const auto &whole = budget["whole_boot"];
  EXPECT_EQ(whole["total_ns"], platform.entry_ns() + platform.ready_to_boot_ns());
  EXPECT_EQ(whole["lower_bound_ns"],
            entry["lower_bound_ns"].get<uint64_t>() + ready["lower_bound_ns"].get<uint64_t>());
  EXPECT_THAT(report::FormatTimeBudget(budget), ::testing::StartsWith("  whole boot: "));
  // Today's boot: within 1.25 of what the hardware allows.
  EXPECT_GT(entry["ratio"].get<double>(), 1.0);
  EXPECT_LT(entry["ratio"].get<double>(), 1.25);
}

TEST(TimeBudget, NoReadyToBootPartWhenTheHandlerNeverRan) {
  sim::Scenario scenario = sim::Scenario::Default();
  scenario.firmware_revision = (1 << 16) | 10; // UEFI 1.10: no handler is registered
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(report::TimeBudget(platform)["ready_to_boot"].is_null());
}

// Without the semaphore an access still lasts until its transfer has left the wire: its parts
// add up to its total, which is never below its bus time.
TEST(TimeBudget, AnAccessWithoutTheSemaphoreLastsItsBusTime) {
  sim::Platform platform(
      sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/semaphore-never-granted.json"));
  report::RunDriver(platform);
  const nlohmann::ordered_json budget = report::TimeBudget(platform);
  const auto &accesses = budget["entry_point"]["pmic_accesses"];
  ASSERT_FALSE(accesses.empty());
  for (size_t i = 0; i < accesses.size(); i++) {
    const auto &access = accesses[i];
    EXPECT_EQ(access["semaphore_wait_ns"], 0u) << i;
    EXPECT_EQ(access["semaphore_wait_ns"].get<uint64_t>() +
                  access["controller_setup_ns"].get<uint64_t>() + access["bus_ns"].get<uint64_t>() +
                  access["tail_ns"].get<uint64_t>(),
              access["total_ns"].get<uint64_t>())
        << i;
    EXPECT_GE(access["total_ns"].get<uint64_t>(), access["bus_ns"].get<uint64_t>()) << i;
  }
}

} // namespace
