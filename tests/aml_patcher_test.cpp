// The AML patcher is a pure function of the table bytes, the board and the PMIC type, so it
// is tested directly on the compiled thermal-framework table and on hand-made byte strings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/acpi/AmlPatcher.h"
#include "sim/acpi/builtin_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t FindOnce(const Bytes &table, const std::string &pattern) {
  const auto it = std::search(table.begin(), table.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, table.end()) << pattern << " is not in the table";
  EXPECT_EQ(std::search(it + 1, table.end(), pattern.begin(), pattern.end()), table.end())
      << pattern << " is in the table more than once";
  return static_cast<size_t>(it - table.begin());
}

std::set<size_t> ChangedOffsets(const Bytes &before, const Bytes &after) {
  std::set<size_t> changed;
  for (size_t i = 0; i < before.size(); i++) {
    if (before[i] != after[i]) {
      changed.insert(i);
    }
  }
  return changed;
}

struct BoardCase {
  const char *name;
  uint8_t board_id;
  uint32_t pmic_type;
  std::vector<std::string> renamed; // names whose first byte changes
  bool cpss;                        // the third CPSS current limit becomes 0x20
};

const BoardCase kBoardCases[] = {
    {"resource board, PMIC type 1: PDEP",
     0x0A,
     1,
     {"HCRS", "HAT0", "HAT1", "PDEP", "DDEP", "MTRM"},
     false},
    {"resource board, PMIC type 2: NDEP",
     0x09,
     2,
     {"HCRS", "HAT0", "HAT1", "NDEP", "DDEP", "MTRM"},
     false},
    {"CTRM board, PMIC type 3: WDEP for DDEP", 0x01, 3, {"WDEP", "CTRM"}, false},
    {"resource board, PMIC type 0: current limit",
     0x0A,
     0,
     {"HCRS", "HAT0", "HAT1", "DDEP", "MTRM"},
     true},
    {"CTRM board, PMIC type 0: current limit", 0x01, 0, {"DDEP", "CTRM"}, true},
    {"plain board 8, PMIC type 3", 0x08, 3, {"WDEP", "MTRM"}, false},
    {"plain board 0x0B, PMIC type 4", 0x0B, 4, {"DDEP", "MTRM"}, false},
    // Selects PMIC variant 0 by its low byte, yet is none of the types 0 to 3 here.
    {"PMIC type 0x100, variant 0 by its low byte, no type's patch",
     0x0A,
     0x00000100,
     {"HCRS", "HAT0", "HAT1", "DDEP", "MTRM"},
     false},
};

const std::map<std::string, uint8_t> kNewFirstByte = {{"HCRS", '_'}, {"HAT0", 'P'}, {"HAT1", 'P'},
                                                      {"NDEP", '_'}, {"PDEP", '_'}, {"WDEP", '_'},
                                                      {"DDEP", '_'}, {"CTRM", 'E'}, {"MTRM", 'E'}};

TEST(AmlPatcher, ThermalFrameworkTableChangesExactlyTheBytesOfItsBoardAndPmic) {
  const Bytes original = sim::BuiltinAcpiTableBytes("KzonTab");
  const size_t cpss = FindOnce(original, std::string("\x08"
                                                     "CPSS",
                                                     5));
  // The third "mA" entry of CPSS: PackageOp, length, count, then nine-byte entries
  // {PackageOp, length, count, BytePrefix, limit, "mA"}.
  const size_t third_limit = cpss + 8 + 2 * 9 + 4;
  ASSERT_LT(third_limit + 1, original.size());
  ASSERT_EQ(original[third_limit + 1], 0x0D);
  for (size_t i = 0; i < std::size(kBoardCases); i++) {
    const BoardCase &c = kBoardCases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    Bytes patched = original;
    PatchThermalTable(patched.data(), static_cast<uint32_t>(patched.size()), c.board_id,
                      c.pmic_type);
    std::set<size_t> expected;
    for (const std::string &name : c.renamed) {
      const size_t at = FindOnce(original, name);
      ASSERT_LT(at, original.size()) << name;
      expected.insert(at);
      EXPECT_EQ(patched[at], kNewFirstByte.at(name)) << name;
    }
    if (c.cpss) {
      expected.insert(third_limit);
      EXPECT_EQ(patched[third_limit], 0x20);
    }
    EXPECT_EQ(ChangedOffsets(original, patched), expected);
  }
}

// A table of Length bytes: 36 header bytes of filler, then the body.
Bytes TableWith(const Bytes &body) {
  Bytes table(36 + body.size(), 0x11);
  std::copy(body.begin(), body.end(), table.begin() + 36);
  return table;
}

