// A logic analyser's capture of an I2C bus read as the transfers on its wires: a sigrok session
// (.sr) or a Value Change Dump (.vcd), turned into levels by sigrok-cli, cleaned of glitches,
// and decoded by sigrok's own I2C decoder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "capture_compare.h"

namespace capture {

// The capture cannot be read (a missing file, an unknown format, no SCL and SDA, sigrok-cli
// refusing it, sigrok-cli not installed): the input's fault, not the run's.
struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The capture's channels that carry the clock and the data.
struct Channels {
  std::string scl;
  std::string sda;
};

// "SCL=D0,SDA=D1" (either order, names case-insensitive); throws CaptureError otherwise.
Channels ParseChannels(const std::string &option);

struct DecodedCapture {
  Capture capture;
  uint8_t bus = 0;        // the bus the channels' names give ("i2c3_scl": 3), bus 6 otherwise
  Channels channels;      // the channels read
  uint64_t sample_hz = 0; // the capture's sample rate
  size_t glitches = 0;    // pulses too short to be the bus's, dropped before decoding
};

// Reads and decodes the capture. Without channels, SCL and SDA are found by name: "SCL" and
// "SDA", or "<bus>_scl" and "<bus>_sda" ("i2c6_scl"), case-insensitive.
DecodedCapture ReadCapture(const std::string &path, const std::optional<Channels> &channels);

} // namespace capture
