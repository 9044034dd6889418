// The PMIC device models on their own, driven byte by byte as a bus master would, on the
// machine's virtual clock; and the scenario keys that configure them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/uefi/PlatformProtocols.h"
#include "sim/firmware/firmware.h"
#include "sim/hardware/machine.h"
#include "sim/hardware/pmic/pmic_models.h"
#include "sim/pmic_slot_call.h"
#include "support/pmic_test.h"

namespace {

// One register write and one register read, as a master puts them on the wire. The write
// returns whether the data byte was acknowledged.
bool WriteReg(sim::I2cSlave &slave, uint8_t reg, uint8_t value) {
  EXPECT_TRUE(slave.Address(false));
  slave.Write(reg);
  const bool ack = slave.Write(value);
  slave.Stop();
  return ack;
}

std::vector<std::string> FaultTexts(const sim::Machine &machine) {
  std::vector<std::string> out;
  for (const sim::Fault &fault : machine.faults()) {
    out.push_back(fault.text);
  }
  return out;
}

std::optional<uint8_t> ReadReg(sim::I2cSlave &slave, uint8_t reg) {
  EXPECT_TRUE(slave.Address(false));
  slave.Write(reg);
  if (!slave.Address(true)) {
    slave.Stop();
    return std::nullopt;
  }
  uint64_t stretch = 0;
  const uint8_t value = slave.Read(&stretch);
  slave.Stop();
  return value;
}

struct Bench {
  explicit Bench(const sim::Scenario &scenario) : machine(scenario, trace) {}
  sim::I2cSlave &Slave(uint8_t bus, uint16_t address) {
    sim::I2cSlave *slave = machine.i2c_bus(bus).Find(address);
    EXPECT_NE(slave, nullptr);
    return *slave;
  }
  sim::Trace trace;
  sim::Machine machine;
};

TEST(PmicModels, Variant0ConversionBitReadsOneUntilTheConversionTimeHasPassed) {
  sim::Scenario scenario = test::PmicScenario(0);
  scenario.pmic.conversion_ns = 80000;
  scenario.pmic.adc_channel1 = 0x2A5;
  Bench bench(scenario);
  sim::I2cSlave &pmic = bench.Slave(6, 0x6E);
  WriteReg(pmic, 0x72, 0x02);
  EXPECT_EQ(ReadReg(pmic, 0x72), 0x02);
  bench.machine.clock().Advance(79999);
  EXPECT_EQ(ReadReg(pmic, 0x72), 0x02);
  EXPECT_EQ(ReadReg(pmic, 0x82), 0x00) << "no result before the end";
  bench.machine.clock().Advance(1);
  EXPECT_EQ(ReadReg(pmic, 0x72), 0x00);
  EXPECT_EQ(ReadReg(pmic, 0x82), 0x02);
  EXPECT_EQ(ReadReg(pmic, 0x83), 0xA5);
  EXPECT_THAT(bench.machine.faults(), ::testing::IsEmpty());
}

// The register key opens on its exact bytes only, and the part then settles for 50 us: a
// write addressed a nanosecond early is refused and recorded, one on time is taken.
TEST(PmicModels, Variant0ProtectedRegisterOpensOnTheExactBytesAndAfterItsSettlingPause) {
  Bench bench(test::PmicScenario(0));
  sim::I2cSlave &primary = bench.Slave(6, 0x6E);
  sim::I2cSlave &secondary = bench.Slave(6, 0x5E);
  sim::Machine &m = bench.machine;
  for (uint8_t byte : {0x5A, 0xA5, 0x00, 0x96}) { // broken by a wrong byte
    WriteReg(secondary, 0xFC, byte);
  }
  m.clock().Advance(50000);
  WriteReg(primary, 0xF5, 0x50);
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x00);
  for (uint8_t byte : {0x5A, 0xA5, 0x96}) {
    WriteReg(secondary, 0xFC, byte);
  }
  m.clock().Advance(49999);
  EXPECT_FALSE(WriteReg(primary, 0xF5, 0x50));
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x00);
  EXPECT_THAT(FaultTexts(m), ::testing::ElementsAre(
                                 "pmic0 secondary 0x5E: protected register 0xF5 addressed 49 us "
                                 "after its opening sequence, before the part settled; refused"));
  m.clock().Advance(1);
  EXPECT_TRUE(WriteReg(primary, 0xF5, 0x50));
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x50);
  for (uint8_t byte : {0x96, 0xA5, 0x5A}) {
    WriteReg(secondary, 0xFC, byte);
  }
  WriteReg(primary, 0xF5, 0x11);
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x50) << "closed again";
  // The block key settles the same way for the secondary's own block.
  for (uint8_t byte : {0x4D, 0x2A, 0xB1, 0x6C}) {
    WriteReg(secondary, 0x09, byte);
  }
  m.clock().Advance(49999);
  EXPECT_FALSE(WriteReg(secondary, 0x20, 0x36));
  m.clock().Advance(1);
  EXPECT_TRUE(WriteReg(secondary, 0x20, 0x36));
  EXPECT_EQ(ReadReg(secondary, 0x20), 0x36);
  EXPECT_EQ(m.faults().size(), 2u);
}

