// Rendering: the report document as readable text, one function a section, and the trace one
// event a line.
#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "acpi_report.h"
#include "report.h"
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

// One trace event of the document: a firmware call, a fault, a stall or a hardware access.
void FormatEventLine(std::ostream &out, const json &event) {
  out << "  " << std::setw(12) << event.value("time_ns", uint64_t{0}) << " ns  ";
  if (event.contains("service")) {
    out << Scalar(event["service"]) << "(" << Scalar(event["arguments"]) << ") -> "
        << Scalar(event["status"]);
  } else if (event.contains("fault")) {
    out << "FAULT " << Scalar(event["fault"]);
  } else if (event.contains("stall")) {
    out << "STALL " << Scalar(event["stall"]);
  } else {
    out << std::left << std::setw(10) << Scalar(event["kind"]) << std::right << " "
        << Scalar(event["target"]) << " (" << Scalar(event["device"]) << ") w"
        << Scalar(event["width"]) << " := " << Scalar(event["value"]);
  }
  out << "\n";
}

// A counted section of trace events, one a line.
void EventsSection(std::ostream &out, const std::string &title, const json &events) {
  Section(out, Counted(title, events));
  for (const json &event : events) {
    FormatEventLine(out, event);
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
    out << "  bus " << Scalar(transfer["bus"]) << " slave " << Scalar(transfer["slave"]) << " reg "
        << Scalar(transfer["register"]) << " " << std::left << std::setw(5)
        << Scalar(transfer["direction"]) << std::right << " " << Scalar(transfer["value"]) << "  "
        << Scalar(transfer["status"]) << "\n";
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

// The faults the platform recorded. A run of the same fault (a driver spinning on an access
// nothing decodes) is one line with its count and the time of the last one, the repeats the
// machine only counted included.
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
    FormatEventLine(out, faults[i]);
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

// The text's sections, in the order it shows them.
constexpr SectionWriter kSections[] = {
    ScenarioSection,        EntrySection,         SettingsSection,
    PmcHandshakeSection,    MsrsSection,          PmicIdSection,
    PowerUnitWritesSection, ArbitrationSection,   NvsSection,
    I2cTransfersSection,    AcpiSection,          HardwareWritesSection,
    ResetsSection,          FirmwareCallsSection, PoolLeftSection,
    SerialLogSection,       ProgressCodesSection, FaultsSection,
    VirtualTimeSection,     TimeBudgetSection,
};

} // namespace

std::string FormatText(const json &report) {
  std::ostringstream out;
  for (const SectionWriter write : kSections) {
    write(out, report);
  }
  return out.str();
}

std::string FormatTraceEvent(const sim::Platform &platform, const sim::Event &event) {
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
