// Variant 2 of the PMIC library, called through mPmic2Ops on its device model (bus 6 slave
// 0x34), including the one-time block remembered in "OruPmicFlag" across boots.
#include "support/pmic_test.h"

#include <algorithm>

#include "driver/pmic/PmicVariants.h"
#include "sim/hardware/pmic/pmic2_model.h"
#include "sim/hardware/power_unit.h"
#include "support/linked_driver.h"

namespace {

using namespace test;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// A variable is identified by this GUID together with its name, so both must match the driver's
// for a flag preset here to be seen and a stored one to be found.
constexpr EFI_GUID kPmicFlagGuid = {
    0x11A95122, 0x5715, 0x4C0B, {0x9E, 0x4F, 0x99, 0xF4, 0x91, 0x0C, 0xC5, 0x8A}};

// Gives the tests direct access to the model behind slave 0x34 on bus 6, to preset registers
// before a call and to inspect them after it.
sim::Pmic2Device &Pmic(PmicPlatform &p) {
  return p.Slave<sim::Pmic2Device>(6, 0x34);
}

// The variable services among the call's firmware calls.
std::vector<std::string> VariableCalls(const SlotRun &run) {
  std::vector<std::string> names;
  // The names keep the order of the calls, so a test can tell a read followed by a store from two
  // reads.
  for (const sim::Call &call : run.calls) {
    if (call.name == "GetVariable" || call.name == "SetVariable") {
      names.push_back(call.name);
    }
  }
  return names;
}

// Counts by register number alone, whatever value was written, so a zero means that the register
// was not written at all during the call.
size_t CountWritesTo(const SlotRun &run, uint8_t reg) {
  const auto writes = Writes(run.i2c);
  return static_cast<size_t>(
      std::count_if(writes.begin(), writes.end(), [&](const Written &w) { return w.reg == reg; }));
}

// Returns null when the variable does not exist, so callers that expect one assert this before
// they dereference it. The pointer leads into the platform's own storage and is not a copy.
const std::vector<uint8_t> *StoredFlag(sim::Platform &platform) {
  const sim::StoredVariable *variable = platform.variables().Find(u"OruPmicFlag", kPmicFlagGuid);
  return variable == nullptr ? nullptr : &variable->data;
}

// The block takes effect only through the strobe: bit 7 of 0xB8 cleared and set again 10 us
// later by read-modify-writes that keep the other bits, from either state of the strobe.
TEST(Pmic2, LevelBlockIsLatchedByAPulseThatKeepsTheOtherControlBits) {
  // The two start values differ only in bit 7. Even from 0x57, where the strobe is already low,
  // the low write must appear, and both runs must end at 0xD7 with bits 6:0 unchanged.
  for (const uint8_t control : {uint8_t{0xD7}, uint8_t{0x57}}) {
    SCOPED_TRACE(control);
    sim::Scenario scenario = Variant2();
    scenario.power_unit.semaphore_required = false; // only the pause spaces the strobe
    PmicPlatform p(scenario);
    Pmic(p).Poke(0xB8, control);
    SlotRun run = CallSlot(p.platform, "InitPmic");
    std::vector<Written> strobe;
    for (const Written &w : Writes(run.i2c)) {
      if (w.reg == 0xB8) {
        strobe.push_back(w);
      }
    }
    EXPECT_THAT(strobe, ElementsAreArray({Written{0x34, 0xB8, 0x57}, Written{0x34, 0xB8, 0xD7}}));
    EXPECT_EQ(Pmic(p).Peek(0xB8), 0xD7);
    // The strobe stays low 10 us before the read that sets it again.
    const auto low = std::find_if(run.wire.begin(), run.wire.end(), [](const WireAccess &a) {
      return a.reg == 0xB8 && a.dir == I2cDir::Write;
    });
    ASSERT_LT(low + 1, run.wire.end());
    EXPECT_EQ(low[1].reg, 0xB8);
    EXPECT_EQ(low[1].dir, I2cDir::Read);
    EXPECT_GE(low[1].start_ns - low[0].stop_ns, 10000u);
    // These are the registers of the block after the strobe. 0xE0 and 0xE1 also serve as the
    // markers by which a later boot recognises a programmed block.
    const std::pair<uint8_t, uint8_t> latched[] = {
        {0xE0, 0x90}, {0xE1, 0x9E}, {0xBA, 0xC0}, {0xBB, 0x55}};
    for (const auto &[reg, value] : latched) {
      EXPECT_EQ(Pmic(p).Peek(reg), value) << "register " << int(reg);
    }
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic2, FirstBootProgramsTheBlockAndStoresTheFlagTheNextBootSkipsIt) {
  PmicPlatform p(Variant2());
  SlotRun first = CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(*first.call.result, EFI_SUCCESS);
  // The first read decides whether the block needs programming. The second belongs to storing the
  // flag, which is skipped when the variable already holds 1, as a later test shows.
  EXPECT_THAT(VariableCalls(first),
              ElementsAreArray({"GetVariable", "GetVariable", "SetVariable"}));
  EXPECT_THAT(Writes(first.i2c), Contains(Written{0x34, 0xE0, 0x90}));
  EXPECT_THAT(Writes(first.i2c), Contains(Written{0x34, 0xE1, 0x9E}));
  EXPECT_THAT(Writes(first.i2c), Contains(Written{0x34, 0xBA, 0xC0}));
  EXPECT_THAT(Writes(first.i2c), Contains(Written{0x34, 0xBB, 0x55}));
  EXPECT_EQ(CountWritesTo(first, 0xB8), 2u); // latch bit pulsed low and high
  ASSERT_NE(StoredFlag(p.platform), nullptr);
  EXPECT_THAT(*StoredFlag(p.platform), ElementsAreArray({uint8_t{1}}));
  // Attributes 7 are non-volatile, boot-service and runtime access together. Without the
  // non-volatile bit the flag would be lost at reset and the block programmed on every boot.
  EXPECT_EQ(p.platform.variables().Find(u"OruPmicFlag", kPmicFlagGuid)->attributes, 7u);
  // The curve fills 0xC0 to 0xDF. One write for each register shows that the loop neither skips
  // nor repeats a byte.
  for (uint8_t i = 0; i < 32; i++) {
    EXPECT_EQ(CountWritesTo(first, static_cast<uint8_t>(0xC0 + i)), 1u) << "curve byte " << int(i);
  }

  // Both the variable and the PMIC's registers must outlive the reboot, because the skip needs the
  // flag and the markers together: a flag of 1 with clear markers would lead to programming again.
  p.platform.Reboot();
  p.platform.Boot();
  SlotRun second = CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(*second.call.result, EFI_SUCCESS);
  // A single read is enough when the flag is 1 and the markers are set, since nothing is
  // programmed and nothing has to be stored.
  EXPECT_THAT(VariableCalls(second), ElementsAreArray({"GetVariable"}));
  EXPECT_EQ(CountWritesTo(second, 0xE0), 0u);
  EXPECT_EQ(CountWritesTo(second, 0xBA), 0u);
  EXPECT_EQ(CountWritesTo(second, 0xB8), 0u);
  EXPECT_EQ(CountWritesTo(second, 0xDF), 1u) << "the curve is written on every boot";
  EXPECT_EQ(Pmic(p).Peek(0xDF), 0x64);
  // A second InitPmic in the same boot does not read the variable again.
  EXPECT_THAT(VariableCalls(CallSlot(p.platform, "InitPmic")), IsEmpty());
  ExpectNoFaults(p.platform);
}

// A variable holding another value than 1, or more than one byte (which the one-byte reads
// cannot take), counts as not programmed even with the markers set; it is rewritten to 1.
TEST(Pmic2, AVariableHoldingTwoOrTooLongIsRewrittenToOne) {
  // One stored value has the right size but the wrong content. The other begins with 1 but is two
  // bytes long, so the driver's one-byte read fails with an error instead of returning that 1.
  for (const std::vector<uint8_t> &stored : {std::vector<uint8_t>{2}, std::vector<uint8_t>{1, 0}}) {
    SCOPED_TRACE(stored.size() == 1 ? "holding 2" : "two bytes");
    PmicPlatform p(Variant2());
    p.platform.variables().Set(u"OruPmicFlag", kPmicFlagGuid, 7, stored);
    // The marker is set on purpose: had the driver looked at the markers without a valid flag, it
    // would have skipped the block and the write count below would be 0.
    Pmic(p).Poke(0xE0, 0x90);
    SlotRun run = CallSlot(p.platform, "InitPmic");
    EXPECT_THAT(VariableCalls(run),
                ElementsAreArray({"GetVariable", "GetVariable", "SetVariable"}));
    EXPECT_EQ(CountWritesTo(run, 0xE0), 1u);
    EXPECT_THAT(*StoredFlag(p.platform), ElementsAreArray({uint8_t{1}}));
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic2, AFailingSetVariableIsIgnoredAndTheNextBootProgramsAgain) {
  PmicPlatform p(Variant2());
  // Makes the first SetVariable fail. InitPmic must still return success, because the block itself
  // is in place and only the record of it is missing.
  p.platform.firmware().InjectFailure(
      {.service = "SetVariable", .call = 0, .status = EFI_OUT_OF_RESOURCES});
  SlotRun first = CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(*first.call.result, EFI_SUCCESS);
  EXPECT_THAT(VariableCalls(first),
              ElementsAreArray({"GetVariable", "GetVariable", "SetVariable"}));
  // The missing variable beside a programmed 0xE0 is the state the next boot starts from: markers
  // set but no flag, which counts as not programmed.
  EXPECT_EQ(StoredFlag(p.platform), nullptr);
  EXPECT_EQ(Pmic(p).Peek(0xE0), 0x90);

  p.platform.Reboot();
  p.platform.Boot();
  SlotRun second = CallSlot(p.platform, "InitPmic");
  EXPECT_THAT(VariableCalls(second),
              ElementsAreArray({"GetVariable", "GetVariable", "SetVariable"}));
  EXPECT_EQ(CountWritesTo(second, 0xE0), 1u) << "programmed again, markers set or not";
  ASSERT_NE(StoredFlag(p.platform), nullptr);
  // The second boot has no injected failure left, so it stores the flag and later boots can skip
  // the block.
  EXPECT_THAT(*StoredFlag(p.platform), ElementsAreArray({uint8_t{1}}));
  ExpectNoFaults(p.platform);
}

// A flag of 1 is not enough by itself. When both markers read 0, for instance because the PMIC
// lost its registers, the block is programmed again, but the variable already holds 1 and is left
// alone.
TEST(Pmic2, FlagSetButMarkersClearProgramsAgainWithoutRewritingTheVariable) {
  PmicPlatform p(Variant2());
  p.platform.variables().Set(u"OruPmicFlag", kPmicFlagGuid, 7, {1});
  SlotRun run = CallSlot(p.platform, "InitPmic");
  const std::pair<uint16_t, uint8_t> marker_reads[] = {{0x34, 0xE0}, {0x34, 0xE1}};
  const auto reads = Reads(run.i2c);
  // The markers are the first registers InitPmic reads, 0xE0 before 0xE1. The second is read only
  // because the first was clear.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0], marker_reads[0]);
  EXPECT_EQ(reads[1], marker_reads[1]);
  EXPECT_EQ(CountWritesTo(run, 0xE0), 1u);
  EXPECT_THAT(VariableCalls(run), ElementsAreArray({"GetVariable", "GetVariable"}));
  ExpectNoFaults(p.platform);
}

// The failed read gives 0xFF, which counts as a set marker, so 0xE1 is not read and the block is
// skipped. A bus error therefore does not lead to the one-time block being written again.
TEST(Pmic2, FlagSetAndAFailedMarkerReadCountsAsProgrammed) {
  sim::Scenario scenario = Variant2();
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x34, .reg = 0xE0});
  PmicPlatform p(scenario);
  p.platform.variables().Set(u"OruPmicFlag", kPmicFlagGuid, 7, {1});
  SlotRun run = CallSlot(p.platform, "InitPmic");
  EXPECT_EQ(*run.call.result, EFI_SUCCESS);
  const auto reads = Reads(run.i2c);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), std::pair<uint16_t, uint8_t>{0x34, 0xE1}), 0);
  EXPECT_EQ(CountWritesTo(run, 0xE0), 0u);
  EXPECT_EQ(CountWritesTo(run, 0xB8), 0u);
  EXPECT_EQ(CountWritesTo(run, 0xC0), 1u) << "the curve is written all the same";
  EXPECT_THAT(VariableCalls(run), ElementsAreArray({"GetVariable"}));
}

