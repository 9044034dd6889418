// Exploring boots with the virtual clock: the stall a scenario puts before an access, the one
// judgement every disturbed boot gets, and a seeded sample of the stall and timer-phase sweeps
// of thermal-explore (scripts/explore runs them whole).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/exploration.h"
#include "sim/hardware/i2c_transfers.h"
#include "support/example_scenarios.h"
#include "support/platform_test.h"
#include "tools/explore/sweeps.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kBus6Controller = 0xFE970000;
constexpr uint64_t kBus6ControllerEnd = 0xFE971000;
constexpr uint64_t kMcr = 0xE00000D0;
constexpr uint32_t kSemaphoreWriteCommand = 0x07040EF0;
constexpr uint32_t kSemaphoreReadCommand = 0x06040EF0;

// The built-in machine, named: g++ -O2 cannot follow a temporary Scenario's maps through a copy.
const sim::Scenario &BuiltIn() {
  static const sim::Scenario scenario = sim::Scenario::Default();
  return scenario;
}

std::vector<sim::Event> HardwareAccesses(const sim::Platform &platform) {
  std::vector<sim::Event> out;
  for (const sim::Event &event : platform.trace().events()) {
    if (sim::IsHardwareAccess(event.kind)) {
      out.push_back(event);
    }
  }
  return out;
}

// The index of the first hardware access after the first semaphore request of the boot.
size_t AccessAfterFirstRequest(const std::vector<sim::Event> &accesses) {
  for (size_t i = 0; i < accesses.size(); i++) {
    if (accesses[i].kind == sim::EventKind::MmioWrite && accesses[i].target == kMcr &&
        accesses[i].value == kSemaphoreWriteCommand) {
      return i + 1;
    }
  }
  return accesses.size();
}

// Polls of the semaphore (MCR read commands of 0x10E) from an access index to the next access
// to bus 6's controller.
size_t SemaphorePolls(const std::vector<sim::Event> &accesses, size_t from) {
  size_t polls = 0;
  for (size_t i = from; i < accesses.size(); i++) {
    if (accesses[i].target >= kBus6Controller && accesses[i].target < kBus6ControllerEnd) {
      break;
    }
    polls += accesses[i].kind == sim::EventKind::MmioWrite && accesses[i].target == kMcr &&
             accesses[i].value == kSemaphoreReadCommand;
  }
  return polls;
}

// The stall comes before the access it names, shifts it and everything after by its length
// and nothing before; meanwhile the power unit grants the request, so the wait after the
// request finds the grant at its first poll.
TEST(Stall, HoldsTheDriverBeforeItsAccessWhileThePowerUnitGoesOn) {
  sim::Platform reference;
  sim::RunBoot(reference);
  const std::vector<sim::Event> undisturbed = HardwareAccesses(reference);
  const size_t k = AccessAfterFirstRequest(undisturbed);
  ASSERT_LT(k, undisturbed.size());
  ASSERT_GT(SemaphorePolls(undisturbed, k), 1u) << "the grant takes some polls";

  constexpr uint64_t kStallNs = 50'000; // longer than the grant latency
  sim::Scenario scenario;
  scenario.stalls = {{.before_access = k, .ns = kStallNs}};
  sim::Platform stalled(scenario);
  const sim::BootOutcome outcome = sim::RunBoot(stalled);
  const std::vector<sim::Event> accesses = HardwareAccesses(stalled);
  ASSERT_GT(accesses.size(), k);
  for (size_t i = 0; i < k; i++) {
    ASSERT_EQ(accesses[i], undisturbed[i]) << "access " << i;
  }
  EXPECT_EQ(accesses[k].time_ns, undisturbed[k].time_ns + kStallNs);
  const auto &events = stalled.trace().events();
  const auto stall = std::find_if(events.begin(), events.end(), [](const sim::Event &event) {
    return event.kind == sim::EventKind::Stall;
  });
  ASSERT_NE(stall, events.end());
  EXPECT_EQ(stall->target, k);
  EXPECT_EQ(stall->value, kStallNs);
  ASSERT_NE(stall + 1, events.end());
  EXPECT_EQ(*(stall + 1), accesses[k]) << "the stall comes just before its access";
  EXPECT_EQ(SemaphorePolls(accesses, k), 1u);
  EXPECT_EQ(outcome.stalled_ns, kStallNs);
  EXPECT_THAT(sim::JudgeBoot(sim::RunBoot(BuiltIn()), outcome), IsEmpty());
}

