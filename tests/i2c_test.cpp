// The I2C controller driver: controller discovery and set-up, the fast path, the byte
// transfers, transmit aborts and every bounded wait, run against the controller models.
#include <cstring>

#include "driver/platform/I2c.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/pmc.h"
#include "support/linked_driver.h"

namespace {

using sim::Access;
using sim::EventKind;
using sim::I2cBusEvent;
using sim::I2cController;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr EventKind R = EventKind::MmioRead;
constexpr EventKind W = EventKind::MmioWrite;
constexpr uint64_t kPcuPmcBase = 0xE00F8044;
constexpr uint32_t kPcuPmcBaseValue = 0xFED03002; // base and decode enable
constexpr uint64_t kFunctionDisable = 0xFED03034;
constexpr uint64_t kBus6Base = 0xFE970000;
constexpr uint64_t kBus0Base = 0xFE910000;
constexpr uint64_t kBus2Base = 0xFE930000;
constexpr uint8_t kPmic = 0x6E;
constexpr uint32_t kIdleStatus = 0x6; // transmit FIFO empty and not full
constexpr uint64_t kWait10UsNs = 10000;

// ECAM address of a register of the controller of bus n (PCI 0:0x18.(n + 1)).
constexpr uint64_t Config(uint8_t bus, uint16_t reg) {
  return 0xE0000000 + (0x18 << 15) + (uint64_t(bus + 1) << 12) + reg;
}
constexpr uint32_t VendorDevice(uint8_t bus) {
  return 0x1F3A | (uint32_t(0x0F41 + bus) << 16);
}

// The accesses of a full set-up of the idle controller at base for target: idle check,
// disable, the programming in order, the wait for the enable to take (one 10 us wait for the
// 5 us enable latency), and the abort clear.
std::vector<Access> FullSetUp(uint64_t base, uint32_t target) {
  return {
      {R, base + 0x70, 4, kIdleStatus}, {W, base + 0x6C, 4, 0},     {R, base + 0x9C, 4, 0},
      {W, base + 0x14, 4, 0x28F},       {W, base + 0x18, 4, 0x2BA}, {W, base + 0x1C, 4, 0x71},
      {W, base + 0x20, 4, 0xCE},        {W, base + 0x24, 4, 0x3D},  {W, base + 0x28, 4, 0x16},
      {W, base + 0x7C, 4, 6},           {W, base + 0x94, 4, 6},     {W, base + 0x30, 4, 0},
      {W, base + 0x04, 4, target},      {W, base + 0x38, 4, 0},     {W, base + 0x3C, 4, 0},
      {W, base + 0x00, 4, 0x65},        {W, base + 0x6C, 4, 1},     {R, base + 0x9C, 4, 0},
      {R, base + 0x9C, 4, 1},           {R, base + 0x54, 4, 0},
  };
}

class I2cDriver : public test::LinkedDriverTest {
protected:
  // These tests drive bus 6 without the PMIC layer's semaphore: the power unit is set not to
  // claim the bus, so that is no arbitration violation.
  void Start(sim::Scenario scenario = sim::Scenario::Default()) {
    scenario.power_unit.semaphore_required = false;
    LinkedDriverTest::Start(scenario);
  }
  // Accesses to the I2C register set of the block at base, from index first on.
  std::vector<Access> Block(size_t first, uint64_t base) const {
    return MmioFrom(first, base, base + 0xFF);
  }
  // Everything but the I2C register set of the block at base: discovery and the reset register.
  std::vector<Access> Discovery(size_t first, uint64_t base) const {
    std::vector<Access> out;
    for (const Access &access : MmioFrom(first)) {
      if (access.target < base || access.target > base + 0xFF) {
        out.push_back(access);
      }
    }
    return out;
  }
  // A register read as the PMIC layer does it: register byte with restart, one read with stop.
  EFI_STATUS ReadRegister(uint8_t bus, uint8_t slave, uint8_t reg, uint8_t *value) {
    EFI_STATUS status = I2cWriteBytes(bus, slave, 1, &reg, TRUE, FALSE);
    if (!EFI_ERROR(status)) {
      status = I2cReadBytes(value, TRUE, value + 1);
    }
    return status;
  }
  // A register write: register byte with restart, data byte with stop.
  EFI_STATUS WriteRegister(uint8_t bus, uint8_t slave, uint8_t reg, uint8_t value) {
    EFI_STATUS status = I2cWriteBytes(bus, slave, 1, &reg, TRUE, FALSE);
    if (!EFI_ERROR(status)) {
      status = I2cWriteBytes(bus, slave, 1, &value, FALSE, TRUE);
    }
    return status;
  }
  size_t CountReads(size_t first, uint64_t address) const {
    size_t count = 0;
    for (const Access &access : MmioFrom(first, address, address)) {
      count += access.kind == R ? 1 : 0;
    }
    return count;
  }
  void ExpectNoFaults() { EXPECT_THAT(test::FaultTexts(machine()), IsEmpty()); }
};

struct SetUpCase {
  const char *name;
  uint8_t bus;
  void (*edit)(sim::Scenario &);
  EFI_STATUS status;
  std::vector<Access> discovery; // PCI, PMC and reset-register accesses, in order
  uint64_t base;                 // where the controller is programmed; 0: nowhere
};

TEST_F(I2cDriver, ControllerSetUpFollowsWhatThePlatformLeft) {
  const SetUpCase cases[] = {
      {"visible, decoding on: live BARs, out of reset",
       6,
       [](sim::Scenario &) {},
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(6, 0x00), 4, VendorDevice(6)},
        {R, Config(6, 0x04), 4, 0x6},
        {R, Config(6, 0x10), 4, 0xFE970000},
        {R, Config(6, 0x14), 4, 0xFE978000},
        {W, kBus6Base + 0x804, 4, 3}},
       kBus6Base},
      {"visible, decoding off: BARs assigned from the table, decoding and mastering on",
       0,
       [](sim::Scenario &s) {
         s.i2c_controllers[0].memory_decoding = false;
         s.i2c_controllers[0].bar0 = 0;
         s.i2c_controllers[0].bar1 = 0;
       },
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(0, 0x00), 4, VendorDevice(0)},
        {R, Config(0, 0x04), 4, 0},
        {W, Config(0, 0x10), 4, 0xFE910000},
        {W, Config(0, 0x14), 4, 0xFE918000},
        {R, Config(0, 0x04), 4, 0},
        {W, Config(0, 0x04), 4, 0x6},
        {W, kBus0Base + 0x804, 4, 3}},
       kBus0Base},
      {"hidden: the NVS copy of Bar0, no PCI write, no reset write",
       0,
       [](sim::Scenario &s) {
         s.i2c_controllers[0].hidden = true;
         s.i2c_controllers[0].bar0 = 0xFE9A0000;
       },
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(0, 0x00), 4, 0xFFFFFFFF}},
       0xFE9A0000},
      {"hidden without Global NVS: the table's Bar0",
       0,
       [](sim::Scenario &s) {
         s.i2c_controllers[0].hidden = true;
         s.nvs_protocol = false;
       },
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(0, 0x00), 4, 0xFFFFFFFF}},
       kBus0Base},
      {"hidden, the NVS lookup with a warning: the table's Bar0, not the NVS copy",
       0,
       [](sim::Scenario &s) {
         s.i2c_controllers[0].hidden = true;
         s.i2c_controllers[0].nvs_slot = 0xFE9A0000;
         s.service_failures = {{"LocateProtocol", 0, EFI_WARN_UNKNOWN_GLYPH}};
       },
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(0, 0x00), 4, 0xFFFFFFFF}},
       kBus0Base},
      {"hidden, Global NVS with a null interface: the table's Bar0",
       0,
       [](sim::Scenario &s) {
         s.i2c_controllers[0].hidden = true;
         s.i2c_controllers[0].nvs_slot = 0xFE9A0000;
         s.null_interfaces = {"GLOBAL_NVS_AREA_PROTOCOL"};
       },
       EFI_SUCCESS,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue},
        {R, kFunctionDisable, 4, 0},
        {R, Config(0, 0x00), 4, 0xFFFFFFFF}},
       kBus0Base},
      {"switched off: not ready, nothing else touched",
       3,
       [](sim::Scenario &s) { s.i2c_controllers[3].switched_off = true; },
       EFI_NOT_READY,
       {{R, kPcuPmcBase, 4, kPcuPmcBaseValue}, {R, kFunctionDisable, 4, 0x10000000}},
       0},
  };
  for (const SetUpCase &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario scenario;
    c.edit(scenario);
    Start(scenario);
    const size_t mark = Mark();
    EXPECT_EQ(I2cInitTarget(c.bus, kPmic), c.status);
    const uint64_t base = c.base != 0 ? c.base : 0xFE940000;
    EXPECT_THAT(Discovery(mark, base), ElementsAreArray(c.discovery));
    if (c.base != 0) {
      EXPECT_THAT(Block(mark, c.base), ElementsAreArray(FullSetUp(c.base, kPmic)));
      EXPECT_TRUE(machine().i2c_controller(c.bus).enabled());
      EXPECT_EQ(mI2cBase, c.base);
    } else {
      EXPECT_THAT(Block(mark, base), IsEmpty());
      EXPECT_EQ(mI2cBase, 0u);
    }
    ExpectNoFaults();
  }
}

