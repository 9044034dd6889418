// Variant 1 of the PMIC library, called through mPmic1Ops on its device models (bus 6 slave
// 0x5E, bus 2 slave 0x6B).
#include "support/pmic_test.h"

#include "driver/pmic/PmicVariants.h"
#include "sim/hardware/pmic/pmic1_model.h"
#include "sim/hardware/power_unit.h"
#include "support/linked_driver.h"

namespace {

using namespace test;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Gives the tests direct access to the model behind slave 0x5E on bus 6. Poke before CallSlot sets
// what the driver will find in a register, and Peek afterwards shows what the call left there.
sim::PmicDevice &Pmic(PmicPlatform &p) {
  return p.Slave<sim::PmicDevice>(6, 0x5E);
}

// The two codes travel through the same formula, (code - 51) / 2 placed in bits 7:2, but end in
// different registers: code a in 0x23 and code b in 0x22. A fresh platform for each case keeps one
// case's registers from reaching the next.
TEST(Pmic1, InitPmicDerivesTheTrimRegistersFromThePowerUnitCodes) {
  struct Case {
    const char *name;
    uint8_t a, b;
    uint8_t old23, old22;
    uint8_t written23, written22;
  };
  // Code 95 gives (95 - 51) / 2 = 22, and 22 shifted left by 2 is 0x58. Code 49 gives -1, which
  // fills bits 7:2 as 0xFC. Code 255 gives 102, shifted to 0x198, of which the byte keeps 0x98.
  // With 0xFE in the register, the old bits 1:0 add 2 to 0x30, giving 0x32.
  const Case cases[] = {
      {"codes above the base: (code - 51) / 2 in bits 7:2", 95, 75, 0x00, 0x00, 0x58, 0x30},
      {"code 50 rounds toward zero, code 51 is the base", 50, 51, 0x00, 0x00, 0x00, 0x00},
      {"code 49 gives -1 in the field, code 52 rounds down", 49, 52, 0x00, 0x00, 0xFC, 0x00},
      {"code 255 runs past the field, code 53 gives 1", 255, 53, 0x00, 0x00, 0x98, 0x04},
      {"bits 1:0 kept", 95, 75, 0x03, 0x01, 0x5B, 0x31},
      {"only bits 1:0 kept", 95, 75, 0xFF, 0xFE, 0x5B, 0x32},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    // Code a sits in bits 31:24 and code b in bits 23:16 of the word the power unit supplies, so
    // swapping the two shifts would exchange the values expected in 0x23 and 0x22.
    PmicPlatform p(Variant1(static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.b) << 16));
    Pmic(p).Poke(0x23, c.old23);
    Pmic(p).Poke(0x22, c.old22);
    SlotRun run = CallSlot(p.platform, "InitPmic");
    EXPECT_EQ(*run.call.result, EFI_SUCCESS) << "case " << i;
    const std::vector<Written> writes = Writes(run.i2c);
    // The trim writes must be the first two of the call, 0x23 before 0x22. The size is asserted
    // first because indexing a shorter vector would be undefined.
    ASSERT_GE(writes.size(), 2u) << "case " << i;
    EXPECT_EQ(writes[0], (Written{0x5E, 0x23, c.written23})) << "case " << i;
    EXPECT_EQ(writes[1], (Written{0x5E, 0x22, c.written22})) << "case " << i;
    ExpectNoFaults(p.platform);
  }
}

