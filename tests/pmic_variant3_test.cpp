// Variants 3 and 4 of the PMIC library, called through mPmic3Ops and mPmic4Ops on their
// device models (variant 3: slaves 0x6E, 0x5E, 0x4F and the regulators on bus 6).
#include "support/pmic_test.h"

#include <algorithm>

#include "driver/pmic/RegInit.h"
#include "sim/hardware/pmic/pmic3_model.h"
#include "sim/hardware/power_unit.h"

namespace {

using namespace test;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds the shared starting state for variant 3. The top byte 0xA5 of register 0x137 is the value
// the init test expects at 0x5E:0x3B. The two indirect bytes are chosen so that clearing and
// setting bits both show: 0x3F must become 0x0F, and 0x11 must become 0x21, on board 8.
sim::Scenario Variant3(uint8_t board) {
  sim::Scenario scenario = PmicScenario(3);
  scenario.platform_info->board_id = board;
  scenario.power_unit.registers[0x137] = 0xA5000000;
  scenario.pmic.indirect = {{0x6B05, 0x3F}, {0x6B01, 0x11}};
  return scenario;
}

// Returns writes.size() when no write matches, so callers test for presence with "< writes.size()"
// and must do so before using the result as a position. With repeated writes it gives the first
// one.
size_t IndexOf(const std::vector<Written> &writes, const Written &w) {
  return static_cast<size_t>(std::find(writes.begin(), writes.end(), w) - writes.begin());
}

// Board 7 takes the plain path, 8 adds the indirect sequence before the control write, and 9 and
// 10 share three extra writes after the regulators. Every board is checked for both the presence
// and the absence of these parts.
TEST(Pmic3, InitPmicProgramsTheSlavesInOrderWithTheBoardsExtras) {
  for (const uint8_t board : {uint8_t{7}, uint8_t{8}, uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE("board " + std::to_string(board));
    PmicPlatform p(Variant3(board));
    SlotRun run = CallSlot(p.platform, "InitPmic");
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    const std::vector<Written> writes = Writes(run.i2c);
    const Written mirror[] = {{0x5E, 0x38, 0x00},
                              {0x5E, 0x39, 0x50},
                              {0x5E, 0x3A, 0x02},
                              {0x5E, 0x3B, 0xA5},
                              {0x5E, 0x07, 0x01}};
    // One write to 0x4F and the whole pair table come before the mirror. The fixed position 25
    // used below for the control write implies 19 pairs: 1 + 19 + 5 = 25, so changing the table's
    // length also means changing that number.
    const size_t mirror_at = 1 + PMIC3_INIT_PAIR_COUNT;
    // Has to be an ASSERT: the indexing and iterator arithmetic that follow would run past the end
    // of a shorter list.
    ASSERT_GE(writes.size(), mirror_at + std::size(mirror));
    EXPECT_EQ(writes.front(), (Written{0x4F, 0xDF, 0x19}));
    for (size_t i = 0; i < PMIC3_INIT_PAIR_COUNT; i++) {
      EXPECT_EQ(writes[1 + i],
                (Written{0x6E, mPmic3InitPairs[i].Register, mPmic3InitPairs[i].Value}));
    }
    EXPECT_TRUE(std::equal(std::begin(mirror), std::end(mirror), writes.begin() + mirror_at));
    // The write of 0x7E to 0x5E:0x1D is the anchor for the rest of the list; regulators and extras
    // are located relative to it because its own position depends on the board.
    const size_t control = IndexOf(writes, {0x5E, 0x1D, 0x7E});
    ASSERT_LT(control, writes.size());
    const bool indirect = IndexOf(writes, {0x5E, 0x24, 0x01}) < writes.size();
    EXPECT_EQ(indirect, board == 8);
    // Board 8 inserts 16 writes: one each to 0x07 and 0x17, then for each of two indirect bytes
    // three writes to fetch it and four to store it. That moves the control write from 25 to 41.
    // Reads are not in this list and do not count.
    EXPECT_EQ(control, board == 8 ? 25u + 2u + 2u * 3u + 2u * 4u : 25u);
    const Written regulators[] = {
        {0x10, 0x30, 0xD3}, {0x18, 0x30, 0xD3}, {0x12, 0x30, 0xD3}, {0x1A, 0x30, 0xD3}};
    ASSERT_LE(control + 1 + std::size(regulators), writes.size());
    EXPECT_TRUE(
        std::equal(std::begin(regulators), std::end(regulators), writes.begin() + control + 1));
    const bool extras = IndexOf(writes, {0x4F, 0xCC, 0x2A}) < writes.size();
    EXPECT_EQ(extras, board == 9 || board == 10);
    if (extras) {
      const Written tail[] = {{0x6E, 0xCD, 0x33}, {0x6E, 0x9D, 0x02}, {0x4F, 0xCC, 0x2A}};
      // The control write and four regulator writes take five places, so the extras start at
      // control + 5, which is 30 on boards 9 and 10.
      ASSERT_LE(control + 5 + std::size(tail), writes.size());
      EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), writes.begin() + control + 5));
    }
    // The status word is captured and cleared last.
    const Written clear[] = {{0x6E, 0x20, 0xFF}, {0x6E, 0x21, 0xFF}};
    // Writing 0xFF clears the registers rather than filling them: the model drops the bits that
    // are written as 1, as the status word test confirms by finding 0x20 at zero afterwards.
    EXPECT_TRUE(std::equal(std::begin(clear), std::end(clear), writes.end() - 2));
    ExpectNoFaults(p.platform);
  }
}

