#include "timeline.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "compare_log.h"
#include "notation.h"
#include "output_file.h"
#include "report.h"
#include "sim/core/hex.h"
#include "sim/hardware/host_bridge.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/power_unit.h"

namespace report {

namespace {

// Page layout, in pixels.
constexpr int kNameWidth = 120;
constexpr int kPlotWidth = 1400;
constexpr int kRightMargin = 30;
constexpr int kPageWidth = kNameWidth + kPlotWidth + kRightMargin;
constexpr int kHeaderHeight = 70; // title, axis and the markers' names
constexpr int kLabelRows = 2;
constexpr int kLabelRowHeight = 12;
constexpr int kBarHeight = 14;
constexpr int kLanePadding = 10;
// A lane that shows every label (the serial log, the progress codes) stacks them in as many
// rows as they need, up to this many; past it a label is left to its bar's tooltip.
constexpr int kMaxLabelRowsEveryLabel = 48;
constexpr int kFooterHeight = 20;
// Every fault is named in the picture: its bar carries "F<n>", and a legend under the lanes
// gives each fault's text, at most this many (the report has them all).
constexpr int kLegendRowHeight = 13;
constexpr size_t kMaxLegendRows = 16;
constexpr double kCharWidth = 5.8; // of the 10 px label font, for fitting labels side by side
constexpr double kMinBarWidth = 2.0;
// Like accesses closer together than this merge into one bar: apart, they would only draw
// a comb of slivers.
constexpr double kMergeGapPx = 4.0;
// However a boot goes, a lane never draws more bars than this; past it, neighbours merge.
constexpr size_t kMaxBarsPerLane = 300;
constexpr int kAxisTicks = 10;
// The semaphore's states: waiting for the grant is pale, a wait that failed red.
constexpr const char *kWaitingFill = "#f0c8a8";
constexpr const char *kRefusedFill = "#c44e52";

constexpr uint8_t kSidebandWrite = 0x07;
constexpr uint8_t kPowerUnitPort = 0x04;
constexpr uint64_t kHostBridgeSidebandFirst = 0xD0; // MCR, MDR, MCRX of PCI 0:0.0
constexpr uint64_t kHostBridgeSidebandLast = 0xDB;

struct Bar {
  uint64_t start_ns;
  uint64_t end_ns;
  std::string key; // bars of one key merge when close; an empty key never merges
  std::string label;
  uint64_t count = 1;
  const char *fill = nullptr; // the lane's colour unless set
  std::string tooltip;        // the label unless set (a fault's whole text beside its number)
};

struct Lane {
  std::string name;
  std::string colour;
  std::vector<Bar> bars;
  bool every_label = false;        // each bar's label shown, in rows of its own if need be
  const char *merged = "accesses"; // the label of bars of other keys BoundLane merged
};

struct Scale {
  uint64_t first_ns;
  uint64_t last_ns;
  double X(uint64_t ns) const {
    const double span = static_cast<double>(std::max<uint64_t>(last_ns - first_ns, 1));
    return kNameWidth + static_cast<double>(ns - first_ns) / span * kPlotWidth;
  }
  double Px(uint64_t ns) const { return X(first_ns + ns) - kNameWidth; }
};

// Adds one access or call to the lane, extending the last bar instead when it has the same key
// and is too close to draw apart.
void AddToLane(Lane &lane, const Scale &scale, uint64_t start_ns, uint64_t end_ns,
               const std::string &key, const std::string &label) {
  if (!lane.bars.empty()) {
    Bar &last = lane.bars.back();
    if (!key.empty() && last.key == key && start_ns >= last.end_ns &&
        scale.Px(start_ns - last.end_ns) < kMergeGapPx) {
      last.end_ns = std::max(last.end_ns, end_ns);
      last.count++;
      return;
    }
  }
  lane.bars.push_back({start_ns, end_ns, key, label});
}

// Merges neighbouring bars until the lane holds at most kMaxBarsPerLane: bars that fall into
// one of that many equal stretches of time become one bar with their total count.
void BoundLane(Lane &lane, const Scale &scale) {
  if (lane.bars.size() <= kMaxBarsPerLane) {
    return;
  }
  const uint64_t span = std::max<uint64_t>(scale.last_ns - scale.first_ns, 1);
  std::vector<Bar> bounded;
  size_t previous_bin = SIZE_MAX;
  for (const Bar &bar : lane.bars) {
    const size_t bin =
        static_cast<size_t>((bar.start_ns - scale.first_ns) * kMaxBarsPerLane / (span + 1));
    if (bin == previous_bin) {
      Bar &last = bounded.back();
      last.end_ns = std::max(last.end_ns, bar.end_ns);
      if (last.key != bar.key) {
        last.key.clear();
        last.label = lane.merged;
      }
      last.count += bar.count;
      continue;
    }
    bounded.push_back(bar);
    previous_bin = bin;
  }
  lane.bars = std::move(bounded);
}

std::string Escape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string Micro(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1000.0);
  return text;
}

std::string BarText(const Bar &bar) {
  return bar.count > 1 ? bar.label + " x" + std::to_string(bar.count) : bar.label;
}

struct Lanes {
  std::vector<Lane> i2c; // by bus
  Lane sideband{"sideband", "#4c72b0", {}};
  Lane semaphore{"semaphore", "#dd8452", {}};
  Lane pmc{"PMC", "#55a868", {}};
  Lane msrs{"CPU MSRs", "#8172b3", {}};
  Lane calls{"firmware calls", "#937860", {}};
  Lane waits{"waits", "#8c8c8c", {}};
  Lane faults{"faults", "#c44e52", {}, true, "several faults: see the report"};
  Lane progress{"progress codes", "#2a9d8f", {}, true, "codes"};
  Lane serial{"serial log", "#264653", {}, true, "lines"};
};

void AddTransfers(Lanes &lanes, const sim::Platform &platform, const Scale &scale, size_t begin,
                  std::vector<bool> &in_transfer) {
  const auto &events = platform.trace().events();
  std::vector<sim::I2cTransferSpan> spans;
  const std::vector<sim::I2cTransfer> transfers =
      sim::DecodeI2cTransfers(platform.trace(), platform.machine(), &spans);
  for (size_t t = 0; t < transfers.size(); t++) {
    if (spans[t].first < begin) {
      continue;
    }
    for (size_t i = spans[t].first; i <= spans[t].last; i++) {
      in_transfer[i] = true;
    }
    AddToLane(lanes.i2c[transfers[t].bus], scale, events[spans[t].first].time_ns,
              events[spans[t].last].time_ns, "", I2cTransferText(I2cTransferJson(transfers[t])));
  }
}

// The semaphore's states from its register as the sideband shows it: requested until a read
// sees the grant, held until a write clears the grant (the request bit it carries is no new
// request); polls counted while requested.
void AddSemaphore(Lane &lane, const std::vector<sim::SidebandAccess> &sideband, uint64_t last_ns) {
  std::optional<uint64_t> requested;
  bool holding = false; // a plain flag and time: g++ -O2 misreads an optional's state here
  uint64_t held_ns = 0;
  uint64_t polls = 0;
  for (const sim::SidebandAccess &access : sideband) {
    if (access.port != kPowerUnitPort || access.reg != sim::PowerUnit::kSemaphore) {
      continue;
    }
    const bool write = access.opcode == kSidebandWrite;
    if (write && holding && (access.value & sim::PowerUnit::kGrant) == 0) {
      lane.bars.push_back({held_ns, access.time_ns, "", "held"});
      holding = false;
    } else if (write && (access.value & sim::PowerUnit::kRequest) != 0) {
      if (requested) { // the driver gave up waiting and asks again
        lane.bars.push_back({*requested, access.time_ns, "", "not granted", polls, kRefusedFill});
      }
      requested = access.time_ns;
      polls = 0;
    } else if (write && requested) {
      lane.bars.push_back({*requested, access.time_ns, "", "given up", polls, kRefusedFill});
      requested.reset();
    } else if (!write && requested) {
      polls++;
      if ((access.value & sim::PowerUnit::kGrant) != 0) {
        lane.bars.push_back({*requested, access.time_ns, "", "requested", polls, kWaitingFill});
        requested.reset();
        holding = true;
        held_ns = access.time_ns;
      }
    }
  }
  if (requested) {
    lane.bars.push_back({*requested, last_ns, "", "never granted", polls, kRefusedFill});
  }
  if (holding) {
    lane.bars.push_back({held_ns, last_ns, "", "held, not given back"});
  }
}

std::string SidebandLabel(const sim::SidebandAccess &access) {
  return std::string(access.opcode == kSidebandWrite ? "write " : "read ") +
         sim::HexString(access.port, 2) + ":" + sim::HexString(access.reg, 3);
}

bool IsSidebandRegister(const sim::Event &event) {
  const uint64_t offset = event.target - sim::PciConfigSpace::kBase;
  return event.target >= sim::PciConfigSpace::kBase && offset >= kHostBridgeSidebandFirst &&
         offset <= kHostBridgeSidebandLast;
}

// The bus whose controller decodes the address, if any.
std::optional<uint8_t> ControllerBus(const sim::Machine &machine, size_t buses, uint64_t address) {
  for (uint8_t bus = 0; bus < buses; bus++) {
    const uint64_t base = machine.i2c_controller(bus).decoded_base();
    if (base != 0 && address >= base && address < base + sim::I2cController::kBlockSize) {
      return bus;
    }
  }
  return std::nullopt;
}

bool StartsWith(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

// One hardware access into its lane, when it belongs to one drawn.
void AddAccess(Lanes &lanes, const sim::Machine &machine, const Scale &scale,
               const sim::Event &event) {
  const bool mmio =
      event.kind == sim::EventKind::MmioRead || event.kind == sim::EventKind::MmioWrite;
  const bool write = event.kind == sim::EventKind::MmioWrite ||
                     event.kind == sim::EventKind::PortOut ||
                     event.kind == sim::EventKind::MsrWrite;
  if (event.kind == sim::EventKind::MsrRead || event.kind == sim::EventKind::MsrWrite) {
    const std::string label =
        std::string(write ? "write " : "read ") + sim::HexString(event.target);
    AddToLane(lanes.msrs, scale, event.time_ns, event.time_ns, label, label);
    return;
  }
  if (mmio && IsSidebandRegister(event)) {
    return; // drawn as the sideband accesses they make up
  }
  if (mmio) {
    if (const std::optional<uint8_t> bus = ControllerBus(machine, lanes.i2c.size(), event.target)) {
      AddToLane(lanes.i2c[*bus], scale, event.time_ns, event.time_ns, "controller", "controller");
      return;
    }
  }
  const std::string target = machine.DescribeTarget(event.kind, event.target);
  if (StartsWith(target, "pmc ")) {
    const std::string label = std::string(write ? "write " : "read ") + target.substr(4);
    AddToLane(lanes.pmc, scale, event.time_ns, event.time_ns, label, label);
  } else if (StartsWith(target, "acpi-io ") && !write) {
    AddToLane(lanes.waits, scale, event.time_ns, event.time_ns, "PM timer", "PM timer");
  }
}

// "0x10 Entry": a progress code by its value and the driver's name for it.
std::string ProgressLabel(uint8_t value) {
  const ProgressCodeInfo *info = FindProgressCode(value);
  return sim::HexString(value, 2) + (info != nullptr ? std::string(" ") + info->name : "");
}

// The progress codes and the UART's lines of this boot, each line from its first byte's end to
// its last's, labelled with its text after the driver's prefix.
void AddDebugOutput(Lanes &lanes, const sim::Platform &platform, const Scale &scale) {
  for (const sim::ProgressCode &code : platform.progress_codes()) {
    if (code.at_ns >= scale.first_ns) {
      AddToLane(lanes.progress, scale, code.at_ns, code.at_ns, "", ProgressLabel(code.value));
    }
  }
  for (const LogLine &line : SimulatedSerialLog(platform).lines) {
    if (line.started_ns < scale.first_ns) {
      continue;
    }
    std::string text = ShownLogText(line.text);
    if (const size_t prefix = text.find(kDriverLinePrefix); prefix != std::string::npos) {
      text.erase(0, prefix + kDriverLinePrefix.size());
    }
    AddToLane(lanes.serial, scale, line.started_ns, line.at_ns, "", text);
  }
}

Lanes BuildLanes(const sim::Platform &platform, const Scale &scale, size_t begin) {
  const auto &events = platform.trace().events();
  const sim::Machine &machine = platform.machine();
  Lanes lanes;
  for (size_t bus = 0; bus < platform.scenario().i2c_controllers.size(); bus++) {
    lanes.i2c.push_back({"I2C bus " + std::to_string(bus), "#da8bc3", {}});
  }
  std::vector<bool> in_transfer(events.size(), false);
  AddTransfers(lanes, platform, scale, begin, in_transfer);
  const std::vector<sim::Event> slice(events.begin() + static_cast<std::ptrdiff_t>(begin),
                                      events.end());
  const std::vector<sim::SidebandAccess> sideband = sim::DecodeSideband(slice);
  for (const sim::SidebandAccess &access : sideband) {
    const std::string label = SidebandLabel(access);
    AddToLane(lanes.sideband, scale, access.time_ns, access.time_ns, label, label);
  }
  AddSemaphore(lanes.semaphore, sideband, scale.last_ns);
  AddDebugOutput(lanes, platform, scale);
  for (size_t i = begin; i < events.size(); i++) {
    const sim::Event &event = events[i];
    if (event.kind == sim::EventKind::Service) {
      Lane &lane = event.name == "Stall" ? lanes.waits : lanes.calls;
      AddToLane(lane, scale, event.time_ns, event.time_ns, event.name, event.name);
    } else if (event.kind == sim::EventKind::Fault) {
      AddToLane(lanes.faults, scale, event.time_ns, event.time_ns, event.name, event.name);
    } else if (event.kind == sim::EventKind::Stall) {
      AddToLane(lanes.waits, scale, event.time_ns, event.time_ns + event.value, "stall",
                event.name);
    } else if (!in_transfer[i]) {
      AddAccess(lanes, machine, scale, event);
    }
  }
  return lanes;
}

// The lanes drawn, top to bottom: I2C buses the driver used, then the rest when not empty
// (the sideband, semaphore, PMC, calls and waits lanes always, so every boot reads alike).
std::vector<Lane> OrderedLanes(Lanes &&lanes) {
  std::vector<Lane> out;
  for (Lane &lane : lanes.i2c) {
    if (!lane.bars.empty()) {
      out.push_back(std::move(lane));
    }
  }
  for (Lane *lane : {&lanes.sideband, &lanes.semaphore, &lanes.pmc, &lanes.msrs, &lanes.calls,
                     &lanes.waits, &lanes.faults, &lanes.progress, &lanes.serial}) {
    const bool optional = lane == &lanes.msrs || lane == &lanes.faults || lane == &lanes.progress ||
                          lane == &lanes.serial;
    if (!optional || !lane->bars.empty()) {
      out.push_back(std::move(*lane));
    }
  }
  return out;
}

// Where each bar's label goes: its x and its row counted up from the bar, or none when it is
// left to the bar's tooltip; and how many rows the lane needs.
struct LabelPlace {
  double x;
  std::optional<int> row;
};
struct LaneLabels {
  std::vector<LabelPlace> places; // one a bar
  int rows = kLabelRows;
};

// A label goes in the row nearest its bar with room for it. A lane that shows every label keeps
// each on the page, moved left if need be, and adds rows up to its bound.
LaneLabels PlaceLabels(const Lane &lane, const Scale &scale) {
  const int most_rows = lane.every_label ? kMaxLabelRowsEveryLabel : kLabelRows;
  LaneLabels labels;
  std::vector<double> row_end;
  for (const Bar &bar : lane.bars) {
    const double text_width = static_cast<double>(BarText(bar).size()) * kCharWidth;
    double x = scale.X(bar.start_ns);
    if (lane.every_label) {
      x = std::max<double>(kNameWidth, std::min(x, kPageWidth - text_width));
    }
    LabelPlace place{.x = x, .row = std::nullopt};
    for (int row = 0; row < most_rows && x + text_width <= kPageWidth; row++) {
      if (static_cast<size_t>(row) == row_end.size()) {
        row_end.push_back(0.0);
      }
      if (x >= row_end[row]) {
        place.row = row;
        row_end[row] = x + text_width + kCharWidth;
        labels.rows = std::max(labels.rows, row + 1);
        break;
      }
    }
    labels.places.push_back(place);
  }
  return labels;
}

int LaneHeight(const LaneLabels &labels) {
  return labels.rows * kLabelRowHeight + kBarHeight + kLanePadding;
}

void DrawLane(std::ostringstream &svg, const Lane &lane, const LaneLabels &labels,
              const Scale &scale, int top) {
  const int bar_top = top + labels.rows * kLabelRowHeight;
  svg << "<g class=\"lane\">\n<text x=\"8\" y=\"" << bar_top + kBarHeight - 3
      << "\" class=\"lane-name\">" << Escape(lane.name) << "</text>\n";
  svg << "<line x1=\"" << kNameWidth << "\" x2=\"" << kNameWidth + kPlotWidth << "\" y1=\""
      << bar_top + kBarHeight / 2 << "\" y2=\"" << bar_top + kBarHeight / 2
      << "\" class=\"lane-line\"/>\n";
  for (size_t i = 0; i < lane.bars.size(); i++) {
    const Bar &bar = lane.bars[i];
    const double x = scale.X(bar.start_ns);
    const double width = std::max(scale.X(bar.end_ns) - x, kMinBarWidth);
    const std::string text = BarText(bar);
    svg << "<rect x=\"" << x << "\" y=\"" << bar_top << "\" width=\"" << width << "\" height=\""
        << kBarHeight << "\" fill=\"" << (bar.fill != nullptr ? bar.fill : lane.colour.c_str())
        << "\"><title>" << Escape(bar.tooltip.empty() ? text : bar.tooltip) << ", "
        << Micro(bar.start_ns) << " to " << Micro(bar.end_ns) << "</title></rect>\n";
    if (const LabelPlace &place = labels.places[i]; place.row) {
      svg << "<text x=\"" << place.x << "\" y=\"" << bar_top - *place.row * kLabelRowHeight - 2
          << "\" class=\"label\">" << Escape(text) << "</text>\n";
    }
  }
  svg << "</g>\n";
}

// One line of the fault legend: the fault's text, when it first came and how often.
struct LegendEntry {
  std::string text;
  uint64_t first_ns;
  uint64_t count;
};

// Numbers the fault lane's bars "F1", "F2", ... by their text, in the order the texts first
// came, and returns those texts: the legend.
std::vector<LegendEntry> NumberFaults(std::vector<Lane> &lanes) {
  std::vector<LegendEntry> legend;
  for (Lane &lane : lanes) {
    if (lane.name != "faults") {
      continue;
    }
    for (Bar &bar : lane.bars) {
      auto entry = std::find_if(legend.begin(), legend.end(),
                                [&](const LegendEntry &e) { return e.text == bar.label; });
      if (entry == legend.end()) {
        legend.push_back({bar.label, bar.start_ns, 0});
        entry = legend.end() - 1;
      }
      entry->count += bar.count;
      bar.label = "F" + std::to_string(entry - legend.begin() + 1);
      bar.tooltip = bar.label + " " + entry->text;
    }
  }
  return legend;
}

size_t LegendRows(const std::vector<LegendEntry> &legend) {
  return std::min(legend.size(), kMaxLegendRows) + (legend.size() > kMaxLegendRows ? 1 : 0);
}

void DrawLegend(std::ostringstream &svg, const std::vector<LegendEntry> &legend, int top) {
  for (size_t i = 0; i < std::min(legend.size(), kMaxLegendRows); i++) {
    const LegendEntry &entry = legend[i];
    svg << "<text x=\"8\" y=\"" << top + static_cast<int>(i + 1) * kLegendRowHeight
        << "\" class=\"legend\">F" << i + 1 << "  " << Micro(entry.first_ns) << "  "
        << Escape(entry.text) << (entry.count > 1 ? " (x" + std::to_string(entry.count) + ")" : "")
        << "</text>\n";
  }
  if (legend.size() > kMaxLegendRows) {
    svg << "<text x=\"8\" y=\"" << top + static_cast<int>(kMaxLegendRows + 1) * kLegendRowHeight
        << "\" class=\"legend\">... and " << legend.size() - kMaxLegendRows
        << " more faults: the report lists them all</text>\n";
  }
}

void DrawMarker(std::ostringstream &svg, double x, int bottom, const char *name, int row) {
  svg << "<line x1=\"" << x << "\" x2=\"" << x << "\" y1=\"" << kHeaderHeight - 22 + row * 11
      << "\" y2=\"" << bottom << "\" class=\"marker\"/>\n<text x=\"" << x + 3 << "\" y=\""
      << kHeaderHeight - 14 + row * 11 << "\" class=\"marker-name\">" << name << "</text>\n";
}

void DrawAxis(std::ostringstream &svg, const Scale &scale, int bottom) {
  const uint64_t span = scale.last_ns - scale.first_ns;
  for (int tick = 0; tick <= kAxisTicks; tick++) {
    const uint64_t ns = scale.first_ns + span * static_cast<uint64_t>(tick) / kAxisTicks;
    const double x = scale.X(ns);
    svg << "<line x1=\"" << x << "\" x2=\"" << x << "\" y1=\"" << kHeaderHeight - 34 << "\" y2=\""
        << bottom << "\" class=\"grid\"/>\n<text x=\"" << x << "\" y=\"" << kHeaderHeight - 38
        << "\" text-anchor=\""
        << (tick == 0            ? "start"
            : tick == kAxisTicks ? "end"
                                 : "middle")
        << "\" class=\"tick\">" << Micro(ns) << "</text>\n";
  }
}

} // namespace

std::string TimelineSvg(const sim::Platform &platform) {
  const auto &events = platform.trace().events();
  const size_t begin = std::min(platform.entry_trace_start(), events.size());
  const size_t ready = platform.ready_to_boot_trace_start();
  const bool signalled = ready > begin;
  // Virtual time moves only with accesses, so a window ends at its last event's time.
  const uint64_t last_ns = events.empty() ? 0 : events.back().time_ns;
  const uint64_t entry_end_ns = signalled ? events[ready - 1].time_ns : last_ns;
  const uint64_t entry_ns = entry_end_ns - std::min(platform.entry_ns(), entry_end_ns);
  // Bytes still on the wire when the trace ended are drawn where they leave it.
  const uint64_t last_sent_ns =
      platform.serial_output().empty() ? 0 : platform.serial_output().back().at_ns;
  const Scale scale{entry_ns, std::max({last_ns, last_sent_ns, entry_ns + 1})};

  std::vector<Lane> lanes = OrderedLanes(BuildLanes(platform, scale, begin));
  for (Lane &lane : lanes) {
    BoundLane(lane, scale);
  }
  const std::vector<LegendEntry> legend = NumberFaults(lanes);
  std::vector<LaneLabels> labels;
  int bottom = kHeaderHeight;
  for (const Lane &lane : lanes) {
    labels.push_back(PlaceLabels(lane, scale));
    bottom += LaneHeight(labels.back());
  }
  const int height =
      bottom + static_cast<int>(LegendRows(legend)) * kLegendRowHeight + kFooterHeight;

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kPageWidth << "\" height=\""
      << height << "\" viewBox=\"0 0 " << kPageWidth << " " << height << "\">\n"
      << "<style>text{font-family:sans-serif;font-size:10px;fill:#222}"
         ".lane-name{font-size:12px;font-weight:bold}.title{font-size:13px;font-weight:bold}"
         ".tick{fill:#666}.grid{stroke:#eee}.lane-line{stroke:#ccc}"
         ".marker{stroke:#c00;stroke-dasharray:4 3}.marker-name{fill:#c00;font-weight:bold}"
         ".legend{fill:#c44e52}"
         "</style>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"8\" y=\"16\" class=\"title\">thermal-sim boot timeline: "
      << Micro(last_ns - entry_ns) << " of virtual time, " << platform.faults().size()
      << " fault(s)</text>\n";
  DrawAxis(svg, scale, bottom);
  int top = kHeaderHeight;
  for (size_t i = 0; i < lanes.size(); i++) {
    DrawLane(svg, lanes[i], labels[i], scale, top);
    top += LaneHeight(labels[i]);
  }
  DrawLegend(svg, legend, bottom);
  DrawMarker(svg, scale.X(entry_ns), bottom, "entry point", 0);
  if (signalled) {
    const uint64_t ready_ns = last_ns - std::min(platform.ready_to_boot_ns(), last_ns);
    DrawMarker(svg, scale.X(ready_ns), bottom, "ready-to-boot", 1);
  }
  svg << "</svg>\n";
  return svg.str();
}

void WriteTimeline(const sim::Platform &platform, const std::string &path) {
  WriteWholeFile(path, TimelineSvg(platform), "the timeline");
}

} // namespace report
