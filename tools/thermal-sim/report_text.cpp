// Rendering: the report document as readable text, one function a section, and the trace one
// event a line.
#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "acpi_report.h"
#include "notation.h"
#include "report.h"
#include "sim/firmware/firmware.h"
#include "time_budget.h"

namespace report {

using json = nlohmann::ordered_json;

namespace {

// A value as the text shows it: a string without its quotes, anything else as JSON.
std::string Scalar(const json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A section's title line, after a blank line.
void Section(std::ostream &out, const std::string &title) {
  out << "\n" << title << "\n";
}

// A section's title with the number of entries its list holds.
std::string Counted(const std::string &title, const json &list) {
  return title + " (" + std::to_string(list.size()) + ")";
}

// "none" for a list with no entries.
void NoneIfEmpty(std::ostream &out, const json &list) {
  if (list.empty()) {
    out << "  none\n";
  }
}

// Appends a value as an event line shows it, without copying a string: a string without its
// quotes, anything else as JSON.
void AppendShown(std::string &line, const json &value) {
  if (value.is_string()) {
    line += value.get_ref<const std::string &>();
  } else if (value.is_number_unsigned()) {
    line += std::to_string(value.get<uint64_t>()); // as JSON writes it, without a serializer
  } else {
    line += value.dump();
  }
}

// Finds an event's members in the order its line reads them: each search starts just after
// the member found last, so that members held in that order are each found at the first look.
struct MemberSearch {
  const json &event;
  size_t next = 0;
};

// The named member; one the event lacks is looked up as the document would be.
const json &NextMember(MemberSearch &search, std::string_view name) {
  const json::object_t &members = search.event.get_ref<const json::object_t &>();
  for (size_t looked = 0; looked < members.size(); ++looked) {
    const size_t at = (search.next + looked) % members.size();
    const auto &member = *(members.begin() + static_cast<std::ptrdiff_t>(at));
    if (std::string_view(member.first) == name) {
      search.next = at + 1;
      return member.second;
    }
  }
  return search.event[std::string(name)];
}

// The first member of the three that mark a line that is not a hardware access.
enum class LineKind { Service, Fault, Stall, Access };
LineKind LineKindOf(const json &event) {
  bool service = false, fault = false, stall = false;
  for (const auto &member : event.get_ref<const json::object_t &>()) {
    const std::string_view name = member.first;
    service = service || name == "service";
    fault = fault || name == "fault";
    stall = stall || name == "stall";
  }
  return service ? LineKind::Service
         : fault ? LineKind::Fault
         : stall ? LineKind::Stall
                 : LineKind::Access;
}

// Appends text in a column of at least `width` characters, padded with spaces after it (left
// aligned) or before it.
enum class Align { Left, Right };
void AppendInColumn(std::string &line, const std::string &text, size_t width, Align align) {
  const size_t pad = text.size() < width ? width - text.size() : 0;
  if (align == Align::Right) {
    line.append(pad, ' ');
  }
  line += text;
  if (align == Align::Left) {
    line.append(pad, ' ');
  }
}

// One trace event of the document: a firmware call, a fault, a stall or a hardware access,
// made as one string and written at once.
void FormatEventLine(std::ostream &out, const json &event) {
  constexpr size_t kTimeColumn = 12;
  constexpr size_t kKindColumn = 10; // "mmio-write", the longest hardware kind
  std::string line = "  ";
  AppendInColumn(line, std::to_string(event.value("time_ns", uint64_t{0})), kTimeColumn,
                 Align::Right);
  line += " ns  ";
  // Past the time an event is an object: value() has refused anything else.
  MemberSearch search{.event = event};
  switch (LineKindOf(event)) {
  case LineKind::Service:
    AppendShown(line, NextMember(search, "service"));
    line += "(";
    AppendShown(line, NextMember(search, "arguments"));
    line += ") -> " + StatusWithNumber(Scalar(NextMember(search, "status")));
    break;
  case LineKind::Fault:
    line += "FAULT ";
    AppendShown(line, NextMember(search, "fault"));
    break;
  case LineKind::Stall:
    line += "STALL ";
    AppendShown(line, NextMember(search, "stall"));
    break;
  case LineKind::Access:
    AppendInColumn(line, Scalar(NextMember(search, "kind")), kKindColumn, Align::Left);
    line += " ";
    AppendShown(line, NextMember(search, "target"));
    line += " (";
    AppendShown(line, NextMember(search, "device"));
    line += ") w";
    AppendShown(line, NextMember(search, "width"));
    line += " := ";
    AppendShown(line, NextMember(search, "value"));
    break;
  }
  line += "\n";
  out << line;
}

// One fault of the report's list: its time, its kind in a column, and its text.
void FormatFaultLine(std::ostream &out, const json &fault) {
  constexpr int kKindColumn = 14; // "scenario error", the longest kind
  out << "  " << std::setw(12) << fault.value("time_ns", uint64_t{0}) << " ns  " << std::left
      << std::setw(kKindColumn) << Scalar(fault["kind"]) << std::right << " FAULT "
      << Scalar(fault["fault"]) << "\n";
}

// A run of like events is shown once with its count: a block of up to this many events (a
// poll's accesses between two tries) repeated at least kMinFoldedRepeats times in a row.
constexpr size_t kMaxFoldedBlock = 4;
constexpr size_t kMinFoldedRepeats = 3;

// The member that says when an event happened.
constexpr std::string_view kTimeMember = "time_ns";

// Whether two events are alike: the same but for when they happened.
bool Alike(const json &a, const json &b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.is_object() && b.is_object()) {
    // Events of one kind hold the same members in the same order: compared side by side, with
    // a member by member search only once the names part.
    const json::object_t &left = a.get_ref<const json::object_t &>();
    const json::object_t &right = b.get_ref<const json::object_t &>();
    auto l = left.begin();
    for (auto r = right.begin(); l != left.end() && l->first == r->first; ++l, ++r) {
      if (std::string_view(l->first) != kTimeMember && l->second != r->second) {
        return false;
      }
    }
    if (l == left.end()) {
      return true;
    }
  }
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (it.key() != kTimeMember && (!b.contains(it.key()) || b[it.key()] != it.value())) {
      return false;
    }
  }
  return true;
}

// How many times in a row the block of `period` events at `start` occurs from there.
size_t RepeatsOf(const json &events, size_t start, size_t period) {
  size_t repeats = 1;
  while (start + (repeats + 1) * period <= events.size()) {
    const size_t next = start + repeats * period;
    for (size_t k = 0; k < period; ++k) {
      if (!Alike(events[start + k], events[next + k])) {
        return repeats;
      }
    }
    ++repeats;
  }
  return repeats;
}

// A counted section of trace events, one a line; a run of like events (a driver polling) is
// its block once and a line with the count and the time of the last, as the faults are.
void EventsSection(std::ostream &out, const std::string &title, const json &events) {
  Section(out, Counted(title, events));
  for (size_t i = 0; i < events.size();) {
    size_t period = 0, repeats = 0;
    for (size_t p = 1; p <= kMaxFoldedBlock && i + p * kMinFoldedRepeats <= events.size(); ++p) {
      const size_t r = RepeatsOf(events, i, p);
      if (r >= kMinFoldedRepeats && p * r > period * repeats) {
        period = p;
        repeats = r;
      }
    }
    if (period == 0) {
      FormatEventLine(out, events[i]);
      ++i;
      continue;
    }
    for (size_t k = 0; k < period; ++k) {
      FormatEventLine(out, events[i + k]);
    }
    const json &last = events[i + period * repeats - 1];
    out << "                    ... "
        << (period == 1 ? "" : "these " + std::to_string(period) + " lines ") << (repeats - 1)
        << " more times, the last " << (period == 1 ? "at " : "ending at ")
        << Scalar(last["time_ns"]) << " ns\n";
    i += period * repeats;
  }
}

// The title and the scenario the platform was built from.
void ScenarioSection(std::ostream &out, const json &report) {
  const json &scenario = report["scenario"];
  out << "Thermal DXE driver on the simulated platform\n";
  out << "  firmware revision " << Scalar(scenario["firmware_revision"]) << ", board "
      << Scalar(scenario["board_id"]) << ", PMIC type " << Scalar(scenario["pmic_type"])
      << ", SoC revision " << Scalar(scenario["soc_revision"]) << ", thermal policy "
      << Scalar(scenario["thermal_policy"]) << "\n";
  const json &image = report["driver_image"];
  out << "  driver: " << Scalar(image["kind"]) << " " << Scalar(image["path"]) << ", "
      << Scalar(image["size"]) << " bytes, SHA-256 " << Scalar(image["sha256"]);
  if (image.contains("link_map")) {
    out << ", link map "
        << (image["link_map"].is_null() ? "none beside it" : Scalar(image["link_map"]));
  }
  out << "\n";
}

// The entry point's status, why the settings are missing if they are, and ready-to-boot.
void EntrySection(std::ostream &out, const json &report) {
  out << "\nEntry point: " << Scalar(report["entry_status"]) << "\n";
  if (report["thermal_settings"].is_null()) {
    const bool refused =
        std::any_of(report["faults"].begin(), report["faults"].end(), [](const json &fault) {
          return fault["fault"].get<std::string>().find(kSettingsReader) != std::string::npos;
        });
    out << (refused ? "Thermal settings: unavailable (mThermalSettings lies where the image "
                      "cannot read: see the faults)\n"
                    : "Thermal settings: unavailable (the image says nowhere where "
                      "mThermalSettings is: its link map is not beside it)\n");
  }
  out << "Ready-to-boot signalled: "
      << (report["ready_to_boot_signalled"].get<bool>() ? "yes" : "no") << "\n";
}

// The driver's settings by field name, when the image let them be read.
void SettingsSection(std::ostream &out, const json &report) {
  if (!report["thermal_settings"].is_object()) {
    return;
  }
  Section(out, "Thermal settings");
  for (const auto &[name, value] : report["thermal_settings"].items()) {
    out << "  " << std::left << std::setw(24) << name << std::right << value.dump() << "\n";
  }
}

// The PMC handshake register: its reads, its writes and what the PMC took.
void PmcHandshakeSection(std::ostream &out, const json &report) {
  const json &pmc = report["pmc_handshake"];
  Section(out, "PMC handshake (register " + Scalar(pmc["register"]) + ")");
  out << "  " << Scalar(pmc["reads"]) << " reads, " << pmc["writes"].size() << " writes, "
      << Scalar(pmc["requests_taken"]) << " request(s) taken by the PMC; register now "
      << Scalar(pmc["value_now"]) << "\n";
  for (const json &write : pmc["writes"]) {
    out << "  " << std::setw(12) << write["time_ns"].get<uint64_t>() << " ns  write w"
        << Scalar(write["width"]) << " " << Scalar(write["value"]) << "\n";
  }
}

// Each MSR the platform implements, with its value before and after the boot.
void MsrsSection(std::ostream &out, const json &report) {
  Section(out, "MSRs");
  for (const json &msr : report["msrs"]) {
    out << "  " << Scalar(msr["msr"]) << "  " << Scalar(msr["before"]) << " -> "
        << Scalar(msr["after"]) << (msr["changed"].get<bool>() ? "" : "  (unchanged)") << "\n";
  }
}

// The PMIC ID as the entry point read it.
void PmicIdSection(std::ostream &out, const json &report) {
  out << "\nPMIC ID: " << Scalar(report["PmicId"]) << "\n";
}

// The power unit's register writes, in order.
void PowerUnitWritesSection(std::ostream &out, const json &report) {
  const json &writes = report["power_unit_writes"];
  Section(out, Counted("Power-unit writes", writes));
  for (const json &write : writes) {
    out << "  " << std::setw(12) << write["time_ns"].get<uint64_t>() << " ns  register "
        << Scalar(write["register"]) << " := " << Scalar(write["value"]) << "\n";
  }
}

// The host's activity on bus 6 that was not inside one of the power unit's grants.
void ArbitrationSection(std::ostream &out, const json &report) {
  const json &violations = report["arbitration_violations"];
  Section(out, "Arbitration violations on I2C bus 6");
  NoneIfEmpty(out, violations);
  for (const json &violation : violations) {
    out << "  " << violation["time_ns"].get<uint64_t>() << " ns  bus " << Scalar(violation["bus"])
        << "\n";
  }
}

// The Global NVS fields the driver wrote, with their offsets.
void NvsSection(std::ostream &out, const json &report) {
  const json &fields = report["global_nvs_written"];
  Section(out, Counted("Global NVS fields written", fields));
  for (const json &field : fields) {
    out << "  " << Scalar(field["offset"]) << "  " << std::left << std::setw(22)
        << Scalar(field["field"]) << std::right << Scalar(field["value"]) << "\n";
  }
}

// The I2C transfers decoded from the controllers' accesses.
void I2cTransfersSection(std::ostream &out, const json &report) {
  const json &transfers = report["i2c_transfers"];
  Section(out, Counted("I2C transfers", transfers));
  NoneIfEmpty(out, transfers);
  for (const json &transfer : transfers) {
    out << "  " << I2cTransferText(transfer) << "\n";
  }
}

// The ACPI tables the driver installed, patched or removed.
void AcpiSection(std::ostream &out, const json &report) {
  out << "\n" << FormatAcpiTables(report["acpi"]);
}

// Every MMIO, port and MSR write, in order.
void HardwareWritesSection(std::ostream &out, const json &report) {
  EventsSection(out, "Hardware writes", report["hardware_writes"]);
}

// The resets the driver requested at the reset-control port.
void ResetsSection(std::ostream &out, const json &report) {
  const json &resets = report["resets_requested"];
  Section(out, "Resets requested");
  NoneIfEmpty(out, resets);
  for (const json &reset : resets) {
    out << "  " << reset["time_ns"].get<uint64_t>()
        << " ns  port 0xCF9 := " << Scalar(reset["value"]) << "\n";
  }
}

// Every firmware call, with its arguments and status.
void FirmwareCallsSection(std::ostream &out, const json &report) {
  EventsSection(out, "Firmware calls", report["firmware_calls"]);
}

// Pool buffers still allocated after the boot, and who allocated them.
void PoolLeftSection(std::ostream &out, const json &report) {
  const json &buffers = report["pool_left_allocated"];
  Section(out, "Pool buffers left allocated");
  NoneIfEmpty(out, buffers);
  for (const json &buffer : buffers) {
    out << "  " << Scalar(buffer["address"]) << " " << Scalar(buffer["size"]) << " bytes from "
        << Scalar(buffer["allocated_by"]) << "\n";
  }
}

// The lines the UART sent, each with the time its line end left the wire.
void SerialLogSection(std::ostream &out, const json &report) {
  const json &lines = report["serial_log"];
  Section(out, Counted("Serial log", lines));
  if (lines.empty()) {
    out << "  none: the driver wrote nothing to the serial port\n";
  }
  for (const json &line : lines) {
    out << "  " << std::setw(12) << line["ended_ns"].get<uint64_t>() << " ns  "
        << Scalar(line["text"])
        << (line["cut"].get<bool>() ? "  (cut: the boot ended before its line end)" : "") << "\n";
  }
}

// The bytes written to port 0x80, each by the driver's name for it and what it means.
void ProgressCodesSection(std::ostream &out, const json &report) {
  const json &codes = report["progress_codes"];
  Section(out, Counted("Progress codes on port 0x80", codes));
  if (codes.empty()) {
    out << "  none: the driver wrote no progress code\n";
  }
  for (const json &code : codes) {
    out << "  " << std::setw(12) << code["time_ns"].get<uint64_t>() << " ns  "
        << Scalar(code["value"]) << "  ";
    if (code["name"].is_null()) {
      out << "(not a code of the driver's list)\n";
    } else {
      out << std::left << std::setw(24) << Scalar(code["name"]) << std::right
          << Scalar(code["meaning"]) << "\n";
    }
  }
}

// The faults the platform recorded, each with its kind. A run of the same fault (a driver spinning
// on an access nothing decodes) is one line with its count and the time of the last one, the
// repeats the machine only counted included.
void FaultsSection(std::ostream &out, const json &report) {
  const json &faults = report["faults"];
  Section(out, "Faults");
  NoneIfEmpty(out, faults);
  for (size_t i = 0; i < faults.size();) {
    size_t end = i + 1;
    while (end < faults.size() && faults[end]["fault"] == faults[i]["fault"]) {
      end++;
    }
    const json &last = faults[end - 1];
    const uint64_t repeated = last.value("repeated", uint64_t{0});
    FormatFaultLine(out, faults[i]);
    if (end - i > 1 || repeated != 0) {
      out << "                    ... " << (end - i - 1 + repeated) << " more times, the last at "
          << Scalar(repeated != 0 ? last["last_repeat_ns"] : last["time_ns"]) << " ns\n";
    }
    i = end;
  }
}

// The virtual time of the entry point, of ready-to-boot and of the whole boot.
void VirtualTimeSection(std::ostream &out, const json &report) {
  const json &time = report["virtual_time_ns"];
  Section(out, "Virtual time");
  out << "  entry point   " << Scalar(time["entry_point"]) << " ns\n";
  out << "  ready-to-boot " << Scalar(time["ready_to_boot"]) << " ns\n";
  out << "  total         " << Scalar(time["total"]) << " ns, " << Scalar(report["trace_events"])
      << " trace events\n";
}

// The boot's virtual time against the hardware's lower bound, when the document holds it.
void TimeBudgetSection(std::ostream &out, const json &report) {
  if (!report.contains("time_budget")) {
    return;
  }
  Section(out, "Time budget (virtual time against the hardware's lower bound)");
  out << FormatTimeBudget(report["time_budget"]);
}

using SectionWriter = void (*)(std::ostream &, const json &);

struct TextSection {
  SectionWriter write;
  bool in_summary; // shown by --summary: the outcome, the settings, the faults, the time
};

// The text's sections, in the order it shows them.
constexpr TextSection kSections[] = {
    {.write = ScenarioSection, .in_summary = true},
    {.write = EntrySection, .in_summary = true},
    {.write = SettingsSection, .in_summary = true},
    {.write = PmcHandshakeSection, .in_summary = false},
    {.write = MsrsSection, .in_summary = false},
    {.write = PmicIdSection, .in_summary = false},
    {.write = PowerUnitWritesSection, .in_summary = false},
    {.write = ArbitrationSection, .in_summary = false},
    {.write = NvsSection, .in_summary = false},
    {.write = I2cTransfersSection, .in_summary = false},
    {.write = AcpiSection, .in_summary = false},
    {.write = HardwareWritesSection, .in_summary = false},
    {.write = ResetsSection, .in_summary = false},
    {.write = FirmwareCallsSection, .in_summary = false},
    {.write = PoolLeftSection, .in_summary = false},
    {.write = SerialLogSection, .in_summary = false},
    {.write = ProgressCodesSection, .in_summary = false},
    {.write = FaultsSection, .in_summary = true},
    {.write = VirtualTimeSection, .in_summary = false},
    {.write = TimeBudgetSection, .in_summary = true},
};

} // namespace

std::string FormatText(const json &report, TextDetail detail) {
  std::ostringstream out;
  for (const TextSection &section : kSections) {
    if (detail == TextDetail::Full || section.in_summary) {
      section.write(out, report);
    }
  }
  return out.str();
}

std::string FormatTraceEvent(const sim::Platform &platform, const sim::Event &event) {
  // A call's status by name, as the rest of the report gives it, with the number beside it.
  if (event.kind == sim::EventKind::Service) {
    return sim::Describe(event, sim::ServiceResultText(event.name, event.value));
  }
  std::string out = sim::Describe(event);
  if (sim::IsHardwareAccess(event.kind)) {
    out += "  " + platform.machine().DescribeTarget(event.kind, event.target);
  }
  return out;
}

std::string FormatTrace(const sim::Platform &platform) {
  std::string out;
  for (const sim::Event &event : platform.trace().events()) {
    out += FormatTraceEvent(platform, event) + "\n";
  }
  return out;
}

} // namespace report
