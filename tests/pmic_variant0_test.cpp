// Variant 0 of the PMIC library, called through mPmic0Ops on its device model.
#include "support/pmic_test.h"

#include "sim/hardware/pmic/pmic_models.h"

namespace {

using namespace test;
using ::testing::ElementsAreArray;

TEST(Pmic0, InitPmicProgramsThePowerUnitBlockThenTableE) {
  PmicPlatform p(PmicScenario(0));
  SlotRun run = CallSlot(p.platform, "InitPmic");
  ASSERT_TRUE(run.call.result.has_value());
  EXPECT_EQ(*run.call.result, EFI_SUCCESS);
  const Written expected[] = {
      {0x6E, 0x61, 0x03}, {0x6E, 0x62, 0x03}, {0x6E, 0x2E, 0x21}, {0x6E, 0x5F, 0x65}};
  EXPECT_THAT(Writes(run.i2c), ElementsAreArray(expected));
  ExpectNoFaults(p.platform);
}

} // namespace
