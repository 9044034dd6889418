// Thermal policy: settings from the policy record or the defaults, the derived thermistor
// codes, and the PMC handshake with its two bounded waits on the PM timer.
#include "driver/thermal/ThermalPolicy.h"
#include "sim/hardware/acpi_io.h"
#include "sim/hardware/pmc.h"
#include "support/platform_test.h"

namespace {

using sim::Access;
using sim::EventKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint64_t kPcuAcpiBase = 0xE00F8040;
constexpr uint64_t kPcuPmcBase = 0xE00F8044;
constexpr uint64_t kHandshake = 0xFED030EC;

const THERMAL_SETTINGS &Settings(const sim::Platform &platform) {
  return *test::ImageSymbol<const THERMAL_SETTINGS>(platform, "mThermalSettings");
}

// The handshake's own accesses: the PCU base registers and the PMC register.
// The policy step's PMC accesses: those before the PMIC layer's first message-bus access
// (the I2C driver reads the PMC base again later, for the function-disable register).
std::vector<Access> HandshakeAccesses(const sim::Platform &platform) {
  constexpr uint64_t kMessageBusExtension = 0xE00000D8;
  std::vector<Access> out;
  for (const Access &access :
       platform.trace().Accesses({EventKind::MmioRead, EventKind::MmioWrite})) {
    if (access.kind == EventKind::MmioWrite && access.target == kMessageBusExtension) {
      break;
    }
    if (access.target == kPcuPmcBase || access.target == kHandshake) {
      out.push_back(access);
    }
  }
  return out;
}

std::vector<uint64_t> HandshakeReadTimes(const sim::Platform &platform, unsigned width) {
  std::vector<uint64_t> out;
  for (const sim::Event &event : platform.trace().Filter({EventKind::MmioRead})) {
    if (event.target == kHandshake && event.width == width) {
      out.push_back(event.time_ns);
    }
  }
  return out;
}

sim::Scenario WithPolicy(std::map<std::string, int64_t> fields) {
  sim::Scenario scenario;
  scenario.thermal_policy = sim::BuildThermalPolicy(fields);
  return scenario;
}

TEST(ThermalPolicy, NoProtocolGivesTheDefaultsAndPerformsTheHandshake) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const THERMAL_SETTINGS &s = Settings(platform);
  EXPECT_EQ(s.ThermalFrameworkEnable, 1);
  EXPECT_EQ(s.PlatformTemp0, 90u);
  EXPECT_EQ(s.PlatformTemp1, 85);
  EXPECT_EQ(s.ThermistorTempB1, 55);
  EXPECT_EQ(s.ThermistorTempB4, 50);
  EXPECT_EQ(s.ThermalOption0, 3);
  EXPECT_EQ(s.ThermalParam2, 25u);
  EXPECT_EQ(s.ThermalFlag, 1);
  EXPECT_EQ(s.TccActivationOffset, 3);
  EXPECT_EQ(s.PmicThresholdTemp2, 110);
  const INT16 codes[] = {s.ThermistorCode0, s.ThermistorCode1, s.ThermistorCode2, s.ThermistorCode3,
                         s.ThermistorCode4};
  EXPECT_THAT(codes, ElementsAre(192, 167, 192, 167, 167));

  // Busy clear at once; the request is still pending at the first poll (the PMC takes 25 us)
  // and clear at the second, one PM-timer wait later.
  const Access expected[] = {
      {EventKind::MmioRead, kPcuPmcBase, 4, 0xFED03002},
      {EventKind::MmioRead, kHandshake, 4, 0x00000000},
      {EventKind::MmioRead, kHandshake, 2, 0x0000},
      {EventKind::MmioWrite, kHandshake, 2, 0x8040},
      {EventKind::MmioRead, kHandshake, 4, 0x00008040},
      {EventKind::MmioRead, kHandshake, 4, 0x00000000},
  };
  EXPECT_THAT(HandshakeAccesses(platform), ElementsAreArray(expected));
  EXPECT_EQ(platform.machine().pmc().requests().size(), 1u);
  test::ExpectNoFaults(platform);
}

