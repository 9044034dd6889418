// The I2C host-controller model: reset and PCI visibility, enable latency, bus timing from the
// programmed counts, addressing, FIFOs, transmit aborts and the scenario's faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/pmc.h"
#include "sim/platform.h"

namespace {

using sim::I2cBusEvent;
using sim::I2cController;
using K = I2cBusEvent::Kind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint64_t kFastPeriodNs = 2466;      // (0x71 + 8 + 0xCE + 1) / 133 MHz
constexpr uint64_t kStandardPeriodNs = 10241; // (0x28F + 8 + 0x2BA + 1) / 133 MHz

uint64_t ReadUnaligned(const uint8_t *bytes) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

std::vector<std::string> Faults(const sim::Machine &machine) {
  std::vector<std::string> out;
  for (const sim::Fault &fault : machine.faults()) {
    out.push_back(fault.text);
  }
  return out;
}

// For tests that drive bus 6 straight through its controller, without the PMIC layer's
// semaphore: the power unit is set not to claim the bus, so that is no arbitration violation.
sim::Scenario UnarbitratedBus6() {
  sim::Scenario scenario;
  scenario.power_unit.semaphore_required = false;
  return scenario;
}

// Drives one controller's register block as a host would, straight through the machine.
class Controller {
public:
  Controller(sim::Machine &machine, uint8_t bus)
      : machine_(machine), model_(machine.i2c_controller(bus)), base_(model_.decoded_base()) {}

  uint32_t Read(uint32_t offset, unsigned width = 4) {
    return static_cast<uint32_t>(machine_.MmioRead(base_ + offset, width));
  }
  void Write(uint32_t offset, uint32_t value) { machine_.MmioWrite(base_ + offset, 4, value); }
  void Wait(uint64_t ns) { machine_.clock().Advance(ns); }

  // Out of reset and enabled as a master for target, with the driver's counts.
  void SetUp(uint32_t target, uint32_t control = 0x65) {
    Write(I2cController::kPrivateReset, 3);
    Write(I2cController::kStdSclHigh, 0x28F);
    Write(I2cController::kStdSclLow, 0x2BA);
    Write(I2cController::kFastSclHigh, 0x71);
    Write(I2cController::kFastSclLow, 0xCE);
    Write(I2cController::kTargetAddress, target);
    Write(I2cController::kControl, control);
    Write(I2cController::kEnable, 1);
    Wait(10000);
    ASSERT_EQ(Read(I2cController::kEnableStatus), 1u);
  }
  // Bus events logged from index first on, with times relative to t0.
  std::vector<I2cBusEvent> Log(uint8_t bus, size_t first, uint64_t t0) {
    std::vector<I2cBusEvent> out(machine_.i2c_bus(bus).log().begin() + first,
                                 machine_.i2c_bus(bus).log().end());
    for (I2cBusEvent &event : out) {
      event.time_ns -= t0;
    }
    return out;
  }