TEST(Pmic2, InitPmicDerivesRegister26FromThePowerUnitCode) {
  // Up to 171 the values follow (code - 71) / 2 rounded toward zero: 171 gives 50 (0x32), 70 gives
  // 0, 69 gives -1 (0xFF) and 0 gives -35 (0xDD). Above 171 the slope halves to 50 + (code - 171)
  // / 4, so 172 stays at 50, 175 gives 51 and 255 gives 71 (0x47).
  const std::pair<uint8_t, uint8_t> cases[] = {{171, 0x32}, {172, 0x32}, {175, 0x33}, {255, 0x47},
                                               {71, 0x00},  {70, 0x00},  {69, 0xFF},  {0, 0xDD}};
  for (const auto &[code, value] : cases) {
    PmicPlatform p(Variant2(code));
    SlotRun run = CallSlot(p.platform, "InitPmic");
    const auto writes = Writes(run.i2c);
    // Finds the write by its register and not by a fixed position, so that the writes before it
    // can change in number without breaking the test.
    auto at =
        std::find_if(writes.begin(), writes.end(), [](const Written &w) { return w.reg == 0x26; });
    ASSERT_NE(at, writes.end());
    EXPECT_EQ(at->value, value) << "code " << int(code);
    // Window open before, the rest of the sequence after.
    const Written sequence[] = {{0x34, 0x14, 0x50}, {0x34, 0x26, value}, {0x34, 0x25, 0xAD},
                                {0x34, 0x14, 0x40}, {0x34, 0xF4, 0x06},  {0x34, 0xF2, 0x84},
                                {0x34, 0xFF, 0x01}, {0x34, 0x09, 0x2D},  {0x34, 0xFF, 0x00}};
    // The comparison starts one write before 0x26, because the sequence begins with the write that
    // opens the window.
    EXPECT_TRUE(std::equal(std::begin(sequence), std::end(sequence), at - 1))
        << "code " << int(code);
    EXPECT_EQ(Pmic(p).PeekPage1(0x09), 0x2D) << "0x09 of page 1";
    // Table D leaves 0x37's low bits 0 after setting them to 1.
    EXPECT_EQ(Pmic(p).Peek(0x37) & 0x07, 0);
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic2, InitPmicSetsUpThePowerUnitOnlyAboveStepping1) {
  struct Case {
    uint8_t revision;
    bool above1;
    uint32_t old06, old07; // the two power-unit registers before the call
  };
  // Revisions 0x07 and 0x08 lie on either side of the border. The last case starts with nearly all
  // bits set, so 0x06 must become 0xF7FFFFFF and 0x07 must become 0xFFFFFFFF, which would expose
  // any other bit being cleared.
  const Case cases[] = {{0x03, false, 0, 0},
                        {0x07, false, 0, 0}, // steppings 0, 1
                        {0x08, true, 0, 0},
                        {0x40, true, 0, 0}, // steppings 2, 32
                        {0x08, true, 0xFFFFFFFF, 0xFFFFFEFF}};
  for (const Case &c : cases) {
    SCOPED_TRACE("revision " + std::to_string(c.revision) + ", 0x06 " + std::to_string(c.old06));
    const bool above1 = c.above1;
    sim::Scenario scenario = Variant2();
    scenario.soc_revision = c.revision;
    scenario.power_unit.registers[0x06] = c.old06;
    scenario.power_unit.registers[0x07] = c.old07;
    PmicPlatform p(scenario);
    // This reference follows the live log, which grows during the call, so the entries from
    // unit_mark onwards are those InitPmic added. A copy taken here would never show them.
    const auto &unit_writes = p.platform.machine().power_unit().writes();
    const size_t unit_mark = unit_writes.size();
    SlotRun run = CallSlot(p.platform, "InitPmic");
    std::vector<std::pair<uint32_t, uint32_t>> unit; // power-unit writes but the semaphore's
    for (size_t i = unit_mark; i < unit_writes.size(); i++) {
      // Register 0x10E carries the bus semaphore, which is written around guarded accesses.
      // Counting those writes would make the number of entries depend on the bus traffic and not
      // on the set-up.
      if (unit_writes[i].reg != 0x10E) {
        unit.push_back({unit_writes[i].reg, unit_writes[i].value});
      }
    }
    std::vector<sim::Access> mmio;
    for (size_t i = run.call.trace_start; i < run.call.trace_end; i++) {
      const sim::Event &e = p.platform.trace().events()[i];
      if ((e.kind == sim::EventKind::MmioWrite || e.kind == sim::EventKind::MmioRead) &&
          (e.target == 0xFED030BC || e.target == 0xFED030B0)) {
        mmio.push_back({e.kind, e.target, e.width, e.value});
      }
    }
    // The write of 0xFED030B0 belongs to both branches: up to stepping 1 it is the sole access to
    // these two addresses, and above that it follows the read-modify-write of 0xFED030BC.
    const sim::Access config{sim::EventKind::MmioWrite, 0xFED030B0, 4, 0x00070221};
    if (above1) {
      ASSERT_EQ(unit.size(), 2u);
      EXPECT_EQ(unit[0].first, 0x06u);
      EXPECT_EQ(unit[0].second, (c.old06 & 0xF7FFFFFFu) | 0x04000000u) << "bit 27 cleared, 26 set";
      EXPECT_EQ(unit[1].first, 0x07u);
      EXPECT_EQ(unit[1].second, c.old07 | 0x100u) << "bit 8 set";
      ASSERT_EQ(mmio.size(), 3u);
      EXPECT_EQ(mmio[0].kind, sim::EventKind::MmioRead);
      // Here just bit 1 is added to the value read before, while variant 1 sets bits 2:1 in the
      // same register.
      EXPECT_EQ(mmio[1],
                (sim::Access{sim::EventKind::MmioWrite, 0xFED030BC, 4, mmio[0].value | 0x2u}));
      EXPECT_EQ(mmio[2], config);
    } else {
      EXPECT_THAT(unit, IsEmpty());
      EXPECT_THAT(mmio, ElementsAreArray({config}));
    }
    ExpectNoFaults(p.platform);
  }
}

// The type and the return value come from different registers: the type is bits 7:5 of the
// detection result in 0x2F, and the return value follows bit 5 of 0x00. Either can be set without
// the other.
TEST(Pmic2, DetectTypeWaitsForTheDetectionAndReportsItsResult) {
  struct Case {
    const char *name;
    uint8_t result;
    uint8_t status0;
    uint8_t type;
    bool returned;
  };
  // Result 0x60 holds 3 in bits 7:5, the highest type accepted. Result 0x80 holds 4 and is
  // reported as type 0, yet the slot still returns TRUE because bit 5 of 0x00 is set.
  const Case cases[] = {
      {"type 1, bit 5 of 0x00 set: TRUE", 0x20, 0x20, 1, true},
      {"type 3, the last, bit 5 clear: FALSE", 0x60, 0x00, 3, false},
      {"result 4, past the last type, reads as none", 0x80, 0x20, 0, true},
      {"type 2, bit 5 clear", 0x40, 0x00, 2, false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    sim::Scenario scenario = Variant2();
    scenario.pmic.detection_result = cases[i].result;
    PmicPlatform p(scenario);
    Pmic(p).Poke(0x00, cases[i].status0);
    SlotRun run = CallSlot(p.platform, "DetectType");
    EXPECT_EQ(run.call.outputs[0].second, cases[i].type) << "case " << i;
    EXPECT_EQ(*run.call.result != 0, cases[i].returned) << "case " << i;
    const auto reads = Reads(run.i2c);
    ASSERT_FALSE(reads.empty()) << "case " << i;
    // The result has to be the last register read. Reading 0x2F before the detection has ended
    // would return an old value.
    EXPECT_EQ(reads.back(), (std::pair<uint16_t, uint8_t>{0x34, 0x2F})) << "case " << i;
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic2, DetectionThatNeverFinishesGivesType0AfterTenPauses) {
  sim::Scenario scenario = Variant2();
  scenario.pmic.conversions_never_finish = true;
  PmicPlatform p(scenario);
  // The wait is bounded, so a detection that hangs cannot hang the driver. The caller gets type 0,
  // the same as for nothing found, and 0x2F is left unread because it would hold no new result.
  SlotRun run = CallSlot(p.platform, "DetectType");
  EXPECT_EQ(run.call.outputs[0].second, 0u);
  // Bit 5 of 0x00, the start, then nine polls of 0x2C and no read of the result.
  const auto reads = Reads(run.i2c);
  EXPECT_EQ(reads.size(), 2u + 9u);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), std::pair<uint16_t, uint8_t>{0x34, 0x2F}), 0);
  // From the second poll on, each poll ends a 10 us pause later after the poll before it than
  // the read of 0x2C ends after the read of 0x00, with no pause between them.
  const std::vector<uint64_t> ends = TransferEndTimes(p.platform, run);
  ASSERT_EQ(ends.size(), 2u + 1u + 9u);
  // Entries 0 and 1 are the reads of 0x00 and 0x2C, entry 2 is the write that starts the detection
  // and entry 3 is the first poll, so the loop starts at entry 4, the second poll. The bound asks
  // for 9000 ns of the 10000 ns pause, which leaves a margin for differing transfer times.
  const uint64_t unpaused = ends[1] - ends[0];
  for (size_t poll = 4; poll < ends.size(); poll++) {
    EXPECT_GE(ends[poll] - ends[poll - 1], unpaused + 9000u) << "poll " << poll - 2;
  }
  ExpectNoFaults(p.platform);
}

