// Variant 0 of the PMIC library, called through mPmic0Ops on its device model (bus 6, primary
// slave 0x6E and secondary slave 0x5E).
#include "support/pmic_test.h"

#include <algorithm>

#include "sim/hardware/pmic/pmic0_model.h"
#include "sim/hardware/power_unit.h"

namespace {

using namespace test;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

sim::PmicDevice &Primary(PmicPlatform &p) {
  return p.Slave<sim::PmicDevice>(6, 0x6E);
}
// Both helpers return the common device type, which is enough for Peek and Poke. Tests that ask
// about the key state fetch the slave as sim::Pmic0Secondary instead.
sim::PmicDevice &Secondary(PmicPlatform &p) {
  return p.Slave<sim::PmicDevice>(6, 0x5E);
}

TEST(Pmic0, InitPmicProgramsThePowerUnitBlockThenTableE) {
  for (const std::optional<uint8_t> flag :
       {std::optional<uint8_t>{0}, std::optional<uint8_t>{1}, std::optional<uint8_t>{}}) {
    // Each flag value gets a platform of its own, so register contents and write logs do not carry
    // over from one round to the next.
    sim::Scenario scenario = Variant0();
    scenario.platform_config_flag = flag;
    PmicPlatform p(scenario);
    // The log may already hold writes from before the call, so the block is looked up relative to
    // this count.
    const size_t before = p.platform.machine().power_unit().writes().size();
    SlotRun run = CallSlot(p.platform, "InitPmic");
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    // The block comes first: 0x104, then 0x105 to 0x10E cleared in order. A missing protocol
    // counts as flag 0.
    const auto &writes = p.platform.machine().power_unit().writes();
    // Eleven entries are indexed below: one for 0x104 and ten for the cleared registers. Later
    // writes to the power unit are allowed, hence at least and not exactly.
    ASSERT_GE(writes.size(), before + 11);
    EXPECT_EQ(writes[before].reg, 0x104u);
    // Flag 1 gives 0, while flag 0 and an absent flag both give 0x000F5A00.
    EXPECT_EQ(writes[before].value, flag.value_or(0) != 0 ? 0u : 0x000F5A00u);
    for (uint32_t i = 1; i <= 10; i++) {
      EXPECT_EQ(writes[before + i].reg, 0x104u + i);
      EXPECT_EQ(writes[before + i].value, 0u);
    }
    const Written expected[] = {
        {0x6E, 0x61, 0x03}, {0x6E, 0x62, 0x03}, {0x6E, 0x2E, 0x21}, {0x6E, 0x5F, 0x65}};
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic0, InitThermalRegistersAppliesTheTableOfThePmicId) {
  // Pairs of PMIC ID and expected number of writes. IDs 0 and 43 share the table of 13 records, ID
  // 31 has one of 31 records, and 30 and 0xFF have none: the slot then writes nothing and still
  // reports success.
  const std::pair<uint8_t, size_t> cases[] = {{0, 13}, {43, 13}, {31, 31}, {30, 0}, {0xFF, 0}};
  for (const auto &[id, records] : cases) {
    PmicPlatform p(Variant0(id));
    SlotRun run = CallSlot(p.platform, "InitThermalRegisters");
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    const std::vector<Written> writes = Writes(run.i2c);
    // Must be fatal, since front() and back() below need a list that is not empty.
    ASSERT_EQ(writes.size(), records) << "PMIC ID " << int(id);
    if (records == 13) {
      // The tables are recognised by their length and their end records, so a change in the middle
      // of one is not noticed here.
      EXPECT_EQ(writes.back(), (Written{0x6E, 0x90, 0x3F})) << "PMIC ID " << int(id);
    } else if (records == 31) {
      EXPECT_EQ(writes.front(), (Written{0x6E, 0xC3, 0xCD}));
      EXPECT_EQ(writes.back(), (Written{0x6E, 0x8E, 0x0B}));
    }
    ExpectNoFaults(p.platform);
  }
}

// Run without the semaphore too: then nothing but the pauses spaces the writes, and the part
// refuses any write of a protected sequence that comes before it has settled from the one
// before.
sim::Scenario Variant0Unarbitrated(uint8_t pmic_id = 31) {
  sim::Scenario scenario = Variant0(pmic_id);
  scenario.power_unit.semaphore_required = false;
  return scenario;
}

// The key bytes 0x5A, 0xA5, 0x96 go to 0xFC of the secondary slave, then the protected write goes
// to 0xF5 of the primary slave, and the same key bytes in reverse order close the sequence. With
// any other order the device model would not take the protected write or would stay open.
TEST(Pmic0, ProtectedRegisterIsWrittenForPmicId31OnlyWithAPauseAfterEachWrite) {
  for (const bool arbitrated : {true, false}) {
    SCOPED_TRACE(arbitrated ? "with the semaphore" : "without the semaphore");
    PmicPlatform p(arbitrated ? Variant0(31) : Variant0Unarbitrated(31));
    SlotRun run = CallSlot(p.platform, "ProgramProtectedRegister");
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    const Written expected[] = {{0x5E, 0xFC, 0x5A}, {0x5E, 0xFC, 0xA5}, {0x5E, 0xFC, 0x96},
                                {0x6E, 0xF5, 0x50}, {0x5E, 0xFC, 0x96}, {0x5E, 0xFC, 0xA5},
                                {0x5E, 0xFC, 0x5A}};
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
    // The write list shows only what went over the bus. Reading the register back from the model
    // shows that the key was accepted.
    EXPECT_EQ(Primary(p).Peek(0xF5), 0x50) << "the device took the protected write";
    // Seven pauses of 50000 ns make 350000 ns as the least time for the call.
    EXPECT_GE(run.call.elapsed_ns, 7 * 50000u) << "50 us after each of the seven writes";
    auto &secondary = p.Slave<sim::Pmic0Secondary>(6, 0x5E);
    EXPECT_FALSE(secondary.register_key_open()) << "closed again";
    // Outside the sequence the device drops a write of 0xF5.
    CallSlot(p.platform, "WriteRegister", {"0xF5", "0x11"});
    // The register still holds 0x50 and not 0x11, so the closing keys did take effect.
    EXPECT_EQ(Primary(p).Peek(0xF5), 0x50);

    // With PMIC ID 0 the slot has nothing to program. It must report success without sending a
    // single key byte.
    PmicPlatform other(Variant0(0));
    SlotRun none = CallSlot(other.platform, "ProgramProtectedRegister");
    EXPECT_EQ(*none.call.result, EFI_SUCCESS);
    EXPECT_THAT(Writes(none.i2c), IsEmpty());
    ExpectNoFaults(p.platform);
    ExpectNoFaults(other.platform);
  }
}

TEST(Pmic0, ProtectedBlockIsWrittenInsideItsKeySequenceWithAPauseAfterEachWrite) {
  for (const bool arbitrated : {true, false}) {
    SCOPED_TRACE(arbitrated ? "with the semaphore" : "without the semaphore");
    PmicPlatform p(arbitrated ? Variant0() : Variant0Unarbitrated());
    // Tried before the sequence runs, so that the 0x36 found in 0x20 later can only come from the
    // slot having opened the block.
    CallSlot(p.platform, "WriteSecondaryRegister", {"0x20", "0x99"});
    EXPECT_EQ(Secondary(p).Peek(0x20), 0x00) << "dropped while closed";
    const uint64_t start = p.platform.machine().now_ns();
    SlotRun run = CallSlot(p.platform, "ProgramProtectedBlock");
    // The slot returns nothing, so its effect is judged from the writes and the device state
    // alone.
    EXPECT_FALSE(run.call.result.has_value());
    // Four key bytes to 0x09 open the block, three data bytes fill 0x20 to 0x22, and a zero in
    // 0x09 closes it again. Unlike the protected register, all of it stays on the secondary slave.
    const Written expected[] = {{0x5E, 0x09, 0x4D}, {0x5E, 0x09, 0x2A}, {0x5E, 0x09, 0xB1},
                                {0x5E, 0x09, 0x6C}, {0x5E, 0x20, 0x36}, {0x5E, 0x21, 0x49},
                                {0x5E, 0x22, 0xE3}, {0x5E, 0x09, 0x00}};
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
    EXPECT_EQ(Secondary(p).Peek(0x20), 0x36);
    EXPECT_EQ(Secondary(p).Peek(0x21), 0x49);
    EXPECT_EQ(Secondary(p).Peek(0x22), 0xE3);
    // Eight writes with 50000 ns each make at least 400000 ns.
    EXPECT_GE(p.platform.machine().now_ns() - start, 8 * 50000u);
    EXPECT_FALSE(p.Slave<sim::Pmic0Secondary>(6, 0x5E).block_key_open());
    // The pause after the closing write is the call's last act, so a second call straight
    // after it opens the block again unrefused.
    sim::CallPmicSlot(p.platform, "ProgramProtectedBlock", {});
    CallSlot(p.platform, "ProgramProtectedBlock");
    EXPECT_FALSE(p.Slave<sim::Pmic0Secondary>(6, 0x5E).block_key_open());
    ExpectNoFaults(p.platform);
  }
}

// The part needs 50 us after every write of a protected sequence, the last one included: on
// the wire, each write follows the one before by at least that, and the slot returns no
// sooner. The identification reads before the sequence are not paced.
TEST(Pmic0, ProtectedSequencesPauseAfterEveryWrite) {
  constexpr uint64_t kPauseUs = 50;
  // Fixes the slave and the direction, so the rows below differ only in register and pause.
  const auto secondary = [](uint8_t reg, uint64_t pause) {
    return Paced{0x5E, reg, I2cDir::Write, pause};
  };
  // The first write of each sequence has a pause of 0 because no protected write precedes it. From
  // the second write on, each entry gives the least gap to the one before. The two reads of 0x00
  // and 0x01 appear only for the protected register, which depends on the PMIC ID.
  const std::pair<const char *, std::vector<Paced>> cases[] = {
      {"ProgramProtectedRegister",
       {{0x6E, 0x00, I2cDir::Read},
        {0x6E, 0x01, I2cDir::Read},
        secondary(0xFC, 0),
        secondary(0xFC, kPauseUs),
        secondary(0xFC, kPauseUs),
        {0x6E, 0xF5, I2cDir::Write, kPauseUs},
        secondary(0xFC, kPauseUs),
        secondary(0xFC, kPauseUs),
        secondary(0xFC, kPauseUs)}},
      {"ProgramProtectedBlock",
       {secondary(0x09, 0), secondary(0x09, kPauseUs), secondary(0x09, kPauseUs),
        secondary(0x09, kPauseUs), secondary(0x20, kPauseUs), secondary(0x21, kPauseUs),
        secondary(0x22, kPauseUs), secondary(0x09, kPauseUs)}},
  };
  for (const auto &[slot, expected] : cases) {
    SCOPED_TRACE(slot);
    // Runs without the semaphore, whose handling could otherwise add time between writes and hide
    // a pause that is too short.
    PmicPlatform p(Variant0Unarbitrated());
    ExpectPacedAccesses(CallSlot(p.platform, slot), expected, kPauseUs);
    ExpectNoFaults(p.platform);
  }
}

// Each case seeds one register, calls the slot and expects exactly one write to that register.
// Mode 1 turns 0xF0 into 0xF3, and mode 0 turns 0xF1 into 0xF2, with the upper bits untouched in
// both. Restoring is the exception: it ignores the 0xFF it finds and writes 0x30 as given.
TEST(Pmic0, ReadModifyWriteSlotsKeepTheBitsTheyDoNotOwn) {
  struct Case {
    const char *name;
    const char *slot;
    std::vector<std::string> args;
    // The old value is placed in the model before the call, so the slot finds it when it reads the
    // register.
    uint8_t reg, old;
    uint8_t written;
    uint64_t output; // first output, when the slot has one
  };
  const Case cases[] = {
      {"mode 1 sets both mode bits", "SetModeBits", {"1"}, 0x61, 0xF0, 0xF3, 0},
      {"mode 0 clears bit 0 and sets bit 1", "SetModeBits", {"0"}, 0x61, 0xF1, 0xF2, 0},
      {"any other mode does as mode 0", "SetModeBits", {"2"}, 0x61, 0xF1, 0xF2, 0},
      {"disabling keeps the bits kept when disabled, saving the old value",
       "SaveAndDisableControl",
       {},
       0x26,
       0x5A,
       0x50,
       0x5A},
      {"restoring writes the saved value whole", "RestoreControl", {"0x30"}, 0x26, 0xFF, 0x30, 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    PmicPlatform p(Variant0());
    Primary(p).Poke(c.reg, c.old);
    SlotRun run = CallSlot(p.platform, c.slot, c.args);
    EXPECT_EQ(*run.call.result, EFI_SUCCESS) << "case " << i;
    // The list must match as a whole, so an extra write, even of the same value, fails the case.
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray({Written{0x6E, c.reg, c.written}}))
        << "case " << i;
    // For slots without outputs the last field of the case is a placeholder and is not compared.
    if (!run.call.outputs.empty()) {
      EXPECT_EQ(run.call.outputs[0].second, c.output) << "case " << i;
    }
  }
}

// Each GPIO has two registers 8 apart: 0x2B with 0x33, 0x2C with 0x34, 0x3B with 0x43. The seeded
// 0x80 becomes 0x9E and 0xE0 becomes 0xEE, so bit 7 of the first and bits 7:5 of the second
// survive.
TEST(Pmic0, InitGpioProgramsTheFirstThreeGpiosKeepingTheUpperBits) {
  PmicPlatform p(Variant0());
  Primary(p).Poke(0x2B, 0x80);
  Primary(p).Poke(0x33, 0xE0);
  SlotRun run = CallSlot(p.platform, "InitGpio");
  const Written expected[] = {{0x6E, 0x2B, 0x9E}, {0x6E, 0x33, 0xEE}, {0x6E, 0x2C, 0x1E},
                              {0x6E, 0x34, 0x0E}, {0x6E, 0x3B, 0x5E}, {0x6E, 0x43, 0x0E}};
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
  ExpectNoFaults(p.platform);

  sim::Scenario scenario = Variant0();
  // The failing read has to be in the scenario before the platform is built, so this part needs a
  // second platform.
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x2B});
  PmicPlatform failing(scenario);
  SlotRun failed = CallSlot(failing.platform, "InitGpio");
  const std::vector<Written> writes = Writes(failed.i2c);
  ASSERT_FALSE(writes.empty());
  // A failed read counts as 0xFF. The slot keeps bit 7 of that and programs the rest, which gives
  // 0x80 + 0x1E = 0x9E, the same value as with the seeded 0x80 above. The write is not skipped
  // when the read fails.
  EXPECT_EQ(writes.front(), (Written{0x6E, 0x2B, 0x9E})) << "bit 7 written as 1";
}