// The whole of InitPmic on the wire, per board: every access in order, each after the pause
// the devices need since the access before it ended.
std::vector<Paced> PacedInitPmic(uint8_t board) {
  // The pause is in microseconds and belongs to the gap before the access. A delay the driver
  // makes after one access therefore appears on the next entry, here and in the tables below.
  const auto w = [](uint16_t slave, uint8_t reg, uint64_t pause) {
    return Paced{slave, reg, I2cDir::Write, pause};
  };
  const auto r = [](uint16_t slave, uint8_t reg, uint64_t pause) {
    return Paced{slave, reg, I2cDir::Read, pause};
  };
  std::vector<Paced> out = {w(0x4F, 0xDF, 0)};
  for (const PMIC_REG_PAIR &pair : mPmic3InitPairs) {
    out.push_back(w(0x6E, pair.Register, 100));
  }
  // The 100 on the first step is still the pause owed after the last table pair; the mirror's own
  // spacing of 5 starts with the second step.
  for (const auto &step : {w(0x5E, 0x38, 100), w(0x5E, 0x39, 5), w(0x5E, 0x3A, 5), w(0x5E, 0x3B, 5),
                           r(0x5E, 0x07, 5), w(0x5E, 0x07, 5)}) {
    out.push_back(step);
  }
  // Two pauses meet in front of the control write, the one after the last access and a further 5.
  // They are kept as a sum because board 8 replaces only the first part, giving 55 instead of 10.
  uint64_t before_final = 5 + 5;
  if (board == 8) {
    for (const auto &step :
         {r(0x5E, 0x07, 5), w(0x5E, 0x07, 50), r(0x5E, 0x17, 50), w(0x5E, 0x17, 50)}) {
      out.push_back(step);
    }
    // Each round is a read-modify-write of one indirect byte: 0x25, 0x26 and 0x24 request it, 0x28
    // returns it, and the second group of four stores the changed byte. The entry pause is 50 in
    // both rounds, since the write before it, to 0x17 or to 0x24, is followed by 50.
    for (int indirect = 0; indirect < 2; indirect++) {
      for (const auto &step :
           {w(0x5E, 0x25, 50), w(0x5E, 0x26, 100), w(0x5E, 0x24, 100), r(0x5E, 0x28, 100),
            w(0x5E, 0x25, 100), w(0x5E, 0x26, 100), w(0x5E, 0x27, 100), w(0x5E, 0x24, 100)}) {
        out.push_back(step);
      }
    }
    before_final = 50 + 5;
  }
  out.push_back(w(0x5E, 0x1D, before_final));
  for (const uint16_t regulator : {0x10, 0x18, 0x12, 0x1A}) {
    out.push_back(w(regulator, 0x30, 50));
  }
  if (board == 9 || board == 10) {
    for (const auto &step : {w(0x6E, 0xCD, 100), w(0x6E, 0x9D, 100), w(0x4F, 0xCC, 100)}) {
      out.push_back(step);
    }
  }
  // The first status read waits 550 on every board, whether a regulator write or an extra comes
  // just before it. Both reads precede both clears; clearing first would destroy the word being
  // captured.
  for (const auto &step :
       {r(0x6E, 0x20, 50 + 500), r(0x6E, 0x21, 500), w(0x6E, 0x20, 500), w(0x6E, 0x21, 500)}) {
    out.push_back(step);
  }
  return out;
}

