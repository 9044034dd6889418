// Thermal policy: settings from the policy record or the defaults, the derived thermistor
// codes, and the PMC handshake with its two bounded waits on the PM timer.
#include "driver/thermal/ThermalPolicy.h"
#include <optional>

#include "sim/hardware/acpi_io.h"
#include "sim/hardware/native_run.h"
#include "sim/hardware/pcu_bridge.h"
#include "sim/hardware/pmc.h"
#include "support/linked_driver.h"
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

// The record as the external format lays it out, built byte by byte from its fixed offsets
// rather than from the field table the driver and the simulator share. The bytes the driver
// does not read hold values that would show if one were read in place of its neighbour.
TEST(ThermalPolicy, RecordFieldsAreReadAtTheirFixedOffsets) {
  std::vector<uint8_t> record(THERMAL_POLICY_MIN_SIZE, 0);
  const auto put = [&record](size_t offset, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; i++) {
      record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  put(0x01, 1, 1); // framework enabled
  put(0x02, 1, 1); // handshake skipped; 0x00 and 0x03 stay 0, so a shifted read makes it
  put(0x04, 0x1234, 2);
  put(0x06, 0x0456, 2);
  for (uint32_t i = 0; i < 10; i++) {
    put(0x08 + 2 * i, 61 + i, 2); // A0 61, B0 62, A1 63 ... B4 70
  }
  put(0x1C, 0xA1, 1);
  put(0x1D, 0xA2, 1);
  put(0x1E, 0xEE, 1);
  put(0x1F, 0xEE, 1);
  for (uint32_t i = 0; i < 5; i++) {
    put(0x20 + 4 * i, 0x11223300 + i, 4);
  }
  put(0x34, 1, 1);
  put(0x35, 0xEE, 1);
  put(0x36, 1, 1);
  put(0x37, 2, 1);
  put(0x38, 0x2A, 1);
  put(0x39, 100, 1);
  put(0x3A, 101, 1);
  put(0x3B, 102, 1);
  sim::Scenario scenario;
  scenario.thermal_policy = record;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const THERMAL_SETTINGS &s = Settings(platform);
  EXPECT_EQ(s.ThermalFrameworkEnable, 1);
  EXPECT_EQ(s.PlatformTemp0, 0x1234u);
  EXPECT_EQ(s.PlatformTemp1, 0x0456);
  const INT16 temps[] = {s.ThermistorTempA0, s.ThermistorTempB0, s.ThermistorTempA1,
                         s.ThermistorTempB1, s.ThermistorTempA2, s.ThermistorTempB2,
                         s.ThermistorTempA3, s.ThermistorTempB3, s.ThermistorTempA4,
                         s.ThermistorTempB4};
  EXPECT_THAT(temps, ElementsAre(61, 62, 63, 64, 65, 66, 67, 68, 69, 70));
  EXPECT_EQ(s.ThermalOption0, 0xA1);
  EXPECT_EQ(s.ThermalOption1, 0xA2);
  const UINT32 params[] = {s.ThermalParam0, s.ThermalParam1, s.ThermalParam2, s.ThermalParam3,
                           s.ThermalParam4};
  EXPECT_THAT(params, ElementsAre(0x11223300u, 0x11223301u, 0x11223302u, 0x11223303u, 0x11223304u));
  EXPECT_EQ(s.ThermalFlag, 1);
  EXPECT_EQ(s.Msr674Bit0Enable, 1);
  EXPECT_EQ(s.ThermalMonitorMode, 2);
  EXPECT_EQ(s.TccActivationOffset, 0x2A);
  const UINT8 thresholds[] = {s.PmicThresholdTemp0, s.PmicThresholdTemp1, s.PmicThresholdTemp2};
  EXPECT_THAT(thresholds, ElementsAre(100, 101, 102));
  EXPECT_TRUE(HandshakeAccesses(platform).empty());
  test::ExpectNoFaults(platform);
}

// A lookup answered with a warning gives no record (a warning is not the interface), and one
// without an interface has none to read: the defaults apply, and with no record bytes asking
// to skip it the handshake is made. The record offered would skip it and set PlatformTemp0.
TEST(ThermalPolicy, LookupWithAWarningOrANullInterfaceGivesNoRecord) {
  struct Case {
    const char *what;
    void (*edit)(sim::Scenario &);
    EFI_STATUS lookup;
  };
  const Case cases[] = {
      {"warning",
       [](sim::Scenario &s) {
         s.service_failures = {{"LocateProtocol", 1, EFI_WARN_UNKNOWN_GLYPH}};
       },
       EFI_WARN_UNKNOWN_GLYPH},
      {"null interface", [](sim::Scenario &s) { s.null_interfaces = {"THERMAL_POLICY_PROTOCOL"}; },
       EFI_SUCCESS},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
    sim::Scenario scenario =
        WithPolicy({{"ThermalFrameworkEnable", 1}, {"PmcHandshakeSkip", 1}, {"PlatformTemp0", 50}});
    c.edit(scenario);
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    const std::vector<sim::Call> calls = platform.trace().Calls();
    const auto lookup = std::find_if(calls.begin(), calls.end(), [](const sim::Call &call) {
      return call.name == "LocateProtocol";
    });
    ASSERT_NE(lookup, calls.end());
    EXPECT_EQ(*lookup, (sim::Call{"LocateProtocol", "THERMAL_POLICY_PROTOCOL", c.lookup}));
    EXPECT_EQ(Settings(platform).PlatformTemp0, 90u);
    EXPECT_EQ(Settings(platform).ThermistorCode0, 192);
    EXPECT_FALSE(HandshakeAccesses(platform).empty());
    test::ExpectNoFaults(platform);
  }
}

} // namespace

