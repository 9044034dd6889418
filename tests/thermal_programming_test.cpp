// ProgramThermalHardware through whole boots: the power unit's fourteen thermal writes with
// their command words, and the CPU MSR changes by policy.
#include "driver/pmic/PmicSelection.h"
#include "driver/thermal/ThermalPolicy.h"
#include "driver/thermal/ThermalProgramming.h"
#include "sim/hardware/msr_file.h"
#include "sim/hardware/power_unit.h"
#include "sim/scenario.h"
#include "support/linked_driver.h"
#include "support/platform_test.h"
#include "support/sideband.h"

namespace {

using sim::Access;
using sim::EventKind;
using ::testing::ElementsAreArray;

// One expected register write. The command word carries the register number in bits 15:8, so
// register 0x80 goes with 0x070480F0 and register 0x03 with 0x070403F0; a new row has to keep the
// two in step.
struct PowerUnitWrite {
  uint32_t reg;
  uint32_t value;
  uint32_t command;
};

// The order of the rows is the order the test demands. Each register occurs once, so the value in
// its row is also the one it must hold after the boot.
constexpr PowerUnitWrite kThermalWrites[] = {
    {0x80, 0x00030708, 0x070480F0}, {0x88, 0x00000000, 0x070488F0}, {0xB0, 0x00000003, 0x0704B0F0},
    {0x89, 0x00000004, 0x070489F0}, {0x8C, 0x00000000, 0x07048CF0}, {0xB2, 0x00000000, 0x0704B2F0},
    {0xB8, 0x00060808, 0x0704B8F0}, {0xB9, 0x00060808, 0x0704B9F0}, {0xBA, 0x00060808, 0x0704BAF0},
    {0xBB, 0x00000000, 0x0704BBF0}, {0xBC, 0x00000000, 0x0704BCF0}, {0xBD, 0x00000000, 0x0704BDF0},
    {0x02, 0x00000001, 0x070402F0}, {0x03, 0x00000002, 0x070403F0},
};

TEST(ThermalProgramming, WritesTheFourteenPowerUnitRegistersInOrder) {
  sim::Scenario scenario;
  // The first and the last register of the table start with other contents. They must end at
  // exactly the table's values, which shows that the old bits are replaced and not merged in.
  scenario.power_unit.registers = {{0x80, 0xFFFFFFFF}, {0x03, 0x12345678}};
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  // Each write: MCRX := 0, MDR := data, MCR := command, nothing read back in between.
  const size_t first = test::FirstSidebandWrite(platform, 0x80);
  // SIZE_MAX stands for "no such write". Both checks must stop the test before `first - 2` is used
  // as an offset, since a wrong index would put the iterator outside the trace.
  ASSERT_NE(first, SIZE_MAX);
  ASSERT_GE(first, 2u); // the events are taken from two before it
  std::vector<Access> expected;
  for (const PowerUnitWrite &write : kThermalWrites) {
    // Three events for each row, 42 in all. The command write comes last in each group, and its
    // index is what `first` holds, so the matching slice of the trace has to begin two events
    // earlier.
    expected.push_back({EventKind::MmioWrite, 0xE00000D8, 4, 0});
    expected.push_back({EventKind::MmioWrite, 0xE00000D4, 4, write.value});
    expected.push_back({EventKind::MmioWrite, 0xE00000D0, 4, write.command});
  }
  const std::vector<sim::Event> events(platform.trace().events().begin() + first - 2,
                                       platform.trace().events().end());
  std::vector<Access> accesses;
  // Events of every kind are copied up to the first MSR read. A register read or any other event
  // between the writes therefore lands in the list and fails the exact comparison below.
  for (const sim::Event &event : events) {
    if (event.kind == EventKind::MsrRead) {
      break; // the MSR stage follows
    }
    accesses.push_back({event.kind, event.target, event.width, event.value});
  }
  EXPECT_THAT(accesses, ElementsAreArray(expected));
  for (const PowerUnitWrite &write : kThermalWrites) {
    EXPECT_EQ(platform.machine().power_unit().Peek(write.reg), write.value) << write.reg;
  }
  test::ExpectNoFaults(platform);
}

// A usable policy record with the given extra fields.
std::vector<uint8_t> Policy(std::map<std::string, int64_t> fields) {
  // `emplace` leaves a key alone that is already there, so a test that passes its own
  // ThermalFrameworkEnable or PlatformTemp0 keeps its value and the others get these defaults.
  fields.emplace("ThermalFrameworkEnable", 1);
  fields.emplace("PlatformTemp0", 90);
  return sim::BuildThermalPolicy(fields);
}

// Reads and writes stay in the order of the trace. The tests compare the whole list, so an extra
// access fails them just as a missing or misplaced one does.
std::vector<Access> MsrAccesses(const sim::Platform &platform) {
  return platform.trace().Accesses({EventKind::MsrRead, EventKind::MsrWrite});
}

constexpr uint64_t kMisc = 0x0000000000000108;   // bits 3 and 8 set, 16 clear
constexpr uint64_t kTarget = 0xFFFFFFFFC5690A00; // high half set, offset field 5, bits 31:30 set
constexpr uint64_t kF674 = 0x0000000000002000;   // bit 13 set, bit 0 clear

// The read and write expected for the offset field. The write drops the high half and keeps bits
// 31:30 and 23:0: offset 3 turns 0xFFFFFFFFC5690A00 into 0xC3690A00. The offset is not masked
// here, so callers must pass at most 63.
std::vector<Access> TccWrite(uint8_t offset) {
  return {{EventKind::MsrRead, 0x1A2, 8, kTarget},
          {EventKind::MsrWrite, 0x1A2, 8, 0xC0690A00u | (uint64_t(offset) << 24)}};
}

TEST(ThermalProgramming, MsrChangesForEveryThermalMonitorMode) {
  using A = Access;
  const A readMisc{EventKind::MsrRead, 0x1A0, 8, kMisc};
  // Mode 0 is a single read-modify-write that clears bit 3: 0x108 becomes 0x100. The rows for 4, 7
  // and 255 reuse it, because a mode past 3 is treated as mode 0.
  const std::vector<A> mode0 = {readMisc, {EventKind::MsrWrite, 0x1A0, 8, 0x100}};
  struct Case {
    int mode;
    std::vector<A> changes;
  };
  // Modes 1 to 3 change MSR 0x1A0 in two separate steps, and the first is written even when it
  // changes nothing: bit 3 is already set in 0x108. The second step clears bit 8 for mode 1,
  // giving 0x008, and sets bit 16 for modes 2 and 3, giving 0x10108. MSR 0x674 follows only in
  // modes 2 and 3, where bit 13 is cleared or set.
  const Case cases[] = {
      {0, mode0},
      {1,
       {readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, kMisc},
        readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, 0x008}}},
      {2,
       {readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, kMisc},
        readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, 0x10108},
        {EventKind::MsrRead, 0x674, 8, kF674},
        {EventKind::MsrWrite, 0x674, 8, 0}}},
      {3,
       {readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, kMisc},
        readMisc,
        {EventKind::MsrWrite, 0x1A0, 8, 0x10108},
        {EventKind::MsrRead, 0x674, 8, kF674},
        {EventKind::MsrWrite, 0x674, 8, kF674}}},
      {4, mode0},
      {7, mode0},
      {255, mode0},
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.msrs = {{0x1A0, kMisc}, {0x1A2, kTarget}, {0x674, kF674}};
    scenario.thermal_policy = Policy({{"ThermalMonitorMode", c.mode}, {"TccActivationOffset", 3}});
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << c.mode;
    // The offset write comes after the mode's accesses in every case, so it is appended to the
    // row's own list.
    std::vector<A> expected = c.changes;
    const std::vector<A> tcc = TccWrite(3);
    expected.insert(expected.end(), tcc.begin(), tcc.end());
    EXPECT_THAT(MsrAccesses(platform), ElementsAreArray(expected)) << "mode " << c.mode;
    test::ExpectNoFaults(platform);
  }
}