TEST_F(I2cDriver, TargetAddressIsSevenBitUpTo0x7FAndTenBitAbove) {
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0x6E, 0x6E}, {0x7F, 0x7F}, {0x80, 0x1080}, {0x3FF, 0x13FF}};
  for (const auto &[slave, target] : cases) {
    SCOPED_TRACE("slave " + std::to_string(slave));
    Start();
    const size_t mark = Mark();
    ASSERT_EQ(I2cInitTarget(6, slave), EFI_SUCCESS);
    EXPECT_THAT(Block(mark, kBus6Base), ElementsAreArray(FullSetUp(kBus6Base, target)));
  }
}

TEST_F(I2cDriver, BusAboveSixOrSlaveAbove0x3FFIsRefusedUntouched) {
  Start();
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(7, kPmic), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cInitTarget(6, 0x400), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform().trace().size(), mark);
}

// Another slave on the current controller: TargetAddress is the only register written, after
// one look at the Global NVS copy of the base.
TEST_F(I2cDriver, SecondSlaveOnTheSameBusRewritesOnlyTheTarget) {
  Start();
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(6, 0x5E), EFI_SUCCESS);
  EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x5E}));
  EXPECT_THAT(CallsFrom(mark), ElementsAre("RaiseTPL", "RestoreTPL", "LocateProtocol"));
  EXPECT_TRUE(machine().i2c_controller(6).enabled());
  ExpectNoFaults();
}