// The handshake's waits called directly: each reads the PM timer at the port the ACPI base
// register names (bits 15:7; its other bits are no part of the base) until 359 ticks have
// passed, whatever the counter's position against its wrap.
namespace {

class HandshakeWait : public test::LinkedDriverTest {
protected:
  static constexpr uint32_t kWaitTicks = 359;
  static constexpr uint32_t kTimerModulus = 0x1000000;
  // Well above the 10 ms of a full time-out: a wait on a timer that never counts is stopped.
  static constexpr uint64_t kBudgetNs = 50'000'000;

  // Builds the platform and starts its time budget.
  void StartBudgeted(sim::Scenario scenario) {
    scenario.time_budget_ns = kBudgetNs;
    Start(scenario);
    machine().StartTimeBudget();
  }

  // Calls body as the platform calls driver code, so that the budget can stop it; false when
  // it was stopped.
  template <typename Body> static bool Budgeted(Body &&body) {
    return sim::RunNative(std::forward<Body>(body));
  }

  // The status of WaitRegisterBitsClear on the stuck handshake register, or EFI_ABORTED when
  // the budget stopped it.
  static EFI_STATUS WaitOnStuckRegister() {
    EFI_STATUS status = EFI_ABORTED;
    Budgeted([&status] { status = WaitRegisterBitsClear(kHandshake, 0x80000000); });
    return status;
  }

  // The PM-timer readings of each wait from index first on; a wait begins with its look-up of
  // the ACPI base. Every reading must be a 32-bit read of port.
  std::vector<std::vector<uint32_t>> Waits(size_t first, uint16_t port) {
    std::vector<std::vector<uint32_t>> waits;
    const auto &events = platform().trace().events();
    for (size_t i = first; i < events.size(); i++) {
      const sim::Event &event = events[i];
      if (event.kind == EventKind::MmioRead && event.target == kPcuAcpiBase) {
        waits.emplace_back();
      } else if (event.kind == EventKind::PortIn) {
        EXPECT_EQ(event.target, port);
        EXPECT_EQ(event.width, 4);
        if (!waits.empty()) {
          waits.back().push_back(static_cast<uint32_t>(event.value));
        }
      }
    }
    return waits;
  }