TEST(ThermalProgramming, Msr674Bit0IsSetOnlyForEnableValue1) {
  // The value 2 is there to show that the driver compares with 1 and does not take just any
  // nonzero value as enabled.
  for (const int enable : {1, 2}) {
    sim::Scenario scenario;
    scenario.msrs = {{0x1A0, kMisc}, {0x1A2, kTarget}, {0x674, kF674}};
    scenario.thermal_policy = Policy({{"Msr674Bit0Enable", enable}, {"TccActivationOffset", 3}});
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    std::vector<Access> expected;
    // The change to MSR 0x674 comes before the first access to 0x1A0, so it heads the list: 0x2000
    // becomes 0x2001. For 2 the register must not even be read.
    if (enable == 1) {
      expected = {{EventKind::MsrRead, 0x674, 8, kF674},
                  {EventKind::MsrWrite, 0x674, 8, kF674 | 1}};
    }
    // This policy names no ThermalMonitorMode, and the accesses expected are those of mode 0.
    expected.push_back({EventKind::MsrRead, 0x1A0, 8, kMisc});
    expected.push_back({EventKind::MsrWrite, 0x1A0, 8, 0x100});
    const std::vector<Access> tcc = TccWrite(3);
    expected.insert(expected.end(), tcc.begin(), tcc.end());
    EXPECT_THAT(MsrAccesses(platform), ElementsAreArray(expected)) << "enable " << enable;
    test::ExpectNoFaults(platform);
  }
}