// A dropped write reaches no register, whatever its kind: a key byte breaks the sequence, a
// command starts nothing, a page select selects nothing.
TEST(PmicModels, DroppedWritesReachKeyCommandAndPageRegistersToo) {
  {
    sim::Scenario scenario = test::PmicScenario(0);
    scenario.pmic.dropped_writes = {{.bus = 6, .slave = 0x5E, .reg = 0xFC},
                                    {.bus = 6, .slave = 0x6E, .reg = 0x72}};
    Bench bench(scenario);
    sim::I2cSlave &primary = bench.Slave(6, 0x6E);
    for (uint8_t byte : {0x5A, 0xA5, 0x96}) {
      WriteReg(bench.Slave(6, 0x5E), 0xFC, byte);
    }
    bench.machine.clock().Advance(50000);
    WriteReg(primary, 0xF5, 0x50);
    EXPECT_EQ(ReadReg(primary, 0xF5), 0x00) << "the key never opened";
    WriteReg(primary, 0x72, 0x01);
    EXPECT_EQ(ReadReg(primary, 0x72), 0x00) << "no conversion started";
    bench.machine.clock().Advance(1000000);
    EXPECT_EQ(ReadReg(primary, 0x81), 0x00) << "and no result came";
  }
  {
    sim::Scenario scenario = test::PmicScenario(2);
    scenario.pmic.dropped_writes = {{.bus = 6, .slave = 0x34, .reg = 0xFF}};
    Bench bench(scenario);
    auto &pmic = dynamic_cast<sim::Pmic2Device &>(bench.Slave(6, 0x34));
    WriteReg(pmic, 0xFF, 0x01);
    WriteReg(pmic, 0x09, 0x2D);
    EXPECT_EQ(pmic.PeekPage1(0x09), 0x00);
    EXPECT_EQ(pmic.Peek(0x09), 0x2D) << "landed on page 0";
  }
}

// Variant 1: the start bit clears when the conversion ends; the sample's result and its ready
// bit come result_ready_ns later, so in between the old result is all there is.
TEST(PmicModels, Variant1ResultIsReadyAModelledMomentAfterTheConversionEnds) {
  sim::Scenario scenario = test::PmicScenario(1);
  scenario.pmic.conversion_ns = 100000;
  scenario.pmic.result_ready_ns = 40000;
  scenario.pmic.adc_sample = 0x2C3;
  Bench bench(scenario);
  sim::I2cSlave &pmic = bench.Slave(6, 0x5E);
  WriteReg(pmic, 0x50, 0x01);
  bench.machine.clock().Advance(100000);
  EXPECT_EQ(ReadReg(pmic, 0x50), 0x00) << "ended";
  EXPECT_EQ(ReadReg(pmic, 0x01), 0x00) << "not ready yet";
  EXPECT_EQ(ReadReg(pmic, 0x55), 0x00) << "previous result";
  bench.machine.clock().Advance(39999);
  EXPECT_EQ(ReadReg(pmic, 0x01), 0x00);
  bench.machine.clock().Advance(1);
  EXPECT_EQ(ReadReg(pmic, 0x01), 0x04);
  EXPECT_EQ(ReadReg(pmic, 0x54), 0x02);
  EXPECT_EQ(ReadReg(pmic, 0x55), 0xC3);
}

