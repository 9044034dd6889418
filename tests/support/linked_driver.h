// Tests that call driver functions directly, from the driver sources linked into the test
// (the platform-access layer has no caller of its own yet). The linked copy's globals live as
// long as the test process, so each test runs in a DriverScope that puts them back to their
// load values before start-up captures its state afresh from the test's platform.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "driver/platform/I2c.h"
#include "sim/driver_scope.h"
#include "sim/platform.h"

namespace test {

class LinkedDriverTest : public ::testing::Test {
protected:
  // Builds the platform and opens the linked driver's scope on it (sim/driver_scope.h).
  void Start(const sim::Scenario &scenario = sim::Scenario::Default());
  void TearDown() override;

  sim::Platform &platform() { return *platform_; }
  sim::Machine &machine() { return platform_->machine(); }
  // Trace index of the next event; accesses are looked at from a mark on.
  size_t Mark() const { return platform_->trace().size(); }
  // MMIO accesses from index first on, whose target lies in [low, high].
  std::vector<sim::Access> MmioFrom(size_t first, uint64_t low = 0,
                                    uint64_t high = UINT64_MAX) const;
  // Names of the firmware calls from index first on.
  std::vector<std::string> CallsFrom(size_t first) const;
  uint64_t NowNs() { return machine().now_ns(); }

private:
  std::unique_ptr<sim::Platform> platform_;
  std::optional<sim::DriverScope> driver_; // ends before the platform it runs on
};

std::vector<std::string> FaultTexts(const sim::Machine &machine);

} // namespace test
