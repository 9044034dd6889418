// What a simulated boot did, gathered from the platform's trace and final model state.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/platform.h"

namespace report {

struct RunResult {
  EFI_STATUS entry_status;
};

nlohmann::json BuildReport(sim::Platform &platform, const RunResult &result);
std::string FormatText(const nlohmann::json &report);

} // namespace report
