// PMIC register access with arbitration of bus 6: the semaphore paths of PmicRead and
// PmicWrite in the entry point's PMIC-ID read, the once-per-image requirement read, the SoC
// stepping, and the guarded forms with their cold reset.
#include "driver/platform/PmicBus.h"
#include "sim/hardware/i2c_bus.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/pcu_bridge.h"
#include "sim/hardware/power_unit.h"
#include "sim/hardware/reset_control.h"
#include "support/linked_driver.h"
#include "support/platform_test.h"
#include "support/sideband.h"

namespace {

using sim::EventKind;
using sim::I2cDir;
using sim::I2cTransfer;
using test::SbRead;
using test::SbWrite;
using test::Sideband;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint32_t kPolicy = 0x104;
constexpr uint32_t kSemaphore = 0x10E;
constexpr uint64_t kWaitNs = 10056; // one 10 us delay: 36 ticks of the PM timer

// The entry point's PMIC-ID read: its sideband accesses, up to the first thermal write.
std::vector<Sideband> IdReadSideband(const sim::Platform &platform) {
  const size_t start = platform.entry_trace_start();
  return test::SidebandFrom(platform, start, test::FirstSidebandWrite(platform, 0x80, start));
}

size_t CountSideband(const std::vector<Sideband> &accesses, const Sideband &which) {
  return static_cast<size_t>(std::count(accesses.begin(), accesses.end(), which));
}

TEST(PmicBus, SemaphorePathsOfThePmicIdRead) {
  struct Case {
    const char *what;
    bool required;
    uint64_t grant_latency_ns;
    uint32_t semaphore_at_power_on;
    std::vector<Sideband> expected;
    uint32_t policy_at_power_on = 0; // register 0x104's other bits
  };
  const Case cases[] = {
      {"not required: no semaphore register is touched", false, 30000, 0, {SbRead(kPolicy, 0)}},
      {"only bit 8 of 0x104 counts: every other bit set is still not required",
       false,
       30000,
       0,
       {SbRead(kPolicy, 0xFFFFFEFF)},
       0xFFFFFFFF},
      {"already granted: neither taken nor given back",
       true,
       30000,
       0x3,
       {SbRead(kPolicy, 0x100), SbRead(kSemaphore, 0x3)}},
      {"granted on the first poll",
       true,
       5000,
       0,
       {SbRead(kPolicy, 0x100), SbRead(kSemaphore, 0),       // not held
        SbRead(kSemaphore, 0), SbWrite(kSemaphore, 0x2),     // request
        SbRead(kSemaphore, 0x3),                             // first poll: granted
        SbRead(kSemaphore, 0x3), SbWrite(kSemaphore, 0x2)}}, // released, request bit kept
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.power_unit.semaphore_required = c.required;
    scenario.power_unit.grant_latency_ns = c.grant_latency_ns;
    scenario.power_unit.registers[kSemaphore] = c.semaphore_at_power_on;
    scenario.power_unit.registers[kPolicy] = c.policy_at_power_on;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << c.what;
    EXPECT_THAT(IdReadSideband(platform), ElementsAreArray(c.expected)) << c.what;
    const std::vector<I2cTransfer> transfers =
        sim::DecodeI2cTransfers(platform.trace(), platform.machine());
    ASSERT_FALSE(transfers.empty()) << c.what;
    EXPECT_EQ(transfers[0],
              (I2cTransfer{.bus = 6, .slave = 0x6E, .reg = 0x00, .dir = I2cDir::Read, .value = 31}))
        << c.what;
    EXPECT_THAT(platform.machine().power_unit().violations(), IsEmpty()) << c.what;
    // A grant an earlier phase left with the host is not the driver's to give back; the power
    // unit still cannot use its bus when the entry point returns.
    if (c.semaphore_at_power_on != 0) {
      EXPECT_THAT(test::FaultTexts(platform),
                  ElementsAre("bus-6 semaphore still held when the entry point returned"));
    } else {
      test::ExpectNoFaults(platform);
    }
  }
}

// The power unit drives bus 6 itself while it holds the bus. Granted, the host's read goes
// through its bursts untouched; without a grant the read's START loses arbitration, the
// controller aborts and the decoder says why.
TEST(PmicBus, StartAgainstThePowerUnitsOwnTransferLosesArbitration) {
  for (const bool granted : {true, false}) {
    SCOPED_TRACE(granted ? "granted" : "never granted");
    sim::Scenario scenario;
    scenario.power_unit.never_granted = !granted;
    scenario.power_unit.own_traffic_period_ns = 200000;
    scenario.power_unit.own_traffic_length_ns = 200000; // the unit uses its bus all the time
    sim::Platform platform(scenario);
    EXPECT_EQ(platform.Boot(), granted ? EFI_SUCCESS : EFI_ABORTED);
    const std::vector<I2cTransfer> transfers =
        sim::DecodeI2cTransfers(platform.trace(), platform.machine());
    ASSERT_FALSE(transfers.empty());
    if (granted) {
      EXPECT_EQ(
          transfers[0],
          (I2cTransfer{.bus = 6, .slave = 0x6E, .reg = 0x00, .dir = I2cDir::Read, .value = 31}));
      test::ExpectNoFaults(platform);
      continue;
    }
    // The register byte never went out: the transfer stays a write without data.
    EXPECT_EQ(transfers[0], (I2cTransfer{.bus = 6,
                                         .slave = 0x6E,
                                         .reg = 0x00,
                                         .dir = I2cDir::Write,
                                         .status = sim::I2cTransferStatus::LostArbitration}));
    EXPECT_EQ(std::string(sim::I2cTransferStatusName(transfers[0].status)), "lost arbitration");
    const auto &aborts = platform.machine().i2c_controller(6).aborts();
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].cause, sim::I2cController::AbortCause::ArbitrationLost);
    // Nothing of the host's reached the wire.
    EXPECT_THAT(platform.machine().i2c_bus(6).log(), IsEmpty());
    EXPECT_THAT(test::FaultTexts(platform),
                ElementsAre("arbitration violation: transfer on I2C bus 6 without the power "
                            "unit's semaphore"));
  }
}