TEST(ThermalProgramming, TccOffsetAbove63IsCutToItsSixBits) {
  struct Case {
    int offset;
    uint8_t field;
  };
  // The field is the low six bits of the offset: 0x7F gives 0x3F and 0xC3 gives 0x03. Uncut, 0xC3
  // would also set bits 31:30, which start clear here.
  for (const Case &c : {Case{0, 0}, Case{63, 63}, Case{0x7F, 0x3F}, Case{0xC3, 0x03}}) {
    sim::Scenario scenario;
    scenario.msrs[0x1A2] = 0xFFFFFFFF05690A00; // bits 31:30 clear, so a spill would show
    scenario.thermal_policy = Policy({{"TccActivationOffset", c.offset}});
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
    // Bits 31:30 and 23:0 keep their old value; the high half is cleared.
    EXPECT_EQ(platform.machine().msrs().Peek(0x1A2), 0x00690A00u | (uint64_t(c.field) << 24))
        << "offset " << c.offset;
    test::ExpectNoFaults(platform);
  }
}

// Every read-modify-write from all bits set and from all bits clear: only the stated bits
// change, and MSR 0x1A2 keeps its low half outside bits 29:24 and loses its high half.
TEST(ThermalProgramming, MsrChangesKeepEveryOtherBitFromAllSetAndAllClear) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  struct Case {
    const char *name;
    int mode;
    uint64_t start;
    uint64_t misc, feature; // MSR 0x1A0 and 0x674 afterwards
  };
  // Msr674Bit0Enable is 1 in every case, so `feature` has bit 0 set in each row, and mode 3 from
  // all clear ends at 0x2001, bits 13 and 0. Starting from all set exposes a bit wrongly cleared,
  // starting from all clear a bit wrongly set.
  const Case cases[] = {
      {"mode 0 from all set: bit 3 cleared", 0, kOnes, kOnes & ~uint64_t{0x8}, kOnes},
      {"mode 0 from all clear: only 0x674 bit 0 set", 0, 0, 0, 0x1},
      {"mode 1 from all set: bit 8 cleared", 1, kOnes, kOnes & ~uint64_t{0x100}, kOnes},
      {"mode 1 from all clear: bit 3 set", 1, 0, 0x8, 0x1},
      {"mode 2 from all set: 0x674 bit 13 cleared", 2, kOnes, kOnes, kOnes & ~uint64_t{0x2000}},
      {"mode 2 from all clear: bits 3 and 16 set", 2, 0, 0x10008, 0x1},
      {"mode 3 from all set: nothing to change", 3, kOnes, kOnes, kOnes},
      {"mode 3 from all clear: bits 3, 16 and 0x674 bit 13 set", 3, 0, 0x10008, 0x2001},
      {"mode 4, past the table, as mode 0 from all set", 4, kOnes, kOnes & ~uint64_t{0x8}, kOnes},
      {"mode 4, past the table, as mode 0 from all clear", 4, 0, 0, 0x1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    sim::Scenario scenario;
    scenario.msrs = {{0x1A0, c.start}, {0x1A2, c.start}, {0x674, c.start}};
    scenario.thermal_policy = Policy(
        {{"ThermalMonitorMode", c.mode}, {"Msr674Bit0Enable", 1}, {"TccActivationOffset", 0x15}});
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << "case " << i;
    EXPECT_EQ(platform.machine().msrs().Peek(0x1A0), c.misc) << "case " << i;
    EXPECT_EQ(platform.machine().msrs().Peek(0x674), c.feature) << "case " << i;
    // The mask is a 32-bit constant, so it also removes the high half. With offset 0x15 a start of
    // all ones ends at 0xD5FFFFFF and a start of zero at 0x15000000.
    EXPECT_EQ(platform.machine().msrs().Peek(0x1A2), (c.start & 0xC0FFFFFF) | 0x15000000)
        << "case " << i;
    test::ExpectNoFaults(platform);
  }
}

} // namespace