// A stall at a virtual time comes before the first access that starts at or after it, once.
TEST(Stall, AtATimeComesBeforeTheFirstAccessFromThenOnce) {
  sim::Platform reference;
  sim::RunBoot(reference);
  const std::vector<sim::Event> undisturbed = HardwareAccesses(reference);
  ASSERT_GT(undisturbed.size(), 100u);
  const uint64_t at_ns = undisturbed[100].time_ns - 1; // while access 100 is under way
  sim::Scenario scenario;
  scenario.stalls = {{.at_ns = at_ns, .ns = 1000}};
  sim::Platform stalled(scenario);
  sim::RunBoot(stalled);
  std::vector<sim::Event> stalls;
  for (const sim::Event &event : stalled.trace().events()) {
    if (event.kind == sim::EventKind::Stall) {
      stalls.push_back(event);
    }
  }
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0].target, 101u);
  EXPECT_GE(stalls[0].time_ns, at_ns);
}

// The judgement itself: each invariant, broken alone in an otherwise sound outcome, is named;
// a budget overrun that the stalls alone explain is not.
TEST(JudgeBoot, NamesEachBrokenInvariantAndOnlyThose) {
  const sim::BootOutcome sound = sim::RunBoot(BuiltIn());
  ASSERT_THAT(sim::JudgeBoot(sound, sound), IsEmpty());
  ASSERT_FALSE(sound.i2c_writes.empty());
  ASSERT_GT(sound.nvs.size(), 0x2E3u); // the byte the "nvs" case changes
  struct Case {
    const char *what;
    void (*change)(sim::BootOutcome &);
    const char *named;
  };
  const Case cases[] = {
      {"violation", [](sim::BootOutcome &o) { o.violations.push_back({.time_ns = 5, .bus = 6}); },
       "arbitration violation on I2C bus 6 at 5 ns"},
      {"held", [](sim::BootOutcome &o) { o.held_at_returns.push_back("the entry point"); },
       "still held when the entry point returned"},
      {"fault", [](sim::BootOutcome &o) { o.faults.push_back({.time_ns = 1, .text = "odd"}); },
       "fault: odd"},
      {"status", [](sim::BootOutcome &o) { o.entry_status = EFI_TIMEOUT; }, "entry point returned"},
      {"stopped", [](sim::BootOutcome &o) { o.entry_returned = false; }, "returned nothing"},
      {"write", [](sim::BootOutcome &o) { o.i2c_writes.back().value ^= 1; }, "I2C register write"},
      {"lost write", [](sim::BootOutcome &o) { o.i2c_writes.pop_back(); }, "is missing"},
      {"nvs", [](sim::BootOutcome &o) { o.nvs[0x2E3] ^= 1; },
       "Global NVS differs from offset 0x2E3"},
      {"budget",
       [](sim::BootOutcome &o) {
         o.faults.push_back({.text = "the boot ran past its virtual-time budget of 1 ns"});
       },
       "fault: the boot ran past"},
  };
  for (const Case &c : cases) {
    sim::BootOutcome disturbed = sound;
    c.change(disturbed);
    EXPECT_THAT(sim::JudgeBoot(sound, disturbed), ElementsAre(HasSubstr(c.named))) << c.what;
  }
  sim::BootOutcome filled = sound;
  filled.stalled_ns = filled.time_budget_ns;
  filled.faults.push_back({.text = "the boot ran past its virtual-time budget of 1 ns"});
  filled.entry_returned = false;
  EXPECT_THAT(sim::JudgeBoot(sound, filled), IsEmpty()) << "a budget the stalls alone fill";
}

// The bases the sweeps run on: the built-in machine and each PMIC variant's example, with the
// variant whose register slave does not answer.
std::vector<std::pair<std::string, sim::Scenario>> SweepBases() {
  std::vector<std::pair<std::string, sim::Scenario>> out = {{"built-in", BuiltIn()}};
  for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
    if (path.filename().string().rfind("pmic", 0) == 0 &&
        path.filename() != "pmic-not-answering.json") {
      out.emplace_back(path.filename().string(), sim::LoadScenarioFile(path.string()));
    }
  }
  return out;
}

std::string Findings(const explore::Figures &figures) {
  return explore::FormatFigures("sweep", {figures}, 5);
}

