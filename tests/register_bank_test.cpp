// The register bank on a small table of its own: which accesses reach a register, the fault
// kind of each it refuses, and the access kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "sim/core/trace.h"
#include "sim/hardware/machine.h"
#include "sim/hardware/register_bank.h"

namespace {

using sim::AccessDirection;
using sim::FaultKind;
using sim::RegisterKind;

// Each register spans four bytes, so 0x14 to 0x17 belong to none. An access at 0x16 stays in that
// gap or runs into 0x18, depending on its width.
constexpr uint32_t kReadWrite = 0x00, kReadOnly = 0x04, kWriteOneToClear = 0x08,
                   kReadToClear = 0x0C, kWordOnly = 0x10, kAfterGap = 0x18;

// Registers at 0x00 to 0x13 and 0x18; nothing at 0x14.
const sim::RegisterSpec kTable[] = {
    {.offset = kReadWrite,
     .name = "RW",
     .reset = 0x11223344,
     .writable = 0x00FF00FF,
     .kind = RegisterKind::ReadWrite,
     .widths = sim::kAnyWidth},
    {.offset = kReadOnly,
     .name = "RO",
     .reset = 0xA5,
     .writable = 0,
     .kind = RegisterKind::ReadOnly,
     .widths = sim::kWidth32},
    {.offset = kWriteOneToClear,
     .name = "W1C",
     .reset = 0xF0F0,
     .writable = 0xFF00,
     .kind = RegisterKind::WriteOneToClear,
     .widths = sim::kWidth16 | sim::kWidth32},
    {.offset = kReadToClear,
     .name = "RC",
     .reset = 0x5,
     .writable = 0,
     .kind = RegisterKind::ReadToClear,
     .widths = sim::kWidth32},
    {.offset = kWordOnly,
     .name = "WORD",
     .reset = 0xCAFE0000,
     .writable = 0xFFFFFFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = sim::kWidth32},
    {.offset = kAfterGap,
     .name = "AFTER_GAP",
     .reset = 0,
     .writable = 0xFFFFFFFF,
     .kind = RegisterKind::ReadWrite,
     .widths = sim::kAnyWidth},
};

// Text for an access the bank cannot decode. The offset comes out in decimal, so a four-byte read
// at 0x14 on "bank" becomes "bank read 20/4".
std::string Undecoded(const std::string &device, AccessDirection direction, uint64_t offset,
                      unsigned width) {
  return device + (direction == AccessDirection::Read ? " read " : " write ") +
         std::to_string(offset) + "/" + std::to_string(width);
}

// Text for a write the register does not take. It names the register instead of the direction, as
// in "bank RO 4/4".
std::string Unwritable(const std::string &device, const sim::RegisterSpec &spec, uint64_t offset,
                       unsigned width) {
  return device + " " + spec.name + " " + std::to_string(offset) + "/" + std::to_string(width);
}

// Members are built in the order declared: the machine needs scenario and trace, and the bank
// needs the machine. Reordering them would hand a constructor an object that does not exist yet.
struct Bench {
  sim::Trace trace;
  const sim::Scenario scenario = sim::Scenario::Default(); // the machine refers to it
  sim::Machine machine{scenario, trace};
  sim::RegisterBank bank{machine,
                         "bank",
                         std::vector<sim::RegisterSpec>(std::begin(kTable), std::end(kTable)),
                         sim::BankAddressing::ByteOffset,
                         {.undecoded = Undecoded, .unwritable = Unwritable}};