// A 10-bit slave on the fast path gets the 10-bit TargetAddress as on the full set-up.
TEST_F(I2cDriver, FastPathEncodesATenBitTargetLikeTheFullSetUp) {
  Start();
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(6, 0x80), EFI_SUCCESS);
  EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x1080}));
}

// Another bus: the new target is first written to the old controller (still current), then
// the new controller is set up in full; the old one stays enabled.
TEST_F(I2cDriver, SwitchingBusesSetsUpTheNewControllerAndLeavesTheOldEnabled) {
  Start();
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(2, 0x6B), EFI_SUCCESS);
  EXPECT_THAT(Block(mark, kBus6Base), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x6B}));
  EXPECT_THAT(Block(mark, kBus2Base), ElementsAreArray(FullSetUp(kBus2Base, 0x6B)));
  EXPECT_EQ(mI2cBase, kBus2Base);
  EXPECT_TRUE(machine().i2c_controller(6).enabled());
  EXPECT_TRUE(machine().i2c_controller(2).enabled());
  ExpectNoFaults();
}

// The platform moved the current controller (BAR0 and its NVS copy): full set-up at the new
// base, where the still-enabled controller is disabled first.
TEST_F(I2cDriver, MovedControllerIsSetUpAgainAtItsNewBase) {
  Start();
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const uint64_t moved = 0xFE9A0000;
  machine().i2c_controller(6).ConfigWrite(0x10, 4, static_cast<uint32_t>(moved));
  std::memcpy(platform().firmware().nvs_area() + 0x258, &moved, sizeof(moved));
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  EXPECT_EQ(mI2cBase, moved);
  std::vector<Access> expected = FullSetUp(moved, kPmic);
  // Disabling an enabled controller takes one 10 us wait.
  expected[2] = {R, moved + 0x9C, 4, 1};
  expected.insert(expected.begin() + 3, Access{R, moved + 0x9C, 4, 0});
  EXPECT_THAT(Block(mark, moved), ElementsAreArray(expected));
  EXPECT_THAT(MmioFrom(mark, moved + 0x804, moved + 0x804),
              ElementsAre(Access{W, moved + 0x804, 4, 3}));
  // The new target goes to the current controller before the move is noticed, where nothing
  // decodes any more.
  EXPECT_THAT(test::FaultTexts(machine()),
              ElementsAre("unclaimed MMIO write at 0xFE970004 width 4"));
}