TEST(Pmic2, MeasurementLevelAndControlSlots) {
  PmicPlatform p(Variant2());
  auto &pmic = Pmic(p);
  pmic.Poke(0x78, 0x80);
  pmic.Poke(0x79, 0x50);
  // 0x78 gives the upper eight bits and bits 7:4 of 0x79 the lower four: 0x80 and 0x50 make 0x805,
  // or 2053, and 2053 * 1.1 cut to a whole number is 2258.
  EXPECT_EQ(*CallSlot(p.platform, "ReadAdcChannel0").call.result, 2258u);
  pmic.Poke(0x78, 0x00);
  pmic.Poke(0x79, 0x0F);
  pmic.Poke(0xA0, 0x10);
  pmic.Poke(0xA1, 0x00);
  SlotRun fallback = CallSlot(p.platform, "ReadAdcChannel0");
  // The low nibble 0x0F of 0x79 does not count, so the first measurement is 0 and the slot falls
  // back to 0xA0 and 0xA1. These make 0x100, or 256, and 256 * 1.1 is cut to 281. In both pairs
  // the low register is read before the high one.
  EXPECT_EQ(*fallback.call.result, 281u);
  const std::pair<uint16_t, uint8_t> order[] = {
      {0x34, 0x79}, {0x34, 0x78}, {0x34, 0xA1}, {0x34, 0xA0}};
  EXPECT_THAT(Reads(fallback.i2c), ElementsAreArray(order));

  // Bit 7 of 0xB9 marks the level as valid. ReadLevelIfValid returns bits 6:0 if it is set and
  // 0xFF if not, while ReadLevel drops the bit and returns 0x64 either way.
  pmic.Poke(0xB9, 0xE4);
  EXPECT_EQ(*CallSlot(p.platform, "ReadLevelIfValid").call.result, 0x64u);
  pmic.Poke(0xB9, 0x64);
  EXPECT_EQ(*CallSlot(p.platform, "ReadLevelIfValid").call.result, 0xFFu);
  EXPECT_EQ(*CallSlot(p.platform, "ReadLevel").call.result, 0x64u);

  // The limit falls between 0xEF and 0xF0 in the high register 0x58. The low register is at its
  // maximum in the passing case and 0 in the failing one, so the two values are the closest on
  // either side.
  pmic.Poke(0x58, 0xEF);
  pmic.Poke(0x59, 0xFF);
  EXPECT_EQ(*CallSlot(p.platform, "IsMeasurementInRange").call.result, TRUE);
  pmic.Poke(0x58, 0xF0);
  pmic.Poke(0x59, 0x00);
  EXPECT_EQ(*CallSlot(p.platform, "IsMeasurementInRange").call.result, FALSE);

  // Saving returns bits 1:0 of 0x36 and clears bit 3 in both registers: 0x0B becomes 0x03 and 0x0C
  // becomes 0x04. Restoring 0x02 puts that value in bits 1:0 and sets bit 3 again, so 0x36 goes
  // from 0 to 0x0A and 0x8F returns to 0x0C.
  pmic.Poke(0x36, 0x0B);
  pmic.Poke(0x8F, 0x0C);
  SlotRun save = CallSlot(p.platform, "SaveAndDisableControl");
  EXPECT_EQ(save.call.outputs[0].second, 0x03u);
  EXPECT_THAT(Writes(save.i2c),
              ElementsAreArray({Written{0x34, 0x36, 0x03}, Written{0x34, 0x8F, 0x04}}));
  pmic.Poke(0x36, 0x00);
  SlotRun restore = CallSlot(p.platform, "RestoreControl", {"0x02"});
  EXPECT_EQ(*restore.call.result, EFI_SUCCESS);
  EXPECT_EQ(pmic.Peek(0x36), 0x0A);
  EXPECT_EQ(pmic.Peek(0x8F), 0x0C);
  ExpectNoFaults(p.platform);

  // A failed read of 0xB9 (0xFF) is not taken for a valid level 0x7F.
  sim::Scenario failing = Variant2();
  failing.pmic.failing_reads.push_back({.bus = 6, .slave = 0x34, .reg = 0xB9});
  PmicPlatform q(failing);
  EXPECT_EQ(*CallSlot(q.platform, "ReadLevelIfValid").call.result, 0xFFu);
  // ReadLevel does not check for a failed read: the 0xFF loses bit 7 and comes back as 0x7F. A
  // caller that must notice the failure has to use ReadLevelIfValid.
  EXPECT_EQ(*CallSlot(q.platform, "ReadLevel").call.result, 0x7Fu);
}

