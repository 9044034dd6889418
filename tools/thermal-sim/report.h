// What a simulated boot did, gathered from the platform's trace and the models' final state:
// one JSON document (keys named after the system's own fields) and a readable text form of it.
// Running the boot is report_run.cpp, gathering the document report_gather.cpp, and rendering
// it as text report_text.cpp.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/platform.h"

namespace report {

using RunResult = sim::BootRun;

// Who reads the driver's settings out of the image, as a fault names it when the read is refused.
inline constexpr char kSettingsReader[] = "the report's mThermalSettings";

// Boots the platform (a fresh image), signals ready-to-boot when the entry point succeeded.
RunResult RunDriver(sim::Platform &platform);

// The report document of the boot the platform ran, and its trace as JSON events.
nlohmann::ordered_json BuildReport(sim::Platform &platform, const RunResult &result);
nlohmann::ordered_json TraceJson(const sim::Platform &platform);
// One trace event as TraceJson and FormatTrace show it.
nlohmann::ordered_json EventJson(const sim::Platform &platform, const sim::Event &event);
std::string FormatTraceEvent(const sim::Platform &platform, const sim::Event &event);

// A progress code of the driver's list: its name and what the driver is doing when it writes it.
struct ProgressCodeInfo {
  uint8_t value;
  const char *name;
  const char *meaning;
};
// The code's row in the driver's list; nullptr for a value not in it.
const ProgressCodeInfo *FindProgressCode(uint8_t value);

// The driver's settings as the loaded image holds them, by field name.
nlohmann::ordered_json ThermalSettingsJson(const sim::Platform &platform);

// How much of the report the text shows: every section, or the outcome, the settings, the
// faults and the time budget only.
enum class TextDetail { Full, Summary };

// The report document as readable text, section by section, and the trace one event a line.
std::string FormatText(const nlohmann::ordered_json &report, TextDetail detail = TextDetail::Full);
std::string FormatTrace(const sim::Platform &platform);

} // namespace report