// A disable never confirmed: 10,000 waits of 10 us, then the controller is programmed all the
// same and the set-up succeeds.
TEST_F(I2cDriver, UnconfirmedDisableIsWaitedForTenThousandTimesThenIgnored) {
  sim::Scenario scenario;
  scenario.i2c_controllers[6].never_disabled = true;
  Start(scenario);
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const uint64_t moved = 0xFE9A0000;
  machine().i2c_controller(6).ConfigWrite(0x10, 4, static_cast<uint32_t>(moved));
  std::memcpy(platform().firmware().nvs_area() + 0x258, &moved, sizeof(moved));
  const size_t mark = Mark();
  const uint64_t start = NowNs();
  EXPECT_EQ(I2cInitTarget(6, 0x5E), EFI_SUCCESS);
  EXPECT_GE(NowNs() - start, 10000 * kWait10UsNs);
  // The disable wait, then the enable check that finds the status still set.
  EXPECT_EQ(CountReads(mark, moved + 0x9C), 10001u + 1u);
  EXPECT_THAT(MmioFrom(mark, moved + 0x04, moved + 0x04),
              ElementsAre(Access{W, moved + 0x04, 4, 0x5E}));
  // The target goes to the old base; the programming of a controller that still reports
  // itself enabled is refused register by register.
  EXPECT_THAT(test::FaultTexts(machine()),
              ElementsAre("unclaimed MMIO write at 0xFE970004 width 4",
                          "i2c6 write of StdSclHighCount while enabled is dropped",
                          "i2c6 write of StdSclLowCount while enabled is dropped",
                          "i2c6 write of FastSclHighCount while enabled is dropped",
                          "i2c6 write of FastSclLowCount while enabled is dropped",
                          "i2c6 write of HighSpeedSclHighCount while enabled is dropped",
                          "i2c6 write of HighSpeedSclLowCount while enabled is dropped",
                          "i2c6 write of SdaHold while enabled is dropped",
                          "i2c6 write of SdaSetup while enabled is dropped",
                          "i2c6 write of Control while enabled is dropped"));
}

// Without Global NVS the fast path takes the base as unchanged.
TEST_F(I2cDriver, WithoutGlobalNvsTheCurrentControllerStaysCurrent) {
  sim::Scenario scenario;
  scenario.nvs_protocol = false;
  Start(scenario);
  ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(6, 0x5E), EFI_SUCCESS);
  EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x5E}));
  ExpectNoFaults();
}

// Above TPL_NOTIFY the Global NVS protocol is not looked for: the fast path keeps the current
// controller and LocateProtocol is never called there.
// LocateProtocol may be called up to TPL_NOTIFY itself: at TPL_NOTIFY the fast path still
// locates the NVS protocol, one level above it does not.
TEST_F(I2cDriver, AboveNotifyTheFastPathDoesNotLocateTheNvsProtocol) {
  struct Case {
    EFI_TPL tpl;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {TPL_NOTIFY, {"RaiseTPL", "RestoreTPL", "LocateProtocol"}},
      {TPL_NOTIFY + 1, {"RaiseTPL", "RestoreTPL"}},
      {TPL_HIGH_LEVEL, {"RaiseTPL", "RestoreTPL"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tpl);
    Start();
    ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
    EFI_BOOT_SERVICES *bs = platform().firmware().boot_services();
    const EFI_TPL old = bs->RaiseTPL(c.tpl);
    const size_t mark = Mark();
    EXPECT_EQ(I2cInitTarget(6, 0x5E), EFI_SUCCESS);
    const std::vector<std::string> calls = CallsFrom(mark);
    bs->RestoreTPL(old);
    EXPECT_THAT(calls, ElementsAreArray(c.calls));
    EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x5E}));
    ExpectNoFaults();
    TearDown();
  }
}

// Above TPL_NOTIFY a hidden controller keeps the table's Bar0: the NVS copy is not looked for.
TEST_F(I2cDriver, AboveNotifyAHiddenControllerKeepsTheTableBase) {
  sim::Scenario scenario;
  scenario.i2c_controllers[0].hidden = true;
  scenario.i2c_controllers[0].nvs_slot = 0xFE9A0000; // would be wrong: the block is at the default
  Start(scenario);
  EFI_BOOT_SERVICES *bs = platform().firmware().boot_services();
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  const size_t mark = Mark();
  EXPECT_EQ(I2cInitTarget(0, kPmic), EFI_SUCCESS);
  const std::vector<std::string> calls = CallsFrom(mark);
  bs->RestoreTPL(old);
  EXPECT_THAT(calls, ElementsAre("RaiseTPL", "RestoreTPL"));
  EXPECT_THAT(Block(mark, kBus0Base), ElementsAreArray(FullSetUp(kBus0Base, kPmic)));
  ExpectNoFaults();
}

