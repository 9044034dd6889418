// The virtual-time budget of a boot: a driver spinning on a register that never changes is
// stopped where it spins, with one fault that says so, in the host build and the emulated
// image alike, and the run goes on to its report.
#include "support/platform_test.h"
#include "support/scratch_dir.h"
#include "support/thermal_sim_command.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr uint64_t kShortBudgetNs = 20'000'000; // keeps the spinning short
constexpr uint16_t kMovedAcpiBase = 0x800;      // the delay's fixed timer port then reads nothing
constexpr uint16_t kFixedTimerPort = 0x408;

// The text of the last fault recorded, or "(no fault)".
std::string LastFaultText(const sim::Platform &platform) {
  return platform.faults().empty() ? "(no fault)" : platform.faults().back().text;
}

// A moved ACPI I/O base: the delay polls port 0x408, which no longer counts, for ever.
TEST(VirtualTimeBudget, ASpinOnTheFixedTimerPortIsStoppedThereWithOneFault) {
  sim::Scenario scenario;
  scenario.acpi_base = kMovedAcpiBase;
  scenario.time_budget_ns = kShortBudgetNs;
  sim::Platform platform(scenario);
  EXPECT_EQ(platform.Boot(), EFI_ABORTED);
  EXPECT_TRUE(platform.image_stopped());
  EXPECT_GT(platform.machine().now_ns(), kShortBudgetNs);
  EXPECT_LT(platform.machine().now_ns(), kShortBudgetNs + 10'000);
  EXPECT_THAT(LastFaultText(platform),
              HasSubstr("virtual-time budget of 20000000 ns, spinning on port read 0x408"));
  // The access that ran out of time is the driver's last; nothing runs after the stop.
  const std::vector<sim::Event> &events = platform.trace().events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, sim::EventKind::Fault);
  const sim::Event &last_access = events[events.size() - 3]; // the read, its unclaimed fault
  EXPECT_EQ(last_access.kind, sim::EventKind::PortIn);
  EXPECT_EQ(last_access.target, kFixedTimerPort);
  const size_t budget_faults =
      std::count_if(platform.faults().begin(), platform.faults().end(),
                    [](const sim::Fault &f) { return f.text.find("budget") != std::string::npos; });
  EXPECT_EQ(budget_faults, 1u);
  // A stopped image runs no more, its callback included.
  const size_t before = events.size();
  platform.SignalReadyToBoot();
  EXPECT_EQ(platform.trace().size(), before);
}

// A budget that runs out before the driver repeats anything says it ran out where the driver
// was, and names no spin: the first call already lies past a budget of 1 ns.
TEST(VirtualTimeBudget, ABudgetSpentBeforeAnyRepeatNamesNoSpin) {
  sim::Scenario scenario;
  scenario.time_budget_ns = 1;
  sim::Platform platform(scenario);
  platform.Boot();
  EXPECT_TRUE(platform.image_stopped());
  EXPECT_EQ(LastFaultText(platform),
            "the boot ran past its virtual-time budget of 1 ns at LocateProtocol; the driver "
            "was stopped there");
}

// The budget spans the boot: one that ends during ready-to-boot stops the notify function,
// which then never closes its event, and the signal returns to the boot manager.
TEST(VirtualTimeBudget, ABudgetEndingInReadyToBootStopsTheCallback) {
  sim::Platform measured;
  ASSERT_EQ(measured.Boot(), EFI_SUCCESS);
  sim::Scenario scenario;
  scenario.time_budget_ns = measured.entry_ns() + 1;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  test::ExpectNoFaults(platform);
  platform.SignalReadyToBoot();
  ASSERT_EQ(platform.faults().size(), 1u);
  EXPECT_THAT(LastFaultText(platform), HasSubstr("virtual-time budget"));
  for (const sim::EventRecord *event : platform.firmware().events()) {
    EXPECT_EQ(event->notifications, 1u);
    EXPECT_FALSE(event->closed);
  }
}

// Every boot gets its own budget: a reboot after a long first boot runs in full.
TEST(VirtualTimeBudget, EachBootHasABudgetOfItsOwn) {
  sim::Platform measured;
  ASSERT_EQ(measured.Boot(), EFI_SUCCESS);
  sim::Scenario scenario;
  scenario.time_budget_ns = measured.entry_ns() * 3 / 2;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.Reboot();
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  test::ExpectNoFaults(platform);
}

TEST(VirtualTimeBudget, ThermalSimReportsTheStoppedBootAndExitsOne) {
  const test::ScratchDir dir;
  const std::string path =
      dir.Write("moved-acpi-base.json", R"({"acpi_base": "0x800", "time_budget_ns": 20000000})");
  const test::CommandRun run = test::RunThermalSim("--scenario " + path);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("Entry point: did not return"));
  EXPECT_THAT(run.out, HasSubstr("spinning on port read 0x408 width 4 (unclaimed)"));
}

} // namespace