TEST(PmicBus, GrantOnTheFirstPollEndsTheWaitAfterOneDelay) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 5000;
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  std::vector<sim::SidebandAccess> accesses;
  for (const sim::SidebandAccess &access : sim::DecodeSideband(platform.trace().events())) {
    if (access.reg == kSemaphore) {
      accesses.push_back(access);
    }
  }
  ASSERT_GE(accesses.size(), 4u);
  // [0] not held, [1] and [2] the request, [3] the poll one wait later.
  const uint64_t waited = accesses[3].time_ns - accesses[2].time_ns;
  EXPECT_GE(waited, kWaitNs);
  EXPECT_LT(waited, kWaitNs + 2000);
  test::ExpectNoFaults(platform);
}

TEST(PmicBus, NeverGrantedSemaphoreTimesOutAfter3000WaitsAndTheReadGoesAheadUnguarded) {
  sim::Scenario scenario;
  scenario.power_unit.never_granted = true;
  sim::Platform platform(scenario);
  // The time-out is not reported: the read goes ahead and the PMIC answers.
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const std::vector<Sideband> accesses = IdReadSideband(platform);
  std::vector<Sideband> expected = {SbRead(kPolicy, 0x100), SbRead(kSemaphore, 0),
                                    SbRead(kSemaphore, 0), SbWrite(kSemaphore, 0x2)};
  expected.insert(expected.end(), 2999, SbRead(kSemaphore, 0x2)); // polls after waits 1-2999
  // After the 3000th wait: the grant bit written back as 0 unseen, then one more read.
  expected.insert(expected.end(),
                  {SbRead(kSemaphore, 0x2), SbWrite(kSemaphore, 0x2), SbRead(kSemaphore, 0x2),
                   // the read's own give-back after the transfer
                   SbRead(kSemaphore, 0x2), SbWrite(kSemaphore, 0x2)});
  EXPECT_THAT(accesses, ElementsAreArray(expected));

  // About 30 ms from the request to the give-back of the time-out.
  std::vector<uint64_t> writes;
  for (const sim::SidebandAccess &access : sim::DecodeSideband(platform.trace().events())) {
    if (access.reg == kSemaphore && access.opcode == 0x07) {
      writes.push_back(access.time_ns);
    }
  }
  ASSERT_GE(writes.size(), 2u);
  EXPECT_GE(writes[1] - writes[0], 3000 * kWaitNs);
  // The 3000th wait comes before the time-out's read, as each other wait before its poll.
  std::vector<uint64_t> reads;
  for (const sim::SidebandAccess &access : sim::DecodeSideband(platform.trace().events())) {
    if (access.reg == kSemaphore && access.opcode == 0x06 && access.time_ns > writes[0] &&
        access.time_ns < writes[1]) {
      reads.push_back(access.time_ns);
    }
  }
  ASSERT_EQ(reads.size(), 3000u); // 2999 polls and the time-out's read
  for (size_t i = 1; i < reads.size(); i++) {
    ASSERT_GE(reads[i] - reads[i - 1], kWaitNs) << "read " << i;
  }
  // Each poll also costs its timer reads past the target and one sideband read.
  EXPECT_LT(writes[1] - writes[0], 3000 * (kWaitNs + 2000));
  // The ungranted transfer is the power unit's arbitration violation.
  EXPECT_FALSE(platform.machine().power_unit().violations().empty());
  EXPECT_THAT(test::FaultTexts(platform), Each(HasSubstr("arbitration violation")));
}