  sim::Machine &machine_;
  I2cController &model_;
  uint64_t base_;
};

TEST(I2cControllerModel, RegistersAnswerOnlyOnceBothResetLinesAreReleased) {
  sim::Platform platform;
  Controller c(platform.machine(), 6);
  EXPECT_EQ(c.base_, 0xFE970000u);
  EXPECT_EQ(c.Read(I2cController::kStatus), 0xFFFFFFFFu);
  c.Write(I2cController::kPrivateReset, 1);
  EXPECT_EQ(c.Read(I2cController::kStatus), 0xFFFFFFFFu);
  EXPECT_THAT(Faults(platform.machine()), ElementsAre("i2c6 read at 0x70 while held in reset",
                                                      "i2c6 read at 0x70 while held in reset"));
  platform.machine().ClearFaults();
  c.Write(I2cController::kPrivateReset, 3);
  EXPECT_EQ(c.Read(I2cController::kStatus), 0x6u);       // FIFOs empty, transmit not full
  EXPECT_EQ(c.Read(I2cController::kFastSclHigh), 0x3Cu); // reset value
  c.Read(0x58);                                          // not decoded
  EXPECT_THAT(Faults(platform.machine()), ElementsAre("i2c6 does not decode offset 0x58 width 4"));
}

// Back into reset, every register takes its table's reset value again; the reset lines keep
// what was written. A write of a read-only register is the driver's error and is dropped.
TEST(I2cControllerModel, ResetAgainRestoresTheResetValuesAndReadOnlyWritesAreGuestErrors) {
  sim::Platform platform(UnarbitratedBus6());
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  c.Write(I2cController::kStatus, 0);
  ASSERT_EQ(platform.machine().faults().size(), 1u);
  EXPECT_EQ(platform.machine().faults()[0].kind, sim::FaultKind::GuestError);
  EXPECT_EQ(platform.machine().faults()[0].text,
            "i2c6 write of Status (read-only) at 0x70 width 4 is dropped");
  c.Write(I2cController::kPrivateReset, 0);
  EXPECT_EQ(c.Read(I2cController::kPrivateReset), 0u);
  c.Write(I2cController::kPrivateReset, 3);
  const std::pair<uint32_t, uint32_t> resets[] = {
      {I2cController::kControl, 0x63},     {I2cController::kTargetAddress, 0x55},
      {I2cController::kFastSclHigh, 0x3C}, {I2cController::kStdSclLow, 0x1D6},
      {I2cController::kEnable, 0},         {I2cController::kEnableStatus, 0},
  };
  for (const auto &[offset, reset] : resets) {
    EXPECT_EQ(c.Read(offset), reset) << "offset " << offset;
  }
}

TEST(I2cControllerModel, HiddenAndSwitchedOffFunctionsDoNotAnswerConfigurationCycles) {
  sim::Scenario scenario;
  scenario.i2c_controllers[0].hidden = true;
  scenario.i2c_controllers[1].switched_off = true;
  sim::Platform platform(scenario);
  sim::Machine &m = platform.machine();
  EXPECT_EQ(m.MmioRead(0xE00C1000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.MmioRead(0xE00C2000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.MmioRead(0xE00C3000, 4), 0x0F431F3Au); // bus 2 visible
  EXPECT_EQ(m.MmioRead(0xFED03034, 4), 0x04000000u); // function disable, bus 1
  // The platform left the hidden one decoding and out of reset; the switched-off one decodes
  // nothing.
  EXPECT_EQ(m.MmioRead(0xFE910000 + I2cController::kStatus, 4), 0x6u);
  EXPECT_THAT(Faults(m), IsEmpty());
  m.MmioRead(0xFE920000 + I2cController::kStatus, 4);
  EXPECT_THAT(Faults(m), ElementsAre("unclaimed MMIO read at 0xFE920070 width 4"));
}

TEST(I2cControllerModel, BarAndCommandWritesMoveTheDecode) {
  sim::Scenario scenario;
  scenario.i2c_controllers[4].memory_decoding = false;
  sim::Platform platform(scenario);
  sim::Machine &m = platform.machine();
  EXPECT_EQ(m.i2c_controller(4).decoded_base(), 0u);
  m.MmioWrite(0xE00C5010, 4, 0xFEA00FFF); // low 12 bits are not writable
  EXPECT_EQ(m.MmioRead(0xE00C5010, 4), 0xFEA00000u);
  m.MmioWrite(0xE00C5004, 4, 0x6);
  EXPECT_EQ(m.i2c_controller(4).decoded_base(), 0xFEA00000u);
  EXPECT_THAT(Faults(m), IsEmpty());
}

TEST(I2cControllerModel, EnableStatusFollowsEnableAfterItsLatency) {
  sim::Platform platform;
  Controller c(platform.machine(), 6);
  c.Write(I2cController::kPrivateReset, 3);
  c.Write(I2cController::kEnable, 1);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 0u);
  c.Wait(4000);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 0u);
  c.Wait(1000);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 1u);
  // Timing registers are locked while enabled, until EnableStatus reports the disable; the
  // target is not.
  c.Write(I2cController::kFastSclHigh, 0x99);
  c.Write(I2cController::kTargetAddress, 0x5E);
  EXPECT_EQ(c.Read(I2cController::kFastSclHigh), 0x3Cu);
  EXPECT_EQ(c.Read(I2cController::kTargetAddress), 0x5Eu);
  c.Write(I2cController::kEnable, 0);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 1u);
  c.Write(I2cController::kControl, 0x65);
  c.Wait(5000);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 0u);
  c.Write(I2cController::kFastSclLow, 0x77);
  EXPECT_EQ(c.Read(I2cController::kControl), 0x63u); // the reset value: the write was dropped
  EXPECT_EQ(c.Read(I2cController::kFastSclLow), 0x77u);
  EXPECT_THAT(Faults(platform.machine()),
              ElementsAre("i2c6 write of FastSclHighCount while enabled is dropped",
                          "i2c6 write of Control while enabled is dropped"));
}

