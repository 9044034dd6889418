// The scope of the driver copy linked into the tests: globals one run of a linked-driver
// fixture changed are back at their load values for the next run in the same process.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/platform/I2c.h"
#include "driver/platform/PmicBus.h"
#include "driver/pmic/PmicSelection.h"
#include "sim/linked_driver.h"
#include "support/linked_driver.h"
#include "support/sideband.h"

namespace {

constexpr uint32_t kPolicy = 0x104;
constexpr uint32_t kSemaphoreUnknown = 0xFFFFFFFF; // the requirement not read yet
constexpr uint8_t kPmicBus = 6;
constexpr uint8_t kPmicSlave = 0x6E;

// Runs the fixture twice in one test, as two tests of one process run it.
class LinkedDriverRuns : public test::LinkedDriverTest {
protected:
  void EndRun() { TearDown(); }
};

TEST_F(LinkedDriverRuns, WhatOneRunChangesDoesNotReachTheNext) {
  // First run: start-up selects a PMIC table, and a PMIC access learns the semaphore
  // requirement and adopts a controller base.
  Start();
  UINT8 id = 0;
  ASSERT_EQ(PmicRead(kPmicBus, kPmicSlave, 0x00, 1, &id), EFI_SUCCESS);
  ASSERT_NE(mPmicOps, nullptr);
  ASSERT_NE(mI2cBase, 0u);
  ASSERT_NE(mPmicBusSemaphoreRequired, kSemaphoreUnknown);
  mThermalSettings.PmicThresholdTemp0 = 0x5A; // as a test may leave a setting
  EndRun();
  for (size_t i = 0; i < std::size(sim::kLinkedGlobals); i++) {
    EXPECT_EQ(std::memcmp(sim::kLinkedGlobals[i].address, sim::kLinkedLoadValues[i].data(),
                          sim::kLinkedGlobals[i].size),
              0)
        << "global " << i << " of kLinkedGlobals, after the first run";
  }

  // Second run, on a platform without a platform-info record: start-up leaves the PMIC
  // selection as it finds it, so only the scope can have put it back.
  sim::Scenario scenario;
  scenario.platform_info.reset();
  Start(scenario);
  EXPECT_EQ(mPmicOps, nullptr);
  EXPECT_EQ(mPmicType, 0u);
  EXPECT_EQ(mI2cBase, 0u);
  EXPECT_EQ(mPmicBusSemaphoreRequired, kSemaphoreUnknown);
  EXPECT_EQ(mThermalSettings.PmicThresholdTemp0, 0u);
  // And the driver acts on the load values: its first PMIC access reads the requirement anew.
  const size_t mark = Mark();
  ASSERT_EQ(PmicRead(kPmicBus, kPmicSlave, 0x00, 1, &id), EFI_SUCCESS);
  const std::vector<test::Sideband> sideband = test::SidebandFrom(platform(), mark);
  ASSERT_FALSE(sideband.empty());
  EXPECT_EQ(sideband.front(), test::SbRead(kPolicy, 0x100));
}

} // namespace
