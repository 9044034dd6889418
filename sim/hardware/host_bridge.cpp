#include "host_bridge.h"

#include "ids.h"
#include "machine.h"

namespace sim {

HostBridge::HostBridge(Machine &machine) : machine_(machine) {
  Set16(kVendorId, ids::kSocVendor);
  Set16(kDeviceId, ids::kHostBridgeDevice);
  Set8(kRevisionId, machine_.scenario().soc_revision);
  SetWritable(kMcr, 4, 0xFFFFFFFF);
  SetWritable(kMdr, 4, 0xFFFFFFFF);
  SetWritable(kMcrx, 4, 0xFFFFFF00);
}

} // namespace sim