TEST(Pmic0, ConversionsReturnTheLatchedTenBitResult) {
  sim::Scenario scenario = Variant0();
  // 0x212 has bits set in both parts, 0x02 in the high register and 0x12 in the low one, so a lost
  // or swapped half would show. 0x3FF is the largest ten-bit result.
  scenario.pmic.adc_channel0 = 0x212;
  scenario.pmic.adc_channel1 = 0x3FF;
  PmicPlatform p(scenario);
  SlotRun channel0 = CallSlot(p.platform, "ReadAdcChannel0");
  EXPECT_EQ(*channel0.call.result, 0x212u);
  // The slot may not return before the conversion time of the model has passed, or it would pick
  // up a result that is not ready.
  EXPECT_GE(channel0.call.elapsed_ns, scenario.pmic.conversion_ns);
  const auto reads = Reads(channel0.i2c);
  // The two result reads are taken from the end of the list, because other reads may come before
  // them. Their order is fixed: high part at 0x80, then low part at 0x81.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[reads.size() - 2], (std::pair<uint16_t, uint8_t>{0x6E, 0x80}));
  EXPECT_EQ(reads.back(), (std::pair<uint16_t, uint8_t>{0x6E, 0x81}));
  EXPECT_EQ(*CallSlot(p.platform, "ReadAdcChannel1").call.result, 0x3FFu);
  ExpectNoFaults(p.platform);
}