// A register read at fast speed: each condition one SCL period, each byte nine; the read
// command waits behind the register byte and goes out after a repeated START.
TEST(I2cControllerModel, RegisterReadTakesTheTimeTheFastCountsGive) {
  sim::Platform platform(UnarbitratedBus6());
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  EXPECT_EQ(c.model_.scl_period_ns(), kFastPeriodNs);
  unsigned starts = 0;
  platform.machine().AddI2cTransferObserver([&](uint8_t bus) { starts += bus == 6 ? 1 : 0; });
  c.Write(I2cController::kDataCommand, 0x400);
  const uint64_t t0 = platform.machine().now_ns();
  c.Write(I2cController::kDataCommand, 0x300);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 1u); // the first left the FIFO when it started
  c.Wait(200000);
  EXPECT_EQ(c.Read(I2cController::kStatus), 0x0Eu); // idle, a byte waiting
  EXPECT_EQ(c.Read(I2cController::kDataCommand), 31u);
  const uint64_t T = kFastPeriodNs;
  const std::vector<I2cBusEvent> expected = {
      {.kind = K::Start, .time_ns = T},
      {.kind = K::Address, .time_ns = 10 * T, .address = 0x6E},
      {.kind = K::Write, .time_ns = 19 * T, .byte = 0x00},
      {.kind = K::Restart, .time_ns = 20 * T},
      {.kind = K::Address, .time_ns = 29 * T, .address = 0x6E, .read = true},
      {.kind = K::Read, .time_ns = 38 * T, .byte = 31, .ack = false},
      {.kind = K::Stop, .time_ns = 39 * T},
  };
  EXPECT_THAT(c.Log(6, 0, t0), ElementsAreArray(expected));
  EXPECT_EQ(starts, 1u); // the repeated START is part of the same transfer
  EXPECT_THAT(Faults(platform.machine()), IsEmpty());
}

// A register write as the driver queues it: the register byte (a new transaction) and the
// data byte with the STOP. The master takes the first command at its START, since the command
// decides the START and the address byte's direction, and the second when its byte begins; the
// level counts only the commands not taken yet, so it reads 0 while the address, both bytes and
// the STOP are still on the wire, and master activity marks the end.
TEST(I2cControllerModel, TransmitFifoLevelCountsTheCommandsTheMasterHasNotTaken) {
  sim::Platform platform(UnarbitratedBus6());
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  const uint64_t t0 = platform.machine().now_ns() + 100; // the write's own time: the START
  c.Write(I2cController::kDataCommand, 0x400 | 0x4D);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 0u) << "taken at its START";
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x20, 0x20u);
  c.Write(I2cController::kDataCommand, 0x200 | 0xA5);
  const uint64_t T = kFastPeriodNs;
  struct Sample {
    uint64_t at_ns; // after t0
    uint32_t level;
    bool master_active;
  };
  const Sample samples[] = {
      {1000, 1, true},          // the data byte waits behind the register byte
      {10 * T - 1000, 1, true}, // START out, address going: only the data byte counted
      {19 * T - 1000, 1, true}, // address acknowledged, register byte going
      {19 * T + 1000, 0, true}, // the data byte taken as its own byte begins
      {29 * T - 1000, 0, true}, // data byte out, STOP going
      {29 * T + 1000, 0, false},
  };
  for (size_t i = 0; i < std::size(samples); i++) {
    const Sample &sample = samples[i];
    const uint64_t now = platform.machine().now_ns();
    ASSERT_LE(now, t0 + sample.at_ns) << "sample " << i;
    c.Wait(t0 + sample.at_ns - now);
    EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), sample.level) << "sample " << i;
    EXPECT_EQ((c.Read(I2cController::kStatus) & 0x20) != 0, sample.master_active) << "sample " << i;
  }
  // The phases the samples fall between.
  EXPECT_THAT(c.Log(6, 0, t0),
              ElementsAre(I2cBusEvent{.kind = K::Start, .time_ns = T},
                          I2cBusEvent{.kind = K::Address, .time_ns = 10 * T, .address = 0x6E},
                          I2cBusEvent{.kind = K::Write, .time_ns = 19 * T, .byte = 0x4D},
                          I2cBusEvent{.kind = K::Write, .time_ns = 28 * T, .byte = 0xA5},
                          I2cBusEvent{.kind = K::Stop, .time_ns = 29 * T}));
  EXPECT_THAT(Faults(platform.machine()), IsEmpty());
}

