// Behaviours several PMIC variants share, each a table over the variants that have it.
#include "support/pmic_test.h"

#include "driver/pmic/PmicVariants.h"
#include "sim/hardware/pmic/pmic_device.h"
#include "support/linked_driver.h"

namespace {

using namespace test;
using ::testing::Contains;
using ::testing::Not;

// A measurement whose conversion never finishes is polled a thousand times and reads as 0.
TEST(PmicVariants, ConversionThatNeverFinishesGivesZeroAfterAThousandPolls) {
  struct Case {
    const char *what;
    sim::Scenario scenario;
    const char *slot;
    size_t reads;
    std::optional<size_t> writes; // unset: not counted
  };
  const Case cases[] = {
      // The start, then 1000 polls.
      {"variant 0", Variant0(), "ReadAdcChannel0", 1 + 1000, 1},
      // One status read, the set-up (two reads, three writes), 1000 polls of two reads each.
      {"variant 1 sample", Variant1(), "ReadAdcSample", 1 + 2 + 2000, 3},
      {"variant 1 range", Variant1(), "IsMeasurementInRange", 1000, std::nullopt},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    const Case &c = cases[index];
    SCOPED_TRACE(::testing::Message() << "case " << index << ": " << c.what);
    sim::Scenario scenario = c.scenario;
    scenario.pmic.conversions_never_finish = true;
    PmicPlatform p(scenario);
    SlotRun run = CallSlot(p.platform, c.slot);
    ASSERT_TRUE(run.call.result.has_value());
    EXPECT_EQ(*run.call.result, 0u);
    EXPECT_EQ(Reads(run.i2c).size(), c.reads);
    if (c.writes) {
      EXPECT_EQ(Writes(run.i2c).size(), *c.writes);
    }
    ExpectNoFaults(p.platform);
  }
}

// Slots 40 and 45 hold TPL_HIGH_LEVEL around their access; the I2C layer must then not
// locate the Global NVS protocol (LocateProtocol is forbidden above TPL_NOTIFY, and the
// simulated firmware records such a call as a fault), whichever controller is current and
// whether or not the bus-6 controller is hidden.
TEST(PmicVariants, HighTplStatusReadsNeverLocateAProtocol) {
  struct Case {
    const char *what;
    sim::Scenario scenario;
    uint8_t slave;
    uint8_t status_register;
    uint8_t status;
    bool hidden_bus6;
    const char *before; // slot called first, to leave another controller current; or null
    std::vector<std::string> before_args;
  };
  const Case cases[] = {
      {"variant 1, bus-6 controller current",
       Variant1(),
       0x5E,
       0x12,
       0x31,
       false,
       "ReadRegister",
       {"0x12"}},
      {"variant 1, bus-2 controller current",
       Variant1(),
       0x5E,
       0x12,
       0x31,
       false,
       "DetectType",
       {}},
      {"variant 1, hidden bus-6 controller, bus 2 current",
       Variant1(),
       0x5E,
       0x12,
       0x31,
       true,
       "DetectType",
       {}},
      {"variant 2", Variant2(), 0x34, 0x02, 0x15, false, nullptr, {}},
      {"variant 2, hidden bus-6 controller", Variant2(), 0x34, 0x02, 0x15, true, nullptr, {}},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    const Case &c = cases[index];
    SCOPED_TRACE(::testing::Message() << "case " << index << ": " << c.what);
    sim::Scenario scenario = c.scenario;
    if (c.hidden_bus6) {
      scenario.i2c_controllers[6].hidden = true;
      scenario.i2c_controllers[6].nvs_slot = scenario.i2c_controllers[6].bar0;
    }
    PmicPlatform p(scenario);
    if (c.before != nullptr) {
      CallSlot(p.platform, c.before, c.before_args);
    }
    sim::PmicDevice &pmic = p.Slave<sim::PmicDevice>(6, c.slave);
    pmic.Poke(c.status_register, c.status);
    SlotRun pending = CallSlot(p.platform, "GetPendingStatus");
    ASSERT_EQ(pending.call.outputs.size(), 1u);
    EXPECT_EQ(pending.call.outputs[0].second, c.status);
    SlotRun clear = CallSlot(p.platform, "ReadAndClearStatus");
    ASSERT_TRUE(clear.call.result.has_value());
    EXPECT_EQ(*clear.call.result, c.status);
    EXPECT_EQ(pmic.Peek(c.status_register), 0x00) << "written back, cleared";
    for (const SlotRun *run : {&pending, &clear}) {
      const std::vector<std::string> names = CallNames(*run);
      EXPECT_THAT(names, Not(Contains("LocateProtocol")));
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "RaiseTPL");
      EXPECT_EQ(names.back(), "RestoreTPL");
      EXPECT_TRUE(AccessesInsideRaisedTpl(p.platform, *run)) << "every access at TPL_HIGH_LEVEL";
    }
    EXPECT_EQ(p.platform.firmware().tpl(), TPL_APPLICATION);
    ExpectNoFaults(p.platform);
  }
}

// Called on the linked driver copy: the status slots with an output pointer refuse a null one
// before touching anything.
class PmicVariantsLinked : public test::LinkedDriverTest {};

TEST_F(PmicVariantsLinked, StatusSlotsRefuseANullOutputWithoutBusAccess) {
  struct Case {
    uint32_t variant;
    EFI_STATUS (*get_status)(UINT8 *);
    EFI_STATUS (*get_extended)(UINT32 *);
    EFI_STATUS (*get_aux)(UINT32 *);
  };
  const Case cases[] = {
      {1, Pmic1::GetStatusFlags, Pmic1::GetExtendedStatusFlags, Pmic1::GetAuxStatusFlags},
      {2, Pmic2::GetStatusFlags, Pmic2::GetExtendedStatusFlags, Pmic2::GetAuxStatusFlags},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "variant " << c.variant);
    Start(test::PmicScenario(c.variant));
    const size_t mark = Mark();
    EXPECT_EQ(c.get_status(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(c.get_extended(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(c.get_aux(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(platform().trace().size(), mark);
  }
}

} // namespace
