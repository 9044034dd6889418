/*
 * Runs one comparison from a report and a capture file to an exit status and printable output.
 * CompareCapture checks the report, decodes the capture, takes the expectation for the bus the
 * capture turned out to be on, and compares the two. Bad input leaves as CaptureError, while a
 * departure from the boot is a normal result with its own status.
 */
#include "capture_command.h"

#include <fstream>
#include <sstream>

#include "../exit_status.h"
#include "sim/core/user_text.h"

namespace capture {

nlohmann::ordered_json LoadReportFile(const std::string &path) {
  std::ifstream file(path);
  if (!file) {
    throw CaptureError("--expected: cannot read " + sim::Shortened(path, sim::kShownNameChars));
  }
  try {
    // Any well-formed JSON passes here; whether it has a report's shape is checked in
    // CompareCapture.
    return nlohmann::ordered_json::parse(file);
  } catch (const nlohmann::json::exception &error) {
    throw CaptureError("--expected: " + sim::Shortened(path, sim::kShownNameChars) +
                       " is not a JSON report: " + error.what());
  }
}

ComparisonRun CompareCapture(const nlohmann::ordered_json &report, const std::string &expectation,
                             const std::string &capture_path,
                             const std::optional<std::string> &channels, bool json) {
  const std::optional<Channels> given =
      channels ? std::optional<Channels>(ParseChannels(*channels)) : std::nullopt;
  // A report that is not one is refused before sigrok-cli runs.
  const auto expectation_on = [&](uint8_t bus) {
    try {
      return ExpectationFromReport(report, bus);
    } catch (const std::invalid_argument &error) {
      throw CaptureError(expectation + ": " + error.what());
    }
  };
  // The bus is unknown until the capture is decoded, so this trial uses bus 0 and drops the
  // result. Entries of other buses are skipped here and have their fields checked in the second
  // call.
  expectation_on(0);
  const DecodedCapture decoded = ReadCapture(capture_path, given);
  const Expectation expected = expectation_on(decoded.bus);
  // With no expected slaves, Compare would file every whole transfer under other masters or
  // slaves, find no departure and report success.
  if (expected.transfers.empty()) {
    throw CaptureError(expectation + " made no transfer on I2C bus " + std::to_string(decoded.bus) +
                       ": nothing to hold the capture against");
  }
  const Findings findings = Compare(expected, decoded.capture);

  nlohmann::ordered_json document;
  document["capture"] = {{"file", capture_path},
                         {"scl_channel", decoded.channels.scl},
                         {"sda_channel", decoded.channels.sda},
                         {"sample_rate_hz", decoded.sample_hz},
                         {"glitches_dropped", decoded.glitches}};
  document["expectation"] = expectation;
  // Adds the findings after the two keys set above; FindingsText later reads this same document,
  // so both output forms agree.
  document.update(FindingsJson(expected, decoded.capture, findings));
  const int status = HoldsTheBoot(findings) ? tool::kExitDone : tool::kExitRunFailed;
  if (json) {
    return {status, document.dump(2) + "\n"};
  }
  std::ostringstream out;
  out << "Capture: " << capture_path << " (SCL " << decoded.channels.scl << ", SDA "
      << decoded.channels.sda << ", " << decoded.sample_hz << " samples/s";
  if (decoded.glitches != 0) {
    out << ", " << decoded.glitches << " glitches dropped";
  }
  out << ")\nExpectation: " << expectation << "\n" << FindingsText(document);
  return {status, out.str()};
}

} // namespace capture