TEST(Pmic3, InitPmicPacesEveryAccess) {
  for (const uint8_t board : {uint8_t{7}, uint8_t{8}, uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE("board " + std::to_string(board));
    sim::Scenario scenario = Variant3(board);
    scenario.power_unit.semaphore_required = false; // nothing but the pauses between accesses
    PmicPlatform p(scenario);
    ExpectPacedAccesses(CallSlot(p.platform, "InitPmic"), PacedInitPmic(board));
    ExpectNoFaults(p.platform);
  }
}

// The short slots' pauses: before the status clears, and after the status reads.
TEST(Pmic3, StatusSlotsPauseWhereTheDeviceNeedsIt) {
  struct Case {
    const char *slot;
    std::vector<Paced> accesses;
    // Time the slot still waits after its last access before it returns. It needs its own field
    // because no later access exists to carry the pause.
    uint64_t trailing_us;
  };
  const Case cases[] = {
      {"QueryStatusD", {{0x6E, 0x27, I2cDir::Read, 0}}, 10},
      {"ClearStatusFlags", {{0x6E, 0x22, I2cDir::Write, 500}}, 0},
      {"ClearStatusWord", {{0x6E, 0x20, I2cDir::Write, 500}, {0x6E, 0x21, I2cDir::Write, 500}}, 0},
      {"ReadAndClearStatus", {{0x6E, 0x27, I2cDir::Write, 0}, {0x6E, 0x27, I2cDir::Read, 10}}, 10},
      {"ReadAdcChannel1",
       {{0x6E, 0x15, I2cDir::Write, 0},
        {0x6E, 0x02, I2cDir::Write, 2000},
        {0x6E, 0x08, I2cDir::Write, 2000},
        {0x4F, 0x02, I2cDir::Write, 2000},
        {0x6E, 0x08, I2cDir::Read, 2000},
        {0x4F, 0x07, I2cDir::Read, 2000},
        {0x4F, 0x06, I2cDir::Read, 2000}},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot);
    sim::Scenario scenario = Variant3(7);
    scenario.power_unit.semaphore_required = false;
    PmicPlatform p(scenario);
    // The fault check that follows is separate from the timing check: one compares the recorded
    // gaps, the other asks the simulated platform whether it saw anything illegal.
    ExpectPacedAccesses(CallSlot(p.platform, c.slot), c.accesses, c.trailing_us);
    ExpectNoFaults(p.platform);
  }
}

// A pass that restarts the meter pauses 2 ms after each of its three accesses.
TEST(Pmic3, EveryPassOfAMeasurementThatNeverFinishesIsPaced) {
  sim::Scenario scenario = Variant3(7);
  scenario.power_unit.semaphore_required = false;
  scenario.pmic.conversions_never_finish = true;
  PmicPlatform p(scenario);
  std::vector<Paced> expected = {{0x6E, 0x15, I2cDir::Write, 0},
                                 {0x6E, 0x02, I2cDir::Write, 2000},
                                 {0x6E, 0x08, I2cDir::Write, 2000},
                                 {0x4F, 0x02, I2cDir::Write, 2000}};
  // The tenth pass restarts the meter as well, although nobody reads the outcome, so the list ends
  // with a write and the slot returns 2000 us after it. In total 4 + 10 * 3 = 34 accesses are
  // expected.
  for (int pass = 0; pass < 10; pass++) {
    expected.push_back({0x6E, 0x08, I2cDir::Read, 2000});
    expected.push_back({0x6E, 0x08, I2cDir::Write, 2000});
    expected.push_back({0x4F, 0x02, I2cDir::Write, 2000});
  }
  SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
  EXPECT_EQ(*run.call.result, 0u);
  ExpectPacedAccesses(run, expected, 2000);
  ExpectNoFaults(p.platform);
}

TEST(Pmic3, Board8SequenceClearsAndSetsTheIndirectBits) {
  PmicPlatform p(Variant3(8));
  CallSlot(p.platform, "InitPmic");
  auto &secondary = p.Slave<sim::Pmic3Secondary>(6, 0x5E);
  // 0x3F with mask 0x30 removed leaves 0x0F. The other byte goes from 0x11 to 0x01 when bit 4 is
  // cleared, then to 0x21 when bit 5 is set.
  EXPECT_EQ(secondary.PeekIndirect(0x6B, 0x05), 0x0F) << "bits 5:4 cleared";
  EXPECT_EQ(secondary.PeekIndirect(0x6B, 0x01), 0x21) << "bit 4 cleared, bit 5 set";
  EXPECT_EQ(secondary.Peek(0x17) & 0x40, 0x40);
  ExpectNoFaults(p.platform);
}

TEST(Pmic3, AFailedReadOfTheBoard8SequenceSkipsTheWriteThatDependsOnIt) {
  sim::Scenario scenario = Variant3(8);
  // 0x28 is the register that hands back the indirect byte, so its failure hits both rounds of the
  // sequence after the request has already been sent.
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x5E, .reg = 0x28});
  PmicPlatform p(scenario);
  SlotRun run = CallSlot(p.platform, "InitPmic");
  const std::vector<Written> writes = Writes(run.i2c);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), Written{0x5E, 0x24, 0x01}), 0)
      << "no indirect write from an unread byte";
  // Both requests are still issued, so a failure in the first round does not stop the second. The
  // two indirect bytes then keep their seeded values.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), Written{0x5E, 0x24, 0x02}), 2);
  auto &secondary = p.Slave<sim::Pmic3Secondary>(6, 0x5E);
  EXPECT_EQ(secondary.PeekIndirect(0x6B, 0x05), 0x3F);
  EXPECT_EQ(secondary.PeekIndirect(0x6B, 0x01), 0x11);
  ExpectNoFaults(p.platform);

  // The same for the plain read-modify-write of 0x5E:0x17: no write of it at all.
  sim::Scenario enable = Variant3(8);
  enable.pmic.failing_reads.push_back({.bus = 6, .slave = 0x5E, .reg = 0x17});
  PmicPlatform q(enable);
  const std::vector<Written> enable_writes = Writes(CallSlot(q.platform, "InitPmic").i2c);
  // Matches on slave and register only, so a write of any value counts; comparing with one
  // expected value would let a wrong byte slip through.
  EXPECT_EQ(std::count_if(enable_writes.begin(), enable_writes.end(),
                          [](const Written &w) { return w.slave == 0x5E && w.reg == 0x17; }),
            0);
  // One of the two writes belongs to the mirror step that every board runs, the other to the board
  // 8 sequence. The value is the same because the bit is already set the second time.
  EXPECT_EQ(std::count(enable_writes.begin(), enable_writes.end(), Written{0x5E, 0x07, 0x01}), 2)
      << "the step before still goes out";
  ExpectNoFaults(q.platform);
}