TEST(Pmic1, InitPmicProgramsPowerUnitSocRegistersAndTableBInOrder) {
  // Starting from all zeros shows that bit 26 gets set, and starting from all ones shows that bit
  // 27 gets cleared while the rest survives: 0xFFFFFFFF must become 0xF7FFFFFF.
  for (const uint32_t old06 : {0x00000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("power-unit 0x06 " + std::to_string(old06));
    sim::Scenario scenario = Variant1();
    scenario.power_unit.registers[0x06] = old06;
    PmicPlatform p(scenario);
    // The write log may already hold entries from before the call, so its length is remembered and
    // the first entry after that mark is taken as InitPmic's own.
    const size_t pu_writes = p.platform.machine().power_unit().writes().size();
    SlotRun run = CallSlot(p.platform, "InitPmic");
    const auto &unit_writes = p.platform.machine().power_unit().writes();
    ASSERT_GT(unit_writes.size(), pu_writes);
    EXPECT_EQ(unit_writes[pu_writes].reg, 0x06u);
    EXPECT_EQ(unit_writes[pu_writes].value, (old06 & 0xF7FFFFFFu) | 0x04000000u)
        << "bit 27 cleared, bit 26 set, the others kept";
    std::vector<sim::Access> mmio;
    // Limiting the scan to the events of this call, and to the two addresses, keeps other register
    // traffic, before or during InitPmic, out of the count of three.
    for (size_t i = run.call.trace_start; i < run.call.trace_end; i++) {
      const sim::Event &e = p.platform.trace().events()[i];
      if ((e.kind == sim::EventKind::MmioWrite || e.kind == sim::EventKind::MmioRead) &&
          (e.target == 0xFED030BC || e.target == 0xFED030B0)) {
        mmio.push_back({e.kind, e.target, e.width, e.value});
      }
    }
    ASSERT_EQ(mmio.size(), 3u);
    EXPECT_EQ(mmio[0].kind, sim::EventKind::MmioRead);
    // The expected value is built from the read just before it, so the write must add bits 2:1 and
    // keep whatever else the register held. The write of 0xFED030B0 that follows has a fixed value
    // and no read of its own.
    EXPECT_EQ(mmio[1],
              (sim::Access{sim::EventKind::MmioWrite, 0xFED030BC, 4, mmio[0].value | 0x6u}));
    EXPECT_EQ(mmio[2], (sim::Access{sim::EventKind::MmioWrite, 0xFED030B0, 4, 0x000C0621}));
    const std::vector<Written> writes = Writes(run.i2c);
    // Indexes 0 and 1 are the trim writes checked in the test before, which leaves ten table
    // writes at 2 to 11. Checking both ends and the total catches a missing, added or moved block
    // without listing the whole table.
    ASSERT_EQ(writes.size(), 12u);
    EXPECT_EQ(writes[2], (Written{0x5E, 0x10, 0x0C}));
    EXPECT_EQ(writes[11], (Written{0x5E, 0x27, 0x59}));
    ExpectNoFaults(p.platform);
  }
}

// The calibration byte from 0x53 holds the offset in its high nibble, which is subtracted from the
// sample, and a signed gain in its low nibble, which corrects the scale: 0xF is -1, 0x8 is -8 and
// 0x7 is +7.
TEST(Pmic1, ReadAdcChannel0AppliesOffsetGainAndScale) {
  struct Case {
    const char *name;
    uint16_t sample;
    uint8_t calibration;
    uint64_t result;
  };
  // Uncalibrated, 512 * 4.6875 is 2400. With offset 3, 509 counts alone would give 2385, and gain
  // -1 lifts that to 2390. Full scale without calibration would be 4795, between the 4851 and 4743
  // of the two gain limits. One count above the offset gives 4.6875, cut to 4. A sample of 2 below
  // offset 3 must stop at 0 and not wrap to a huge unsigned number.
  const Case cases[] = {
      {"uncalibrated: 512 scaled by 4.6875", 512, 0x00, 2400},
      {"offset 3 and gain -1", 512, 0x3F, 2390},
      {"gain -8, the lowest: full scale raised to 4851", 1023, 0x08, 4851},
      {"gain +7, the highest: full scale lowered", 1023, 0x07, 4743},
      {"a zero sample", 0, 0x00, 0},
      {"a sample below the offset counts as 0", 2, 0x30, 0},
      {"a sample at the offset", 3, 0x30, 0},
      {"one count above the offset", 4, 0x30, 4},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    sim::Scenario scenario = Variant1();
    scenario.pmic.adc_sample = cases[i].sample;
    PmicPlatform p(scenario);
    Pmic(p).Poke(0x53, cases[i].calibration);
    SlotRun run = CallSlot(p.platform, "ReadAdcChannel0");
    EXPECT_EQ(*run.call.result, cases[i].result) << "case " << i;
    // Input select, then the calibration read, before the conversion.
    ASSERT_GE(run.i2c.size(), 2u);
    // The input has to be selected before the conversion starts, or the sample would come from
    // whatever input was selected earlier.
    EXPECT_EQ(run.i2c[0].reg, 0x18);
    EXPECT_EQ(run.i2c[1].reg, 0x53);
    EXPECT_EQ(Pmic(p).Peek(0x01) & 0x04, 0) << "case " << i << ": result-ready bit cleared";
    ExpectNoFaults(p.platform);
  }
}

// Only bits 1:0 of the high result register are the result's: an unreadable 0x54 (0xFF)
// adds 0x300.
TEST(Pmic1, SampleKeepsOnlyTheTwoResultBitsOfTheHighRegister) {
  sim::Scenario scenario = Variant1();
  scenario.pmic.failing_reads.push_back({.bus = 6, .slave = 0x5E, .reg = 0x54});
  PmicPlatform p(scenario);
  // Bit 2 of 0x01 marks a result as waiting, so the slot goes straight to 0x54 and 0x55. Of the
  // 0xFF that the failed read gives, bits 1:0 become 0x300, and 0x55 adds 0x34.
  Pmic(p).Poke(0x01, 0x04);
  Pmic(p).Poke(0x55, 0x34);
  EXPECT_EQ(*CallSlot(p.platform, "ReadAdcSample").call.result, 0x334u);
}

// With the ready bit already set, no write reaches 0x50, so no conversion starts. The result is
// 0x02 from 0x54 as bits 9:8 over 0x34 from 0x55, and writing 0x04 to 0x01 then acknowledges it by
// clearing the ready bit.
TEST(Pmic1, ReadAdcSampleTakesAWaitingResultWithoutConverting) {
  PmicPlatform p(Variant1());
  Pmic(p).Poke(0x01, 0x04);
  Pmic(p).Poke(0x54, 0x02);
  Pmic(p).Poke(0x55, 0x34);
  SlotRun run = CallSlot(p.platform, "ReadAdcSample");
  EXPECT_EQ(*run.call.result, 0x234u);
  const std::pair<uint16_t, uint8_t> reads[] = {{0x5E, 0x01}, {0x5E, 0x54}, {0x5E, 0x55}};
  EXPECT_THAT(Reads(run.i2c), ElementsAreArray(reads));
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray({Written{0x5E, 0x01, 0x04}}));
  ExpectNoFaults(p.platform);
}