TEST(Pmic2, StatusQueriesAndNormalisations) {
  struct Case {
    const char *name;
    uint8_t reg4c, reg02;
    bool d;
  };
  // Bits 6:5 of 0x4C decide first: 01 gives TRUE by itself, 00 leaves the answer to bit 0 of 0x02,
  // and 10 and 11 give FALSE whatever that bit holds.
  const Case cases[] = {
      {"0x4C bits 6:5 = 01 alone", 0x20, 0x00, true},
      {"0x4C bits 6:5 = 01, 0x02 bit 0 set", 0x20, 0x01, true},
      {"0x4C bits 6:5 = 00 with 0x02 bit 0 set", 0x00, 0x01, true},
      {"0x4C bits 6:5 = 00 with 0x02 bit 0 clear", 0x00, 0x00, false},
      {"0x4C bits 6:5 = 10: 0x02 bit 0 does not count", 0x40, 0x01, false},
      {"0x4C bits 6:5 = 11: 0x02 bit 0 does not count", 0x60, 0x01, false},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    PmicPlatform p(Variant2());
    Pmic(p).Poke(0x4C, cases[i].reg4c);
    Pmic(p).Poke(0x02, cases[i].reg02);
    EXPECT_EQ(*CallSlot(p.platform, "QueryStatusD").call.result != 0, cases[i].d) << "case " << i;
  }
  PmicPlatform p(Variant2());
  // One value serves three slots: 0xE6 has bits 2:1 set for the status flags and bits 7:5 for the
  // extended ones. The clear further down must then remove just the lower group.
  Pmic(p).Poke(0x02, 0xE6);
  SlotRun flags = CallSlot(p.platform, "GetStatusFlags");
  EXPECT_EQ(flags.call.outputs[0].second, 0x06u);
  SlotRun extended = CallSlot(p.platform, "GetExtendedStatusFlags");
  EXPECT_EQ(extended.call.outputs[0].second, 0x1Cu);
  Pmic(p).Poke(0x48, 0x04);
  Pmic(p).Poke(0x49, 0x80);
  // The flags are gathered from two registers: bit 2 of 0x48 gives 0x01 and bit 7 of 0x49 gives
  // 0x04, together 0x05.
  EXPECT_EQ(CallSlot(p.platform, "GetAuxStatusFlags").call.outputs[0].second, 0x05u);
  CallSlot(p.platform, "ClearStatusFlags");
  EXPECT_EQ(Pmic(p).Peek(0x02), 0xE0) << "bits 4:0 cleared, 7:5 kept";
  Pmic(p).Poke(0xB8, 0x08);
  EXPECT_EQ(*CallSlot(p.platform, "QueryStatusF").call.result, FALSE);
  Pmic(p).Poke(0x03, 0xF5);
  SlotRun id = CallSlot(p.platform, "GetDeviceId");
  // The sub-id is bits 5:4 and the id is the byte without them: 0xF5 splits into 0xC5 and 3. In
  // variant 1 the two fields lie elsewhere and come from a single read.
  EXPECT_EQ(id.call.outputs[0].second, 0xC5u);
  EXPECT_EQ(id.call.outputs[1].second, 0x03u);
  const std::pair<uint16_t, uint8_t> id_reads[] = {{0x34, 0x03}, {0x34, 0x03}};
  EXPECT_THAT(Reads(id.i2c), ElementsAreArray(id_reads)) << "one read for each field";
  ExpectNoFaults(p.platform);
}

