// A picture of one boot as SVG: a lane for each I2C bus the driver used, the sideband bus, the
// PMC, the bus-6 semaphore, firmware calls and waits, and for a driver with its debug output the
// progress codes and the serial log's lines (every one labelled), on the virtual time axis, with
// the entry point and ready-to-boot marked and each PMIC access labelled. Runs of like accesses
// (polls, timer reads) become one bar with a count, and each lane holds a bounded number of bars,
// so a boot that spins until the time budget stops it draws as small a file as a short one.
#pragma once

#include <string>

#include "output_file.h"
#include "sim/platform.h"

namespace report {

std::string TimelineSvg(const sim::Platform &platform);

// Writes TimelineSvg to path; throws OutputError when the file cannot be written whole.
void WriteTimeline(const sim::Platform &platform, const std::string &path);

} // namespace report