TEST(ThermalPolicy, PollsArePacedBy359TicksOfThePmTimerFoundThroughTheAcpiBase) {
  sim::Scenario scenario;
  scenario.acpi_base = 0x1800;
  scenario.pmc.request_latency_ns = 250000; // a few polls
  // The delays of the later steps use the timer at the fixed port 0x408, which this base
  // moves away, and would never end: the PMIC is made unreachable without a wait instead, so
  // the driver stops after the policy step.
  scenario.power_unit.semaphore_required = false;
  scenario.i2c_controllers[6].switched_off = true;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_ABORTED);
  const std::vector<uint64_t> polls = HandshakeReadTimes(platform, 4);
  ASSERT_GE(polls.size(), 4u);
  const uint64_t wait_ns = sim::AcpiIoBlock::TicksToNs(359);
  for (size_t i = 2; i < polls.size(); i++) {
    EXPECT_GE(polls[i] - polls[i - 1], wait_ns) << "poll " << i;
    EXPECT_LT(polls[i] - polls[i - 1], wait_ns + 5000) << "poll " << i;
  }
  // The timer is looked up again for every wait: one ACPI-base read per wait.
  size_t base_reads = 0;
  for (const Access &access :
       platform.trace().Accesses({EventKind::MmioRead}, kPcuAcpiBase, kPcuAcpiBase)) {
    EXPECT_EQ(access.width, 2);
    base_reads++;
  }
  EXPECT_EQ(base_reads, polls.size() - 2);
  EXPECT_TRUE(platform.trace().Accesses({EventKind::PortIn}, 0x408, 0x408).empty());
  EXPECT_FALSE(platform.trace().Accesses({EventKind::PortIn}, 0x1808, 0x1808).empty());
  test::ExpectNoFaults(platform);
}

TEST(ThermalPolicy, WaitSpansAWrapOfTheTimer) {
  sim::Scenario scenario;
  scenario.pm_timer_start = 0xFFFFFF - 40; // wraps during the first wait
  scenario.pmc.request_latency_ns = 50000;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::vector<uint64_t> polls = HandshakeReadTimes(platform, 4);
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_GE(polls[2] - polls[1], sim::AcpiIoBlock::TicksToNs(359));
  test::ExpectNoFaults(platform);
}

TEST(ThermalPolicy, BusyPmcTimesOutAfterAHundredReadsWithoutWriting) {
  sim::Scenario scenario;
  scenario.pmc.busy_stuck = true;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS); // the main flow does not act on the timeout
  const std::vector<uint64_t> polls = HandshakeReadTimes(platform, 4);
  ASSERT_EQ(polls.size(), 100u);
  EXPECT_TRUE(platform.trace().Accesses({EventKind::MmioWrite}, kHandshake, kHandshake).empty());
  // 100 waits of about 100.3 us each: the last read is followed by its wait.
  const uint64_t span = polls.back() - polls.front();
  EXPECT_GE(span, 99 * sim::AcpiIoBlock::TicksToNs(359));
  EXPECT_LT(span, 99 * (sim::AcpiIoBlock::TicksToNs(359) + 5000));
  EXPECT_EQ(Settings(platform).ThermistorCode0, 192); // settings complete all the same
  test::ExpectNoFaults(platform);
}

TEST(ThermalPolicy, StuckRequestTimesOutAfterTheWriteAndKeepsTheBits) {
  sim::Scenario scenario;
  scenario.pmc.request_stuck = true;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(platform.trace().Accesses({EventKind::MmioWrite}, kHandshake, kHandshake).size(), 1u);
  EXPECT_EQ(HandshakeReadTimes(platform, 4).size(), 1u + 100u);
  EXPECT_EQ(platform.machine().pmc().Peek(sim::Pmc::kHandshake), 0x8040u);
  test::ExpectNoFaults(platform);
}

TEST(ThermalPolicy, WriteTouchesOnlyTheLowHalf) {
  sim::Scenario scenario;
  scenario.pmc.handshake_reset = 0x12340001;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const auto writes = platform.trace().Accesses({EventKind::MmioWrite}, kHandshake, kHandshake + 3);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (Access{EventKind::MmioWrite, kHandshake, 2, 0x8041}));
  EXPECT_EQ(platform.machine().pmc().Peek(sim::Pmc::kHandshake), 0x12340001u);
  test::ExpectNoFaults(platform);
}