TEST(Pmic3, StatusWordIsCapturedByInitPmicAndKept) {
  PmicPlatform p(Variant3(7));
  // Before InitPmic the word is zero, and the empty transfer list shows the slot answers from
  // memory instead of asking the device.
  SlotRun before = CallSlot(p.platform, "GetStatusWord");
  EXPECT_EQ(*before.call.result, 0u);
  EXPECT_THAT(before.i2c, IsEmpty());
  auto &pmic = p.Slave<sim::PmicDevice>(6, 0x6E);
  pmic.Poke(0x20, 0x12);
  pmic.Poke(0x21, 0x34);
  CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(pmic.Peek(0x20), 0x00);
  // Changing the device after the capture separates a stored word from a fresh read: the result
  // must stay 0x1234, with 0x20 as the high byte and 0x21 as the low one.
  pmic.Poke(0x20, 0x77);
  EXPECT_EQ(*CallSlot(p.platform, "GetStatusWord").call.result, 0x1234u);

  sim::Scenario scenario = Variant3(7);
  // Only the low byte fails while 0x20 holds 0x12. A half-captured word would read 0x1200, so the
  // expected zero proves that a single failure discards both bytes.
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x21});
  PmicPlatform failing(scenario);
  failing.Slave<sim::PmicDevice>(6, 0x6E).Poke(0x20, 0x12);
  CallSlot(failing.platform, "InitPmic");
  EXPECT_EQ(*CallSlot(failing.platform, "GetStatusWord").call.result, 0u) << "both bytes zeroed";
}

