// The PMIC device models on their own, driven byte by byte as a bus master would, on the
// machine's virtual clock; and the scenario keys that configure them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "driver/uefi/PlatformProtocols.h"
#include "sim/driver_scope.h"
#include "sim/firmware/firmware.h"
#include "sim/hardware/machine.h"
#include "sim/hardware/pmic/pmic0_model.h"
#include "sim/hardware/pmic/pmic2_model.h"
#include "sim/hardware/pmic/pmic3_model.h"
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
  explicit Bench(const sim::Scenario &given) : scenario(given) {}
  sim::I2cSlave &Slave(uint8_t bus, uint16_t address) {
    sim::I2cSlave *slave = machine.i2c_bus(bus).Find(address);
    EXPECT_NE(slave, nullptr);
    return *slave;
  }
  sim::Trace trace;
  const sim::Scenario scenario; // the machine refers to it
  sim::Machine machine{scenario, trace};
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

// A write of a protected sequence, and how the part names it when it refuses it.
struct SequenceWrite {
  uint16_t slave;
  uint8_t reg;
  uint8_t value;
  const char *what;
};

// Each sequence as the driver sends it, and the first byte of a second opening after it.
const SequenceWrite kRegisterSequence[] = {
    {0x5E, 0xFC, 0x5A, "key register 0xFC"}, {0x5E, 0xFC, 0xA5, "key register 0xFC"},
    {0x5E, 0xFC, 0x96, "key register 0xFC"}, {0x6E, 0xF5, 0x50, "protected register 0xF5"},
    {0x5E, 0xFC, 0x96, "key register 0xFC"}, {0x5E, 0xFC, 0xA5, "key register 0xFC"},
    {0x5E, 0xFC, 0x5A, "key register 0xFC"}, {0x5E, 0xFC, 0x5A, "key register 0xFC"},
};
const SequenceWrite kBlockSequence[] = {
    {0x5E, 0x09, 0x4D, "key register 0x9"},
    {0x5E, 0x09, 0x2A, "key register 0x9"},
    {0x5E, 0x09, 0xB1, "key register 0x9"},
    {0x5E, 0x09, 0x6C, "key register 0x9"},
    {0x5E, 0x20, 0x36, "protected block register 0x20"},
    {0x5E, 0x21, 0x49, "protected block register 0x21"},
    {0x5E, 0x22, 0xE3, "protected block register 0x22"},
    {0x5E, 0x09, 0x00, "key register 0x9"},
    {0x5E, 0x09, 0x4D, "key register 0x9"},
};

// Puts the writes on the bus, waiting 50 us before each but the first, and a nanosecond less
// before write `hurried` (0: none); returns whether each was acknowledged.
std::vector<bool> SendSequence(Bench &bench, std::span<const SequenceWrite> writes,
                               size_t hurried = 0) {
  std::vector<bool> acks;
  for (size_t i = 0; i < writes.size(); i++) {
    if (i != 0) {
      bench.machine.clock().Advance(sim::Pmic0Secondary::kSettleNs - (i == hurried ? 1 : 0));
    }
    acks.push_back(WriteReg(bench.Slave(6, writes[i].slave), writes[i].reg, writes[i].value));
  }
  return acks;
}