TEST_F(I2cDriver, RegisterReadSendsRegisterWithRestartThenOneReadWithStop) {
  Start();
  uint8_t value = 0;
  ASSERT_EQ(ReadRegister(6, kPmic, 0x00, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 31);
  machine().clock().Advance(100000); // the STOP after the byte
  machine().i2c_controller(6).Peek(I2cController::kStatus);
  std::vector<Access> commands;
  for (const Access &access : MmioFrom(0, kBus6Base + 0x10, kBus6Base + 0x10)) {
    if (access.kind == W) {
      commands.push_back(access);
    }
  }
  EXPECT_THAT(commands, ElementsAre(Access{W, kBus6Base + 0x10, 4, 0x400},
                                    Access{W, kBus6Base + 0x10, 4, 0x300}));
  // On the wire: the register pointer written, a repeated start, one byte read and NACKed.
  std::vector<I2cBusEvent::Kind> kinds;
  for (const I2cBusEvent &event : machine().i2c_bus(6).log()) {
    kinds.push_back(event.kind);
  }
  using K = I2cBusEvent::Kind;
  EXPECT_THAT(
      kinds, ElementsAre(K::Start, K::Address, K::Write, K::Restart, K::Address, K::Read, K::Stop));
  const std::vector<sim::I2cTransfer> expected = {
      {.bus = 6, .slave = kPmic, .reg = 0x00, .dir = sim::I2cDir::Read, .value = 31}};
  EXPECT_THAT(sim::DecodeI2cTransfers(platform().trace(), machine()), ElementsAreArray(expected));
  ExpectNoFaults();
}

TEST_F(I2cDriver, RegisterWriteSendsRegisterWithRestartThenDataWithStop) {
  Start();
  ASSERT_EQ(WriteRegister(6, kPmic, 0x4D, 0xA5), EFI_SUCCESS);
  std::vector<Access> commands;
  for (const Access &access : MmioFrom(0, kBus6Base + 0x10, kBus6Base + 0x10)) {
    commands.push_back(access);
  }
  EXPECT_THAT(commands, ElementsAre(Access{W, kBus6Base + 0x10, 4, 0x44D},
                                    Access{W, kBus6Base + 0x10, 4, 0x2A5}));
  // The data byte has left the FIFO; the slave has it once its acknowledge is clocked.
  machine().clock().Advance(100000);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kStatus) & 0x20, 0u);
  auto *pmic = dynamic_cast<sim::RegisterFileSlave *>(machine().i2c_bus(6).Find(kPmic));
  ASSERT_NE(pmic, nullptr);
  EXPECT_THAT(pmic->writes(), ElementsAre(std::pair<uint8_t, uint8_t>{0x4D, 0xA5}));
  const std::vector<sim::I2cTransfer> expected = {
      {.bus = 6, .slave = kPmic, .reg = 0x4D, .dir = sim::I2cDir::Write, .value = 0xA5}};
  EXPECT_THAT(sim::DecodeI2cTransfers(platform().trace(), machine()), ElementsAreArray(expected));
  ExpectNoFaults();
}

TEST_F(I2cDriver, WriteOfOtherThanOneByteIsRefusedUntouched) {
  Start();
  const uint8_t bytes[2] = {1, 2};
  const size_t mark = Mark();
  EXPECT_EQ(I2cWriteBytes(6, kPmic, 2, bytes, TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cWriteBytes(6, kPmic, 0, bytes, TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cWriteBytes(6, kPmic, 1, nullptr, TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform().trace().size(), mark);
}

// The address NACK comes after the register byte has left the FIFO, so the read reports it;
// the abort is cleared on the way out.
TEST_F(I2cDriver, AbsentSlaveReadEndsInDeviceErrorWithTheAbortCleared) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .absent = true});
  Start(scenario);
  uint8_t value = 0x5A;
  EXPECT_EQ(ReadRegister(6, kPmic, 0x00, &value), EFI_DEVICE_ERROR);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kRawInterruptStatus) & 0x40, 0u);
  const std::vector<sim::I2cTransfer> expected = {{.bus = 6,
                                                   .slave = kPmic,
                                                   .reg = 0x00,
                                                   .dir = sim::I2cDir::Read,
                                                   .status = sim::I2cTransferStatus::Nack}};
  EXPECT_THAT(sim::DecodeI2cTransfers(platform().trace(), machine()), ElementsAreArray(expected));
  ExpectNoFaults();
}

// The data byte waits in the FIFO behind the NACKed address; the drain wait sees the abort,
// finishes, and reports it.
TEST_F(I2cDriver, AbsentSlaveWriteEndsInDeviceErrorWithTheAbortCleared) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .absent = true});
  Start(scenario);
  EXPECT_EQ(WriteRegister(6, kPmic, 0x4D, 0xA5), EFI_DEVICE_ERROR);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kRawInterruptStatus) & 0x40, 0u);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kTxFifoLevel), 0u);
  ExpectNoFaults();
}