// The result follows the end of the conversion by far more than one poll: only a poll that
// waits for both the ready bit and the cleared start bit collects the new result.
TEST(Pmic1, SampleIsCollectedOnlyOnceItIsReadyNotWhenTheConversionEnds) {
  sim::Scenario scenario = Variant1();
  scenario.pmic.result_ready_ns = 400000;
  // The value needs both result registers, 0x01 in the high one and 0xA7 in the low one, so a
  // collection that came too early would show up as a wrong number.
  scenario.pmic.adc_sample = 0x1A7;
  PmicPlatform p(scenario);
  SlotRun run = CallSlot(p.platform, "ReadAdcSample");
  EXPECT_EQ(*run.call.result, 0x1A7u);
  // The lower bound of 500000 ns shows that the slot really waited through the configured delay
  // and did not return a value early.
  EXPECT_GE(run.call.elapsed_ns, 100000u + 400000u);
  ExpectNoFaults(p.platform);
}

// The limit 0x380 itself is out of range: 0x37F passes and 0x380 fails. The first write, 0xA5 to
// 0x50, sets the converter enable (bit 5), the range input (bit 2) and the start (bit 0) together,
// unlike the stepwise start of ReadAdcSample.
TEST(Pmic1, IsMeasurementInRangeComparesTheRangeResultWithTheLimit) {
  const std::pair<uint16_t, bool> cases[] = {
      {0x37F, true}, {0x380, false}, {0x000, true}, {0x3FF, false}};
  for (const auto &[value, in_range] : cases) {
    sim::Scenario scenario = Variant1();
    scenario.pmic.adc_range = value;
    PmicPlatform p(scenario);
    SlotRun run = CallSlot(p.platform, "IsMeasurementInRange");
    EXPECT_EQ(*run.call.result != 0, in_range) << "range value " << value;
    const std::vector<Written> writes = Writes(run.i2c);
    ASSERT_FALSE(writes.empty()) << "range value " << value;
    EXPECT_EQ(writes.front(), (Written{0x5E, 0x50, 0xA5}));
    ExpectNoFaults(p.platform);
  }
}