// The top four bits of the high byte select the range and the remaining twelve are the mantissa;
// the product is cut to a whole number. In range 4 the cases fit a scale near 0.03255: 0x4C1C
// holds 3100, giving 100.9 and so 100, while 0x4C00 holds 3072, giving 99.99 and so 99.
TEST(Pmic3, ReadAdcChannel1ScalesTheMantissaByItsRange) {
  struct Case {
    const char *name;
    uint8_t high, low;
    uint64_t value;
    // The window is inclusive at both ends, 90 to 110, and is judged on the truncated value. One
    // mantissa step decides it: 0xACD gives 90 and 0xACC gives 89.
    bool in_range;
  };
  const Case cases[] = {
      {"the built-in reading, 100, in the window", 0x4C, 0x1C, 100, true},
      {"99, in the window", 0x4C, 0x00, 99, true},
      {"the largest reading: range 1, full mantissa", 0x1F, 0xFF, 1066, false},
      {"range 9 has no scale: 0", 0x90, 0xFF, 0, false},
      {"90, the window's low end", 0x4A, 0xCD, 90, true},
      {"89, just below the window", 0x4A, 0xCC, 89, false},
      {"110, the window's high end", 0x4D, 0x52, 110, true},
      {"111, just above the window", 0x4D, 0x53, 111, false},
      // Each scale entry where a neighbouring rounding of it would show.
      {"range 2's scale", 0x2F, 0xFF, 533, false},
      {"range 3's scale", 0x3F, 0xF6, 265, false},
      {"range 5's scale", 0x5F, 0xD7, 66, false},
      {"range 6's scale", 0x6F, 0xFF, 33, false},
      {"range 7's scale", 0x7F, 0xFF, 16, false},
      {"range 8's scale", 0x8F, 0x64, 7, false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    sim::Scenario scenario = Variant3(7);
    scenario.pmic.meter_high = cases[i].high;
    scenario.pmic.meter_low = cases[i].low;
    PmicPlatform p(scenario);
    SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
    EXPECT_EQ(*run.call.result, cases[i].value) << "case " << i;
    // Compared with zero rather than with TRUE, so any non-zero answer counts as in range.
    EXPECT_EQ(*CallSlot(p.platform, "IsMeasurementInRange").call.result != 0, cases[i].in_range)
        << "case " << i;
    ExpectNoFaults(p.platform);
  }
}

// The meter needs 100 us; the first status read comes 2 ms after the start, so the first pass
// already finds 0x02, although the meter itself is not accessed in between.
TEST(Pmic3, AMeasurementDoneBeforeTheFirstPassIsFoundOnIt) {
  PmicPlatform p(Variant3(7));
  SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
  EXPECT_EQ(*run.call.result, 100u);
  // The complete exchange in order. Status 0x02 ends the polling, after which the low byte at
  // 0x4F:0x07 is read before the high byte at 0x4F:0x06. No restart may appear between the status
  // and the result.
  const I2cTransfer expected[] = {
      {.bus = 6, .slave = 0x6E, .reg = 0x15, .dir = I2cDir::Write, .value = 0xFD},
      {.bus = 6, .slave = 0x6E, .reg = 0x02, .dir = I2cDir::Write, .value = 0xF7},
      {.bus = 6, .slave = 0x6E, .reg = 0x08, .dir = I2cDir::Write, .value = 0xFF},
      {.bus = 6, .slave = 0x4F, .reg = 0x02, .dir = I2cDir::Write, .value = 0x10},
      {.bus = 6, .slave = 0x6E, .reg = 0x08, .dir = I2cDir::Read, .value = 0x02},
      {.bus = 6, .slave = 0x4F, .reg = 0x07, .dir = I2cDir::Read, .value = 0x1C},
      {.bus = 6, .slave = 0x4F, .reg = 0x06, .dir = I2cDir::Read, .value = 0x4C},
  };
  EXPECT_THAT(run.i2c, ElementsAreArray(expected));
  EXPECT_GE(run.call.elapsed_ns, 12000000u) << "8 ms of set-up, 2 ms after the status and Lo";
  ExpectNoFaults(p.platform);
}

TEST(Pmic3, MeasurementThatNeverFinishesGivesZeroAfterTenPasses) {
  sim::Scenario scenario = Variant3(7);
  scenario.pmic.conversions_never_finish = true;
  PmicPlatform p(scenario);
  SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
  EXPECT_EQ(*run.call.result, 0u);
  const auto reads = Reads(run.i2c);
  // The read count is what limits the passes to ten. The time limits below are too wide for that,
  // since an eleventh pass would add only a little over 6 ms.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), std::pair<uint16_t, uint8_t>{0x6E, 0x08}), 10);
  EXPECT_GE(run.call.elapsed_ns, 68000000u) << "8 ms of set-up, 6 ms per pass";
  // The pauses alone take 68 ms; the margin is for the 34 transfers themselves, at roughly 0.1 ms
  // each.
  EXPECT_LT(run.call.elapsed_ns, 80000000u);
  EXPECT_EQ(*CallSlot(p.platform, "IsMeasurementInRange").call.result, FALSE);
  ExpectNoFaults(p.platform);
}

TEST(Pmic3, AMeasurementReadyOnlyAtTheTenthPassStillCounts) {
  // The meter loses starts during its warm-up; place its end midway between the eighth and
  // ninth restart of this call (restart k reaches the meter about 12.6 + 6.3(k - 1) ms after
  // the call starts: 6 ms of pauses and three transfers a pass).
  uint64_t call_start = 0;
  {
    // A throwaway platform measures when the call will start, because the meter's ready time is
    // absolute and must be set before the real platform is built. The simulation repeats exactly,
    // so both reach the same moment.
    PmicPlatform probe(Variant3(7));
    call_start = probe.platform.machine().now_ns();
  }
  sim::Scenario scenario = Variant3(7);
  // By the estimate above, the eighth restart lands at 12.6 + 6.3 * 7 = 56.7 ms and is lost, and
  // the ninth at 63.0 ms and is accepted. 60 ms lies between them, so the result first shows at
  // the tenth status read.
  scenario.pmic.meter_ready_ns = call_start + 60000000;
  PmicPlatform p(scenario);
  // Guards the calculation: if the changed ready time altered the start-up, the 60 ms would no
  // longer fall between those two restarts and the test would prove something else.
  ASSERT_EQ(p.platform.machine().now_ns(), call_start);
  SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
  EXPECT_EQ(*run.call.result, 100u);
  const auto reads = Reads(run.i2c);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), std::pair<uint16_t, uint8_t>{0x6E, 0x08}), 10);
  ExpectNoFaults(p.platform);
}