// A write with the stop bit returns once its transaction has ended on the bus, so it reports
// its own NACK, wherever the abort falls against its polls of the transmit FIFO: the gap
// between the register byte and the data byte (an interrupt can make it tens of microseconds)
// moves the abort through a whole poll and past the address phase, and the write returns
// only once the STOP after the NACK is on the wire.
TEST_F(I2cDriver, AbsentSlaveWriteFailsWhateverTheGapBetweenItsTwoBytes) {
  for (uint64_t gap_ns = 0; gap_ns <= 50000; gap_ns += gap_ns < 8000 ? 37 : 250) {
    SCOPED_TRACE("gap " + std::to_string(gap_ns) + " ns");
    sim::Scenario scenario;
    scenario.i2c_slaves.push_back({.bus = 6, .address = 0x5E, .absent = true});
    Start(scenario);
    const uint8_t reg = 0x10;
    const uint8_t value = 0x12;
    ASSERT_EQ(I2cWriteBytes(6, 0x5E, 1, &reg, TRUE, FALSE), EFI_SUCCESS); // NACK still to come
    machine().clock().Advance(gap_ns);
    EXPECT_EQ(I2cWriteBytes(6, 0x5E, 1, &value, FALSE, TRUE), EFI_DEVICE_ERROR);
    const uint64_t returned = NowNs();
    EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kRawInterruptStatus) & 0x40, 0u);
    EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kStatus) & 0x20, 0u);
    ASSERT_FALSE(machine().i2c_bus(6).log().empty());
    EXPECT_EQ(machine().i2c_bus(6).log().back().kind, I2cBusEvent::Kind::Stop);
    EXPECT_LE(machine().i2c_bus(6).log().back().time_ns, returned);
    ExpectNoFaults();
  }
}

// A data byte with the stop bit: after the FIFO has emptied the write waits for the master to
// go idle, so the STOP is on the wire when it returns.
TEST_F(I2cDriver, WriteWithStopReturnsAfterTheStopIsOnTheBus) {
  Start();
  const uint8_t reg = 0x4D;
  const uint8_t value = 0xA5;
  ASSERT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  ASSERT_EQ(I2cWriteBytes(6, kPmic, 1, &value, FALSE, TRUE), EFI_SUCCESS);
  const uint64_t returned = NowNs();
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kStatus) & 0x20, 0u);
  ASSERT_FALSE(machine().i2c_bus(6).log().empty());
  const I2cBusEvent &last = machine().i2c_bus(6).log().back();
  EXPECT_EQ(last.kind, I2cBusEvent::Kind::Stop);
  EXPECT_LE(last.time_ns, returned);
  ExpectNoFaults();
}

// A slave that takes the register number but refuses the data byte: the write reports it
// itself, and the next access on the controller is not failed by the abort it left.
TEST_F(I2cDriver, RefusedDataByteFailsItsOwnWriteAndNotTheNextRead) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .refuses_data = true});
  Start(scenario);
  EXPECT_EQ(WriteRegister(6, kPmic, 0x4D, 0xA5), EFI_DEVICE_ERROR);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kRawInterruptStatus) & 0x40, 0u);
  uint8_t value = 0;
  EXPECT_EQ(ReadRegister(6, kPmic, 0x00, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 31);
  ExpectNoFaults();
}

// An abort left from an earlier transfer fails the next write before it sends anything.
TEST_F(I2cDriver, PendingAbortFailsTheNextWriteBeforeItsByte) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = 0x5E, .absent = true});
  Start(scenario);
  const uint8_t reg = 0;
  ASSERT_EQ(I2cWriteBytes(6, 0x5E, 1, &reg, TRUE, FALSE), EFI_SUCCESS); // NACK still to come
  machine().clock().Advance(100000);
  const size_t mark = Mark();
  EXPECT_EQ(I2cWriteBytes(6, 0x5E, 1, &reg, TRUE, TRUE), EFI_DEVICE_ERROR);
  EXPECT_THAT(Block(mark, kBus6Base),
              ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x5E}, Access{R, kBus6Base + 0x70, 4, 6},
                          Access{R, kBus6Base + 0x34, 4, 0x50}, Access{R, kBus6Base + 0x54, 4, 1},
                          Access{R, kBus6Base + 0x70, 4, 6})); // the master is idle
}

// A controller that never goes idle: 10,000 waits of 10 us, then EFI_DEVICE_ERROR; it is
// current all the same, so the next set-up of that bus takes the fast path.
TEST_F(I2cDriver, StuckBusyControllerTimesOutAfterTenThousandWaitsAndStaysCurrent) {
  sim::Scenario scenario;
  scenario.i2c_controllers[6].stuck_busy = true;
  Start(scenario);
  const size_t mark = Mark();
  const uint64_t start = NowNs();
  EXPECT_EQ(I2cInitTarget(6, kPmic), EFI_DEVICE_ERROR);
  EXPECT_EQ(CountReads(mark, kBus6Base + 0x70), 10001u);
  EXPECT_GE(NowNs() - start, 10000 * kWait10UsNs);
  EXPECT_LT(NowNs() - start, 10000 * kWait10UsNs * 12 / 10);
  EXPECT_EQ(CountReads(mark, kBus6Base + 0x9C), 0u); // never programmed
  const size_t again = Mark();
  EXPECT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  EXPECT_THAT(MmioFrom(again), ElementsAre(Access{W, kBus6Base + 0x04, 4, kPmic}));
  ExpectNoFaults();
}