// Only bits 1:0 of the high result register belong to the result: an unreadable 0x80 (0xFF)
// adds 0x300, not 0xFF00.
TEST(Pmic0, ConversionKeepsOnlyTheTwoResultBitsOfTheHighRegister) {
  sim::Scenario scenario = Variant0();
  // Bits 9:8 of this sample are zero, so the 0x300 in the result comes from the failed read alone:
  // 0xFF masked to 0x03, shifted up by 8, plus 0x12 gives 0x312.
  scenario.pmic.adc_channel0 = 0x012;
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x80});
  PmicPlatform p(scenario);
  EXPECT_EQ(*CallSlot(p.platform, "ReadAdcChannel0").call.result, 0x312u);
  ExpectNoFaults(p.platform);
}

// The steps build on one another: the seeded values are read by all the query slots first, and the
// clearing slots run afterwards, since they wipe what the queries need.
TEST(Pmic0, StatusSlotsReadTheirRegisters) {
  PmicPlatform p(Variant0());
  auto &pmic = Primary(p);
  pmic.Poke(0x1E, 0x05);
  pmic.Poke(0x27, 0x10);
  pmic.Poke(0x28, 0x00);
  // High byte 0x12 and low byte 0x34 differ, so a word put together in the wrong order would come
  // out as 0x3412.
  pmic.Poke(0x20, 0x12);
  pmic.Poke(0x21, 0x34);
  pmic.Poke(0x22, 0xA5);
  const std::pair<const char *, uint64_t> cases[] = {
      {"QueryStatusA", TRUE},  {"QueryStatusB", FALSE}, {"QueryStatusC", TRUE},
      {"QueryStatusD", FALSE}, {"QueryStatusE", TRUE},  {"GetStatusWord", 0x1234},
  };
  for (const auto &[slot, expected] : cases) {
    EXPECT_EQ(*CallSlot(p.platform, slot).call.result, expected) << slot;
  }
  EXPECT_EQ(CallSlot(p.platform, "GetStatusFlags").call.outputs[0].second, 0xA5u);
  // The flag of each of these registers is bit 0. Set and clear registers are mixed, so that the
  // packed results 0x05 and 0x02 show each flag landing in its own bit; with equal flags a swap
  // would go unnoticed.
  for (uint8_t reg : {0x35, 0x39, 0x4A}) {
    pmic.Poke(reg, 0x01);
  }
  for (uint8_t reg : {0x38, 0x45, 0x49}) {
    pmic.Poke(reg, 0xFE); // every bit but the flag
  }
  EXPECT_EQ(*CallSlot(p.platform, "GetPackedFlags4").call.result, 0x05u);
  EXPECT_EQ(*CallSlot(p.platform, "GetPackedFlags2").call.result, 0x02u);
  // The word is read high byte first and cleared in the same order.
  const std::pair<uint16_t, uint8_t> word_reads[] = {{0x6E, 0x20}, {0x6E, 0x21}};
  EXPECT_THAT(Reads(CallSlot(p.platform, "GetStatusWord").i2c), ElementsAreArray(word_reads));
  const Written word_clears[] = {{0x6E, 0x20, 0xFF}, {0x6E, 0x21, 0xFF}};
  // The status bits are cleared by writing ones, so both bytes are written as 0xFF and must read
  // as zero afterwards.
  EXPECT_THAT(Writes(CallSlot(p.platform, "ClearStatusWord").i2c), ElementsAreArray(word_clears));
  CallSlot(p.platform, "ClearStatusFlags");
  // Checked after both clearing slots have run, which together must leave all three status
  // registers at zero.
  EXPECT_EQ(pmic.Peek(0x20), 0);
  EXPECT_EQ(pmic.Peek(0x21), 0);
  EXPECT_EQ(pmic.Peek(0x22), 0);
  SlotRun id = CallSlot(p.platform, "GetDeviceId");
  // The default scenario carries PMIC ID 31, the one with the long thermal table and the protected
  // register.
  EXPECT_EQ(id.call.outputs[0].second, 31u);
  EXPECT_EQ(id.call.outputs[1].second, 0x02u);
  ExpectNoFaults(p.platform);
}

TEST(Pmic0, FailedReadsReadAsAllOnes) {
  sim::Scenario scenario = Variant0();
  // Covers both halves of the status word and all four sources of GetPackedFlags4, so each result
  // is made up of failed reads only: 0xFFFF for the word and 0x0F for the four flags.
  for (uint8_t reg : {0x1E, 0x20, 0x21, 0x35, 0x38, 0x39, 0x45}) {
    scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = reg});
  }
  PmicPlatform p(scenario);
  EXPECT_EQ(*CallSlot(p.platform, "QueryStatusA").call.result, TRUE);
  EXPECT_EQ(*CallSlot(p.platform, "GetStatusWord").call.result, 0xFFFFu);
  EXPECT_EQ(*CallSlot(p.platform, "GetPackedFlags4").call.result, 0x0Fu);
  // The failure is not reported separately: a caller of ReadRegister cannot tell it from a
  // register that really holds 0xFF.
  EXPECT_EQ(*CallSlot(p.platform, "ReadRegister", {"0x1E"}).call.result, 0xFFu);
}

} // namespace