TEST(PmicBus, RequirementIsReadOnceForEachImage) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.SignalReadyToBoot(); // further reads and writes of the same image
  const std::vector<Sideband> accesses = test::SidebandFrom(platform);
  ASSERT_FALSE(accesses.empty());
  EXPECT_EQ(accesses[0], SbRead(kPolicy, 0x100));
  EXPECT_EQ(CountSideband(accesses, SbRead(kPolicy, 0x100)), 1u);
  // Later writes to 0x104 do not change what the image has learnt.
  platform.Reboot();
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(CountSideband(test::SidebandFrom(platform), SbRead(kPolicy, 0x100)), 2u);
  test::ExpectNoFaults(platform);
}

// Driver functions called directly on a platform, for what the image's own callers cannot
// show: argument checks, the stepping map and the guarded forms (used by PMIC variants 1, 2).
class PmicBusCalls : public test::LinkedDriverTest {
protected:
  std::vector<uint8_t> ResetPortWrites(size_t first) {
    std::vector<uint8_t> out;
    const auto &events = platform().trace().events();
    for (size_t i = first; i < events.size(); i++) {
      if (events[i].kind == EventKind::PortOut && events[i].target == 0xCF9) {
        out.push_back(static_cast<uint8_t>(events[i].value));
      }
    }
    return out;
  }
};