Bytes Str(const std::string &text) {
  return Bytes(text.begin(), text.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// NameOp "CPSS" PackageOp L, then entries {BytePrefix value, "mA" NUL}: the k-th "mA" string
// (1-based) starts 3 + 6k bytes after the definition, its value byte just before it.
Bytes CpssDefinition(uint8_t length, unsigned entries) {
  Bytes out = Cat({{0x08}, Str("CPSS"), {0x12, length}});
  for (unsigned k = 1; k <= entries; k++) {
    out.insert(out.end(), {0x0A, static_cast<uint8_t>(0x10 * k), 0x0D, 'm', 'A', 0x00});
  }
  return out;
}

constexpr size_t kBody = 36;
size_t ValueBeforeMilliamp(size_t definition, unsigned k) {
  return definition + 2 + 6 * k;
}

struct WalkCase {
  const char *what;
  Bytes body;
  uint32_t pmic_type;
  std::set<size_t> changed; // offsets in the table
};

const WalkCase kWalkCases[] = {
    {"five entries inside the walk: only the value before the third changes",
     CpssDefinition(0x28, 5),
     0,
     {kBody + ValueBeforeMilliamp(0, 3)}},
    {"the walk ends at p + L inclusive: a third string starting there is still seen",
     CpssDefinition(21, 3),
     0,
     {kBody + ValueBeforeMilliamp(0, 3)}},
    {"a third string one byte past p + L is not seen", CpssDefinition(20, 3), 0, {}},
    {"another PMIC type never walks", CpssDefinition(0x28, 5), 1, {}},
    {"the counter starts again for each definition",
     Cat({CpssDefinition(24, 3), CpssDefinition(24, 3)}),
     0,
     {kBody + ValueBeforeMilliamp(0, 3), kBody + ValueBeforeMilliamp(25, 3)}},
    {"a walk that runs over the next definition hides it from the scan",
     Cat({CpssDefinition(32, 3), CpssDefinition(24, 3)}),
     0,
     {kBody + ValueBeforeMilliamp(0, 3)}},
    {"names inside the walked range are skipped, names after it are renamed",
     Cat({{0x08}, Str("CPSS"), {0x12, 0x0C}, Str("DDEP"), {0, 0, 0, 0, 0, 0}, Str("DDEP")}),
     0,
     {kBody + 17}},
    {"a length below 6 walks nothing and the scan goes on at p + 6",
     Cat({{0x08}, Str("CPSS"), {0x12, 0x02}, Str("DDEP")}),
     0,
     {kBody + 7}},
};

TEST(AmlPatcher, CpssWalkLowersOnlyTheThirdCurrentLimitInItsRange) {
  for (const WalkCase &c : kWalkCases) {
    SCOPED_TRACE(c.what);
    const Bytes original = TableWith(c.body);
    Bytes patched = original;
    // Board 0x05 and PMIC types other than 3 rename only DDEP and MTRM.
    PatchThermalTable(patched.data(), static_cast<uint32_t>(patched.size()), 0x05, c.pmic_type);
    EXPECT_EQ(ChangedOffsets(original, patched), c.changed);
    for (size_t at : c.changed) {
      EXPECT_EQ(patched[at], at >= kBody + 7 && original[at] == 'D' ? '_' : 0x20) << at;
    }
  }
}

TEST(AmlPatcher, PatternsThatRunPastTheTableEndAreLeftAlone) {
  // The buffer holds one byte more than the table; that byte completes each pattern.
  struct EndCase {
    const char *what;
    Bytes body;
    uint32_t pmic_type;
    std::set<size_t> changed;
  } cases[] = {
      {"a name ending on the last byte is renamed", Str("DDEP"), 1, {kBody}},
      {"a name in the last three bytes is not", Str("xDDEP"), 1, {}},
      {"a CPSS definition whose length byte is past the end is not walked",
       Cat({{0x08}, Str("CPSS"), {0x12, 0x30}}),
       0,
       {}},
      {"the walk stops at the last byte: a string cut by the end is not counted",
       Cat({CpssDefinition(0x40, 2), {0x0A, 0x30, 0x0D, 'm', 'A'}}),
       0,
       {}},
  };
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes original = TableWith(c.body);
    Bytes patched = original;
    // Length excludes the last byte of the buffer.
    const auto length = static_cast<uint32_t>(patched.size() - (c.changed.empty() ? 1 : 0));
    PatchThermalTable(patched.data(), length, 0x05, c.pmic_type);
    EXPECT_EQ(ChangedOffsets(original, patched), c.changed);
    // A copy of exactly the table's length: under the sanitizers a read past it shows.
    Bytes exact(original.begin(), original.begin() + length);
    PatchThermalTable(exact.data(), length, 0x05, c.pmic_type);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), patched.begin()));
  }
}

} // namespace