  // The access as a driver makes it: nullopt when the bank refuses it (for a write, also when
  // the register takes no write); a read's value, a write's register value after it.
  std::optional<uint64_t> Access(AccessDirection direction, uint64_t offset, unsigned width,
                                 uint64_t value) {
    // Decode records the fault itself when it refuses, so nothing is added here. Its result is
    // what Read and Write take.
    const std::optional<sim::BankAccess> access = bank.Decode(offset, width, direction);
    if (!access) {
      return std::nullopt;
    }
    if (direction == AccessDirection::Read) {
      return bank.Read(*access);
    }
    // A write can still be refused after a good decode: RO at 0x04 accepts the offset and width
    // but takes no write.
    const std::optional<uint32_t> after = bank.Write(*access, value);
    return after ? std::optional<uint64_t>(*after) : std::nullopt;
  }
};

struct Case {
  const char *name;
  AccessDirection direction;
  uint64_t offset;
  unsigned width;
  uint64_t value; // written
  // A read gives just the lane, shifted down: one byte at 0x02 of 0x11223344 is 0x22. A write
  // gives the whole register, so storing 0xAB there yields 0x11AB3344. Empty in exactly the rows
  // that expect a fault.
  std::optional<uint64_t> result;
  std::optional<FaultKind> fault;
  // For accesses in the gap or past the table this is kAfterGap, checked to show that the nearest
  // register was left alone.
  uint32_t reg;      // the register then holds
  uint32_t reg_then; // this value
};

constexpr auto R = AccessDirection::Read;
constexpr auto W = AccessDirection::Write;
// Expected where the access touches a register but does not fit it, or the register refuses the
// write. Four bytes at 0x16 reach 0x18 and so count as this kind.
constexpr auto kGuest = FaultKind::GuestError;
// Expected where no byte of the access lies in a register: two bytes at 0x16 end at 0x17.
constexpr auto kNotModelled = FaultKind::NotModelled;

// Writable bits are replaced and the rest kept: (0x11223344 & 0xFF00FF00) | 0x00FF00FF =
// 0x11FF33FF. Narrow writes are first moved up to their lane, so 0x7E at 0x1B becomes 0x7E000000,
// and 0xFFFF at 0x0A lands above the mask 0xFF00 and clears nothing. Writing one to clear gives
// 0xF0F0 & ~0x3000 = 0xC0F0.
const Case kCases[] = {
    {"whole register read", R, 0x00, 4, 0, 0x11223344, {}, kReadWrite, 0x11223344},
    {"byte lane read", R, 0x02, 1, 0, 0x22, {}, kReadWrite, 0x11223344},
    {"upper half read", R, 0x02, 2, 0, 0x1122, {}, kReadWrite, 0x11223344},
    {"a width the register does not take", R, 0x04, 2, 0, {}, kGuest, kReadOnly, 0xA5},
    {"a byte of a word-only register", R, 0x13, 1, 0, {}, kGuest, kWordOnly, 0xCAFE0000},
    {"misaligned inside a register", R, 0x01, 2, 0, {}, kGuest, kReadWrite, 0x11223344},
    {"across two registers", R, 0x02, 4, 0, {}, kGuest, kReadWrite, 0x11223344},
    {"eight bytes over two registers", R, 0x00, 8, 0, {}, kGuest, kReadWrite, 0x11223344},
    {"an offset no register has", R, 0x14, 4, 0, {}, kNotModelled, kAfterGap, 0},
    {"from a gap into the register after it", R, 0x16, 4, 0, {}, kGuest, kAfterGap, 0},
    {"a write to an offset no register has", W, 0x16, 2, 0, {}, kNotModelled, kAfterGap, 0},
    {"an offset past the table", R, 0x1000, 4, 0, {}, kNotModelled, kAfterGap, 0},
    {"a write takes the writable bits only",
     W,
     0x00,
     4,
     0xFFFFFFFF,
     0x11FF33FF,
     {},
     kReadWrite,
     0x11FF33FF},
    {"a byte write keeps the other bytes",
     W,
     0x02,
     1,
     0xAB,
     0x11AB3344,
     {},
     kReadWrite,
     0x11AB3344},
    {"a half write keeps the other half",
     W,
     0x00,
     2,
     0xFFFF,
     0x112233FF,
     {},
     kReadWrite,
     0x112233FF},
    {"a write to a read-only register", W, 0x04, 4, 0xFF, {}, kGuest, kReadOnly, 0xA5},
    {"write one to clear", W, 0x08, 4, 0x3000, 0xC0F0, {}, kWriteOneToClear, 0xC0F0},
    {"write one to clear outside its mask",
     W,
     0x08,
     4,
     0x00F0,
     0xF0F0,
     {},
     kWriteOneToClear,
     0xF0F0},
    {"write one to clear in the upper half",
     W,
     0x0A,
     2,
     0xFFFF,
     0xF0F0,
     {},
     kWriteOneToClear,
     0xF0F0},
    {"a read-to-clear register returns its value", R, 0x0C, 4, 0, 0x5, {}, kReadToClear, 0},
    {"a write to a read-to-clear register", W, 0x0C, 4, 0, {}, kGuest, kReadToClear, 0x5},
    {"a byte write next to a gap", W, 0x1B, 1, 0x7E, 0x7E000000, {}, kAfterGap, 0x7E000000},
};

TEST(RegisterBank, DecodesEachAccessAndAppliesItsKind) {
  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case &c = kCases[i];
    // Each row needs a new bench, because accesses change registers and faults pile up; faults[0]
    // below counts on an empty start.
    Bench bench;
    EXPECT_EQ(bench.Access(c.direction, c.offset, c.width, c.value), c.result)
        << "case " << i << " (" << c.name << ")";
    const auto &faults = bench.machine.faults();
    // This is an ASSERT since faults[0] is read next. A wrong count ends the test, and the later
    // rows do not run.
    ASSERT_EQ(faults.size(), c.fault ? 1u : 0u) << "case " << i << " (" << c.name << ")";
    if (c.fault) {
      EXPECT_EQ(faults[0].kind, *c.fault) << "case " << i << " (" << c.name << ")";
    }
    // The check uses value() because a read through Access() would itself clear a read-to-clear
    // register.
    EXPECT_EQ(bench.bank.value(c.reg), c.reg_then) << "case " << i << " (" << c.name << ")";
  }
}