TEST(I2cControllerModel, StandardSpeedUsesTheStandardCounts) {
  sim::Platform platform;
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E, 0x63);
  EXPECT_EQ(c.model_.scl_period_ns(), kStandardPeriodNs);
  const uint64_t t0 = platform.machine().now_ns() + 100; // the write's own time
  c.Write(I2cController::kDataCommand, 0x200 | 0x00);
  c.Wait(1000000);
  c.Read(I2cController::kStatus);
  const std::vector<I2cBusEvent> log = c.Log(6, 0, t0);
  ASSERT_EQ(log.size(), 4u); // START, address, the byte, STOP
  EXPECT_EQ(log[1].time_ns, 10 * kStandardPeriodNs);
  EXPECT_EQ(log[2].time_ns, 19 * kStandardPeriodNs);
  EXPECT_EQ(log[3].time_ns, 20 * kStandardPeriodNs);
}

// 10-bit read: START, two address bytes, repeated START, the first address byte again.
TEST(I2cControllerModel, TenBitReadAddressesTheSlaveInTwentyNinePeriods) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 2, .address = 0x80, .registers = {{0x00, 0x77}}});
  sim::Platform platform(scenario);
  Controller c(platform.machine(), 2);
  c.SetUp(0x1080);
  const uint64_t t0 = platform.machine().now_ns() + 100;
  c.Write(I2cController::kDataCommand, 0x300);
  c.Wait(200000);
  EXPECT_EQ(c.Read(I2cController::kDataCommand), 0x77u);
  const uint64_t T = kFastPeriodNs;
  EXPECT_THAT(
      c.Log(2, 0, t0),
      ElementsAre(I2cBusEvent{.kind = K::Start, .time_ns = T},
                  I2cBusEvent{.kind = K::Address, .time_ns = 29 * T, .address = 0x80, .read = true},
                  I2cBusEvent{.kind = K::Read, .time_ns = 38 * T, .byte = 0x77, .ack = false},
                  I2cBusEvent{.kind = K::Stop, .time_ns = 39 * T}));
}

// A NACKed address aborts: STOP, the FIFO flushed and held flushed until ClearTxAbort is read.
TEST(I2cControllerModel, AddressNackAbortsAndHoldsTheFifoUntilCleared) {
  sim::Platform platform(UnarbitratedBus6());
  Controller c(platform.machine(), 6);
  c.SetUp(0x50); // nothing at 0x50
  c.Write(I2cController::kDataCommand, 0x400);
  c.Write(I2cController::kDataCommand, 0x2A5);
  EXPECT_EQ(c.Read(I2cController::kRawInterruptStatus) & 0x40, 0u);
  c.Wait(100000);
  EXPECT_EQ(c.Read(I2cController::kRawInterruptStatus) & 0x40, 0x40u);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 0u);
  c.Write(I2cController::kDataCommand, 0x400);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 0u); // dropped
  EXPECT_EQ(c.Read(I2cController::kClearTxAbort), 1u);
  EXPECT_EQ(c.Read(I2cController::kClearTxAbort), 0u);
  EXPECT_EQ(c.Read(I2cController::kRawInterruptStatus) & 0x40, 0u);
  std::vector<K> kinds;
  for (const I2cBusEvent &event : platform.machine().i2c_bus(6).log()) {
    kinds.push_back(event.kind);
  }
  ASSERT_THAT(kinds, ElementsAre(K::Start, K::Address, K::Stop));
  EXPECT_FALSE(platform.machine().i2c_bus(6).log()[1].ack);
  EXPECT_THAT(Faults(platform.machine()), IsEmpty());
}

// 64 entries each way: behind a read the slave never answers the transmit FIFO fills; with
// nobody collecting the receive FIFO the master stops reading at 64 bytes and goes on after a
// byte is taken.
TEST(I2cControllerModel, FifosHoldSixtyFourEntries) {
  sim::Scenario scenario = UnarbitratedBus6();
  scenario.i2c_slaves.push_back({.bus = 3, .address = 0x10, .never_returns_data = true});
  sim::Platform platform(scenario);
  Controller stuck(platform.machine(), 3);
  stuck.SetUp(0x10);
  for (int i = 0; i < 70; i++) {
    stuck.Write(I2cController::kDataCommand, 0x100);
  }
  EXPECT_EQ(stuck.Read(I2cController::kTxFifoLevel), 64u); // one in progress, 64 waiting
  EXPECT_EQ(stuck.Read(I2cController::kStatus) & 0x2, 0u); // transmit FIFO full

  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  for (int i = 0; i < 65; i++) {
    c.Write(I2cController::kDataCommand, 0x100);
  }
  c.Wait(10000000);
  EXPECT_EQ(c.Read(I2cController::kRxFifoLevel), 64u);
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x10, 0x10u); // receive FIFO full
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 1u);      // the 65th read waits
  c.Read(I2cController::kDataCommand);
  c.Wait(100000);
  EXPECT_EQ(c.Read(I2cController::kRxFifoLevel), 64u);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 0u);
  EXPECT_THAT(Faults(platform.machine()), IsEmpty());
}