// Enable never confirmed: 10,000 waits and no error. The controller stays off, so nothing
// reaches the bus and the read collects nothing: EFI_TIMEOUT, the buffer as it was.
TEST_F(I2cDriver, NeverEnabledControllerIsUsedAfterTheBoundAndItsReadTimesOut) {
  sim::Scenario scenario;
  scenario.i2c_controllers[6].never_enabled = true;
  Start(scenario);
  const size_t mark = Mark();
  const uint64_t start = NowNs();
  EXPECT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
  EXPECT_EQ(CountReads(mark, kBus6Base + 0x9C), 1u + 10001u); // the disable check, the enable wait
  EXPECT_GE(NowNs() - start, 10000 * kWait10UsNs);
  uint8_t value = 0x5A;
  EXPECT_EQ(ReadRegister(6, kPmic, 0x00, &value), EFI_TIMEOUT);
  EXPECT_EQ(value, 0x5A);
  EXPECT_THAT(machine().i2c_bus(6).log(), IsEmpty());
  ExpectNoFaults();
}

// A slave that never returns its byte: 1024 idle passes of 2 us, then EFI_TIMEOUT.
TEST_F(I2cDriver, ReadOfASlaveThatNeverAnswersTimesOutAfter1024IdlePasses) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .never_returns_data = true});
  Start(scenario);
  const uint8_t reg = 0;
  ASSERT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  uint8_t value = 0x5A;
  const size_t mark = Mark();
  const uint64_t start = NowNs();
  EXPECT_EQ(I2cReadBytes(&value, TRUE, &value + 1), EFI_TIMEOUT);
  EXPECT_EQ(value, 0x5A);
  // The stale-byte check, then one status read per pass: 1024 idle passes and the one that
  // issued the command; then 1024 polls for the master to end the transaction it never ends.
  EXPECT_EQ(CountReads(mark, kBus6Base + 0x70), 1u + 1025u + 1024u);
  EXPECT_GE(NowNs() - start, 2 * 1024 * 2000u);
  const std::vector<sim::I2cTransfer> transfers =
      sim::DecodeI2cTransfers(platform().trace(), machine());
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].status, sim::I2cTransferStatus::NoData);
  ExpectNoFaults();
}

// A byte that arrives after its read gave up (5 ms late: past the read's idle bound of about
// 3.5 ms) is discarded by the next read, which returns its own register.
TEST_F(I2cDriver, LateByteIsNotTakenForTheNextReadsAnswer) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back(
      {.bus = 6, .address = kPmic, .registers = {{0x01, 0x42}}, .read_stretch_ns = 5000000});
  Start(scenario);
  uint8_t value = 0;
  EXPECT_EQ(ReadRegister(6, kPmic, 0x00, &value), EFI_TIMEOUT);
  auto *pmic = dynamic_cast<sim::RegisterFileSlave *>(machine().i2c_bus(6).Find(kPmic));
  ASSERT_NE(pmic, nullptr);
  pmic->faults().read_stretch_ns = 0;
  EXPECT_EQ(ReadRegister(6, kPmic, 0x01, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x42);
  ExpectNoFaults();
}

// Behind a read that never completes the transmit FIFO fills: the read gives up after 1024
// waits of 10 us for room, a write after 1024 waits of 2 us, both with EFI_DEVICE_ERROR.
TEST_F(I2cDriver, FullTransmitFifoWaitsAreBoundedAt1024) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .never_returns_data = true});
  Start(scenario);
  const uint8_t reg = 0;
  ASSERT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  uint8_t buffer[100] = {};
  uint64_t start = NowNs();
  EXPECT_EQ(I2cReadBytes(buffer, FALSE, buffer + sizeof(buffer)), EFI_DEVICE_ERROR);
  EXPECT_GE(NowNs() - start, 1024 * kWait10UsNs);
  EXPECT_EQ(machine().i2c_controller(6).Peek(I2cController::kTxFifoLevel),
            I2cController::kFifoDepth);
  const size_t mark = Mark();
  start = NowNs();
  EXPECT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, FALSE, TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(CountReads(mark, kBus6Base + 0x70), 1025u);
  EXPECT_GE(NowNs() - start, 1024 * 2000u);
  ExpectNoFaults();
}