// Read-modify-writes from registers with their bits set and with them clear: only the bits
// the slot owns change.
TEST(Pmic2, ControlAndAuxSlotsTouchOnlyTheirBits) {
  struct Case {
    const char *slot;
    std::vector<std::string> args;
    // These values are poked before the call, so each row starts from a known state. Registers a
    // row does not name keep the model's own values.
    std::map<uint8_t, uint8_t> preset;
    std::vector<Written> writes;
    uint64_t output; // the first output, when the slot has one
  };
  // An argument of 0xFD restores just its bits 1:0, here 01: 0xF6 becomes 0xF5, then bit 3 makes
  // it 0xFD. The saving rows show that a register already at 0 is still written. In 0x48 bits 4:2
  // count and in 0x49 bit 7, so 0xE3 with 0x7F, which has every other bit set, must give 0.
  const Case cases[] = {
      {"RestoreControl",
       {"0x02"},
       {{0x36, 0x03}, {0x8F, 0x00}},
       {{0x34, 0x36, 0x02}, {0x34, 0x36, 0x0A}, {0x34, 0x8F, 0x08}},
       0},
      {"RestoreControl",
       {"0xFD"},
       {{0x36, 0xF6}, {0x8F, 0xF7}},
       {{0x34, 0x36, 0xF5}, {0x34, 0x36, 0xFD}, {0x34, 0x8F, 0xFF}},
       0},
      {"SaveAndDisableControl",
       {},
       {{0x36, 0xFF}, {0x8F, 0xFF}},
       {{0x34, 0x36, 0xF7}, {0x34, 0x8F, 0xF7}},
       0x03},
      {"SaveAndDisableControl",
       {},
       {{0x36, 0x00}, {0x8F, 0x00}},
       {{0x34, 0x36, 0x00}, {0x34, 0x8F, 0x00}},
       0x00},
      {"GetAuxStatusFlags", {}, {{0x48, 0x04}, {0x49, 0x00}}, {}, 0x01},
      {"GetAuxStatusFlags", {}, {{0x48, 0x08}, {0x49, 0x00}}, {}, 0x01},
      {"GetAuxStatusFlags", {}, {{0x48, 0x10}, {0x49, 0x80}}, {}, 0x05},
      {"GetAuxStatusFlags", {}, {{0x48, 0xE3}, {0x49, 0x7F}}, {}, 0x00},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    PmicPlatform p(Variant2());
    for (const auto &[reg, value] : c.preset) {
      Pmic(p).Poke(reg, value);
    }
    SlotRun run = CallSlot(p.platform, c.slot, c.args);
    EXPECT_EQ(*run.call.result, EFI_SUCCESS) << "case " << i << " " << c.slot;
    // For the GetAuxStatusFlags rows the expected list is empty, which also checks that a query
    // writes nothing.
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray(c.writes)) << "case " << i << " " << c.slot;
    if (!run.call.outputs.empty()) {
      EXPECT_EQ(run.call.outputs[0].second, c.output) << "case " << i << " " << c.slot;
    }
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic2, InitTypeDetectionEnablesDetectionAndPreparesTheInputSetting) {
  sim::Scenario scenario = Variant2();
  // A found type would appear in the upper bits of 0x2F before the slot reads it back, and the
  // value expected there could no longer be worked out from the preset 0x02.
  scenario.pmic.detection_result = 0x00; // the detection that 0x2C starts finds nothing
  PmicPlatform p(scenario);
  Pmic(p).Poke(0x30, 0x40);
  Pmic(p).Poke(0x2F, 0x02);
  Pmic(p).Poke(0x35, 0xFF);
  Pmic(p).Poke(0x33, 0x00);
  SlotRun run = CallSlot(p.platform, "InitTypeDetection");
  EXPECT_EQ(*run.call.result, EFI_SUCCESS);
  const std::pair<uint16_t, uint8_t> reads[] = {
      {0x34, 0x30}, {0x34, 0x2C}, {0x34, 0x2F}, {0x34, 0x35}};
  EXPECT_THAT(Reads(run.i2c), ElementsAreArray(reads));
  // 0x30 gains bits 1:0, 0x2F gains bit 0, and 0x35 loses bits 7, 4 and 3, going from 0xFF to
  // 0x67. 0x33 is written as a whole, which is why it is missing from the reads above, so its old
  // content is lost.
  const Written writes[] = {{0x34, 0x30, 0x43},
                            {0x34, 0x2C, 0x01},
                            {0x34, 0x2F, 0x03},
                            {0x34, 0x35, 0x67},
                            {0x34, 0x33, 0xC6}};
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray(writes));
  ExpectNoFaults(p.platform);
}