// The slots move hardware bits to the places their callers expect. GetStatusFlags exchanges bits 1
// and 2 of 0x12, so 0x02 becomes 0x04 and 0x04 becomes 0x02.
TEST(Pmic1, StatusSlotsNormaliseTheirRegisterBits) {
  struct Case {
    const char *slot;
    uint8_t reg, value;
    uint64_t status, flags;
  };
  // The value 0xFF is what a failed read gives, and GetStatusFlags turns it into an error with no
  // flags, while GetExtendedStatusFlags takes it as data and reports 0x1C. For GetPendingStatus,
  // bits 5:4 alone (0x30) count as nothing pending, but once another bit is set the whole byte
  // comes back, as with 0x31.
  const Case cases[] = {
      {"GetStatusFlags", 0x12, 0x02, EFI_SUCCESS, 0x04},
      {"GetStatusFlags", 0x12, 0x04, EFI_SUCCESS, 0x02},
      {"GetStatusFlags", 0x12, 0x07, EFI_SUCCESS, 0x07},
      {"GetStatusFlags", 0x12, 0xFF, EFI_DEVICE_ERROR, 0x00},
      {"GetExtendedStatusFlags", 0x12, 0xE0, EFI_SUCCESS, 0x1C},
      {"GetExtendedStatusFlags", 0x12, 0x40, EFI_SUCCESS, 0x10},
      {"GetExtendedStatusFlags", 0x12, 0xFF, EFI_SUCCESS, 0x1C},
      {"GetAuxStatusFlags", 0x03, 0x10, EFI_SUCCESS, 0x04},
      {"GetAuxStatusFlags", 0x03, 0x20, EFI_SUCCESS, 0x01},
      {"GetPendingStatus", 0x12, 0x30, EFI_SUCCESS, 0x00},
      {"GetPendingStatus", 0x12, 0x31, EFI_SUCCESS, 0x31},
      {"GetPendingStatus", 0x12, 0x08, EFI_SUCCESS, 0x08},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    PmicPlatform p(Variant1());
    Pmic(p).Poke(c.reg, c.value);
    // 0xEE matches none of the expected flags, so an output left at that value would fail the
    // comparison, including in the cases that expect 0.
    SlotRun run = CallSlot(p.platform, c.slot, {"0xEE"});
    EXPECT_EQ(*run.call.result, c.status) << "case " << i << " " << c.slot;
    EXPECT_EQ(run.call.outputs[0].second, c.flags) << "case " << i << " " << c.slot;
  }
  PmicPlatform p(Variant1());
  // GetStatusWord has no status code: its result is the flags themselves. Bits 7 and 5 of 0x12
  // together give 0x0C.
  Pmic(p).Poke(0x12, 0xA0);
  EXPECT_EQ(*CallSlot(p.platform, "GetStatusWord").call.result, 0x0Cu);
}

