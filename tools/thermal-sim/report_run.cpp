// Running: one boot of the driver on a platform, as the report and the tools drive it.
#include "report.h"

namespace report {

RunResult RunDriver(sim::Platform &platform) {
  RunResult result;
  result.entry_status = platform.Boot();
  result.entry_returned = !platform.image_stopped();
  if (result.entry_returned && result.entry_status == EFI_SUCCESS) {
    platform.SignalReadyToBoot();
    result.ready_to_boot_signalled = true;
  }
  return result;
}

} // namespace report
