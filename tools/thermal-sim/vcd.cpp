#include "vcd.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "output_file.h"
#include "sim/hardware/power_unit.h"

namespace report {

namespace {

using Kind = sim::I2cWirePhase::Kind;

constexpr uint8_t kBusCount = 7;
constexpr unsigned kDataBits = 8;
constexpr char kFirstIdentifier = '!';

struct Signal {
  std::string name;
  bool initial;
};

struct Edge {
  uint64_t time_ns;
  size_t signal;
  bool level;
};

struct BusSignals {
  size_t scl;
  size_t sda;
};

// One bit cell from at: SDA takes the level during SCL low, SCL high, then low again.
void BitEdges(const sim::I2cWirePhase &phase, uint64_t at, bool level, BusSignals bus,
              std::vector<Edge> &edges) {
  edges.push_back({at + phase.scl_low_ns / 2, bus.sda, level});
  edges.push_back({at + phase.scl_low_ns, bus.scl, true});
  edges.push_back({at + phase.scl_low_ns + phase.scl_high_ns, bus.scl, false});
}

// START or repeated START: SDA released while SCL is low, SCL released, SDA pulled low while
// SCL is high, SCL low for the first bit. From an idle bus the first two change nothing.
void StartEdges(const sim::I2cWirePhase &phase, BusSignals bus, std::vector<Edge> &edges) {
  const uint64_t high = phase.begin_ns + phase.scl_low_ns;
  edges.push_back({phase.begin_ns + phase.scl_low_ns / 2, bus.sda, true});
  edges.push_back({high, bus.scl, true});
  edges.push_back({high + phase.scl_high_ns / 2, bus.sda, false});
  edges.push_back({high + phase.scl_high_ns, bus.scl, false});
}

// STOP: SDA pulled low while SCL is low, SCL released, SDA released while SCL is high.
void StopEdges(const sim::I2cWirePhase &phase, BusSignals bus, std::vector<Edge> &edges) {
  const uint64_t high = phase.begin_ns + phase.scl_low_ns;
  edges.push_back({phase.begin_ns + phase.scl_low_ns / 2, bus.sda, false});
  edges.push_back({high, bus.scl, true});
  edges.push_back({high + phase.scl_high_ns / 2, bus.sda, true});
}

// The acknowledge bit is SDA low for an ACK, released for a NACK. A stretch adds no edge: the
// slave keeps SCL low where the master left it.
void PhaseEdges(const sim::I2cWirePhase &phase, BusSignals bus, std::vector<Edge> &edges) {
  switch (phase.kind) {
  case Kind::Start:
  case Kind::Restart:
    StartEdges(phase, bus, edges);
    return;
  case Kind::Byte: {
    const uint64_t period = phase.scl_low_ns + phase.scl_high_ns;
    for (unsigned bit = 0; bit < kDataBits; bit++) {
      const bool level = ((phase.byte >> (kDataBits - 1 - bit)) & 1) != 0;
      BitEdges(phase, phase.begin_ns + bit * period, level, bus, edges);
    }
    BitEdges(phase, phase.begin_ns + kDataBits * period, !phase.ack, bus, edges);
    return;
  }
  case Kind::Stretch:
    return;
  case Kind::Stop:
    StopEdges(phase, bus, edges);
    return;
  }
}

void GrantEdges(const std::vector<sim::PowerUnit::GrantSpan> &grants, size_t signal,
                std::vector<Edge> &edges) {
  for (const sim::PowerUnit::GrantSpan &span : grants) {
    edges.push_back({span.from_ns, signal, true});
    if (span.to_ns != sim::PowerUnit::kHeld) {
      edges.push_back({span.to_ns, signal, false});
    }
  }
}

std::string Identifier(size_t signal) {
  return std::string(1, static_cast<char>(kFirstIdentifier + signal));
}

void WriteHeader(const std::vector<Signal> &signals, std::ostream &out) {
  out << "$version thermal-sim $end\n$timescale 1ns $end\n$scope module soc $end\n";
  for (size_t signal = 0; signal < signals.size(); signal++) {
    out << "$var wire 1 " << Identifier(signal) << " " << signals[signal].name << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (size_t signal = 0; signal < signals.size(); signal++) {
    out << (signals[signal].initial ? '1' : '0') << Identifier(signal) << "\n";
  }
  out << "$end\n";
}

// Edges in time order (those at one time in the order they were made), each written only
// where it changes its line.
void WriteChanges(std::vector<Edge> edges, std::vector<Signal> signals, uint64_t end_ns,
                  std::ostream &out) {
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge &a, const Edge &b) { return a.time_ns < b.time_ns; });
  std::vector<bool> level;
  for (const Signal &signal : signals) {
    level.push_back(signal.initial);
  }
  uint64_t written_ns = 0;
  for (const Edge &edge : edges) {
    if (level[edge.signal] == edge.level) {
      continue;
    }
    level[edge.signal] = edge.level;
    if (edge.time_ns != written_ns) {
      out << "#" << edge.time_ns << "\n";
      written_ns = edge.time_ns;
    }
    out << (edge.level ? '1' : '0') << Identifier(edge.signal) << "\n";
  }
  if (end_ns > written_ns) {
    out << "#" << end_ns << "\n";
  }
}

} // namespace

WireRecord WireRecordOf(sim::Machine &machine) {
  WireRecord record;
  for (uint8_t number = 0; number < kBusCount; number++) {
    const std::vector<sim::I2cWirePhase> &wire = machine.i2c_bus(number).wire();
    if (!wire.empty()) {
      record.buses.push_back({.number = number, .phases = wire});
    }
  }
  record.grants = machine.power_unit().grant_spans();
  record.end_ns = machine.now_ns();
  return record;
}

void WriteWireRecordVcd(const WireRecord &record, std::ostream &out) {
  std::vector<Signal> signals;
  std::vector<Edge> edges;
  for (const VcdBus &wire : record.buses) {
    const std::string prefix = "i2c" + std::to_string(wire.number);
    const BusSignals bus{.scl = signals.size(), .sda = signals.size() + 1};
    signals.push_back({prefix + "_scl", true});
    signals.push_back({prefix + "_sda", true});
    for (const sim::I2cWirePhase &phase : wire.phases) {
      PhaseEdges(phase, bus, edges);
    }
  }
  const size_t grant = signals.size();
  signals.push_back({"power_unit_grant", false});
  GrantEdges(record.grants, grant, edges);

  uint64_t end_ns = record.end_ns;
  for (const Edge &edge : edges) {
    end_ns = std::max(end_ns, edge.time_ns);
  }
  WriteHeader(signals, out);
  WriteChanges(std::move(edges), std::move(signals), end_ns, out);
}

void WriteVcd(sim::Machine &machine, std::ostream &out) {
  WriteWireRecordVcd(WireRecordOf(machine), out);
}

void WriteVcdFile(sim::Machine &machine, const std::string &path) {
  std::ostringstream dump;
  WriteVcd(machine, dump);
  WriteWholeFile(path, dump.str(), "the waveforms");
}

} // namespace report