TEST(Pmic1, StatusClearsAndQueriesUseTheirRegisterBits) {
  struct Case {
    const char *slot;
    uint8_t reg, value;
    uint64_t result;
    uint8_t after; // the register after the call
  };
  // The two clear slots write ones to the bits they clear, so each leaves the other's half of 0x12
  // standing. The queries are tested with their bit alone and with its complement: QueryStatusC
  // follows bit 5 of 0x03, and QueryStatusD is TRUE while bit 0 is clear.
  const Case cases[] = {
      {"ClearStatusFlags", 0x12, 0xFF, 0, 0xE0},                   // written 0x1F: bits 4:0 cleared
      {"ClearExtendedStatusFlags", 0x12, 0xFF, EFI_SUCCESS, 0x1F}, // written 0xE0
      {"QueryStatusC", 0x03, 0x20, TRUE, 0x20},
      {"QueryStatusC", 0x03, 0xDF, FALSE, 0xDF},
      {"QueryStatusD", 0x03, 0xFE, TRUE, 0xFE},
      {"QueryStatusD", 0x03, 0x01, FALSE, 0x01},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    PmicPlatform p(Variant1());
    Pmic(p).Poke(c.reg, c.value);
    SlotRun run = CallSlot(p.platform, c.slot);
    // A slot may return nothing, and then there is no result to compare.
    if (run.call.result) {
      EXPECT_EQ(*run.call.result, c.result) << "case " << i << " " << c.slot;
    }
    EXPECT_EQ(Pmic(p).Peek(c.reg), c.after) << "case " << i << " " << c.slot;
    // One access means that a clear is a plain write. A read-modify-write on a register whose ones
    // clear would also clear flags belonging to the other slot.
    EXPECT_EQ(run.i2c.size(), 1u) << "case " << i << " " << c.slot;
    ExpectNoFaults(p.platform);
  }
}

// A conversion enables the converter (bit 5) and clears the input selection (bits 2:1) before
// the start, so a sample conversion after a range check converts the sample input again.
TEST(Pmic1, SampleConversionSelectsTheSampleInputAfterARangeCheck) {
  sim::Scenario scenario = Variant1();
  // The two inputs get different values, so a result taken from the wrong input cannot pass. The
  // range value 0x2F4 lies below 0x380, which makes the check in between answer TRUE.
  scenario.pmic.adc_sample = 0x123;
  scenario.pmic.adc_range = 0x2F4;
  PmicPlatform p(scenario);
  SlotRun fresh = CallSlot(p.platform, "ReadAdcSample");
  EXPECT_EQ(*fresh.call.result, 0x123u);
  const Written fresh_writes[] = {
      {0x5E, 0x50, 0x20}, {0x5E, 0x50, 0x20}, {0x5E, 0x50, 0x21}, {0x5E, 0x01, 0x04}};
  EXPECT_THAT(Writes(fresh.i2c), ElementsAreArray(fresh_writes));
  EXPECT_EQ(*CallSlot(p.platform, "IsMeasurementInRange").call.result, TRUE);
  EXPECT_EQ(Pmic(p).Peek(0x50), 0xA4) << "range conversion done";
  SlotRun again = CallSlot(p.platform, "ReadAdcSample");
  EXPECT_EQ(*again.call.result, 0x123u);
  // From 0xA4, setting bit 5 changes nothing, clearing bits 2:1 gives 0xA0 and the start bit makes
  // 0xA1. Without the second write the range input would stay selected.
  const Written again_writes[] = {
      {0x5E, 0x50, 0xA4}, {0x5E, 0x50, 0xA0}, {0x5E, 0x50, 0xA1}, {0x5E, 0x01, 0x04}};
  EXPECT_THAT(Writes(again.i2c), ElementsAreArray(again_writes));
  ExpectNoFaults(p.platform);
}