// An unreadable status register ends the measurement at once: no result read, no restart.
TEST(Pmic3, AnUnreadableMeasurementStatusGivesZeroAfterOneRead) {
  sim::Scenario scenario = Variant3(7);
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x08});
  PmicPlatform p(scenario);
  SlotRun run = CallSlot(p.platform, "ReadAdcChannel1");
  EXPECT_EQ(*run.call.result, 0u);
  // A full match, so reading either result byte at 0x4F after the failure would also break the
  // test.
  const std::pair<uint16_t, uint8_t> reads[] = {{0x6E, 0x08}};
  EXPECT_THAT(Reads(run.i2c), ElementsAreArray(reads));
  EXPECT_EQ(Writes(run.i2c).size(), 4u) << "the set-up only";
}

// The read-modify-writes of 0x5E:0x07 and 0x5E:0x17 keep the bits they do not set, from a
// register with bits set and from one with none.
TEST(Pmic3, InitPmicSetsItsControlBitsKeepingTheOthers) {
  struct Case {
    uint8_t old07, old17;
    uint8_t new07, new17;
  };
  // The three rows start from empty registers, from registers with other bits set, and from
  // registers where only the wanted bit is clear. For example 0x81 with 0x40 added must give 0xC1;
  // a plain write of 0x40 would lose the rest.
  for (const Case &c :
       {Case{0x00, 0x00, 0x01, 0x40}, Case{0x80, 0x81, 0x81, 0xC1}, Case{0xFE, 0xBF, 0xFF, 0xFF}}) {
    SCOPED_TRACE(std::to_string(c.old07) + ", " + std::to_string(c.old17));
    // Board 8 is required here, as the other boards never touch 0x17.
    PmicPlatform p(Variant3(8));
    auto &secondary = p.Slave<sim::Pmic3Secondary>(6, 0x5E);
    secondary.Poke(0x07, c.old07);
    secondary.Poke(0x17, c.old17);
    const std::vector<Written> writes = Writes(CallSlot(p.platform, "InitPmic").i2c);
    // Register 0x07 is updated twice, in the common mirror step and again in the board 8 sequence,
    // and the second update must leave the value unchanged.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), Written{0x5E, 0x07, c.new07}), 2);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), Written{0x5E, 0x17, c.new17}), 1);
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic3, StatusQueriesPresetTheirByteToZero) {
  sim::Scenario scenario = Variant3(7);
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x1E});
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x27});
  PmicPlatform p(scenario);
  // The two queries answer a zero byte with opposite results, so the same preset yields FALSE here
  // and TRUE in the next check. The failed read itself is not reported to the caller.
  EXPECT_EQ(*CallSlot(p.platform, "QueryStatusC").call.result, FALSE);
  EXPECT_EQ(*CallSlot(p.platform, "QueryStatusD").call.result, TRUE);
  // The flags read's own status is the slot's result.
  sim::Scenario unreadable = Variant3(7);
  unreadable.pmic.failing_reads.push_back({.bus = 6, .slave = 0x6E, .reg = 0x22});
  PmicPlatform q(unreadable);
  EXPECT_EQ(*CallSlot(q.platform, "GetStatusFlags", {"0x12"}).call.result, EFI_DEVICE_ERROR);
  PmicPlatform ok(Variant3(7));
  auto &pmic = ok.Slave<sim::PmicDevice>(6, 0x6E);
  // 0x50 has bits 6 and 4 set. The slot writes first and reads afterwards, so it returns what is
  // left once bit 6 is gone, 0x10, and not the status as it was found.
  pmic.Poke(0x27, 0x50);
  SlotRun clear = CallSlot(ok.platform, "ReadAndClearStatus");
  EXPECT_EQ(*clear.call.result, 0x10u) << "bit 6 written 1 and cleared";
  pmic.Poke(0x22, 0x5A);
  SlotRun flags = CallSlot(ok.platform, "GetStatusFlags");
  EXPECT_EQ(*flags.call.result, EFI_SUCCESS);
  EXPECT_EQ(flags.call.outputs[0].second, 0x5Au);
  CallSlot(ok.platform, "ClearStatusFlags");
  EXPECT_EQ(pmic.Peek(0x22), 0x00);
  ExpectNoFaults(ok.platform);
}