// Without a STOP the master keeps the bus; a disable first releases it with a STOP.
TEST(I2cControllerModel, MasterHoldsTheBusUntilStoppedAndDisableReleasesIt) {
  sim::Platform platform;
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  c.Write(I2cController::kDataCommand, 0x400);
  c.Wait(1000000);
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x20, 0x20u);
  c.Write(I2cController::kEnable, 0);
  c.Wait(10000);
  EXPECT_EQ(c.Read(I2cController::kEnableStatus), 0u);
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x20, 0u);
  ASSERT_FALSE(platform.machine().i2c_bus(6).log().empty());
  EXPECT_EQ(platform.machine().i2c_bus(6).log().back().kind, K::Stop);
}

TEST(I2cControllerModel, ScenarioFaultsStuckBusyAndNeverEnabled) {
  sim::Scenario scenario;
  scenario.i2c_controllers[5].stuck_busy = true;
  scenario.i2c_controllers[6].never_enabled = true;
  sim::Platform platform(scenario);
  Controller busy(platform.machine(), 5);
  Controller off(platform.machine(), 6);
  busy.SetUp(0x6E);
  off.Write(I2cController::kPrivateReset, 3);
  off.Write(I2cController::kEnable, 1);
  off.Wait(1000000000);
  EXPECT_EQ(busy.Read(I2cController::kStatus) & 0x20, 0x20u);
  EXPECT_EQ(off.Read(I2cController::kEnableStatus), 0u);
  off.Write(I2cController::kDataCommand, 0x300);
  EXPECT_EQ(off.Read(I2cController::kTxFifoLevel), 0u); // an off controller takes no command
}

TEST(I2cControllerModel, ScenarioJsonDescribesControllersAndSlaves) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "i2c_controllers": {"0": {"hidden": true, "nvs_slot": "0xFE9A0000", "bar0": "0xFE9A0000"},
                        "6": {"stuck_busy": true, "enable_latency_ns": 100}},
    "i2c_slaves": [{"bus": 6, "address": "0x6E", "absent": true},
                   {"bus": 2, "address": "0x6B", "name": "charger", "registers": {"0x0A": 5},
                    "refuses_data": true}]
  })");
  EXPECT_TRUE(scenario.i2c_controllers[0].hidden);
  EXPECT_EQ(scenario.i2c_controllers[0].nvs_slot, 0xFE9A0000u);
  EXPECT_TRUE(scenario.i2c_controllers[6].stuck_busy);
  EXPECT_EQ(scenario.i2c_controllers[6].enable_latency_ns, 100u);
  EXPECT_EQ(scenario.i2c_controllers[3].bar0, 0xFE940000u);
  sim::Platform platform(scenario);
  auto *pmic = dynamic_cast<sim::RegisterFileSlave *>(platform.machine().i2c_bus(6).Find(0x6E));
  ASSERT_NE(pmic, nullptr);
  EXPECT_TRUE(pmic->faults().absent);
  EXPECT_EQ(pmic->Peek(0x00), 31); // the PMIC ID stays
  auto *charger = dynamic_cast<sim::RegisterFileSlave *>(platform.machine().i2c_bus(2).Find(0x6B));
  ASSERT_NE(charger, nullptr);
  EXPECT_EQ(charger->Peek(0x0A), 5);
  EXPECT_TRUE(charger->faults().refuses_data);
  EXPECT_EQ(ReadUnaligned(platform.firmware().nvs_area() + 0x1F8), 0xFE9A0000u);
  EXPECT_EQ(ReadUnaligned(platform.firmware().nvs_area() + 0x258), 0xFE970000u);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"i2c_controllers": {"7": {}}})"), sim::ScenarioError);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"i2c_slaves": [{"bus": 1, "adress": 3}]})"),
               sim::ScenarioError);
}

} // namespace