// The id is in bits 7:6 and the sub-id in bits 5:3, both taken from one read. For 0xD5, binary
// 11010101, that is 3 and 2; the low three bits are ignored.
TEST(Pmic1, GetDeviceIdSplitsRegisterZero) {
  struct Case {
    uint8_t value, id, sub_id;
  };
  for (const Case &c : {Case{0xD5, 3, 2}, Case{0x28, 0, 5}, Case{0x7F, 1, 7}}) {
    PmicPlatform p(Variant1());
    Pmic(p).Poke(0x00, c.value);
    SlotRun run = CallSlot(p.platform, "GetDeviceId");
    EXPECT_EQ(run.call.outputs[0].second, c.id) << "register 0x00 = " << int(c.value);
    EXPECT_EQ(run.call.outputs[1].second, c.sub_id) << "register 0x00 = " << int(c.value);
    EXPECT_EQ(run.i2c.size(), 1u);
  }
}

// The detector's code is not the type number: 1 maps to type 3, 2 to type 1 and 3 to type 2.
// ApplyTypeSetting gets the argument 0 in each case, so the differing writes come from the
// detector and not from the argument.
TEST(Pmic1, DetectTypeAndApplyTypeSettingFollowTheCompanionDevice) {
  struct Case {
    const char *name;
    uint8_t detected;
    uint8_t type;
    bool found;
    std::optional<uint8_t> input; // new value of device register 0x00 (old 0xFF)
  };
  // From 0xFF, types 2 and 3 clear bit 1 and type 1 clears bits 2 and 0. The upper bits stay set,
  // so the slot must merge its setting into the old value.
  const Case cases[] = {
      {"detector bits 7:6 = 01: type 3", 0x40, 3, true, 0xFD},
      {"detector bits 7:6 = 10: type 1", 0x80, 1, true, 0xFA},
      {"detector bits 7:6 = 11: type 2", 0xC0, 2, true, 0xFD},
      {"detector bits 7:6 clear: none found, nothing applied", 0x3F, 0, false, {}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].name);
    sim::Scenario scenario = Variant1();
    scenario.pmic.detector_result = cases[i].detected;
    PmicPlatform p(scenario);
    p.Slave<sim::PmicDevice>(2, 0x6B).Poke(0x00, 0xFF);
    SlotRun detect = CallSlot(p.platform, "DetectType");
    EXPECT_EQ(*detect.call.result != 0, cases[i].found) << "case " << i;
    EXPECT_EQ(detect.call.outputs[0].second, cases[i].type) << "case " << i;
    SlotRun apply = CallSlot(p.platform, "ApplyTypeSetting", {"0"});
    EXPECT_EQ(*apply.call.result, EFI_SUCCESS);
    const std::vector<Written> writes = Writes(apply.i2c);
    if (cases[i].input) {
      EXPECT_THAT(writes, ElementsAreArray({Written{0x6B, 0x00, *cases[i].input}})) << "case " << i;
    } else {
      EXPECT_THAT(writes, IsEmpty()) << "case " << i;
    }
    ExpectNoFaults(p.platform);
  }
}

// The failed read of 0x08 gives 0xFF, whose bits 7:6 are 11, the code of type 2. Callers therefore
// cannot tell a companion that does not answer from a real type 2.
TEST(Pmic1, DetectTypeReadsAFailedDeviceReadAsType2) {
  sim::Scenario scenario = Variant1();
  scenario.pmic.failing_reads.push_back({.bus = 2, .slave = 0x6B, .reg = 0x08});
  PmicPlatform p(scenario);
  SlotRun run = CallSlot(p.platform, "DetectType");
  EXPECT_NE(*run.call.result, 0u);
  EXPECT_EQ(run.call.outputs[0].second, 2u);
}

