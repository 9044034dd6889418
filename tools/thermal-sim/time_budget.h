// What the driver's boot costs in virtual time, and what the hardware would allow: for the
// entry point and for the ready-to-boot handler, the PMC handshake, the table load and each
// PMIC access (waiting for the bus-6 semaphore, setting up the controller, the transfer on the
// wire, and the tail until the semaphore is given back), against a lower bound made of each
// transfer's bus time at the programmed SCL timing plus the modelled device latencies (the
// semaphore's grant, the PMC's request, a controller's enable).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/platform.h"

namespace report {

nlohmann::ordered_json TimeBudget(const sim::Platform &platform);
std::string FormatTimeBudget(const nlohmann::ordered_json &budget);

} // namespace report
