#include "capture_compare.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/hardware/i2c_controller.h"

namespace capture {

namespace {

using json = nlohmann::ordered_json;

// How far a measured SCL rate may lie from the one it is held against: a board's rise times
// slow the clock a little, and a capture's sample period blurs each edge.
constexpr uint64_t kRateTolerancePercent = 10;
constexpr uint64_t kPercent = 100;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kHzPerKHz = 1000;

// ---- The boot's steps ----

constexpr uint16_t kPmicSlave = 0x6E;
constexpr uint8_t kIdRegister = 0x00;
constexpr uint8_t kReadyToBootRegister = 0x91;
// The six writes that set the three temperature thresholds, in the order the boot makes them.
constexpr std::array<uint8_t, 6> kThresholdRegisters = {0xC3, 0xC4, 0xC7, 0xC8, 0xCB, 0xCC};
// The three thermistor-code writes of the main flow, in order.
constexpr std::array<uint8_t, 3> kThermistorCodeRegisters = {0x98, 0x9D, 0xA2};

// "name k of n" when reg is the k-th of the registers, nullopt when it is none of them.
template <size_t N>
std::optional<std::string> NumberedStep(const char *name, const std::array<uint8_t, N> &registers,
                                        uint8_t reg) {
  const auto found = std::find(registers.begin(), registers.end(), reg);
  if (found == registers.end()) {
    return std::nullopt;
  }
  return std::string(name) + " " + std::to_string(found - registers.begin() + 1) + " of " +
         std::to_string(N);
}

// The step of one transfer, given how many PMIC ID reads came before it and its place.
std::string StepName(const Transfer &transfer, size_t id_reads_before, size_t index, size_t count) {
  const bool to_pmic = transfer.slave == kPmicSlave;
  const uint8_t reg = transfer.reg.value_or(0);
  if (transfer.dir == Direction::Read && to_pmic && reg == kIdRegister) {
    return id_reads_before == 0 ? "ID read" : "ready-to-boot ID read";
  }
  if (transfer.dir == Direction::Write && id_reads_before == 1) {
    // The threshold writes go to whichever slave the PMIC variant writes them to.
    if (std::optional<std::string> step =
            NumberedStep("threshold write", kThresholdRegisters, reg)) {
      return *step;
    }
    if (std::optional<std::string> step =
            to_pmic ? NumberedStep("thermistor code write", kThermistorCodeRegisters, reg)
                    : std::nullopt) {
      return *step;
    }
  }
  if (transfer.dir == Direction::Write && id_reads_before >= 2 && to_pmic &&
      reg == kReadyToBootRegister) {
    return "ready-to-boot write";
  }
  return "transfer " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// ---- Holding one transfer against another ----

// The attributes in which a captured transfer differs from the expected one, comma-separated;
// empty when they agree. A NACK ends the transfer, so past it only the acknowledge counts.
std::string Differences(const Transfer &expected, const Transfer &captured) {
  std::vector<std::string> what;
  const bool expected_nack = expected.nack != Nack::None;
  const bool captured_nack = captured.nack != Nack::None;
  const Nack where = captured.nack;
  const bool reg_seen = !captured_nack || where == Nack::Register || where == Nack::Data;
  const bool value_seen =
      !captured_nack || (where == Nack::Data && expected.dir == Direction::Write);
  if (reg_seen && expected.reg != captured.reg) {
    what.push_back("register");
  }
  if (value_seen && expected.value != captured.value) {
    what.push_back("value");
  }
  if (!expected_nack && !captured_nack && expected.form != captured.form) {
    what.push_back("form");
  }
  const bool acknowledge_agrees =
      expected.nack == Nack::Somewhere ? captured_nack : expected.nack == captured.nack;
  if (!acknowledge_agrees) {
    what.push_back("acknowledge");
  }
  std::string joined;
  for (const std::string &attribute : what) {
    joined += (joined.empty() ? "" : ", ") + attribute;
  }
  return joined;
}

// Whether two transfers are the same access at all (one slave, one direction), so that their
// differences are worth showing side by side rather than as one missing and one extra.
bool SameAccess(const Transfer &expected, const Transfer &captured) {
  return expected.slave == captured.slave && expected.dir == captured.dir;
}

// Whether what a cut transfer still shows agrees with the expected one.
bool CutAgrees(const Transfer &expected, const Transfer &captured) {
  return expected.slave == captured.slave && (!captured.reg || captured.reg == expected.reg) &&
         (!captured.value || captured.value == expected.value);
}

// The middle value (the upper of two); 0 for none.
uint64_t Median(std::vector<uint64_t> values) {
  if (values.empty()) {
    return 0;
  }
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Whether measured lies within the rate tolerance of reference.
bool WithinTolerance(uint64_t measured, uint64_t reference) {
  const uint64_t gap = measured > reference ? measured - reference : reference - measured;
  return gap * kPercent <= reference * kRateTolerancePercent;
}

// The rate of a period in hertz; 0 for an unknown period.
uint64_t RateOf(uint64_t period_ns) {
  return period_ns == 0 ? 0 : kNsPerSecond / period_ns;
}

// ---- The alignment ----

constexpr size_t kNever = std::numeric_limits<size_t>::max() / 4;

enum class Step : uint8_t { None, Pair, Skip, Insert };

struct Alignment {
  size_t n, m;
  std::vector<size_t> cost; // (n + 1) x (m + 1)
  std::vector<Step> step;
  size_t &Cost(size_t i, size_t j) { return cost[i * (m + 1) + j]; }
  Step &StepAt(size_t i, size_t j) { return step[i * (m + 1) + j]; }
};

// Cost of pairing expected e with captured c: 0 when they agree (or c is cut and agrees as far
// as it goes), 1 for the same access with differences, never otherwise.
size_t PairCost(const Transfer &e, const Transfer &c) {
  if (c.cut) {
    return CutAgrees(e, c) ? 0 : kNever;
  }
  if (!SameAccess(e, c)) {
    return kNever;
  }
  return Differences(e, c).empty() ? 0 : 1;
}

// The cheapest edit from the expected transfers to the captured ones: a pair, a missing
// expected transfer, an extra captured one (free for a cut one). Fills the table; the caller
// walks it back, where equal costs favour a pair, so an expected transfer before a capture that
// starts cut is left out rather than paired with a later one.
Alignment Align(const std::vector<Transfer> &e, const std::vector<const Transfer *> &c) {
  Alignment a{.n = e.size(), .m = c.size(), .cost = {}, .step = {}};
  a.cost.assign((a.n + 1) * (a.m + 1), kNever);
  a.step.assign((a.n + 1) * (a.m + 1), Step::None);
  a.Cost(0, 0) = 0;
  for (size_t i = 0; i <= a.n; i++) {
    for (size_t j = 0; j <= a.m; j++) {
      if (i == 0 && j == 0) {
        continue;
      }
      size_t best = kNever;
      Step how = Step::None;
      if (i > 0 && j > 0 && a.Cost(i - 1, j - 1) < kNever) {
        const size_t pair = PairCost(e[i - 1], *c[j - 1]);
        if (pair < kNever && a.Cost(i - 1, j - 1) + pair < best) {
          best = a.Cost(i - 1, j - 1) + pair;
          how = Step::Pair;
        }
      }
      if (i > 0 && a.Cost(i - 1, j) < kNever) {
        if (a.Cost(i - 1, j) + 1 < best) {
          best = a.Cost(i - 1, j) + 1;
          how = Step::Skip;
        }
      }
      if (j > 0 && a.Cost(i, j - 1) < kNever) {
        const size_t insert = c[j - 1]->cut ? 0 : 1;
        if (a.Cost(i, j - 1) + insert < best) {
          best = a.Cost(i, j - 1) + insert;
          how = Step::Insert;
        }
      }
      a.Cost(i, j) = best;
      a.StepAt(i, j) = how;
    }
  }
  return a;
}

// Where the walk back starts: the whole of both, or, when the capture ends in a cut transfer,
// the cheapest place in the expectation after which the rest lies beyond the capture (the
// latest of equally cheap ones: what the cut transfer shows is held against the boot).
size_t AlignedExpectedEnd(Alignment &a, bool cut_at_end) {
  size_t end = a.n;
  if (cut_at_end) {
    for (size_t i = 0; i <= a.n; i++) {
      if (a.Cost(i, a.m) <= a.Cost(end, a.m)) {
        end = i;
      }
    }
  }
  return end;
}

} // namespace

std::vector<std::string> StepNames(const std::vector<Transfer> &expected) {
  std::vector<std::string> names;
  size_t id_reads = 0;
  for (size_t index = 0; index < expected.size(); index++) {
    const Transfer &transfer = expected[index];
    names.push_back(StepName(transfer, id_reads, index, expected.size()));
    if (transfer.dir == Direction::Read && transfer.slave == kPmicSlave &&
        transfer.reg.value_or(0) == kIdRegister) {
      id_reads++;
    }
  }
  return names;
}

Findings Compare(const Expectation &expected, const Capture &captured) {
  Findings findings;
  std::set<uint16_t> slaves;
  for (const Transfer &transfer : expected.transfers) {
    slaves.insert(transfer.slave);
  }
  std::vector<uint64_t> periods;
  for (const Transfer &transfer : captured.transfers) {
    if (transfer.scl_period_ns != 0) {
      periods.push_back(transfer.scl_period_ns);
    }
  }
  // The bus's usual clock is the driver's: another master clocks its own transfers.
  const uint64_t usual_period = Median(periods);

  std::vector<const Transfer *> driver;
  std::vector<size_t> driver_index;
  for (size_t index = 0; index < captured.transfers.size(); index++) {
    const Transfer &transfer = captured.transfers[index];
    // What a cut transfer shows is too little to tell whose it is.
    if (transfer.cut) {
      driver.push_back(&transfer);
      driver_index.push_back(index);
    } else if (transfer.scl_period_ns != 0 &&
               !WithinTolerance(transfer.scl_period_ns, usual_period)) {
      findings.other_masters.push_back(index);
    } else if (slaves.count(transfer.slave) == 0) {
      findings.other_slaves.push_back(index);
    } else {
      driver.push_back(&transfer);
      driver_index.push_back(index);
    }
  }

  const bool cut_at_end = !driver.empty() && driver.back()->cut;
  Alignment a = Align(expected.transfers, driver);
  size_t i = AlignedExpectedEnd(a, cut_at_end);
  findings.after_capture = a.n - i;
  size_t j = a.m;
  std::vector<Departure> reversed;
  std::vector<uint64_t> driver_periods;
  while (i > 0 || j > 0) {
    const Step how = a.StepAt(i, j);
    if (how == Step::Pair) {
      const Transfer &c = *driver[j - 1];
      const std::string what = Differences(expected.transfers[i - 1], c);
      // A transfer that never got its data byte stays open to the capture's end: when the
      // boot expects just that, it is a match, not a cut.
      if (what.empty()) {
        findings.matched++;
      } else if (c.cut) {
        findings.cut.push_back(driver_index[j - 1]);
      } else {
        reversed.push_back({Departure::Kind::Differs, i - 1, driver_index[j - 1], what});
      }
      if (c.scl_period_ns != 0) {
        driver_periods.push_back(c.scl_period_ns);
      }
      i--;
      j--;
    } else if (how == Step::Skip) {
      if (captured.cut_at_start && j == 0) {
        findings.before_capture++;
      } else {
        reversed.push_back({Departure::Kind::Missing, i - 1, std::nullopt, ""});
      }
      i--;
    } else {
      if (driver[j - 1]->cut) {
        findings.cut.push_back(driver_index[j - 1]);
      } else {
        reversed.push_back({Departure::Kind::Extra, std::nullopt, driver_index[j - 1], ""});
      }
      j--;
    }
  }
  findings.departures.assign(reversed.rbegin(), reversed.rend());
  std::reverse(findings.cut.begin(), findings.cut.end());

  findings.measured_scl_hz = RateOf(Median(driver_periods));
  findings.rate_departs = expected.programmed_scl_hz != 0 && findings.measured_scl_hz != 0 &&
                          !WithinTolerance(findings.measured_scl_hz, expected.programmed_scl_hz);
  return findings;
}

bool HoldsTheBoot(const Findings &findings) {
  return findings.departures.empty() && !findings.rate_departs;
}

// ---- The expectation from a report ----

namespace {

constexpr uint32_t kByteMask = 0xFF;

// A report's "0x6E"-style field; throws std::invalid_argument (or a JSON error) otherwise.
uint32_t HexField(const json &entry, const char *key) {
  const json &field = entry.at(key);
  if (!field.is_string()) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not a hexadecimal string");
  }
  size_t used = 0;
  const std::string &text = field.get_ref<const std::string &>();
  const unsigned long value = std::stoul(text, &used, 16);
  if (used != text.size()) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not a hexadecimal string");
  }
  return static_cast<uint32_t>(value);
}

// One reported transfer as the wires show it; nullopt for one that never reached them (its
// START lost arbitration to the bus's other master).
std::optional<Transfer> WireOf(const json &entry) {
  const std::string &status = entry.at("status").get_ref<const std::string &>();
  const bool read = entry.at("direction") == "read";
  Transfer transfer{.slave = static_cast<uint16_t>(HexField(entry, "slave")),
                    .dir = read ? Direction::Read : Direction::Write,
                    .reg = static_cast<uint8_t>(HexField(entry, "register") & kByteMask),
                    .value = static_cast<uint8_t>(HexField(entry, "value") & kByteMask),
                    .form = read ? Form::RepeatedStartRead : Form::Write};
  if (status == "ok") {
    return transfer;
  }
  if (status == "nack") {
    transfer.nack = Nack::Somewhere;
    return transfer;
  }
  if (status == "lost arbitration") {
    return std::nullopt;
  }
  // A refused repeated START ends after the register byte; a read with no data never got its
  // byte; a write with no data sent only the register.
  transfer.value.reset();
  if (status == "aborted" || !read) {
    transfer.form = Form::RegisterOnly;
  }
  return transfer;
}

// The rate a bus's controller was last programmed for, from the report's hardware writes.
uint64_t ProgrammedRate(const json &report, uint8_t bus) {
  using C = sim::I2cController;
  C::SclCounts counts;
  bool programmed = false;
  const struct {
    uint32_t offset;
    uint32_t C::SclCounts::*count;
  } kCountRegisters[] = {
      {C::kControl, &C::SclCounts::control},        {C::kStdSclHigh, &C::SclCounts::std_high},
      {C::kStdSclLow, &C::SclCounts::std_low},      {C::kFastSclHigh, &C::SclCounts::fast_high},
      {C::kFastSclLow, &C::SclCounts::fast_low},    {C::kHighSpeedSclHigh, &C::SclCounts::hs_high},
      {C::kHighSpeedSclLow, &C::SclCounts::hs_low},
  };
  for (const json &write : report.value("hardware_writes", json::array())) {
    unsigned number = 0, offset = 0;
    const std::string device = write.value("device", "");
    if (std::sscanf(device.c_str(), "i2c%u +0x%x", &number, &offset) != 2 || number != bus) {
      continue;
    }
    for (const auto &row : kCountRegisters) {
      if (row.offset == offset) {
        counts.*row.count = HexField(write, "value");
        programmed = programmed || row.offset == C::kControl;
      }
    }
  }
  if (!programmed) {
    return 0;
  }
  const C::SclTiming timing = C::SclTimingOf(counts);
  return RateOf(timing.high_ns + timing.low_ns);
}

} // namespace

Expectation ExpectationFromReport(const json &report, uint8_t bus) {
  if (!report.is_object() || !report.contains("i2c_transfers") ||
      !report["i2c_transfers"].is_array()) {
    throw std::invalid_argument("not a thermal-sim report: no \"i2c_transfers\" list");
  }
  Expectation expectation{.bus = bus, .transfers = {}, .programmed_scl_hz = 0};
  try {
    for (const json &entry : report["i2c_transfers"]) {
      if (entry.at("bus") != bus) {
        continue;
      }
      if (std::optional<Transfer> transfer = WireOf(entry)) {
        expectation.transfers.push_back(*transfer);
      }
    }
    expectation.programmed_scl_hz = ProgrammedRate(report, bus);
  } catch (const json::exception &error) {
    throw std::invalid_argument(std::string("a transfer of the report: ") + error.what());
  } catch (const std::logic_error &error) {
    throw std::invalid_argument(std::string("a transfer of the report: ") + error.what());
  }
  return expectation;
}

// ---- The findings as a document and as text ----

namespace {

// "0x6E", as the report writes a slave, register or value.
std::string Hex(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The names the document gives forms, acknowledges and departures.
const char *FormName(Form form) {
  switch (form) {
  case Form::Write:
    return "write";
  case Form::RepeatedStartRead:
    return "read with repeated START";
  case Form::StopStartRead:
    return "read with STOP then START";
  case Form::RegisterOnly:
    return "register only";
  case Form::AddressOnly:
    return "address only";
  case Form::Other:
    return "other";
  }
  return "?";
}

const char *NackName(Nack nack) {
  switch (nack) {
  case Nack::None:
    return "acknowledged";
  case Nack::Address:
    return "address NACKed";
  case Nack::Register:
    return "register NACKed";
  case Nack::Data:
    return "data NACKed";
  case Nack::Somewhere:
    return "NACKed";
  }
  return "?";
}

// A transfer as the document shows either side; the expected one with its step, the captured
// one with its time and clock.
json TransferJson(const Transfer &transfer) {
  json out = {{"slave", Hex(transfer.slave)},
              {"direction", transfer.dir == Direction::Read ? "read" : "write"},
              {"register", transfer.reg ? json(Hex(*transfer.reg)) : json(nullptr)},
              {"value", transfer.value ? json(Hex(*transfer.value)) : json(nullptr)},
              {"form", FormName(transfer.form)},
              {"acknowledge", NackName(transfer.nack)}};
  return out;
}

json ExpectedJson(const Expectation &expected, const std::vector<std::string> &steps,
                  size_t index) {
  json out = {{"step", steps[index]}};
  out.update(TransferJson(expected.transfers[index]));
  return out;
}

json CapturedJson(const Capture &captured, size_t index) {
  const Transfer &transfer = captured.transfers[index];
  json out = TransferJson(transfer);
  out["time_ns"] = transfer.time_ns;
  if (transfer.scl_period_ns != 0) {
    out["scl_hz"] = RateOf(transfer.scl_period_ns);
  }
  return out;
}

const char *DepartureKindName(Departure::Kind kind) {
  switch (kind) {
  case Departure::Kind::Differs:
    return "differs";
  case Departure::Kind::Missing:
    return "missing";
  case Departure::Kind::Extra:
    return "extra";
  }
  return "?";
}

// A departure with what differs and both sides (null for the absent one).
json DepartureJson(const Expectation &expected, const Capture &captured,
                   const std::vector<std::string> &steps, const Departure &departure) {
  json out = {{"kind", DepartureKindName(departure.kind)}};
  if (!departure.what.empty()) {
    out["what"] = departure.what;
  }
  out["expected"] =
      departure.expected ? ExpectedJson(expected, steps, *departure.expected) : json(nullptr);
  out["captured"] =
      departure.captured ? CapturedJson(captured, *departure.captured) : json(nullptr);
  return out;
}

// The captured transfers at those indices.
json CapturedList(const Capture &captured, const std::vector<size_t> &indices) {
  json out = json::array();
  for (size_t index : indices) {
    out.push_back(CapturedJson(captured, index));
  }
  return out;
}

// "slave 0x6E reg 0xC4 write 0x61 (write, acknowledged) at 445111 ns": the report's notation
// for a transfer, without the parts the wires do not show, with its form and acknowledge.
std::string TransferText(const json &transfer) {
  std::ostringstream out;
  out << "slave " << transfer["slave"].get<std::string>();
  if (!transfer["register"].is_null()) {
    out << " reg " << transfer["register"].get<std::string>();
  }
  out << " " << transfer["direction"].get<std::string>();
  if (!transfer["value"].is_null()) {
    out << " " << transfer["value"].get<std::string>();
  }
  out << " (" << transfer["form"].get<std::string>() << ", "
      << transfer["acknowledge"].get<std::string>() << ")";
  if (transfer.contains("time_ns")) {
    out << " at " << transfer["time_ns"].get<uint64_t>() << " ns";
  }
  return out.str();
}

// One side of a difference, or a listed transfer, as text: "nothing" for an absent side.
std::string SideText(const json &side) {
  if (side.is_null()) {
    return "nothing";
  }
  return (side.contains("step") ? side["step"].get<std::string>() + ": " : std::string()) +
         TransferText(side);
}

// "405.5 kHz".
std::string KHz(uint64_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kHz", static_cast<double>(hz) / kHzPerKHz);
  return text;
}

// A titled list of transfers, nothing when it is empty.
void ListText(const json &list, const char *title, std::ostream &out) {
  if (list.empty()) {
    return;
  }
  out << title << " (" << list.size() << "):\n";
  for (const json &entry : list) {
    out << "  " << SideText(entry) << "\n";
  }
}

} // namespace

json FindingsJson(const Expectation &expected, const Capture &captured, const Findings &findings) {
  const std::vector<std::string> steps = StepNames(expected.transfers);
  json departures = json::array(), missing = json::array(), extra = json::array();
  for (const Departure &departure : findings.departures) {
    departures.push_back(DepartureJson(expected, captured, steps, departure));
    if (departure.kind == Departure::Kind::Missing) {
      missing.push_back(ExpectedJson(expected, steps, *departure.expected));
    } else if (departure.kind == Departure::Kind::Extra) {
      extra.push_back(CapturedJson(captured, *departure.captured));
    }
  }
  json out;
  out["bus"] = expected.bus;
  out["holds_the_expected_boot"] = HoldsTheBoot(findings);
  out["expected"] = expected.transfers.size();
  out["captured"] = captured.transfers.size();
  out["matched"] = findings.matched;
  out["first_difference"] = departures.empty() ? json(nullptr) : departures.front();
  out["departures"] = departures;
  out["missing"] = missing;
  out["extra"] = extra;
  out["cut"] = {{"at_start", captured.cut_at_start},
                {"transfers", CapturedList(captured, findings.cut)}};
  out["outside_the_capture"] = {{"before", findings.before_capture},
                                {"after", findings.after_capture}};
  out["other_masters"] = CapturedList(captured, findings.other_masters);
  out["other_slaves"] = CapturedList(captured, findings.other_slaves);
  out["scl_rate"] = {{"measured_hz", findings.measured_scl_hz},
                     {"programmed_hz", expected.programmed_scl_hz},
                     {"departs", findings.rate_departs}};
  return out;
}

std::string FindingsText(const json &document) {
  std::ostringstream out;
  out << "Capture of I2C bus " << document["bus"].get<int>() << " against the expected boot\n";
  out << "matched: " << document["matched"].get<size_t>() << " of "
      << document["expected"].get<size_t>() << " expected transfers ("
      << document["captured"].get<size_t>() << " on the wires)\n";
  const json &first = document["first_difference"];
  if (!first.is_null()) {
    out << "first difference ("
        << (first.contains("what") ? first["what"] : first["kind"]).get<std::string>()
        << "):\n  expected: " << SideText(first["expected"])
        << "\n  captured: " << SideText(first["captured"]) << "\n";
  }
  for (const json &departure : document["departures"]) {
    if (departure["kind"] == "differs" && &departure != &document["departures"].front()) {
      out << "differs (" << departure["what"].get<std::string>()
          << "):\n  expected: " << SideText(departure["expected"])
          << "\n  captured: " << SideText(departure["captured"]) << "\n";
    }
  }
  ListText(document["missing"], "missing", out);
  ListText(document["extra"], "extra", out);
  if (document["cut"]["at_start"].get<bool>()) {
    out << "cut by the capture's start: a transfer before its first START\n";
  }
  ListText(document["cut"]["transfers"], "cut by the capture's ends", out);
  const json &outside = document["outside_the_capture"];
  if (outside["before"] != 0 || outside["after"] != 0) {
    out << "outside the capture: " << outside["before"].get<size_t>() << " expected before it, "
        << outside["after"].get<size_t>() << " after it\n";
  }
  ListText(document["other_masters"], "other masters' transfers", out);
  ListText(document["other_slaves"], "transfers to slaves the driver does not address", out);
  const json &rate = document["scl_rate"];
  out << "SCL: "
      << (rate["measured_hz"] == 0 ? std::string("not measured")
                                   : KHz(rate["measured_hz"].get<uint64_t>()) + " measured")
      << ", "
      << (rate["programmed_hz"] == 0 ? std::string("programmed rate unknown")
                                     : KHz(rate["programmed_hz"].get<uint64_t>()) + " programmed")
      << (rate["departs"].get<bool>() ? " (departs)" : "") << "\n";
  out << (document["holds_the_expected_boot"].get<bool>()
              ? "result: the capture holds the expected boot\n"
              : "result: the capture departs from the expected boot\n");
  return out.str();
}

} // namespace capture