// Each attempt is one write and one read back. Success takes a single attempt, even though the
// 0xD9 read back is 0x59 with bit 7 added, so the comparison must allow for that bit.
TEST(Pmic1, SetControlVerifiedAcceptsTheAppliedFlagAndGivesUpAfterTwentyAttempts) {
  PmicPlatform good(Variant1());
  SlotRun ok = CallSlot(good.platform, "SetControlVerified");
  EXPECT_EQ(*ok.call.result, EFI_SUCCESS);
  ASSERT_EQ(ok.i2c.size(), 2u);
  EXPECT_EQ(ok.i2c.back().value, 0xD9) << "read back with bit 7 set";

  sim::Scenario scenario = Variant1();
  // With the writes to 0x27 dropped, the read back never matches. The 20 writes beside 20 reads
  // show that the value is written again on each attempt and not merely polled.
  scenario.pmic.dropped_writes.push_back({.bus = 6, .slave = 0x5E, .reg = 0x27});
  PmicPlatform bad(scenario);
  SlotRun timeout = CallSlot(bad.platform, "SetControlVerified");
  EXPECT_EQ(*timeout.call.result, EFI_TIMEOUT);
  EXPECT_EQ(Writes(timeout.i2c).size(), 20u);
  EXPECT_EQ(Reads(timeout.i2c).size(), 20u);
  ExpectNoFaults(bad.platform);
}

// The values lie in the registers with the most significant byte first, 0x12 in 0x63 and 0x78 in
// 0x66, while the driver reads from the highest register down. The 24-bit value starts right
// after, at 0x67.
TEST(Pmic1, MultiByteValuesAreReadLeastSignificantFirst) {
  PmicPlatform p(Variant1());
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  for (uint8_t i = 0; i < 7; i++) {
    Pmic(p).Poke(static_cast<uint8_t>(0x63 + i), bytes[i]);
  }
  SlotRun value32 = CallSlot(p.platform, "Read32BitValue");
  EXPECT_EQ(*value32.call.result, 0x12345678u);
  const std::pair<uint16_t, uint8_t> order32[] = {
      {0x5E, 0x66}, {0x5E, 0x65}, {0x5E, 0x64}, {0x5E, 0x63}};
  EXPECT_THAT(Reads(value32.i2c), ElementsAreArray(order32));
  SlotRun value24 = CallSlot(p.platform, "Read24BitValue");
  EXPECT_EQ(*value24.call.result, 0x9ABCDEu);
  const std::pair<uint16_t, uint8_t> order24[] = {{0x5E, 0x69}, {0x5E, 0x68}, {0x5E, 0x67}};
  EXPECT_THAT(Reads(value24.i2c), ElementsAreArray(order24));
}

TEST(Pmic1, InitTypeDetectionProgramsTheCompanionThenTheDetectionControl) {
  PmicPlatform p(Variant1());
  SlotRun run = CallSlot(p.platform, "InitTypeDetection");
  // Comparing the whole list fixes the order: the six companion registers come first, and 0x60 is
  // set to 0 before it receives 0x3D.
  const Written expected[] = {{0x6B, 0x00, 0x35}, {0x6B, 0x01, 0x1A}, {0x6B, 0x02, 0x80},
                              {0x6B, 0x03, 0x11}, {0x6B, 0x04, 0xD6}, {0x6B, 0x05, 0x8C},
                              {0x5E, 0x60, 0x00}, {0x5E, 0x60, 0x3D}};
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
  ExpectNoFaults(p.platform);
}

// From stepping 2 on, every access of the PMIC and of the bus-2 companion takes and gives back
// the power unit's semaphore by itself; up to stepping 1 the guard takes nothing. The unit does
// not ask for the semaphore here, so only the guard touches it.
TEST(Pmic1, FromStepping2EachAccessHoldsTheBusSemaphoreByItself) {
  for (const uint8_t revision : {uint8_t{0x07}, uint8_t{0x08}}) {
    SCOPED_TRACE(revision == 0x08 ? "stepping 2" : "stepping 1");
    sim::Scenario scenario = Variant1();
    scenario.soc_revision = revision;
    scenario.power_unit.semaphore_required = false;
    scenario.power_unit.grant_latency_ns = 5000;
    PmicPlatform p(scenario);
    Pmic(p).Poke(0x01, 0x04); // a waiting result: three reads and the write of 0x01
    for (const char *slot : {"ReadAdcSample", "ApplyTypeSetting"}) {
      SlotRun run = CallSlot(p.platform, slot,
                             std::string(slot) == "ApplyTypeSetting" ? std::vector<std::string>{"0"}
                                                                     : std::vector<std::string>{});
      const std::vector<HeldTransfer> held = TransfersByHold(p.platform, run);
      ASSERT_EQ(held.size(), run.i2c.size()) << slot;
      // ApplyTypeSetting makes three accesses. Fixing the count as well as the match with run.i2c
      // keeps the loop below from passing on an empty list.
      ASSERT_EQ(held.size(), std::string(slot) == "ReadAdcSample" ? 4u : 3u) << slot;
      for (size_t i = 0; i < held.size(); i++) {
        EXPECT_EQ(held[i].transfer, run.i2c[i]) << slot << " access " << i;
        // Windows are numbered in order within a run, so access i lying in window i means one hold
        // for each access. A guard around the whole slot would put them all in window 0; -1 stands
        // for no hold.
        EXPECT_EQ(held[i].window, revision == 0x08 ? static_cast<int>(i) : -1)
            << slot << " access " << i;
      }
    }
    ExpectNoFaults(p.platform);
  }
}

} // namespace

