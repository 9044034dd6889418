// The five operations tables as data: header values, and what every one of the 47 slots of
// every variant holds (an own operation, which shared filler, or nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "driver/pmic/PmicOps.h"
#include "driver/pmic/PmicStubs.h"

namespace {

enum class K { Own, Success, True, False, Nop, Null };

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
  if (slot == nullptr) {
    return K::Null;
  }
  if constexpr (std::is_void_v<R>) {
    if (slot == &PmicStubNop<A...>) {
      return K::Nop;
    }
  } else {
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
  return K::Own;
}

K SlotKind(const PMIC_OPS &ops, int slot) {
  switch (slot) {
  case 0:
    return Classify(ops.ReadRegister);
  case 1:
    return Classify(ops.WriteRegister);
  case 2:
    return Classify(ops.ReadSecondaryRegister);
  case 3:
    return Classify(ops.WriteSecondaryRegister);
  case 4:
    return Classify(ops.InitThermalRegisters);
  case 5:
    return Classify(ops.InitGpio);
  case 6:
    return Classify(ops.InitRegisterSet1);
  case 7:
    return Classify(ops.InitRegisterSet2);
  case 8:
    return Classify(ops.InitPmic);
  case 9:
    return Classify(ops.ApplyRegInitTable);
  case 10:
    return Classify(ops.GetStatusFlags);
  case 11:
    return Classify(ops.GetExtendedStatusFlags);
  case 12:
    return Classify(ops.GetAuxStatusFlags);
  case 13:
    return Classify(ops.QueryStatusA);
  case 14:
    return Classify(ops.QueryStatusB);
  case 15:
    return Classify(ops.QueryStatusC);
  case 16:
    return Classify(ops.ClearExtendedStatusFlags);
  case 17:
    return Classify(ops.ClearStatusFlags);
  case 18:
    return Classify(ops.ClearStatusWord);
  case 19:
    return Classify(ops.GetStatusWord);
  case 20:
    return Classify(ops.QueryStatusD);
  case 21:
    return Classify(ops.SaveAndDisableControl);
  case 22:
    return Classify(ops.RestoreControl);
  case 23:
    return Classify(ops.QueryStatusE);
  case 24:
    return Classify(ops.ProgramProtectedRegister);
  case 25:
    return Classify(ops.ProgramProtectedBlock);
  case 26:
    return Classify(ops.Reserved26);
  case 27:
    return Classify(ops.SetModeBits);
  case 28:
    return Classify(ops.ReadAdcChannel1);
  case 29:
    return Classify(ops.ReadAdcChannel0);
  case 30:
    return Classify(ops.GetPackedFlags2);
  case 31:
    return Classify(ops.GetPackedFlags4);
  case 32:
    return Classify(ops.GetDeviceId);
  case 33:
    return Classify(ops.Reserved33);
  case 34:
    return Classify(ops.ReadLevelIfValid);
  case 35:
    return Classify(ops.IsMeasurementInRange);
  case 36:
    return Classify(ops.SetControlVerified);
  case 37:
    return Classify(ops.ReadLevel);
  case 38:
    return Classify(ops.InitTypeDetection);
  case 39:
    return Classify(ops.DetectType);
  case 40:
    return Classify(ops.GetPendingStatus);
  case 41:
    return Classify(ops.ReadAdcSample);
  case 42:
    return Classify(ops.Read32BitValue);
  case 43:
    return Classify(ops.Read24BitValue);
  case 44:
    return Classify(ops.ApplyTypeSetting);
  case 45:
    return Classify(ops.ReadAndClearStatus);
  case 46:
    return Classify(ops.QueryStatusF);
  }
  ADD_FAILURE() << "no slot " << slot;
  return K::Null;
}

struct SlotRow {
  int slot;
  const char *name;
  K variants[5];
};

// The slot map of the library: V0 to V4.
const SlotRow kSlotMap[] = {
    {0, "ReadRegister", {K::Own, K::Own, K::Own, K::False, K::False}},
    {1, "WriteRegister", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {2, "ReadSecondaryRegister", {K::Own, K::Null, K::False, K::False, K::False}},
    {3, "WriteSecondaryRegister", {K::Own, K::Null, K::Success, K::Success, K::Success}},
    {4, "InitThermalRegisters", {K::Own, K::Success, K::Own, K::Success, K::Success}},
    {5, "InitGpio", {K::Own, K::Success, K::Own, K::Success, K::Success}},
    {6, "InitRegisterSet1", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {7, "InitRegisterSet2", {K::Own, K::Success, K::Success, K::Success, K::Success}},
    {8, "InitPmic", {K::Own, K::Own, K::Own, K::Own, K::Own}},
    {9, "ApplyRegInitTable", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {10, "GetStatusFlags", {K::Own, K::Own, K::Own, K::Own, K::Success}},
    {11, "GetExtendedStatusFlags", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {12, "GetAuxStatusFlags", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {13, "QueryStatusA", {K::Own, K::True, K::Own, K::True, K::True}},
    {14, "QueryStatusB", {K::Own, K::True, K::True, K::True, K::True}},
    {15, "QueryStatusC", {K::Own, K::Own, K::Own, K::Own, K::True}},
    {16, "ClearExtendedStatusFlags", {K::Null, K::Own, K::Success, K::Null, K::Null}},
    {17, "ClearStatusFlags", {K::Own, K::Own, K::Own, K::Own, K::Nop}},
    {18, "ClearStatusWord", {K::Own, K::Nop, K::Nop, K::Own, K::Nop}},
    {19, "GetStatusWord", {K::Own, K::Own, K::Own, K::Own, K::Success}},
    {20, "QueryStatusD", {K::Own, K::Own, K::Own, K::Own, K::True}},
    {21, "SaveAndDisableControl", {K::Own, K::Null, K::Own, K::Null, K::Null}},
    {22, "RestoreControl", {K::Own, K::Null, K::Own, K::Null, K::Null}},
    {23, "QueryStatusE", {K::Own, K::True, K::True, K::True, K::True}},
    {24, "ProgramProtectedRegister", {K::Own, K::Null, K::Success, K::Success, K::Success}},
    {25, "ProgramProtectedBlock", {K::Own, K::Null, K::Null, K::Null, K::Null}},
    {26, "Reserved26", {K::Success, K::Null, K::Success, K::Success, K::Success}},
    {27, "SetModeBits", {K::Own, K::Success, K::Success, K::Success, K::Success}},
    {28, "ReadAdcChannel1", {K::Own, K::Success, K::Success, K::Own, K::Success}},
    {29, "ReadAdcChannel0", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {30, "GetPackedFlags2", {K::Own, K::False, K::False, K::False, K::False}},
    {31, "GetPackedFlags4", {K::Own, K::False, K::False, K::False, K::False}},
    {32, "GetDeviceId", {K::Own, K::Own, K::Own, K::Success, K::Success}},
    {33, "Reserved33", {K::Success, K::Success, K::Success, K::Success, K::Success}},
    {34, "ReadLevelIfValid", {K::Success, K::Success, K::Own, K::Success, K::Success}},
    {35, "IsMeasurementInRange", {K::True, K::Own, K::Own, K::Own, K::False}},
    {36, "SetControlVerified", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {37, "ReadLevel", {K::Null, K::Null, K::Own, K::Null, K::Null}},
    {38, "InitTypeDetection", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {39, "DetectType", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {40, "GetPendingStatus", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {41, "ReadAdcSample", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {42, "Read32BitValue", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {43, "Read24BitValue", {K::Null, K::Own, K::Null, K::Null, K::Null}},
    {44, "ApplyTypeSetting", {K::Null, K::Own, K::Own, K::Null, K::Null}},
    {45, "ReadAndClearStatus", {K::Null, K::Own, K::Own, K::Own, K::Null}},
    {46, "QueryStatusF", {K::Null, K::Null, K::Own, K::Null, K::Null}},

};

const PMIC_OPS *const kTables[] = {&mPmic0Ops, &mPmic1Ops, &mPmic2Ops, &mPmic3Ops, &mPmic4Ops};

TEST(PmicOpsTables, EverySlotOfEveryVariantHoldsItsOperationFillerOrNothing) {
  ASSERT_EQ(std::size(kSlotMap), PMIC_OPS_SLOT_COUNT);
  for (size_t row = 0; row < std::size(kSlotMap); row++) {
    const SlotRow &expected = kSlotMap[row];
    ASSERT_EQ(expected.slot, static_cast<int>(row));
    for (int variant = 0; variant < 5; variant++) {
      const K actual = SlotKind(*kTables[variant], expected.slot);
      EXPECT_EQ(actual, expected.variants[variant])
          << "slot " << expected.slot << " " << expected.name << " of variant " << variant
          << ": holds " << KindName(actual) << ", expected "
          << KindName(expected.variants[variant]);
    }
  }
}

TEST(PmicOpsTables, OwnSlotsAreNinetyFourDistinctOperations) {
  std::vector<const void *> own;
  for (const SlotRow &row : kSlotMap) {
    for (int variant = 0; variant < 5; variant++) {
      if (row.variants[variant] == K::Own) {
        const auto *slots = reinterpret_cast<void *const *>(
            reinterpret_cast<const uint8_t *>(kTables[variant]) + PMIC_OPS_HEADER_SIZE);
        own.push_back(slots[row.slot]);
      }
    }
  }
  EXPECT_EQ(own.size(), 94u);
  std::sort(own.begin(), own.end());
  EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end())
      << "one operation sits in two own slots";
}

TEST(PmicOpsTables, HeadersNameBusSlavesAndVariant) {
  struct Header {
    uint8_t bus, secondary, primary;
    uint32_t type;
  };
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
    EXPECT_EQ(mPmicVariantTables[variant], &ops) << "variant " << variant;
  }
}

} // namespace
