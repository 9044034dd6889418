// thermal-sim --call: calls one slot of the PMIC operations table the booted image selected,
// by name, on the simulated platform, and reports its result and the bus traffic it caused.
// The library's slots have no caller in the driver besides WriteRegister; this is how a
// platform engineer inspects them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/platform.h"

namespace report {

// call: the slot name, then its arguments (see sim::CallPmicSlot). Boots the platform when no
// image is loaded yet, then calls the slot. The document names the slot, its result, its
// output arguments, the I2C register transfers, the sideband accesses, the other hardware
// accesses (MMIO, ports, MSRs; the PM-timer reads of the delays show as the time taken),
// the firmware calls, the virtual time it took and any faults. Throws
// sim::PmicSlotError for an unknown or null slot or unusable arguments.
nlohmann::ordered_json CallSlotReport(sim::Platform &platform,
                                      const std::vector<std::string> &call);

std::string FormatSlotCallText(const nlohmann::ordered_json &document);

} // namespace report