namespace {

// The Control word bit by bit, on a register read (register byte, then a read after a
// repeated START): master mode, speed, restart enable and slave disable each change what the
// wire sees.
TEST(I2cControllerModel, ControlWordIsInterpretedBitByBit) {
  struct Case {
    const char *what;
    uint32_t control;
    std::vector<K> wire; // what goes on the bus
    uint32_t fifo_left;  // commands never started
    bool aborted;        // RawInterruptStatus bit 6
    uint64_t period_ns;  // one SCL period
    const char *fault;   // the guest error recorded, if any
  };
  const Case cases[] = {
      {"fast master",
       0x65,
       {K::Start, K::Address, K::Write, K::Restart, K::Address, K::Read, K::Stop},
       0,
       false,
       kFastPeriodNs,
       nullptr},
      {"standard master",
       0x63,
       {K::Start, K::Address, K::Write, K::Restart, K::Address, K::Read, K::Stop},
       0,
       false,
       kStandardPeriodNs,
       nullptr},
      // High speed with the reset counts 0x6/0x10: (6 + 8 + 16 + 1) / 133 MHz.
      {"high-speed master",
       0x67,
       {K::Start, K::Address, K::Write, K::Restart, K::Address, K::Read, K::Stop},
       0,
       false,
       233,
       nullptr},
      {"master mode off", 0x64, {}, 2, false, kFastPeriodNs, nullptr},
      // The register byte goes out; the repeated START before the read is refused.
      {"restarts disabled",
       0x45,
       {K::Start, K::Address, K::Write, K::Stop},
       0,
       true,
       kFastPeriodNs,
       nullptr},
      {"slave mode left on",
       0x25,
       {K::Start, K::Address, K::Write, K::Restart, K::Address, K::Read, K::Stop},
       0,
       false,
       kFastPeriodNs,
       "i2c6 enabled as a master with its slave mode on (Control 0x25)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Platform platform(UnarbitratedBus6());
    Controller ctl(platform.machine(), 6);
    ctl.SetUp(0x6E, c.control);
    EXPECT_EQ(ctl.model_.scl_period_ns(), c.period_ns);
    ctl.Write(I2cController::kDataCommand, 0x400);
    ctl.Write(I2cController::kDataCommand, 0x300);
    ctl.Wait(2000000);
    const uint32_t fifo_left = ctl.Read(I2cController::kTxFifoLevel); // catches up with the wire
    std::vector<K> wire;
    for (const I2cBusEvent &event : platform.machine().i2c_bus(6).log()) {
      wire.push_back(event.kind);
    }
    EXPECT_THAT(wire, ElementsAreArray(c.wire));
    EXPECT_EQ(fifo_left, c.fifo_left);
    EXPECT_EQ((ctl.Read(I2cController::kRawInterruptStatus) & 0x40) != 0, c.aborted);
    if (c.fault != nullptr) {
      EXPECT_THAT(Faults(platform.machine()), ElementsAre(c.fault));
    } else {
      EXPECT_THAT(Faults(platform.machine()), IsEmpty());
    }
    if (c.aborted) {
      ASSERT_EQ(ctl.model_.aborts().size(), 1u);
      EXPECT_EQ(ctl.model_.aborts()[0].cause, I2cController::AbortCause::RestartDisabled);
    }
  }
}

// An empty receive FIFO has nothing to give: the read is a guest error and returns 0. A read
// waiting for room in a full receive FIFO keeps the master active.
TEST(I2cControllerModel, EmptyReceiveFifoReadIsAFaultAndAFullOneStallsTheMaster) {
  sim::Platform platform(UnarbitratedBus6());
  Controller c(platform.machine(), 6);
  c.SetUp(0x6E);
  EXPECT_EQ(c.Read(I2cController::kDataCommand), 0u);
  EXPECT_THAT(Faults(platform.machine()),
              ElementsAre("i2c6 DataCommand read with the receive FIFO empty"));
  platform.machine().ClearFaults();
  for (int i = 0; i < 65; i++) {
    c.Write(I2cController::kDataCommand, 0x300); // each read a transaction of its own
  }
  c.Wait(20000000);
  EXPECT_EQ(c.Read(I2cController::kRxFifoLevel), 64u);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 1u);
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x21, 0x21u); // stalled, not idle
  c.Read(I2cController::kDataCommand);
  c.Wait(200000);
  EXPECT_EQ(c.Read(I2cController::kTxFifoLevel), 0u);
  EXPECT_EQ(c.Read(I2cController::kStatus) & 0x21, 0u);
  EXPECT_THAT(Faults(platform.machine()), IsEmpty());
}

} // namespace