TEST(Pmic2, QueriesAndPendingStatusUseTheirRegisterBits) {
  struct Case {
    const char *slot;
    uint8_t reg, value;
    uint64_t result;
  };
  // QueryStatusA and QueryStatusC each get bit 5 alone and then its complement 0xDF, which proves
  // that no other bit takes part. GetStatusWord maps 0xA0 to 0x0C, as in variant 1, but from
  // register 0x02.
  const Case cases[] = {
      {"QueryStatusA", 0x01, 0x20, TRUE},  {"QueryStatusA", 0x01, 0xDF, FALSE},
      {"QueryStatusC", 0x00, 0x20, TRUE},  {"QueryStatusC", 0x00, 0xDF, FALSE},
      {"QueryStatusF", 0xB8, 0xD7, TRUE},  {"QueryStatusF", 0xB8, 0x20, FALSE},
      {"GetStatusWord", 0x02, 0xA0, 0x0C},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    PmicPlatform p(Variant2());
    Pmic(p).Poke(c.reg, c.value);
    EXPECT_EQ(*CallSlot(p.platform, c.slot).call.result, c.result) << "case " << i << " " << c.slot;
    ExpectNoFaults(p.platform);
  }
  // Bits 5:4 by themselves are not reported as pending, whereas bit 3 is. The register must still
  // hold its value afterwards, because clearing is left to other slots.
  for (const auto &[value, pending] : {std::pair<uint8_t, uint64_t>{0x30, 0x00}, {0x08, 0x08}}) {
    PmicPlatform p(Variant2());
    Pmic(p).Poke(0x02, value);
    SlotRun run = CallSlot(p.platform, "GetPendingStatus", {"0xEE"});
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    EXPECT_EQ(run.call.outputs[0].second, pending) << "register 0x02 = " << int(value);
    EXPECT_EQ(Pmic(p).Peek(0x02), value) << "read only";
  }
}