// Variant 2's level block is latched by a strobe on 0xB8 bit 7 (idle high): what counts is
// the value each write leaves, the order of the fall and the rise, and the pulse's length.
TEST(PmicModels, Variant2LevelBlockIsLatchedByAStrobePulseOfTenMicroseconds) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint8_t, uint64_t>> strobe; // 0xB8 values and the wait after each
    uint8_t latched;                                  // 0xE0 afterwards
    uint8_t control;                                  // 0xB8 afterwards
    size_t faults;
  };
  const Case cases[] = {
      {"low for 10 us, then high", {{0x57, 10000}, {0xD7, 0}}, 0x90, 0xD7, 0},
      {"low for a nanosecond less", {{0x57, 9999}, {0xD7, 0}}, 0x00, 0xD7, 1},
      {"raised before it was lowered", {{0xD7, 10000}, {0x57, 0}}, 0x00, 0x57, 0},
      {"never pulsed", {}, 0x00, 0x80, 0},
      {"status bits are not written", {{0x7F, 10000}, {0xFF, 0}}, 0x90, 0xD7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(test::PmicScenario(2));
    auto &pmic = dynamic_cast<sim::Pmic2Device &>(bench.Slave(6, 0x34));
    WriteReg(pmic, 0xE0, 0x90);
    EXPECT_EQ(ReadReg(pmic, 0xE0), 0x00) << "held, not latched yet";
    for (const auto &[value, wait] : c.strobe) {
      WriteReg(pmic, 0xB8, value);
      bench.machine.clock().Advance(wait);
    }
    EXPECT_EQ(ReadReg(pmic, 0xE0), c.latched);
    EXPECT_EQ(ReadReg(pmic, 0xB8), c.control);
    EXPECT_EQ(bench.machine.faults().size(), c.faults);
  }
}

TEST(PmicModels, ScenarioFaultsFailAReadAndDropAWrite) {
  sim::Scenario scenario = test::PmicScenario(1);
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x5E, .reg = 0x12});
  scenario.pmic.dropped_writes.push_back({.bus = 6, .slave = 0x5E, .reg = 0x27});
  Bench bench(scenario);
  sim::I2cSlave &pmic = bench.Slave(6, 0x5E);
  EXPECT_EQ(ReadReg(pmic, 0x12), std::nullopt);
  EXPECT_EQ(ReadReg(pmic, 0x13), 0x00) << "only the named register fails";
  WriteReg(pmic, 0x27, 0x59);
  EXPECT_EQ(ReadReg(pmic, 0x27), 0x80) << "the write is not kept; bit 7 reads 1";
  WriteReg(pmic, 0x28, 0x59);
  EXPECT_EQ(ReadReg(pmic, 0x28), 0x59);
}

TEST(PmicModels, Variant3IndirectPortAnswersOnlyWhileEnabled) {
  sim::Scenario scenario = test::PmicScenario(3);
  scenario.pmic.indirect = {{0x6B05, 0x3F}};
  Bench bench(scenario);
  sim::I2cSlave &secondary = bench.Slave(6, 0x5E);
  WriteReg(secondary, 0x25, 0x6B);
  WriteReg(secondary, 0x26, 0x05);
  WriteReg(secondary, 0x24, 0x02);
  EXPECT_EQ(ReadReg(secondary, 0x28), 0x00) << "port disabled";
  WriteReg(secondary, 0x17, 0x40);
  WriteReg(secondary, 0x24, 0x02);
  EXPECT_EQ(ReadReg(secondary, 0x28), 0x3F);
  WriteReg(secondary, 0x27, 0x0F);
  WriteReg(secondary, 0x24, 0x01);
  EXPECT_EQ(dynamic_cast<sim::Pmic3Secondary &>(secondary).PeekIndirect(0x6B, 0x05), 0x0F);
}