// A seeded sample of every base's stall sweep finds nothing.
TEST(StallSweep, SeededSampleOfEveryBaseFindsNothing) {
  constexpr uint64_t kBootsPerBase = 60;
  for (const auto &[name, base] : SweepBases()) {
    SCOPED_TRACE(name);
    explore::CheckBase(name, base);
    const explore::Figures figures =
        explore::SweepStalls(name, base, {.sample = kBootsPerBase, .seed = 18});
    EXPECT_EQ(figures.boots, kBootsPerBase);
    EXPECT_GT(figures.positions, 100u);
    EXPECT_THAT(figures.findings, IsEmpty()) << Findings(figures);
  }
}

// The stalls that once gave the bus back under a NACKed write's STOP: every access of variant
// 1's first threshold write to its silent register slave, held for 19 to 22 us.
TEST(StallSweep, NackedWriteKeepsTheSemaphoreUntilItsStopWhereverTheDriverStalls) {
  const sim::Scenario base =
      sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/pmic1-secondary-absent.json");
  sim::Platform reference(base);
  const sim::BootOutcome undisturbed = sim::RunBoot(reference);
  std::vector<sim::I2cTransferSpan> spans;
  const std::vector<sim::I2cTransfer> transfers =
      sim::DecodeI2cTransfers(reference.trace(), reference.machine(), &spans);
  const auto first_nack = std::find_if(transfers.begin(), transfers.end(), [](const auto &t) {
    return t.status == sim::I2cTransferStatus::Nack;
  });
  ASSERT_NE(first_nack, transfers.end());
  const sim::I2cTransferSpan span = spans[static_cast<size_t>(first_nack - transfers.begin())];
  // Access numbers of the transfer's trace span.
  uint64_t first_access = 0;
  uint64_t last_access = 0;
  uint64_t seen = 0;
  const auto &events = reference.trace().events();
  for (size_t i = 0; i < events.size() && i <= span.last; i++) {
    if (sim::IsHardwareAccess(events[i].kind)) {
      if (i <= span.first) {
        first_access = seen;
      }
      last_access = seen++;
    }
  }
  ASSERT_GT(last_access, first_access);
  for (uint64_t access = first_access; access <= last_access; access++) {
    for (uint64_t ns = 19'000; ns <= 22'000; ns += 750) {
      sim::Scenario scenario = base;
      scenario.stalls = {{.before_access = access, .ns = ns}};
      EXPECT_THAT(sim::JudgeBoot(undisturbed, sim::RunBoot(scenario)), IsEmpty())
          << "stall of " << ns << " ns before access " << access;
    }
  }
}

// A seeded sample of the built-in boot's waits with the counter's wrap at each phase that
// matters, and of spread start values: the boot is the same to the nanosecond.
TEST(TimerPhaseSweep, SeededSampleOfWrapPhasesKeepsTheBootsTiming) {
  constexpr uint64_t kBoots = 120;
  const explore::Figures figures =
      explore::SweepTimerPhases("built-in", BuiltIn(), 64, {.sample = kBoots, .seed = 18});
  EXPECT_GT(figures.positions, 10u);
  EXPECT_EQ(figures.boots, kBoots);
  EXPECT_THAT(figures.findings, IsEmpty()) << Findings(figures);
}

// The phases are where they are said to be: the first or last read of the wait reads the
// counter's top or zero.
TEST(TimerPhaseSweep, WrapPhasesPutTheWrapAtTheWaitsEnds) {
  sim::Platform reference;
  sim::RunBoot(reference);
  const std::vector<sim::TimerWait> waits =
      sim::FindTimerWaits(reference.trace(), reference.scenario());
  ASSERT_FALSE(waits.empty());
  const sim::TimerWait &wait = waits.front();
  const std::vector<uint32_t> phases = sim::WrapPhasesOf(wait, reference.scenario());
  ASSERT_EQ(phases.size(), 5u);
  const uint32_t expected_first[] = {0xFFFFFF, 0};
  for (size_t i = 0; i < 2; i++) {
    sim::Scenario scenario;
    scenario.pm_timer_start = phases[i];
    sim::Platform shifted(scenario);
    sim::RunBoot(shifted);
    ASSERT_LT(wait.first_event, shifted.trace().events().size()) << i;
    EXPECT_EQ(shifted.trace().events()[wait.first_event].value, expected_first[i]) << i;
  }
  sim::Scenario scenario;
  scenario.pm_timer_start = phases[3];
  sim::Platform shifted(scenario);
  sim::RunBoot(shifted);
  ASSERT_LT(wait.last_event, shifted.trace().events().size());
  EXPECT_EQ(shifted.trace().events()[wait.last_event].value, 0u);
}

} // namespace