// The model's own words name the fault: the access for one that reaches no register, the
// register for a write it does not take.
TEST(RegisterBank, FaultTextsAreTheModels) {
  Bench bench;
  bench.Access(R, 0x14, 4, 0);
  bench.Access(W, 0x04, 4, 1);
  ASSERT_EQ(bench.machine.faults().size(), 2u);
  EXPECT_EQ(bench.machine.faults()[0].text, "bank read 20/4");
  EXPECT_EQ(bench.machine.faults()[1].text, "bank RO 4/4");
}

TEST(RegisterBank, ResetReturnsEveryRegisterToItsTableValue) {
  Bench bench;
  for (const sim::RegisterSpec &spec : kTable) {
    // The complement differs from the reset value in every bit, so a register that Reset missed
    // cannot match by chance. Filling with zeros would prove nothing for AFTER_GAP, whose reset
    // value is 0.
    bench.bank.Set(spec.offset, ~spec.reset);
  }
  bench.bank.Reset();
  for (size_t i = 0; i < std::size(kTable); i++) {
    EXPECT_EQ(bench.bank.value(kTable[i].offset), kTable[i].reset) << "register " << i;
  }
}

// A table with two rows on one byte has no one register for an access there: a bug of the
// model's table, refused when the bank is built.
TEST(RegisterBank, RefusesRowsThatShareAByte) {
  // The first case puts both rows at the same offset. The second overlaps them in part: bytes 0x00
  // to 0x03 against 0x02 to 0x05.
  const uint32_t kSecondOffsets[] = {0x00, 0x02};
  for (size_t i = 0; i < std::size(kSecondOffsets); i++) {
    sim::Trace trace;
    const sim::Scenario scenario = sim::Scenario::Default(); // outlives the machine
    sim::Machine machine(scenario, trace);
    std::vector<sim::RegisterSpec> table = {kTable[0], kTable[0]};
    table[1].offset = kSecondOffsets[i];
    EXPECT_THROW(sim::RegisterBank(machine, "bank", table, sim::BankAddressing::ByteOffset,
                                   {.undecoded = Undecoded, .unwritable = Unwritable}),
                 std::logic_error)
        << "case " << i;
  }
}

// A sideband register file: numbers, not byte offsets, and always the whole register.
TEST(RegisterBank, NumberedRegistersAreWholeAndExact) {
  sim::Trace trace;
  const sim::Scenario scenario = sim::Scenario::Default();
  sim::Machine machine(scenario, trace);
  // As byte offsets these two four-byte rows would overlap and be refused; as register numbers
  // they are separate registers.
  const std::vector<sim::RegisterSpec> table = {
      {.offset = 0x02,
       .name = "TWO",
       .reset = 2,
       .writable = 0xFFFFFFFF,
       .kind = RegisterKind::ReadWrite,
       .widths = sim::kWidth32},
      {.offset = 0x03,
       .name = "THREE",
       .reset = 3,
       .writable = 0xFFFFFFFF,
       .kind = RegisterKind::ReadWrite,
       .widths = sim::kWidth32},
  };
  sim::RegisterBank bank(machine, "unit", table, sim::BankAddressing::RegisterNumber,
                         {.undecoded = Undecoded, .unwritable = Unwritable});
  // A width of 4 at 0x03 would be misaligned in bytes. By number it has to select THREE, whose
  // value 3 tells it from TWO.
  const std::optional<sim::BankAccess> three = bank.Decode(0x03, 4, R);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(bank.Read(*three), 3u);
  // Counted in bytes, 0x04 would lie inside both rows. By number it matches neither, which is why
  // the fault is NotModelled.
  EXPECT_FALSE(bank.Decode(0x04, 4, R).has_value());
  ASSERT_EQ(machine.faults().size(), 1u);
  EXPECT_EQ(machine.faults()[0].kind, FaultKind::NotModelled);
}

} // namespace