// Stage 3 goes through the selected table's WriteRegister slot. No variant fills that slot
// yet, so a recording slot stands in for it here, in the linked copy of the driver.
namespace {

// The slot is a plain function pointer with no context argument, so the recorder has to keep its
// list in a global. `Run` empties it before each call of the driver.
std::vector<std::pair<uint8_t, uint8_t>> g_slot_writes;

// The write is recorded before the status is chosen, so a size of 1 means the first call since the
// list was cleared. That call reports an error, and the writes after it must still arrive.
EFI_STATUS RecordingWriteRegister(UINT8 Register, UINT8 Value) {
  g_slot_writes.emplace_back(Register, Value);
  return g_slot_writes.size() == 1 ? EFI_DEVICE_ERROR : EFI_SUCCESS; // a failure stops nothing
}

class PmicThresholds : public test::LinkedDriverTest {
protected:
  // The policy has to be read before the hardware is programmed, because the thresholds come from
  // it. The table is put in place after `Start` and just before the call under test.
  void Run(const sim::Scenario &scenario, bool with_table, UINT8 pmic_id) {
    Start(scenario);
    ASSERT_EQ(ReadThermalPolicy(), EFI_SUCCESS);
    // `mPmicOps` keeps the address after `Run` returns, so the table must be static. Its other
    // slots are zero; WriteRegister is the one filled in.
    static PMIC_OPS table{};
    table.WriteRegister = RecordingWriteRegister;
    mPmicOps = with_table ? &table : nullptr;
    g_slot_writes.clear();
    ProgramThermalHardware(pmic_id);
  }
};

TEST_F(PmicThresholds, Pmic31GetsSixWritesThroughTheSlotInOrder) {
  struct Case {
    const char *what;
    int temp0, temp1, temp2;
    uint8_t value0, value1, value2;
  };
  // A register takes one byte of the code. 65 C gives 258, which is 0x102 and leaves 0x02; 60 C
  // gives 302, which is 0x12E and leaves 0x2E; 66 C gives 251, which is 0xFB and fits whole.
  const Case cases[] = {
      {"defaults, 110 C: code 97", 110, 110, 110, 0x61, 0x61, 0x61},
      {"65 C: code 258, low byte; 60 C: code 302; 66 C fits", 65, 60, 66, 0x02, 0x2E, 0xFB},
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.thermal_policy = Policy({{"PmicThresholdTemp0", c.temp0},
                                      {"PmicThresholdTemp1", c.temp1},
                                      {"PmicThresholdTemp2", c.temp2}});
    Run(scenario, true, 31);
    // Each threshold takes two writes, 0xCC to one register and then the code to the next. In the
    // last pair 0xCC is a register number, not the value. All six are expected although the first
    // one was answered with an error.
    EXPECT_THAT(g_slot_writes,
                ElementsAreArray(std::vector<std::pair<uint8_t, uint8_t>>{{0xC3, 0xCC},
                                                                          {0xC4, c.value0},
                                                                          {0xC7, 0xCC},
                                                                          {0xC8, c.value1},
                                                                          {0xCB, 0xCC},
                                                                          {0xCC, c.value2}}))
        << c.what;
  }
}

TEST_F(PmicThresholds, OtherPmicsAndMissingTablesGetNone) {
  const sim::Scenario scenario = sim::Scenario::Default();
  // The neighbours of 31 on both sides, with a table in place, so that only the ID can keep the
  // writes away.
  for (const UINT8 id : {UINT8{30}, UINT8{32}}) {
    Run(scenario, true, id);
    EXPECT_TRUE(g_slot_writes.empty()) << int(id);
  }
  // Here the ID is the right one, so only the null table pointer can be the reason that nothing is
  // written.
  Run(scenario, false, 31); // no table selected
  EXPECT_TRUE(g_slot_writes.empty());
  // The power-unit writes and the MSRs are made all the same.
  EXPECT_NE(test::FirstSidebandWrite(platform(), 0x03), SIZE_MAX);
  EXPECT_FALSE(platform().trace().Accesses({EventKind::MsrWrite}).empty());
}

} // namespace