TEST(PmicModels, DeviceSetFollowsTheBoardsPmicTypeUnlessTheScenarioNamesOne) {
  struct Case {
    uint32_t type;
    std::optional<uint32_t> variant;
    std::vector<std::pair<uint8_t, uint16_t>> present;
    std::vector<std::pair<uint8_t, uint16_t>> absent;
  };
  const Case cases[] = {
      {0, {}, {{6, 0x6E}, {6, 0x5E}}, {{6, 0x34}, {2, 0x6B}}},
      {1, {}, {{6, 0x6E}, {6, 0x5E}, {2, 0x6B}}, {{6, 0x34}}},
      {2, {}, {{6, 0x6E}, {6, 0x34}}, {{6, 0x5E}}},
      {3, {}, {{6, 0x4F}, {6, 0x10}, {6, 0x12}, {6, 0x18}, {6, 0x1A}, {6, 0x5E}}, {{6, 0x34}}},
      {0x102, {}, {{6, 0x34}}, {{6, 0x5E}}},
      {0, 2, {{6, 0x34}}, {{6, 0x5E}}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    sim::Scenario scenario = test::PmicScenario(cases[i].type);
    scenario.pmic.variant = cases[i].variant;
    Bench bench(scenario);
    for (const auto &[bus, address] : cases[i].present) {
      EXPECT_NE(bench.machine.i2c_bus(bus).Find(address), nullptr)
          << "case " << i << " " << address;
    }
    for (const auto &[bus, address] : cases[i].absent) {
      EXPECT_EQ(bench.machine.i2c_bus(bus).Find(address), nullptr)
          << "case " << i << " " << address;
    }
  }
}

TEST(PmicModels, ScenarioJsonConfiguresThePmicModels) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({
    "pmic": {"variant": 3, "conversion_ns": 5000, "conversions_never_finish": true,
             "meter_high": "0x4C", "meter_low": 28, "indirect": {"0x6B05": "0x3F"},
             "failing_reads": [{"slave": "0x6E", "register": "0x21"}],
             "dropped_writes": [{"bus": 2, "slave": "0x6B", "register": 0}]}
  })");
  EXPECT_EQ(scenario.pmic.variant, 3u);
  EXPECT_EQ(scenario.pmic.conversion_ns, 5000u);
  EXPECT_TRUE(scenario.pmic.conversions_never_finish);
  EXPECT_EQ(scenario.pmic.meter_high, 0x4C);
  EXPECT_EQ(scenario.pmic.meter_low, 28);
  EXPECT_EQ(scenario.pmic.indirect.at(0x6B05), 0x3F);
  ASSERT_EQ(scenario.pmic.failing_reads.size(), 1u);
  EXPECT_EQ(scenario.pmic.failing_reads[0].bus, 6);
  EXPECT_EQ(scenario.pmic.failing_reads[0].slave, 0x6E);
  EXPECT_EQ(scenario.pmic.failing_reads[0].reg, 0x21);
  EXPECT_EQ(scenario.pmic.dropped_writes[0].bus, 2);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"pmic": {"adc_sample": 1024}})"), sim::ScenarioError);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"pmic": {"colour": 1}})"), sim::ScenarioError);
}

// The premise of the high-TPL tests: the simulated firmware refuses LocateProtocol above
// TPL_NOTIFY with a recorded fault, so a driver that made that call would fail them.
TEST(PmicModels, FirmwareRecordsALocateProtocolAboveNotify) {
  sim::Platform platform(test::PmicScenario(1));
  platform.Boot();
  {
    sim::ActivePlatform active(platform);
    EFI_BOOT_SERVICES *bs = platform.firmware().system_table()->BootServices;
    const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
    VOID *interface = nullptr;
    bs->LocateProtocol(&PLATFORM_CONFIG_PROTOCOL_GUID, nullptr, &interface);
    bs->RestoreTPL(old);
  }
  EXPECT_THAT(test::FaultTexts(platform),
              ::testing::Contains(::testing::HasSubstr("LocateProtocol")));
}

} // namespace