// The keys open on their exact bytes only, and outside an open sequence a protected write is
// acknowledged and dropped.
TEST(PmicModels, Variant0KeysOpenOnTheirExactBytesAndProtectedWritesOutsideAreDropped) {
  Bench bench(test::PmicScenario(0));
  sim::I2cSlave &primary = bench.Slave(6, 0x6E);
  sim::I2cSlave &secondary = bench.Slave(6, 0x5E);
  auto &keys = dynamic_cast<sim::Pmic0Secondary &>(secondary);
  const SequenceWrite broken[] = {{0x5E, 0xFC, 0x5A, ""}, {0x5E, 0xFC, 0xA5, ""},
                                  {0x5E, 0xFC, 0x00, ""}, {0x5E, 0xFC, 0x96, ""},
                                  {0x6E, 0xF5, 0x50, ""}, {0x5E, 0x09, 0x4D, ""},
                                  {0x5E, 0x09, 0x2A, ""}, {0x5E, 0x09, 0xB1, ""},
                                  {0x5E, 0x09, 0x6D, ""}, {0x5E, 0x20, 0x36, ""}};
  EXPECT_THAT(SendSequence(bench, broken), ::testing::Each(true));
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x00);
  EXPECT_EQ(ReadReg(secondary, 0x20), 0x00);
  EXPECT_FALSE(keys.register_key_open());
  EXPECT_FALSE(keys.block_key_open());
  bench.machine.clock().Advance(sim::Pmic0Secondary::kSettleNs);
  SendSequence(bench, kRegisterSequence);
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x50);
  EXPECT_FALSE(keys.register_key_open()) << "closed again";
  WriteReg(primary, 0xF5, 0x11);
  EXPECT_EQ(ReadReg(primary, 0xF5), 0x50) << "dropped after the closing sequence";
  EXPECT_THAT(FaultTexts(bench.machine), ::testing::IsEmpty());
}

