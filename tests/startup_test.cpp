#include <gtest/gtest.h>

#include "sim/platform.h"

TEST(Smoke, DefaultBootSucceeds) {
  sim::Platform platform;
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  for (const auto &event : platform.trace().events()) {
    std::cout << sim::Describe(event) << "\n";
  }
  EXPECT_TRUE(platform.faults().empty());
}