namespace {

// Reached only from another variant's start-up state, which no table allows: called on the
// linked driver copy. With mPmicType 0 the range check answers FALSE and touches nothing.
class Pmic1Linked : public test::LinkedDriverTest {};

TEST_F(Pmic1Linked, IsMeasurementInRangeOfAnotherPmicTypeIsFalseWithoutBusAccess) {
  Start(test::PmicScenario(0));
  // The mark is taken after Start, so start-up events do not count. An unchanged trace size
  // afterwards excludes any recorded event, not just I2C transfers.
  const size_t mark = Mark();
  EXPECT_EQ(Pmic1::IsMeasurementInRange(), FALSE);
  EXPECT_EQ(platform().trace().size(), mark);
}

} // namespace

namespace {

// Slots 40 and 45 as the very first PMIC access of the image: the bus-6 controller is not
// set up yet, and TPL_HIGH_LEVEL forbids the Global NVS lookup that would find its base. The
// I2C layer takes the area as not found: a visible controller is set up from PCI, a hidden
// one from the controller table's base.
class Pmic1FirstAccess : public test::LinkedDriverTest {
protected:
  // Both tests run this body and differ only in how the controller can be found. GetPendingStatus
  // comes first, so that call has to set the controller up.
  void Check(bool hidden) {
    sim::Scenario scenario = test::PmicScenario(1);
    if (hidden) {
      scenario.i2c_controllers[6].hidden = true;
      scenario.i2c_controllers[6].nvs_slot = scenario.i2c_controllers[6].bar0;
    }
    Start(scenario);
    auto *pmic = dynamic_cast<sim::PmicDevice *>(machine().i2c_bus(6).Find(0x5E));
    ASSERT_NE(pmic, nullptr);
    // Bit 0 must be set for the value to count as pending, since 0x30 alone would be reported as
    // 0. That the second slot also returns 0x31 shows that the first one cleared nothing.
    pmic->Poke(0x12, 0x31);
    const size_t mark = Mark();
    UINTN status = 0xEE;
    EXPECT_EQ(Pmic1::GetPendingStatus(&status), EFI_SUCCESS);
    EXPECT_EQ(status, 0x31u);
    EXPECT_EQ(Pmic1::ReadAndClearStatus(), 0x31);
    EXPECT_THAT(CallsFrom(mark), ::testing::Not(::testing::Contains("LocateProtocol")));
    // The slots must give back the priority level they raised, or the rest of the boot would keep
    // running at the high level.
    EXPECT_EQ(platform().firmware().tpl(), TPL_APPLICATION);
    test::ExpectNoFaults(platform());
  }
};

TEST_F(Pmic1FirstAccess, VisibleControllerIsSetUpAtHighTplWithoutLocatingAProtocol) {
  Check(false);
}

TEST_F(Pmic1FirstAccess, HiddenControllerKeepsItsTableBaseAtHighTpl) {
  Check(true);
}

} // namespace