TEST_F(PmicBusCalls, CountOtherThanOneIsRejectedWithoutTouchingAnything) {
  Start();
  for (const UINTN count : {UINTN{0}, UINTN{2}, UINTN{256}}) {
    const size_t mark = Mark();
    UINT8 buffer[2] = {0x5A, 0x5A};
    EXPECT_EQ(PmicRead(6, 0x6E, 0x00, count, buffer), EFI_INVALID_PARAMETER) << count;
    EXPECT_EQ(PmicWrite(6, 0x6E, 0x91, count, buffer), EFI_INVALID_PARAMETER) << count;
    EXPECT_EQ(Mark(), mark) << "no access, no call, count " << count;
    EXPECT_EQ(buffer[0], 0x5A);
  }
  // The requirement is still unread: the first valid access reads it.
  UINT8 id = 0;
  const size_t mark = Mark();
  EXPECT_EQ(PmicRead(6, 0x6E, 0x00, 1, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 31);
  EXPECT_EQ(test::SidebandFrom(platform(), mark).front(), SbRead(kPolicy, 0x100));
  EXPECT_THAT(test::FaultTexts(machine()), IsEmpty());
}

// Only bit 8 of register 0x104 is kept: the other bits say nothing about the semaphore.
TEST_F(PmicBusCalls, OnlyBit8OfThePolicyRegisterIsLearnt) {
  struct Case {
    uint32_t policy;
    bool required;
  };
  for (const Case &c : {Case{0x00000100, true}, Case{0xFFFFFFFF, true}, Case{0xFFFFFEFF, false},
                        Case{0x00000000, false}}) {
    sim::Scenario scenario;
    scenario.power_unit.registers[kPolicy] = c.policy;
    scenario.power_unit.semaphore_required = c.required;
    scenario.power_unit.grant_latency_ns = 5000;
    Start(scenario);
    const size_t mark = Mark();
    UINT8 id = 0;
    EXPECT_EQ(PmicRead(6, 0x6E, 0x00, 1, &id), EFI_SUCCESS) << std::hex << c.policy;
    EXPECT_EQ(mPmicBusSemaphoreRequired, c.required ? 0x100u : 0u) << std::hex << c.policy;
    const std::vector<Sideband> accesses = test::SidebandFrom(platform(), mark);
    EXPECT_EQ(accesses.size(), c.required ? 7u : 1u) << std::hex << c.policy;
    EXPECT_THAT(test::FaultTexts(machine()), IsEmpty()) << std::hex << c.policy;
  }
}

TEST_F(PmicBusCalls, SteppingFollowsTheRevisionMap) {
  // Stepping by revision AND 0xFC, rows 0x00, 0x10, ... 0x30, 0x80 ... 0xB0; bit 6 gives 32.
  const std::map<uint8_t, std::array<UINTN, 4>> kMap = {
      {0x00, {0, 1, 2, 3}},     {0x10, {8, 9, 10, 11}},   {0x20, {16, 17, 18, 19}},
      {0x30, {24, 25, 26, 27}}, {0x80, {4, 5, 6, 7}},     {0x90, {12, 13, 14, 15}},
      {0xA0, {20, 21, 22, 23}}, {0xB0, {28, 29, 30, 31}},
  };
  Start();
  for (unsigned revision = 0; revision < 256; revision++) {
    platform().machine().pcu().Set8(sim::PciFunction::kRevisionId, static_cast<uint8_t>(revision));
    const auto row = kMap.find(static_cast<uint8_t>(revision & 0xF0));
    const UINTN expected = (revision & 0x40) != 0 ? 32 : row->second[(revision >> 2) & 3];
    const size_t mark = Mark();
    EXPECT_EQ(GetSocStepping(), expected) << "revision " << revision;
    EXPECT_THAT(MmioFrom(mark),
                ElementsAre(sim::Access{EventKind::MmioRead, 0xE00F8008, 1, revision}))
        << "revision " << revision;
  }
  EXPECT_THAT(test::FaultTexts(machine()), IsEmpty());
}

TEST_F(PmicBusCalls, GuardHoldsTheSemaphoreAroundTheAccessFromStepping2) {
  struct Case {
    uint8_t revision;
    bool guarded;
  };
  for (const Case &c : {Case{0x03, false}, Case{0x07, false}, Case{0x08, true}, Case{0x80, true},
                        Case{0x40, true}}) {
    sim::Scenario scenario;
    scenario.soc_revision = c.revision;
    scenario.power_unit.grant_latency_ns = 5000;
    Start(scenario);
    const size_t mark = Mark();
    EXPECT_EQ(GuardedPmicRead(6, 0x6E, 0x00), 31) << int(c.revision);
    std::vector<Sideband> expected;
    if (c.guarded) {
      expected = {SbRead(kSemaphore, 0), SbWrite(kSemaphore, 0x2), SbRead(kSemaphore, 0x3),
                  // the read finds the bus held and leaves it to the guard
                  SbRead(kPolicy, 0x100), SbRead(kSemaphore, 0x3), SbRead(kSemaphore, 0x3),
                  SbWrite(kSemaphore, 0x2)};
    } else {
      expected = {SbRead(kPolicy, 0x100),   SbRead(kSemaphore, 0),   SbRead(kSemaphore, 0),
                  SbWrite(kSemaphore, 0x2), SbRead(kSemaphore, 0x3), SbRead(kSemaphore, 0x3),
                  SbWrite(kSemaphore, 0x2)};
    }
    EXPECT_THAT(test::SidebandFrom(platform(), mark), ElementsAreArray(expected))
        << int(c.revision);
    EXPECT_THAT(ResetPortWrites(mark), IsEmpty());
    EXPECT_THAT(test::FaultTexts(machine()), IsEmpty()) << int(c.revision);
  }
}

TEST_F(PmicBusCalls, GuardTakesTheSemaphoreOnAnyBus) {
  sim::Scenario scenario;
  scenario.soc_revision = 0x08;
  scenario.power_unit.grant_latency_ns = 5000;
  scenario.i2c_slaves.push_back({.bus = 2, .address = 0x6B, .registers = {{0x01, 0x42}}});
  Start(scenario);
  const size_t mark = Mark();
  EXPECT_EQ(GuardedPmicWrite(2, 0x6B, 0x01, 0x43), EFI_SUCCESS);
  EXPECT_THAT(test::SidebandFrom(platform(), mark),
              ElementsAre(SbRead(kSemaphore, 0), SbWrite(kSemaphore, 0x2), SbRead(kSemaphore, 0x3),
                          SbRead(kPolicy, 0x100),
                          // bus 2: the read itself takes nothing
                          SbRead(kSemaphore, 0x3), SbWrite(kSemaphore, 0x2)));
  EXPECT_EQ(GuardedPmicRead(2, 0x6B, 0x01), 0x43);
  EXPECT_THAT(test::FaultTexts(machine()), IsEmpty());
}

TEST_F(PmicBusCalls, GuardTimeOutResetsThePlatformAndStillMakesTheAccess) {
  sim::Scenario scenario;
  scenario.soc_revision = 0x08;
  scenario.power_unit.never_granted = true;
  Start(scenario);
  const size_t mark = Mark();
  EXPECT_EQ(GuardedPmicRead(6, 0x6E, 0x00), 31);
  EXPECT_THAT(ResetPortWrites(mark), ElementsAre(0x02, 0x0E));
  const auto &requests = machine().reset_control().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value, 0x0E);
  // After the reset request: the read's own attempt (another time-out), the transfer, the
  // read's give-back and the guard's.
  const std::vector<Sideband> accesses = test::SidebandFrom(platform(), mark);
  EXPECT_EQ(CountSideband(accesses, SbWrite(kSemaphore, 0x2)), 1u + 1 + 1 + 1 + 1 + 1);
  ASSERT_GE(accesses.size(), 4u);
  const std::vector<Sideband> tail(accesses.end() - 4, accesses.end());
  EXPECT_THAT(tail, ElementsAre(SbRead(kSemaphore, 0x2), SbWrite(kSemaphore, 0x2),
                                SbRead(kSemaphore, 0x2), SbWrite(kSemaphore, 0x2)));
  // The transfer went ahead after the reset request, without the bus.
  const auto &violations = machine().power_unit().violations();
  ASSERT_FALSE(violations.empty());
  EXPECT_GT(violations[0].time_ns, requests[0].time_ns);
  EXPECT_THAT(test::FaultTexts(machine()), Each(HasSubstr("arbitration violation")));
}