  // Runs WaitRegisterBitsClear on the stuck handshake register, the first timer reading being
  // first_reading (none: the scenario's own start).
  std::vector<std::vector<uint32_t>> RunStuck(sim::Scenario scenario, uint16_t acpi_register,
                                              std::optional<uint32_t> first_reading) {
    scenario.pmc.busy_stuck = true;
    if (first_reading) {
      // Where the first reading falls from a start of 0, then the start that moves it there.
      scenario.pm_timer_start = 0;
      StartBudgeted(scenario);
      machine().pcu().Set16(sim::PcuBridge::kAcpiBase, acpi_register);
      size_t mark = Mark();
      EXPECT_EQ(WaitOnStuckRegister(), EFI_TIMEOUT);
      const std::vector<std::vector<uint32_t>> probe = Waits(mark, scenario.acpi_base + 8);
      EXPECT_FALSE(probe.empty() || probe[0].empty());
      scenario.pm_timer_start = (*first_reading - probe.at(0).at(0)) % kTimerModulus;
    }
    StartBudgeted(scenario);
    machine().pcu().Set16(sim::PcuBridge::kAcpiBase, acpi_register);
    const size_t mark = Mark();
    EXPECT_EQ(WaitOnStuckRegister(), EFI_TIMEOUT);
    return Waits(mark, scenario.acpi_base + 8);
  }
};

TEST_F(HandshakeWait, EachWaitRunsTo359TicksOnTheTimerTheAcpiBaseNames) {
  struct Case {
    const char *what;
    uint16_t acpi_base;
    uint16_t acpi_register; // as the register reads, I/O-space bit and reserved bits included
    std::optional<uint32_t> first_reading;
  };
  const Case cases[] = {
      {"the built-in base", 0x400, 0x0401, std::nullopt},
      {"a base on an odd 0x80 step, reserved bits set", 0x1880, 0x18FF, std::nullopt},
      {"target one below the wrap", 0x400, 0x0401, kTimerModulus - kWaitTicks - 1},
      {"target exactly at the wrap", 0x400, 0x0401, kTimerModulus - kWaitTicks},
      {"target one past the wrap", 0x400, 0x0401, kTimerModulus - kWaitTicks + 1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
    sim::Scenario scenario;
    scenario.acpi_base = c.acpi_base;
    const std::vector<std::vector<uint32_t>> waits =
        RunStuck(scenario, c.acpi_register, c.first_reading);
    ASSERT_EQ(waits.size(), 100u);
    if (c.first_reading) {
      ASSERT_FALSE(waits[0].empty());
      EXPECT_EQ(waits[0][0], *c.first_reading);
    }
    for (size_t w = 0; w < waits.size(); w++) {
      const std::vector<uint32_t> &r = waits[w];
      ASSERT_GE(r.size(), 2u) << "wait " << w;
      // It stops at the first reading at or past the target, not one later.
      EXPECT_GE((r.back() - r.front()) % kTimerModulus, kWaitTicks) << "wait " << w;
      EXPECT_LT((r[r.size() - 2] - r.front()) % kTimerModulus, kWaitTicks) << "wait " << w;
    }
    EXPECT_THAT(test::FaultTexts(machine()), ::testing::IsEmpty());
  }
}

// The PMC base register's bits 8:0 (decode enable among them) are no part of the base.
TEST_F(HandshakeWait, PmcBaseBitsBelowTheBaseAreIgnored) {
  StartBudgeted(sim::Scenario::Default());
  machine().pcu().Set32(sim::PcuBridge::kPmcBase, 0xFED031FF);
  const size_t mark = Mark();
  EFI_STATUS status = EFI_ABORTED;
  EXPECT_TRUE(Budgeted([&status] { status = ReadThermalPolicy(); }));
  EXPECT_EQ(status, EFI_SUCCESS);
  std::vector<Access> pmc;
  for (const Access &access : MmioFrom(mark, 0xFED03000, 0xFED03FFF)) {
    pmc.push_back(access);
  }
  ASSERT_EQ(pmc.size(), 5u);
  for (size_t i = 0; i < pmc.size(); i++) {
    EXPECT_EQ(pmc[i].target, kHandshake) << "access " << i;
  }
  EXPECT_THAT(test::FaultTexts(machine()), ::testing::IsEmpty());
}

} // namespace