struct RecordCase {
  const char *what;
  std::map<std::string, int64_t> fields;
  bool handshake;
  UINT8 framework;
  UINT32 platform_temp0;
  INT16 code0;
  UINT8 flag;
};

TEST(ThermalPolicy, RecordUseAndHandshakeDecision) {
  const RecordCase cases[] = {
      // Framework byte and PlatformTemp0 zero: not usable, every default, handshake made.
      {"unusable record", {{"PmcHandshakeSkip", 1}, {"ThermistorTempA0", 80}}, true, 1, 90, 192, 1},
      {"framework 2 makes it usable but disabled",
       {{"ThermalFrameworkEnable", 2}, {"PmcHandshakeSkip", 1}},
       false,
       0,
       0,
       302,
       0},
      {"PlatformTemp0 alone makes it usable",
       {{"PlatformTemp0", 0xFFFF}, {"PmcHandshakeSkip", 1}},
       true,
       0,
       65535,
       302,
       0},
      {"skip needs both bytes",
       {{"ThermalFrameworkEnable", 1}, {"PmcHandshakeSkip", 1}},
       false,
       1,
       0,
       302,
       0},
      {"59 C raises to 60",
       {{"ThermalFrameworkEnable", 1}, {"ThermistorTempA0", 59}},
       true,
       1,
       0,
       302,
       0},
      {"60 C gives the code of 65",
       {{"ThermalFrameworkEnable", 1}, {"ThermistorTempA0", 60}},
       true,
       1,
       0,
       258,
       0},
      {"-10 C", {{"ThermalFrameworkEnable", 1}, {"ThermistorTempA0", -10}}, true, 1, 0, 302, 0},
      {"ThermalFlag 2 is clear",
       {{"ThermalFrameworkEnable", 1}, {"ThermalFlag", 2}},
       true,
       1,
       0,
       302,
       0},
      {"ThermalFlag 1", {{"ThermalFrameworkEnable", 1}, {"ThermalFlag", 1}}, true, 1, 0, 302, 1},
  };
  for (const RecordCase &c : cases) {
    sim::Platform platform(WithPolicy(c.fields));
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << c.what;
    const THERMAL_SETTINGS &s = Settings(platform);
    EXPECT_EQ(s.ThermalFrameworkEnable, c.framework) << c.what;
    EXPECT_EQ(s.PlatformTemp0, c.platform_temp0) << c.what;
    EXPECT_EQ(s.ThermistorCode0, c.code0) << c.what;
    EXPECT_EQ(s.ThermalFlag, c.flag) << c.what;
    EXPECT_EQ(HandshakeAccesses(platform).empty(), !c.handshake) << c.what;
    test::ExpectNoFaults(platform);
  }
}

TEST(ThermalPolicy, UsableRecordIsCopiedFieldByField) {
  sim::Platform platform(WithPolicy({{"ThermalFrameworkEnable", 1},
                                     {"PlatformTemp1", 99},
                                     {"ThermistorTempA1", 81},
                                     {"ThermistorTempB3", -7},
                                     {"ThermalOption1", 0x5A},
                                     {"ThermalParam4", 0x11223344},
                                     {"Msr674Bit0Enable", 2},
                                     {"ThermalMonitorMode", 3},
                                     {"TccActivationOffset", 9},
                                     {"PmicThresholdTemp1", 66}}));
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const THERMAL_SETTINGS &s = Settings(platform);
  EXPECT_EQ(s.PlatformTemp1, 99);
  EXPECT_EQ(s.ThermistorTempA1, 81);
  EXPECT_EQ(s.ThermistorCode1, 141); // the code of 86 C: 144 - 18 * 9 / 50
  EXPECT_EQ(s.ThermistorTempB3, -7);
  EXPECT_EQ(s.ThermalOption1, 0x5A);
  EXPECT_EQ(s.ThermalParam4, 0x11223344u);
  EXPECT_EQ(s.Msr674Bit0Enable, 2);
  EXPECT_EQ(s.ThermalMonitorMode, 3);
  EXPECT_EQ(s.TccActivationOffset, 9);
  EXPECT_EQ(s.PmicThresholdTemp1, 66);
  EXPECT_EQ(s.ThermistorCode4, 302); // zero temperature in the record: below 60
  test::ExpectNoFaults(platform);
}

} // namespace