// The part needs 50 us after every write of a protected sequence, key bytes and protected
// writes alike, and after the closing write before the next opening: a write whose
// transaction is addressed a nanosecond sooner is not acknowledged, reaches nothing, and is
// recorded. A refused key byte leaves the key as if it had not been sent, so a refusal in a
// closing sequence leaves the key open, unless the byte comes again (the next 0x5A completes
// the closing sequence).
TEST(PmicModels, Variant0EveryWriteOfAProtectedSequenceWaitsForThePartToSettle) {
  struct Case {
    const char *name;
    bool block;                      // kBlockSequence, else kRegisterSequence
    size_t hurried;                  // the write that comes a nanosecond early; 0: none
    std::vector<uint8_t> protected_; // 0xF5, or 0x20 to 0x22, afterwards
    bool open_after;
  };
  const Case cases[] = {
      {"register key: none hurried", false, 0, {0x50}, false},
      {"register key: the second opening byte hurried, never opens", false, 1, {0x00}, false},
      {"register key: the last opening byte hurried, the closing 0x96 opens it",
       false,
       2,
       {0x00},
       true},
      {"register key: the protected write hurried, dropped", false, 3, {0x00}, false},
      {"register key: the first closing byte hurried, stays open", false, 4, {0x50}, true},
      {"register key: the second closing byte hurried, stays open", false, 5, {0x50}, true},
      {"register key: the last closing byte hurried, the next 0x5A closes it",
       false,
       6,
       {0x50},
       false},
      {"register key: a byte after the closing write hurried", false, 7, {0x50}, false},

      {"block key: none hurried", true, 0, {0x36, 0x49, 0xE3}, false},
      {"block key: the second opening byte hurried, never opens",
       true,
       1,
       {0x00, 0x00, 0x00},
       false},
      {"block key: the third opening byte hurried, never opens",
       true,
       2,
       {0x00, 0x00, 0x00},
       false},
      {"block key: the last opening byte hurried, never opens", true, 3, {0x00, 0x00, 0x00}, false},
      {"block key: the write of 0x20 hurried, dropped", true, 4, {0x00, 0x49, 0xE3}, false},
      {"block key: the write of 0x21 hurried, dropped", true, 5, {0x36, 0x00, 0xE3}, false},
      {"block key: the write of 0x22 hurried, dropped", true, 6, {0x36, 0x49, 0x00}, false},
      {"block key: the closing write hurried, stays open", true, 7, {0x36, 0x49, 0xE3}, true},
      {"block key: an opening byte after the closing write hurried",
       true,
       8,
       {0x36, 0x49, 0xE3},
       false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    Bench bench(test::PmicScenario(0));
    auto &keys = dynamic_cast<sim::Pmic0Secondary &>(bench.Slave(6, 0x5E));
    const std::span<const SequenceWrite> writes =
        c.block ? std::span<const SequenceWrite>(kBlockSequence)
                : std::span<const SequenceWrite>(kRegisterSequence);
    const std::vector<bool> acks = SendSequence(bench, writes, c.hurried);
    std::vector<bool> expected_acks(writes.size(), true);
    std::vector<std::string> expected_faults;
    if (c.hurried != 0) {
      expected_acks[c.hurried] = false;
      expected_faults.push_back(std::string("pmic0 secondary 0x5E: ") + writes[c.hurried].what +
                                " addressed 49 us after the previous write of its sequence, "
                                "before the part settled; refused");
    }
    EXPECT_EQ(acks, expected_acks);
    EXPECT_EQ(FaultTexts(bench.machine), expected_faults);
    std::vector<uint8_t> protected_after;
    if (c.block) {
      for (uint8_t reg = 0x20; reg <= 0x22; reg++) {
        protected_after.push_back(keys.Peek(reg));
      }
    } else {
      protected_after.push_back(dynamic_cast<sim::PmicDevice &>(bench.Slave(6, 0x6E)).Peek(0xF5));
    }
    EXPECT_EQ(protected_after, c.protected_);
    EXPECT_EQ(c.block ? keys.block_key_open() : keys.register_key_open(), c.open_after);
  }
}

// Two protected writes in one transaction: the second comes with no pause at all.
TEST(PmicModels, Variant0ProtectedWritesInOneTransactionAreRefusedAfterTheFirst) {
  Bench bench(test::PmicScenario(0));
  sim::I2cSlave &secondary = bench.Slave(6, 0x5E);
  SendSequence(bench, std::span(kBlockSequence).first(4));
  bench.machine.clock().Advance(sim::Pmic0Secondary::kSettleNs);
  EXPECT_TRUE(secondary.Address(false));
  secondary.Write(0x20);
  EXPECT_TRUE(secondary.Write(0x36));
  EXPECT_FALSE(secondary.Write(0x49));
  secondary.Stop();
  EXPECT_EQ(ReadReg(secondary, 0x20), 0x36);
  EXPECT_EQ(ReadReg(secondary, 0x21), 0x00);
  EXPECT_THAT(FaultTexts(bench.machine),
              ::testing::ElementsAre("pmic0 secondary 0x5E: protected block register 0x21 "
                                     "written in the same transaction as the previous write of "
                                     "its sequence, before the part settled; refused"));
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
    const char *name;
    uint32_t type;
    std::optional<uint32_t> variant;
    std::vector<std::pair<uint8_t, uint16_t>> present;
    std::vector<std::pair<uint8_t, uint16_t>> absent;
  };
  const Case cases[] = {
      {"type 0: variant 0's devices", 0, {}, {{6, 0x6E}, {6, 0x5E}}, {{6, 0x34}, {2, 0x6B}}},
      {"type 1: variant 1's, with the bus-2 detector",
       1,
       {},
       {{6, 0x6E}, {6, 0x5E}, {2, 0x6B}},
       {{6, 0x34}}},
      {"type 2: variant 2's", 2, {}, {{6, 0x6E}, {6, 0x34}}, {{6, 0x5E}}},
      {"type 3: variant 3's",
       3,
       {},
       {{6, 0x4F}, {6, 0x10}, {6, 0x12}, {6, 0x18}, {6, 0x1A}, {6, 0x5E}},
       {{6, 0x34}}},
      {"type 0x102: variant 2 by the low byte", 0x102, {}, {{6, 0x34}}, {{6, 0x5E}}},
      {"type 0 with the scenario naming variant 2", 0, 2, {{6, 0x34}}, {{6, 0x5E}}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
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
  ASSERT_EQ(scenario.pmic.dropped_writes.size(), 1u);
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
    sim::DriverScope driver(platform);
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
