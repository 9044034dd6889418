// thermal-sim --compare-capture: a capture of the bus read, and held against the expectation a
// report document gives (the boot just run, or a report saved earlier with --expected).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "capture_decode.h"

namespace capture {

struct ComparisonRun {
  int status; // 0 the capture holds the boot, 1 it departs
  std::string out;
};

// A report saved by thermal-sim --json; throws CaptureError when it cannot be read as one.
nlohmann::ordered_json LoadReportFile(const std::string &path);

// Reads the capture, holds it against the report's transfers on the capture's bus and says what
// it found, as text or as a document. expectation names where the report came from. Throws
// CaptureError for a capture or report that cannot be read.
ComparisonRun CompareCapture(const nlohmann::ordered_json &report, const std::string &expectation,
                             const std::string &capture_path,
                             const std::optional<std::string> &channels, bool json);

} // namespace capture