// A byte that never leaves the FIFO: the drain wait ends after 1024 waits without an error.
TEST_F(I2cDriver, UndrainedTransmitFifoEndsTheWriteAfter1024WaitsWithoutError) {
  sim::Scenario scenario;
  scenario.i2c_slaves.push_back({.bus = 6, .address = kPmic, .never_returns_data = true});
  Start(scenario);
  const uint8_t reg = 0;
  ASSERT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  uint8_t value = 0;
  ASSERT_EQ(I2cReadBytes(&value, TRUE, &value + 1), EFI_TIMEOUT); // the master is stuck now
  const size_t mark = Mark();
  EXPECT_EQ(I2cWriteBytes(6, kPmic, 1, &reg, TRUE, TRUE), EFI_SUCCESS);
  std::vector<Access> levels = MmioFrom(mark, kBus6Base + 0x74, kBus6Base + 0x74);
  ASSERT_EQ(levels.size(), 1025u);
  EXPECT_EQ(levels.back(), (Access{R, kBus6Base + 0x74, 2, 1}));
  ExpectNoFaults();
}

TEST_F(I2cDriver, ReadWithoutACurrentControllerIsADeviceError) {
  Start();
  uint8_t value = 0;
  const size_t mark = Mark();
  EXPECT_EQ(I2cReadBytes(&value, TRUE, &value + 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(platform().trace().size(), mark);
}

// The 64-bit NVS copy of Bar0 with one half zero. The fast path compares the low half of the
// 64-bit slot: a slot with only its high half set is not empty, so no PCI register is read,
// and its zero low half keeps the current controller. A hidden controller takes the 32-bit
// low half alone: the high half never reaches the base, and a zero low half is an empty slot.
TEST_F(I2cDriver, NvsSlotWithOneHalfZero) {
  constexpr uint64_t kHighHalfOnly = 0x0000000100000000;
  constexpr uint64_t kHighHalfAndBase = 0x00000001FE9A0000;
  struct Case {
    const char *what;
    uint64_t slot;
    uint64_t hidden_base; // where the hidden bus-0 controller is used
  };
  const Case cases[] = {
      {"high half only", kHighHalfOnly, kBus0Base},
      {"high half and a base in the low half", kHighHalfAndBase, 0xFE9A0000},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
    sim::Scenario scenario;
    scenario.i2c_controllers[0].hidden = true;
    scenario.i2c_controllers[0].bar0 = static_cast<uint32_t>(c.hidden_base);
    scenario.i2c_controllers[0].nvs_slot = c.slot;
    Start(scenario);
    size_t mark = Mark();
    ASSERT_EQ(I2cInitTarget(0, kPmic), EFI_SUCCESS);
    EXPECT_EQ(mI2cBase, c.hidden_base);
    EXPECT_THAT(Block(mark, c.hidden_base), ElementsAreArray(FullSetUp(c.hidden_base, kPmic)));

    // Bus 6, set up in full, then its slot rewritten: the next transfer takes the fast path
    // with no PCI read, the low half being 0 or the current base.
    ASSERT_EQ(I2cInitTarget(6, kPmic), EFI_SUCCESS);
    const uint64_t slot6 =
        (c.slot & 0xFFFFFFFF00000000) | (c.slot == kHighHalfOnly ? 0 : kBus6Base);
    std::memcpy(platform().firmware().nvs_area() + 0x258, &slot6, sizeof(slot6));
    mark = Mark();
    EXPECT_EQ(I2cInitTarget(6, 0x5E), EFI_SUCCESS);
    EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus6Base + 0x04, 4, 0x5E}));
    ExpectNoFaults();
  }
}

// A Global NVS protocol whose area pointer is null has no slots to read: a hidden controller
// keeps the table's Bar0, and the current controller stays current.
TEST_F(I2cDriver, NvsProtocolWithANullAreaIsNoArea) {
  sim::Scenario scenario;
  scenario.nvs_null_area = true;
  scenario.i2c_controllers[0].hidden = true;
  scenario.i2c_controllers[0].nvs_slot = 0xFE9A0000;
  Start(scenario);
  size_t mark = Mark();
  ASSERT_EQ(I2cInitTarget(0, kPmic), EFI_SUCCESS);
  EXPECT_EQ(mI2cBase, kBus0Base);
  EXPECT_THAT(Block(mark, kBus0Base), ElementsAreArray(FullSetUp(kBus0Base, kPmic)));
  mark = Mark();
  EXPECT_EQ(I2cInitTarget(0, 0x5E), EFI_SUCCESS);
  EXPECT_THAT(MmioFrom(mark), ElementsAre(Access{W, kBus0Base + 0x04, 4, 0x5E}));
  ExpectNoFaults();
}

} // namespace
