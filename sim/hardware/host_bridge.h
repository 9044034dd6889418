// Host bridge, PCI 0:0.0. Its configuration space carries the SoC sideband message-bus
// registers at 0xD0 (MCR), 0xD4 (MDR) and 0xD8 (MCRX); here they are plain latches, and the
// power unit behind them is not modelled yet, so writing MCR performs no access.
#pragma once

#include "pci.h"

namespace sim {

class HostBridge : public PciFunction {
public:
  explicit HostBridge(Machine &machine);
  const char *name() const override { return "host-bridge"; }

  static constexpr uint16_t kMcr = 0xD0;
  static constexpr uint16_t kMdr = 0xD4;
  static constexpr uint16_t kMcrx = 0xD8;

private:
  Machine &machine_;
};

} // namespace sim
