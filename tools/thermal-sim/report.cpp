/*
 * Turns a boot's entry status and entry time into a small JSON object, and dumps such objects as
 * indented text.
 */
#include "report.h"

#include "sim/firmware/firmware.h"

namespace report {

nlohmann::json BuildReport(sim::Platform &platform, const RunResult &result) {
  nlohmann::json out;
  out["entry_status"] = sim::StatusName(result.entry_status);
  out["virtual_time_ns"] = platform.entry_ns();
  return out;
}

std::string FormatText(const nlohmann::json &report) { return report.dump(2) + "\n"; }

} // namespace report
