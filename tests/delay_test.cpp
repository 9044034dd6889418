// MicroSecondDelay: the tick count a request waits for on the PM timer, and the wrap handling.
#include "driver/platform/Delay.h"
#include "support/linked_driver.h"

namespace {

using sim::EventKind;

constexpr uint16_t kPmTimerPort = 0x408;
constexpr uint32_t kTimerModulus = 0x1000000;
// The first timer reading completes one port read (900 ns, 3 ticks) after power-on.
constexpr uint32_t kTicksBeforeFirstRead = 3;

class Delay : public test::LinkedDriverTest {
protected:
  // Runs one delay on a fresh machine whose first timer reading is first_reading; returns the
  // readings the delay took.
  std::vector<uint32_t> Run(UINTN microseconds, uint32_t first_reading) {
    sim::Scenario scenario;
    scenario.pm_timer_start = (first_reading - kTicksBeforeFirstRead) % kTimerModulus;
    Start(scenario);
    const size_t mark = Mark();
    EXPECT_EQ(MicroSecondDelay(microseconds), microseconds);
    std::vector<uint32_t> readings;
    const auto &events = platform().trace().events();
    for (size_t i = mark; i < events.size(); i++) {
      if (events[i].kind == EventKind::PortIn) {
        EXPECT_EQ(events[i].target, kPmTimerPort);
        EXPECT_EQ(events[i].width, 4);
        readings.push_back(static_cast<uint32_t>(events[i].value));
      }
    }
    EXPECT_THAT(test::FaultTexts(machine()), ::testing::IsEmpty());
    return readings;
  }
};

uint32_t Elapsed(uint32_t from, uint32_t to) {
  return (to - from) % kTimerModulus;
}

struct TickCase {
  const char *name;
  UINTN microseconds;
  uint32_t ticks; // the counter must advance this far
};

// 3.58 ticks per microsecond, truncated, plus the one tick that makes even 0 us wait.
TEST_F(Delay, WaitsForTruncatedTicksPlusOne) {
  // 1000 us tells 3.58 from 3.57 ticks per microsecond by more than one reading's stride.
  const TickCase cases[] = {
      {"10 us: 35.8 ticks truncated, plus one", 10, 36},
      {"2 us: 7.16 ticks truncated, plus one", 2, 8},
      {"0 us still waits one tick", 0, 1},
      {"100 us: 358 ticks, plus one", 100, 359},
      {"1000 us: 3.58, not 3.57, ticks a microsecond", 1000, 3581},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    const std::vector<uint32_t> readings = Run(cases[i].microseconds, 0x12C4A0);
    ASSERT_GE(readings.size(), 2u);
    const uint32_t start = readings.front();
    EXPECT_EQ(start, 0x12C4A0u);
    // It stops at the first reading at or past the target, not one later.
    EXPECT_GE(Elapsed(start, readings.back()), cases[i].ticks);
    EXPECT_LT(Elapsed(start, readings[readings.size() - 2]), cases[i].ticks);
  }
}

// Start 0xFFFFF0 + 36 ticks is 0x000014 with one wrap: the counter passes 0xFFFFFF once, then
// the wait runs on to 0x14.
TEST_F(Delay, StartNearTheTopCountsOneWrapThenRunsOnToTheTarget) {
  const std::vector<uint32_t> readings = Run(10, 0xFFFFF0);
  ASSERT_GE(readings.size(), 3u);
  EXPECT_EQ(readings.front(), 0xFFFFF0u);
  size_t wraps = 0;
  for (size_t i = 1; i < readings.size(); i++) {
    wraps += readings[i] < readings[i - 1] ? 1 : 0;
  }
  EXPECT_EQ(wraps, 1u);
  EXPECT_GE(readings.back(), 0x14u);
  EXPECT_LT(readings.back(), 0xFFFFF0u);
  EXPECT_LT(Elapsed(0xFFFFF0, readings[readings.size() - 2]), 36u);
}

// A target of exactly 0xFFFFFF is not a wrap; a reading that falls below the one before it
// ends the wait, since the counter has then passed the target.
TEST_F(Delay, TargetAtTheTopEndsOnReachingItOrOnTheWrap) {
  const std::vector<uint32_t> readings = Run(10, 0xFFFFFF - 36);
  ASSERT_GE(readings.size(), 2u);
  EXPECT_GE(Elapsed(readings.front(), readings.back()), 36u);
  EXPECT_LT(Elapsed(readings.front(), readings[readings.size() - 2]), 36u);
  const bool reached = readings.back() == 0xFFFFFF;
  const bool wrapped = readings.back() < readings[readings.size() - 2];
  EXPECT_TRUE(reached || wrapped);
}

} // namespace