TEST(Pmic4, InitPmicProgramsOnlyThePowerUnitBlock) {
  PmicPlatform p(PmicScenario(4));
  // Start-up may already have written to the power unit, so the existing count is taken as the
  // base and only writes made by InitPmic are judged.
  const size_t before = p.platform.machine().power_unit().writes().size();
  SlotRun run = CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(*run.call.result, EFI_SUCCESS);
  EXPECT_THAT(run.i2c, IsEmpty());
  const auto &writes = p.platform.machine().power_unit().writes();
  // Eleven is also the number of registers from 0x104 to 0x10E inclusive. Only the first and last
  // are compared below, so the ones between are covered by the count alone.
  ASSERT_EQ(writes.size(), before + 11);
  EXPECT_EQ(writes[before].reg, 0x104u);
  EXPECT_EQ(writes[before].value, 0x000F0000u);
  EXPECT_EQ(writes.back().reg, 0x10Eu);
  ExpectNoFaults(p.platform);
}

TEST(Pmic4, FillersReachNoHardware) {
  PmicPlatform p(PmicScenario(4));
  // The outputs are given distinct non-zero starting values, because with zeros an untouched
  // output could not be told from one that was set to 0.
  SlotRun id = CallSlot(p.platform, "GetDeviceId", {"0x12", "0x34"});
  EXPECT_EQ(id.call.outputs[0].second, 0x12u) << "left as the caller set it";
  EXPECT_EQ(id.call.outputs[1].second, 0x34u);
  EXPECT_EQ(*CallSlot(p.platform, "ReadRegister", {"0x00"}).call.result, 0u);
  SlotRun write = CallSlot(p.platform, "WriteRegister", {"0x98", "0x10"});
  EXPECT_EQ(*write.call.result, EFI_SUCCESS);
  // Equal trace positions are stricter than an empty I2C list: they also rule out power unit
  // accesses, firmware calls and anything else the trace records.
  EXPECT_EQ(write.call.trace_start, write.call.trace_end) << "no event at all";
  SlotRun table = CallSlot(p.platform, "ApplyRegInitTable", {"0x10:0:0xFF:0x01", "0x11:9:0:0"});
  EXPECT_EQ(*table.call.result, EFI_SUCCESS);
  EXPECT_EQ(table.call.trace_start, table.call.trace_end);
}

// PMIC ID 31 on variants 3 and 4: the main flow's threshold writes through WriteRegister
// reach nothing; only its direct PmicWrite thresholds go out.
TEST(Pmic3, ThresholdWritesThroughTheTableReachNoPmicOnVariants3And4) {
  // Runs a complete boot for each variant instead of calling one slot, since the thresholds come
  // from the main flow. The list must match exactly and in order, so a single threshold write
  // leaking through WriteRegister would fail it.
  for (const uint32_t variant : {3u, 4u}) {
    sim::Scenario scenario = PmicScenario(variant);
    scenario.pmic_id = 31;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    const std::vector<Written> writes = Writes(AllTransfers(platform));
    const Written direct[] = {{0x6E, 0x98, 0x30}, {0x6E, 0x9D, 0x29}, {0x6E, 0xA2, 0x30}};
    EXPECT_THAT(writes, ElementsAreArray(direct)) << "variant " << variant;
    ExpectNoFaults(platform);
  }
}

} // namespace
