// The register-table appliers of slot 9 (variants 0, 1 and 2) on the device models: what each
// record costs on the bus, and how variants 1 and 2 hold the bus semaphore around a table.
#include "support/pmic_test.h"

#include "sim/hardware/pmic/pmic_device.h"
#include "sim/hardware/power_unit.h"
#include "sim/hardware/reset_control.h"

namespace {

using namespace test;
using ::testing::ElementsAreArray;

// In the cases below variant 1 at 0x03 or 0x07 gets a grant for each access, while 0x08 (variants
// 1 and 2) and 0x40 (variant 2) give one grant for the whole table.
constexpr uint8_t kRevisionStepping0 = 0x03;
constexpr uint8_t kRevisionStepping1 = 0x07;
constexpr uint8_t kRevisionStepping2 = 0x08;
constexpr uint8_t kRevisionStepping32 = 0x40;

struct EngineCase {
  const char *what;
  uint32_t variant;
  uint8_t revision;
  // Each record reads register:mode:mask:value, so 0x70:0:0x0F:0x05 applies mode 0 to register
  // 0x70 with mask 0x0F and value 0x05. An empty list is a table with count 0.
  std::vector<std::string> records;
  // Register values the device holds before the call. Rows that write a register without
  // presetting it use mode 0 with mask 0xFF or fail the read, so their result does not depend on
  // the device's starting value.
  std::map<uint8_t, uint8_t> preset;
  // Register whose read the device refuses. The engine then takes Old as 0xFF: mask 0x7F with
  // value 0x39 gives (0xFF & 0x80) | 0x39 = 0xB9.
  std::optional<uint8_t> failing_read;
  std::vector<std::pair<uint16_t, uint8_t>> reads;
  std::vector<Written> writes;
  // Without the guard each transfer takes its own grant: two for a record that writes, one for a
  // record that only reads. Under the guard the count stays at one, even for an empty table.
  size_t grants; // semaphore grants during the call
};

// Address of the variant's device on bus 6. Anything other than 0 and 1 yields 0x34, so a further
// variant needs its own branch.
uint16_t SlaveOf(uint32_t variant) {
  return variant == 0 ? 0x6E : variant == 1 ? 0x5E : 0x34;
}

TEST(RegInitEngine, RecordsModesFailuresAndTheTableGuard) {
  // The arithmetic behind the mode rows: mode 0 gives (0xA3 & 0xF0) | 0x05 = 0xA5, mode 1 gives
  // 0xF7 & 0x0F & 0x0F = 0x07, mode 2 gives 0x80 | (0x05 & 0x0F) = 0x85, and mode 3 gives 0x03 &
  // ~0x01 = 0x02.
  const EngineCase cases[] = {
      {"mode 0 replaces the masked bits",
       0,
       kRevisionStepping0,
       {"0x70:0:0x0F:0x05"},
       {{0x70, 0xA3}},
       {},
       {{0x6E, 0x70}},
       {{0x6E, 0x70, 0xA5}},
       2},
      {"mode 1 clears every bit not common to Old, Mask and Value",
       0,
       kRevisionStepping0,
       {"0x70:1:0x0F:0x0F"},
       {{0x70, 0xF7}},
       {},
       {{0x6E, 0x70}},
       {{0x6E, 0x70, 0x07}},
       2},
      {"mode 2 sets masked ones of Value",
       0,
       kRevisionStepping0,
       {"0x70:2:0x0F:0x05"},
       {{0x70, 0x80}},
       {},
       {{0x6E, 0x70}},
       {{0x6E, 0x70, 0x85}},
       2},
      {"mode 3 ignores Value",
       0,
       kRevisionStepping0,
       {"0x17:3:0x01:0x01"},
       {{0x17, 0x03}},
       {},
       {{0x6E, 0x17}},
       {{0x6E, 0x17, 0x02}},
       2},
      {"mask 0 costs one read and no write",
       0,
       kRevisionStepping0,
       {"0x70:0:0x00:0xFF"},
       {{0x70, 0x12}},
       {},
       {{0x6E, 0x70}},
       {},
       1},
      {"mode 4 writes nothing",
       0,
       kRevisionStepping0,
       {"0x70:4:0xFF:0xFF"},
       {{0x70, 0x12}},
       {},
       {{0x6E, 0x70}},
       {},
       1},
      {"a failed read with a partial mask writes the unmasked bits as 1",
       0,
       kRevisionStepping0,
       {"0x0E:0:0x7F:0x39"},
       {},
       0x0E,
       {{0x6E, 0x0E}},
       {{0x6E, 0x0E, 0xB9}},
       2},
      {"a later record sees the earlier one's result",
       0,
       kRevisionStepping0,
       {"0x70:0:0x07:0x01", "0x70:0:0x07:0x00"},
       {{0x70, 0xF0}},
       {},
       {{0x6E, 0x70}, {0x6E, 0x70}},
       {{0x6E, 0x70, 0xF1}, {0x6E, 0x70, 0xF0}},
       4},
      {"variant 0 with count 0 touches nothing", 0, kRevisionStepping2, {}, {}, {}, {}, {}, 0},
      {"variant 1, stepping 0: each access arbitrates on its own",
       1,
       kRevisionStepping0,
       {"0x70:0:0xFF:0x4C"},
       {},
       {},
       {{0x5E, 0x70}},
       {{0x5E, 0x70, 0x4C}},
       2},
      {"variant 1, stepping 1: still each access on its own",
       1,
       kRevisionStepping1,
       {"0x70:0:0xFF:0x4C"},
       {},
       {},
       {{0x5E, 0x70}},
       {{0x5E, 0x70, 0x4C}},
       2},
      {"variant 2, stepping 32: one grant around the table",
       2,
       kRevisionStepping32,
       {"0x70:0:0xFF:0x4C", "0x71:0:0xFF:0x00"},
       {},
       {},
       {{0x34, 0x70}, {0x34, 0x71}},
       {{0x34, 0x70, 0x4C}, {0x34, 0x71, 0x00}},
       1},
      {"variant 1, stepping 2: one grant around the table",
       1,
       kRevisionStepping2,
       {"0x70:0:0xFF:0x4C", "0x71:3:0x01:0x00"},
       {{0x71, 0x03}},
       {},
       {{0x5E, 0x70}, {0x5E, 0x71}},
       {{0x5E, 0x70, 0x4C}, {0x5E, 0x71, 0x02}},
       1},
      {"variant 1, stepping 2, count 0: the guard is still taken",
       1,
       kRevisionStepping2,
       {},
       {},
       {},
       {},
       {},
       1},
      {"variant 1, stepping 0, count 0: nothing at all",
       1,
       kRevisionStepping0,
       {},
       {},
       {},
       {},
       {},
       0},
      {"variant 2, stepping 2: one grant around the table",
       2,
       kRevisionStepping2,
       {"0x70:0:0x0F:0x0C", "0x71:0:0x00:0x00"},
       {{0x70, 0xA0}},
       {},
       {{0x34, 0x70}, {0x34, 0x71}},
       {{0x34, 0x70, 0xAC}},
       1},
      {"variant 2, a failed read under the guard counts as 0xFF",
       2,
       kRevisionStepping2,
       {"0x70:0:0x0F:0x00"},
       {},
       0x70,
       {{0x34, 0x70}},
       {{0x34, 0x70, 0xF0}},
       1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const EngineCase &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
    sim::Scenario scenario = PmicScenario(c.variant);
    scenario.soc_revision = c.revision;
    if (c.failing_read) {
      // The rule must name the bus and slave the call will address, and has to be in the scenario
      // before the platform is built from it.
      scenario.pmic.failing_reads.push_back(
          {.bus = 6, .slave = SlaveOf(c.variant), .reg = *c.failing_read});
    }
    PmicPlatform p(scenario);
    auto &device = p.Slave<sim::PmicDevice>(6, SlaveOf(c.variant));
    for (const auto &[reg, value] : c.preset) {
      device.Poke(reg, value);
    }
    // The count is taken as a difference, so grants from before the call are left out.
    const size_t grants_before = p.platform.machine().power_unit().grants().size();
    SlotRun run = CallSlot(p.platform, "ApplyRegInitTable", c.records);
    // Success is expected in the failed-read rows too: a refused read does not show in the slot's
    // status.
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    EXPECT_THAT(Reads(run.i2c), ElementsAreArray(c.reads));
    EXPECT_THAT(Writes(run.i2c), ElementsAreArray(c.writes));
    // Without this check a device that simply held 0xFF would satisfy the same expected write.
    if (c.failing_read) {
      ASSERT_FALSE(run.i2c.empty());
      EXPECT_NE(run.i2c.front().status, I2cTransferStatus::Ok) << "the device refused the read";
    }
    EXPECT_EQ(p.platform.machine().power_unit().grants().size() - grants_before, c.grants);
    EXPECT_FALSE(p.platform.machine().power_unit().granted()) << "the bus is given back";
    ExpectNoFaults(p.platform);
  }
}

// A power unit that never grants the bus: the table guard resets the platform and the records
// still go out, in order, until the reset takes effect; the bus is given back at the end.
TEST(RegInitEngine, TableGuardTimeOutResetsThePlatformAndAppliesTheRecords) {
  for (const uint32_t variant : {1u, 2u}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    sim::Scenario scenario = PmicScenario(variant);
    // At 0x08 both variants take the guard. At 0x03 variant 1 would not ask for the bus here, and
    // no reset would follow.
    scenario.soc_revision = kRevisionStepping2;
    scenario.power_unit.semaphore_required = false; // only the guard asks for the bus
    scenario.power_unit.never_granted = true;
    PmicPlatform p(scenario);
    const size_t resets_before = p.platform.machine().reset_control().requests().size();
    // Mode 0 with mask 0xFF makes each written value equal the record's value, whatever the reads
    // return.
    SlotRun run =
        CallSlot(p.platform, "ApplyRegInitTable", {"0x70:0:0xFF:0x4C", "0x71:0:0xFF:0x5A"});
    EXPECT_EQ(*run.call.result, EFI_SUCCESS);
    const auto &requests = p.platform.machine().reset_control().requests();
    // One request more, not two: the guard times out once for the table, not once for each record.
    // The assertion also protects back() below.
    ASSERT_EQ(requests.size(), resets_before + 1);
    EXPECT_EQ(requests.back().value, 0x0E);
    const uint16_t slave = SlaveOf(variant);
    EXPECT_THAT(Writes(run.i2c),
                ElementsAreArray({Written{slave, 0x70, 0x4C}, Written{slave, 0x71, 0x5A}}));
    EXPECT_FALSE(p.platform.machine().power_unit().granted());
  }
}

// The guard is held from before the first transfer to after the last: every transfer of the
// table lies between the one grant and its release.
TEST(RegInitEngine, GuardedTableHoldsOneSemaphoreAcrossAllItsTransfers) {
  sim::Scenario scenario = PmicScenario(1);
  scenario.soc_revision = kRevisionStepping2;
  PmicPlatform p(scenario);
  const auto &unit = p.platform.machine().power_unit();
  // Marks where the slot's own writes begin in the unit's log.
  const size_t writes_before = unit.writes().size();
  SlotRun run = CallSlot(p.platform, "InitRegisterSet1");
  EXPECT_EQ(*run.call.result, EFI_SUCCESS);
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray({Written{0x5E, 0x02, 0xC0}}));
  // Semaphore writes in the order they were made. Arbitration for each transfer would add a
  // request and a give-back every time, so two entries in all mean a single guard.
  std::vector<uint32_t> semaphore_writes;
  for (size_t i = writes_before; i < unit.writes().size(); i++) {
    if (unit.writes()[i].reg == sim::PowerUnit::kSemaphore) {
      semaphore_writes.push_back(unit.writes()[i].value);
    }
  }
  // One request (bit 1), one give-back (bit 0 cleared, request left set).
  EXPECT_THAT(semaphore_writes, ElementsAreArray({0x2u, 0x2u}));
  ExpectNoFaults(p.platform);
}

} // namespace
