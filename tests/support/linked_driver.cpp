#include "linked_driver.h"

#include "driver/core/Startup.h"
#include "driver/platform/PlatformInfo.h"
#include "driver/platform/PmicBus.h"
#include "driver/pmic/PmicSelection.h"
#include "driver/thermal/ThermalPolicy.h"

#include <algorithm>
#include <iterator>

namespace test {

namespace {

// The controller table as loaded, taken before any test changed it (the table is constant
// initialised, so it holds its load values when this runs).
const std::array<I2C_CONTROLLER, I2C_CONTROLLER_COUNT> kLoadedControllers = [] {
  std::array<I2C_CONTROLLER, I2C_CONTROLLER_COUNT> copy{};
  std::copy(std::begin(mI2cControllers), std::end(mI2cControllers), copy.begin());
  return copy;
}();

} // namespace

void StartLinkedDriver(sim::Platform &platform) {
  sim::Machine::SetActive(&platform.machine());
  sim::Firmware::SetActive(&platform.firmware());
  // Start-up leaves the PMIC selection as it finds it when there is no record.
  mPlatformInfo = nullptr;
  mPmicType = 0;
  mPmicOps = nullptr;
  mThermalSettings = {};
  std::copy(kLoadedControllers.begin(), kLoadedControllers.end(), std::begin(mI2cControllers));
  mI2cBase = 0;
  mPmicBusSemaphoreRequired = 0xFFFFFFFF; // not read yet, as at load
  InitializeStartupState(platform.firmware().image_handle(), platform.firmware().system_table());
}

void LinkedDriverTest::Start(const sim::Scenario &scenario) {
  platform_ = std::make_unique<sim::Platform>(scenario);
  StartLinkedDriver(*platform_);
}

void LinkedDriverTest::TearDown() {
  sim::Machine::SetActive(nullptr);
  sim::Firmware::SetActive(nullptr);
}

std::vector<sim::Access> LinkedDriverTest::MmioFrom(size_t first, uint64_t low,
                                                    uint64_t high) const {
  std::vector<sim::Access> out;
  const auto &events = platform_->trace().events();
  for (size_t i = first; i < events.size(); i++) {
    const sim::Event &event = events[i];
    if ((event.kind == sim::EventKind::MmioRead || event.kind == sim::EventKind::MmioWrite) &&
        event.target >= low && event.target <= high) {
      out.push_back({event.kind, event.target, event.width, event.value});
    }
  }
  return out;
}

std::vector<std::string> LinkedDriverTest::CallsFrom(size_t first) const {
  std::vector<std::string> out;
  const auto &events = platform_->trace().events();
  for (size_t i = first; i < events.size(); i++) {
    if (events[i].kind == sim::EventKind::Service) {
      out.push_back(events[i].name);
    }
  }
  return out;
}

std::vector<std::string> FaultTexts(const sim::Machine &machine) {
  std::vector<std::string> out;
  for (const sim::Fault &fault : machine.faults()) {
    out.push_back(fault.text);
  }
  return out;
}

} // namespace test
