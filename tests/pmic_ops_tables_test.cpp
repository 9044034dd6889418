// The five operations tables as data: header values, and what every one of the 47 slots of
// every variant holds (an own operation, which shared filler, or nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "driver/pmic/PmicOps.h"
#include "driver/pmic/PmicStubs.h"
#include "sim/pmic_slots.h"

namespace {

// What a slot can hold. Own is reached by elimination: it stands for any non-null function that is
// not one of the shared fillers.
enum class K { Own, Success, True, False, Nop, Null };

// Serves the failure messages only. The switch has no default, so a value outside the enumerators
// falls through to the "?" at the end.
const char *KindName(K kind) {
  switch (kind) {
  case K::Own:
    return "own";
  case K::Success:
    return "PmicStubSuccess";
  case K::True:
    return "PmicStubTrue";
  case K::False:
    return "PmicStubFalse";
  case K::Nop:
    return "PmicStubNop";
  case K::Null:
    return "null";
  }
  return "?";
}

// Which filler a slot holds, judged by the filler instantiated for the slot's own type.
template <typename R, typename... A> K Classify(R (*slot)(A...)) {
  // Null is settled first, so the comparisons below deal only with real functions.
  if (slot == nullptr) {
    return K::Null;
  }
  // Only a void slot can hold the Nop filler, and only a slot with a result can hold one of the
  // other three. The branch has to be resolved at compile time: the fillers are instantiated from
  // the slot's own signature, and a comparison against a filler of the other kind would mix
  // function pointer types.
  if constexpr (std::is_void_v<R>) {
    if (slot == &PmicStubNop<A...>) {
      return K::Nop;
    }
  } else {
    // The first match wins, so the order of these three tests would matter only if two fillers
    // compared equal.
    if (slot == &PmicStubSuccess<R, A...>) {
      return K::Success;
    }
    if (slot == &PmicStubTrue<R, A...>) {
      return K::True;
    }
    if (slot == &PmicStubFalse<R, A...>) {
      return K::False;
    }
  }
  // Nothing here proves that the function is the right operation for the slot, only that it is no
  // filler for this signature. The distinctness test below adds that no operation is used twice.
  return K::Own;
}

// What each slot of a table holds, in slot order.
K(*const kSlotKinds[])
(const PMIC_OPS &ops) = {
#define PMIC_SLOT_KIND(Name, Type, Result) [](const PMIC_OPS &ops) { return Classify(ops.Name); },
    PMIC_OPS_SLOTS(PMIC_SLOT_KIND)
#undef PMIC_SLOT_KIND
};

// A row names its slot so that the map reads on its own; the test holds it to the slot list.
struct SlotRow {
  const char *name;
  // Indexed by variant number, in the same order as kTables.
  K variants[5];
};

// The slot map of the library: V0 to V4.
const SlotRow kSlotMap[] = {
    {"ReadRegister", {K::Own, K::Own, K::Own, K::False, K::False}},
    {"WriteRegister", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {"ReadSecondaryRegister", {K::Own, K::Null, K::False, K::False, K::False}},
    {"WriteSecondaryRegister", {K::Own, K::Null, K::Success, K::Success, K::Success}},
    {"InitThermalRegisters", {K::Own, K::Success, K::Own, K::Success, K::Success}},
    {"InitGpio", {K::Own, K::Success, K::Own, K::Success, K::Success}},
    {"InitRegisterSet1", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {"InitRegisterSet2", {K::Own, K::Success, K::Success, K::Success, K::Success}},
    {"InitPmic", {K::Own, K::Own, K::Own, K::Own, K::Own}},
    {"ApplyRegInitTable", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {"GetStatusFlags", {K::Own, K::Own, K::Own, K::Own, K::Success}},
    {"GetExtendedStatusFlags", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"GetAuxStatusFlags", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"QueryStatusA", {K::Own, K::True, K::Own, K::True, K::True}},
    {"QueryStatusB", {K::Own, K::True, K::True, K::True, K::True}},
    {"QueryStatusC", {K::Own, K::Own, K::Own, K::Own, K::True}},
    {"ClearExtendedStatusFlags", {K::Null, K::Own, K::Success, K::Null, K::Null}},
    {"ClearStatusFlags", {K::Own, K::Own, K::Own, K::Own, K::Nop}},
    {"ClearStatusWord", {K::Own, K::Nop, K::Nop, K::Own, K::Nop}},
    {"GetStatusWord", {K::Own, K::Own, K::Own, K::Own, K::Success}},
    {"QueryStatusD", {K::Own, K::Own, K::Own, K::Own, K::True}},
    {"SaveAndDisableControl", {K::Own, K::Null, K::Own, K::Null, K::Null}},
    {"RestoreControl", {K::Own, K::Null, K::Own, K::Null, K::Null}},
    {"QueryStatusE", {K::Own, K::True, K::True, K::True, K::True}},
    {"ProgramProtectedRegister", {K::Own, K::Null, K::Success, K::Success, K::Success}},
    {"ProgramProtectedBlock", {K::Own, K::Null, K::Null, K::Null, K::Null}},
    {"Reserved26", {K::Success, K::Null, K::Success, K::Success, K::Success}},
    {"SetModeBits", {K::Own, K::Success, K::Success, K::Success, K::Success}},
    {"ReadAdcChannel1", {K::Own, K::Success, K::Success, K::Own, K::Success}},
    {"ReadAdcChannel0", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {"GetPackedFlags2", {K::Own, K::False, K::False, K::False, K::False}},
    {"GetPackedFlags4", {K::Own, K::False, K::False, K::False, K::False}},
    {"GetDeviceId", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {"Reserved33", {K::Success, K::Success, K::Success, K::Success, K::Success}},
    {"ReadLevelIfValid", {K::Success, K::Success, K::Own, K::Success, K::Success}},
    {"IsMeasurementInRange", {K::True, K::Own, K::Own, K::Own, K::False}},
    {"SetControlVerified", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"ReadLevel", {K::Null, K::Null, K::Own, K::Null, K::Null}},
    {"InitTypeDetection", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"DetectType", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"GetPendingStatus", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"ReadAdcSample", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {"Read32BitValue", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {"Read24BitValue", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {"ApplyTypeSetting", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {"ReadAndClearStatus", {K::Null, K::Own, K::Own, K::Own, K::Null}},
    {"QueryStatusF", {K::Null, K::Null, K::Own, K::Null, K::Null}},

};

// The index is the variant number. The columns of the slot map, the expected headers and
// mPmicVariantTables are all read with the same index, so the order here must not change alone.
const PMIC_OPS *const kTables[] = {&mPmic0Ops, &mPmic1Ops, &mPmic2Ops, &mPmic3Ops, &mPmic4Ops};

TEST(PmicOpsTables, EverySlotOfEveryVariantHoldsItsOperationFillerOrNothing) {
  // Fatal on purpose: the loop uses one row number for this map, for kSlotKinds and for the
  // simulator's slot names, so the map must have exactly as many rows as there are slots.
  ASSERT_EQ(std::size(kSlotMap), PMIC_OPS_SLOT_COUNT);
  for (size_t row = 0; row < std::size(kSlotMap); row++) {
    const SlotRow &expected = kSlotMap[row];
    // Also fatal, because a row that is missing or out of place shifts every row after it, and the
    // kinds compared from there on would belong to other slots.
    ASSERT_STREQ(expected.name, sim::kPmicSlotNames[row]) << "row " << row;
    for (int variant = 0; variant < 5; variant++) {
      const K actual = kSlotKinds[row](*kTables[variant]);
      // Not fatal, so one run lists every slot that differs, across all variants.
      EXPECT_EQ(actual, expected.variants[variant])
          << "slot " << row << " " << expected.name << " of variant " << variant << ": holds "
          << KindName(actual) << ", expected " << KindName(expected.variants[variant]);
    }
  }
}

// Takes the positions of the own slots from the slot map and the function addresses from the
// tables, then looks for an address that occurs twice. This catches an operation pasted into a
// second slot or shared by two variants, which the kind check above would still accept as own.
TEST(PmicOpsTables, OwnSlotsAreNinetyFourDistinctOperations) {
  std::vector<const void *> own;
  for (const SlotRow &row : kSlotMap) {
    for (int variant = 0; variant < 5; variant++) {
      if (row.variants[variant] == K::Own) {
        // Views the table as a plain array of pointers that starts right after the header. This
        // relies on the slots being contiguous, pointer-sized and in the order of the slot map.
        const auto *slots = reinterpret_cast<void *const *>(
            reinterpret_cast<const uint8_t *>(kTables[variant]) + PMIC_OPS_HEADER_SIZE);
        // The distance from the start of the map is the slot number. It works only because the
        // loop binds row by reference; a copy would have an address outside the array.
        own.push_back(slots[&row - kSlotMap]);
      }
    }
  }
  // The number of Own entries in the map, so a row changed to or from Own must change this figure
  // too.
  EXPECT_EQ(own.size(), 94u);
  // Sorting puts equal addresses next to each other, which is what adjacent_find needs to see a
  // duplicate.
  std::sort(own.begin(), own.end());
  EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end())
      << "one operation sits in two own slots";
}

TEST(PmicOpsTables, HeadersNameBusSlavesAndVariant) {
  struct Header {
    uint8_t bus, secondary, primary;
    uint32_t type;
  };
  // Variants 1 and 2 have the same address for both slaves, while 0, 3 and 4 keep 0x5E and 0x6E
  // apart.
  const Header expected[] = {
      {6, 0x5E, 0x6E, 0}, {6, 0x5E, 0x5E, 1}, {6, 0x34, 0x34, 2},
      {6, 0x5E, 0x6E, 3}, {6, 0x5E, 0x6E, 4},
  };
  for (int variant = 0; variant < 5; variant++) {
    const PMIC_OPS &ops = *kTables[variant];
    EXPECT_EQ(ops.BusNumber, expected[variant].bus) << "variant " << variant;
    EXPECT_EQ(ops.SecondaryAddress, expected[variant].secondary) << "variant " << variant;
    EXPECT_EQ(ops.PrimaryAddress, expected[variant].primary) << "variant " << variant;
    EXPECT_EQ(ops.PmicType, expected[variant].type) << "variant " << variant;
    // Compares addresses, not contents: the variant array must point at this very table, at the
    // index equal to its type.
    EXPECT_EQ(mPmicVariantTables[variant], &ops) << "variant " << variant;
  }
}

} // namespace
