// The copy of the driver linked into a program that calls its functions directly (the tests,
// the fuzz targets), for a DriverScope: every global of the copy that driver code changes, with
// the bytes it held at load, and the start-up that captures its state from the firmware.
//
// Only such a program includes this header: it names the driver's globals, which the platform
// library does not have. The load values are read during static initialisation, before any
// driver code has run: the driver has no static constructors, so every one of its globals then
// holds what the loader put there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../driver/base/FirmwareTables.h"
#include "../driver/core/Startup.h"
#include "../driver/platform/I2c.h"
#include "../driver/platform/PlatformInfo.h"
#include "../driver/platform/PmicBus.h"
#include "../driver/pmic/PmicSelection.h"
#include "../driver/pmic/PmicVariants.h"
#include "../driver/thermal/ThermalPolicy.h"
#include "driver_scope.h"

namespace sim {

// One global of the linked copy: where it lives and how large it is.
struct LinkedGlobal {
  void *address;
  size_t size;
};

template <typename T> constexpr LinkedGlobal Global(T &global) {
  return {.address = &global, .size = sizeof(global)};
}

// Every global of the driver that is not constant.
inline constexpr LinkedGlobal kLinkedGlobals[] = {
    Global(mSystemTable),     Global(mBootServices),
    Global(mRuntimeServices), Global(mHobList),
    Global(mPlatformInfo),    Global(mI2cControllers),
    Global(mI2cBase),         Global(mPmicBusSemaphoreRequired),
    Global(mPmicType),        Global(mPmicOps),
    Global(mPmicFlagCache),   Global(mPmic1CalOffset),
    Global(mPmic1CalGain),    Global(mPmic3StatusHigh),
    Global(mPmic3StatusLow),  Global(mThermalSettings),
};

// The bytes of each of kLinkedGlobals at load, in list order.
inline const std::vector<std::vector<uint8_t>> kLinkedLoadValues = [] {
  std::vector<std::vector<uint8_t>> values;
  for (const LinkedGlobal &global : kLinkedGlobals) {
    const auto *bytes = static_cast<const uint8_t *>(global.address);
    values.emplace_back(bytes, bytes + global.size);
  }
  return values;
}();

// Puts every global of the linked copy back to its load value.
inline void RestoreLinkedLoadValues() {
  for (size_t i = 0; i < std::size(kLinkedGlobals); i++) {
    std::memcpy(kLinkedGlobals[i].address, kLinkedLoadValues[i].data(), kLinkedGlobals[i].size);
  }
}

inline constexpr LinkedDriver kLinkedDriver = {.restore_load_values = RestoreLinkedLoadValues,
                                               .start = InitializeStartupState};

} // namespace sim
