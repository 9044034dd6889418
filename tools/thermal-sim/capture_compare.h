// A logic-analyser capture of an I2C bus held against the boot the simulation expects: the
// transfers found on the wires (decoded elsewhere) in, the findings out. Pure: no files, no
// processes, so every finding can be tested from a handful of records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace capture {

enum class Direction : uint8_t { Write, Read };

// How a transfer put its register access on the wire.
enum class Form : uint8_t {
  Write,             // START, address+W, register, value, STOP
  RepeatedStartRead, // START, address+W, register, repeated START, address+R, value, STOP
  StopStartRead,     // the same with STOP then START in place of the repeated START
  RegisterOnly,      // START, address+W, register, STOP: no data phase
  AddressOnly,       // START, address, STOP: the address was not acknowledged
  Other,             // any other sequence of bytes
};

// Where the first NACK fell where the slave owed an ACK. Somewhere: an expectation that knows
// only that the transfer was refused, not at which byte.
enum class Nack : uint8_t { None, Address, Register, Data, Somewhere };

// One register access on the wire: what a decoder found, or what the boot expects there.
struct Transfer {
  uint16_t slave = 0;
  Direction dir = Direction::Write;
  std::optional<uint8_t> reg;   // the register byte, when it went out
  std::optional<uint8_t> value; // the data byte written or read, when it went out
  Form form = Form::Write;
  Nack nack = Nack::None;
  bool cut = false;           // captured: the capture's start or end falls inside it
  uint64_t time_ns = 0;       // captured: its START, from the capture's first sample
  uint64_t scl_period_ns = 0; // captured: its typical SCL period (0: too few clocks to tell)
};

// What the boot expects on one bus: the driver's transfers in order, and the SCL rate it
// programmed (0 when the expectation does not say).
struct Expectation {
  uint8_t bus = 0;
  std::vector<Transfer> transfers;
  uint64_t programmed_scl_hz = 0;
};

// What a decoder found on the bus's two lines, in order.
struct Capture {
  std::vector<Transfer> transfers;
  bool cut_at_start = false; // the first sample falls inside a transfer the decoder skipped
};

// One place where the capture departs from the boot: a transfer on both sides that differs,
// an expected transfer missing from the wires, or a transfer of the driver's slaves the boot
// does not make. Indices into the expectation's and the capture's transfers.
struct Departure {
  enum class Kind : uint8_t { Differs, Missing, Extra };
  Kind kind;
  std::optional<size_t> expected;
  std::optional<size_t> captured;
  std::string what; // Differs: what differs ("value", "form", ...)
};

struct Findings {
  size_t matched = 0;
  std::vector<Departure> departures; // in the boot's order
  std::vector<size_t> cut;           // captured transfers the capture's ends cut
  size_t before_capture = 0;         // expected transfers before a capture that starts cut
  size_t after_capture = 0;          // expected transfers after a capture that ends cut
  std::vector<size_t> other_masters; // captured transfers clocked unlike the driver's
  std::vector<size_t> other_slaves;  // captured transfers to slaves the boot never addresses
  uint64_t measured_scl_hz = 0;      // over the driver's transfers (0: none to measure)
  bool rate_departs = false;         // measured and programmed rates differ beyond tolerance
};

// Holds the capture against the expectation.
Findings Compare(const Expectation &expected, const Capture &captured);

// Whether the capture holds the expected boot: no departure and the rate as programmed.
bool HoldsTheBoot(const Findings &findings);

// The step of the simulated boot each expected transfer belongs to ("ID read", "threshold
// write 3 of 6"), one name per transfer.
std::vector<std::string> StepNames(const std::vector<Transfer> &expected);

// The expectation on one bus from a thermal-sim report document: its I2C transfers, and the
// SCL rate from the last timing its controller was given. Throws std::invalid_argument when the
// document is not such a report.
Expectation ExpectationFromReport(const nlohmann::ordered_json &report, uint8_t bus);

// The findings as a document, and as text.
nlohmann::ordered_json FindingsJson(const Expectation &expected, const Capture &captured,
                                    const Findings &findings);
std::string FindingsText(const nlohmann::ordered_json &document);

} // namespace capture