TEST(Pmic2, TypeSettingAndVerifiedControl) {
  PmicPlatform p(Variant2());
  // Both settings lead to the same writes. From 0xFF, 0x33 loses bits 3 and 0 and 0x35 loses bits
  // 7 and 4, and the remaining ones show that the other bits are kept.
  for (const char *setting : {"0x40", "0x20"}) {
    Pmic(p).Poke(0x33, 0xFF);
    Pmic(p).Poke(0x35, 0xFF);
    SlotRun apply = CallSlot(p.platform, "ApplyTypeSetting", {setting});
    EXPECT_THAT(Writes(apply.i2c),
                ElementsAreArray({Written{0x34, 0x33, 0xF6}, Written{0x34, 0x35, 0x6F}}))
        << "setting " << setting;
  }
  // A setting the slot has no action for is not an error: it returns success without touching the
  // bus. EFI_UNSUPPORTED is its answer for another PMIC type, as the last test shows.
  SlotRun other = CallSlot(p.platform, "ApplyTypeSetting", {"0x10"});
  EXPECT_EQ(*other.call.result, EFI_SUCCESS);
  EXPECT_THAT(other.i2c, IsEmpty());
  EXPECT_EQ(*CallSlot(p.platform, "SetControlVerified").call.result, EFI_SUCCESS);

  sim::Scenario scenario = Variant2();
  // With the writes to 0x24 dropped, the value never reads back, and the slot gives up after 20
  // writes, the same limit as in variant 1.
  scenario.pmic.dropped_writes.push_back({.bus = 6, .slave = 0x34, .reg = 0x24});
  PmicPlatform stuck(scenario);
  SlotRun timeout = CallSlot(stuck.platform, "SetControlVerified");
  EXPECT_EQ(*timeout.call.result, EFI_TIMEOUT);
  EXPECT_EQ(Writes(timeout.i2c).size(), 20u);
  ExpectNoFaults(stuck.platform);
}

