// Identification values of the simulated SoC's PCI functions (scenario-independent).
#pragma once

#include <cstdint>

namespace sim::ids {

constexpr uint16_t kSocVendor = 0x1F3A;
constexpr uint16_t kHostBridgeDevice = 0x0F00;
constexpr uint16_t kPcuDevice = 0x0F1C;

} // namespace sim::ids
