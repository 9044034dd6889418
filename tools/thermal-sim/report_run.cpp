// Running: one boot of the driver on a platform, as the report and the tools drive it.
#include "report.h"

namespace report {

RunResult RunDriver(sim::Platform &platform) {
  return sim::BootToReadyToBoot(platform);
}

} // namespace report