// From stepping 2 on, every register access takes and gives back the power unit's semaphore by
// itself, except the 32 curve writes of InitPmic, which leave the bus to the access's own
// arbitration; up to stepping 1 nothing is held. The unit does not ask for the semaphore here,
// so only the guard (and the table applier's hold around a whole table) touches it.
TEST(Pmic2, FromStepping2EachAccessHoldsTheBusSemaphoreButTheCurveDoesNot) {
  for (const uint8_t revision : {uint8_t{0x07}, uint8_t{0x08}}) {
    SCOPED_TRACE(revision == 0x08 ? "stepping 2" : "stepping 1");
    const bool guarded = revision == 0x08;
    sim::Scenario scenario = Variant2();
    scenario.soc_revision = revision;
    scenario.power_unit.semaphore_required = false;
    scenario.power_unit.grant_latency_ns = 5000;
    PmicPlatform p(scenario);
    SlotRun save = CallSlot(p.platform, "SaveAndDisableControl");
    const std::vector<HeldTransfer> control = TransfersByHold(p.platform, save);
    // The four accesses are a read and a write for each of 0x36 and 0x8F. Each needs a hold of its
    // own, so the bus is free for others even between the read and the write of one register.
    ASSERT_EQ(control.size(), 4u);
    for (size_t i = 0; i < control.size(); i++) {
      EXPECT_EQ(control[i].transfer, save.i2c[i]) << "access " << i;
      EXPECT_EQ(control[i].window, guarded ? static_cast<int>(i) : -1) << "access " << i;
    }

    SlotRun init = CallSlot(p.platform, "InitPmic");
    const std::vector<HeldTransfer> held = TransfersByHold(p.platform, init);
    ASSERT_EQ(held.size(), init.i2c.size());
    size_t curve = 0;
    for (const HeldTransfer &h : held) {
      const bool curve_write =
          h.transfer.dir == I2cDir::Write && h.transfer.reg >= 0xC0 && h.transfer.reg <= 0xDF;
      curve += curve_write;
      // Transfers of one table share a hold, so window numbers no longer match transfer numbers as
      // they did above. What is checked is whether a hold exists: it must from stepping 2 on,
      // except for the curve, and must not up to stepping 1.
      EXPECT_EQ(h.window >= 0, guarded && !curve_write)
          << std::hex << "register 0x" << int(h.transfer.reg);
    }
    // Makes sure the exception above was really exercised: if the curve writes were missing, the
    // loop would pass without having tested one.
    EXPECT_EQ(curve, 32u);
    ExpectNoFaults(p.platform);
  }
}

} // namespace

namespace {

// Reached only from another variant's start-up state, which no table allows: called on the
// linked driver copy.
class Pmic2Linked : public test::LinkedDriverTest {};

TEST_F(Pmic2Linked, TypeGuardedSlotsOfAnotherPmicTypeTouchNothing) {
  Start(test::PmicScenario(0));
  const size_t mark = Mark();
  EXPECT_EQ(Pmic2::IsMeasurementInRange(), FALSE);
  // The argument 0x40 makes variant 2 write two registers when the type matches, so the untouched
  // trace is the work of the type check and not of an ignored setting.
  EXPECT_EQ(Pmic2::ApplyTypeSetting(0x40), EFI_UNSUPPORTED);
  EXPECT_EQ(platform().trace().size(), mark);
}

} // namespace