// The semaphore covers the whole access: the bus is given back only after the STOP has gone
// out. For a write that is some 25 us after its data byte left the transmit FIFO.
TEST_F(PmicBusCalls, AccessGivesTheBusBackOnlyAfterItsStop) {
  struct Case {
    const char *what;
    bool write;
    bool absent;       // the NACKed address ends the transfer with a STOP too
    bool refuses_read; // the address after the repeated START is NACKed
  };
  for (const Case &c :
       {Case{"read", false, false, false}, Case{"write", true, false, false},
        Case{"read, no answer", false, true, false}, Case{"write, no answer", true, true, false},
        Case{"read refused at its repeated START", false, false, true}}) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario;
    if (c.absent) {
      scenario.i2c_slaves.push_back({.bus = 6, .address = 0x6E, .absent = true});
    }
    if (c.refuses_read) {
      scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x00});
    }
    Start(scenario);
    const size_t mark = Mark();
    UINT8 value = 0x07;
    EXPECT_EQ(c.write ? PmicWrite(6, 0x6E, 0x91, 1, &value) : PmicRead(6, 0x6E, 0x00, 1, &value),
              c.absent || c.refuses_read ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    machine().clock().Advance(1000000); // lets a late STOP reach the bus log
    machine().i2c_controller(6).Peek(sim::I2cController::kStatus);
    uint64_t give_back_ns = 0;
    std::vector<sim::Event> slice(platform().trace().events().begin() + static_cast<long>(mark),
                                  platform().trace().events().end());
    for (const sim::SidebandAccess &access : sim::DecodeSideband(slice)) {
      if (access.reg == kSemaphore && access.opcode == 0x07) {
        give_back_ns = access.time_ns; // the last write of 0x10E
      }
    }
    const auto &log = machine().i2c_bus(6).log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, sim::I2cBusEvent::Kind::Stop);
    EXPECT_LE(log.back().time_ns, give_back_ns);
    EXPECT_FALSE(machine().power_unit().granted());
    EXPECT_THAT(test::FaultTexts(machine()), IsEmpty());
  }
}

TEST_F(PmicBusCalls, GuardedAccessToASilentSlaveReadsFFAndTheWriteReportsTheFailure) {
  sim::Scenario scenario;
  scenario.soc_revision = 0x08;
  scenario.power_unit.grant_latency_ns = 5000;
  // Nothing answers at 0x5E on bus 6 (the PMIC's secondary slave is silent).
  scenario.i2c_slaves.push_back({.bus = 6, .address = 0x5E, .absent = true});
  Start(scenario);
  EXPECT_EQ(GuardedPmicRead(6, 0x5E, 0x10), 0xFF);
  const UINT8 value = 0x12;
  const EFI_STATUS direct = PmicWrite(6, 0x5E, 0x10, 1, &value);
  EXPECT_EQ(direct, EFI_DEVICE_ERROR);
  // The guarded write passes the write's own status on.
  EXPECT_EQ(GuardedPmicWrite(6, 0x5E, 0x10, 0x12), direct);
  EXPECT_EQ(GuardedPmicWrite(6, 0x6E, 0x91, 0x07), EFI_SUCCESS);
  EXPECT_THAT(test::FaultTexts(machine()), IsEmpty());
}

} // namespace
