// Serial logs as lines, and a log captured on a board held against the log of the simulated
// boot: the driver's lines of each (those with the driver's prefix, from the prefix to the
// line's end), compared in order, and the first finding with the trace events around it.
// The comparison is a pure function of the two logs and the trace; reading the board's file and
// gathering the simulated side from a platform are apart from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/platform.h"

namespace report {

// What starts each of the driver's lines on the serial port.
inline constexpr std::string_view kDriverLinePrefix = "ThermalDxe: ";
// A board's log larger than this is refused: a boot's log is kilobytes, a capture left running
// for days megabytes; this much is neither and would only be held in memory whole.
inline constexpr size_t kMaxBoardLogBytes = 16 * 1024 * 1024;
// The trace events shown before and after the simulated line's time.
inline constexpr size_t kTraceContextEvents = 4;

// A line of a serial log: its number among all the log's lines (from 1, lines ended by LF), its
// text without the line end, and when its first and its last byte left the UART.
struct LogLine {
  size_t line_number = 0;
  std::string text;
  uint64_t started_ns = 0; // times are 0 for a board's log: it has none
  uint64_t at_ns = 0;
  bool cut = false; // the log's last line, with no line end
};

struct SerialLog {
  std::vector<LogLine> lines; // in order: every line, or the driver's alone
  size_t total_lines = 0;     // every line of the log, the driver's and the others'
  size_t crlf_lines = 0;      // lines that ended with CR LF (or more CRs)
  size_t bytes_not_text = 0;  // bytes neither printable ASCII nor tab, CR or LF
  bool last_line_cut = false; // the log ends without a line end
};

// Every line of a log. byte_times, when given, holds one time per byte of bytes. Trailing CRs
// are a line end's; any other byte outside printable ASCII stays in the text (ShownLogText shows
// it as \xNN), so that it differs from what the driver wrote.
SerialLog SplitLog(std::string_view bytes, std::span<const uint64_t> byte_times = {});
// The driver's lines of a log, each from the prefix on.
SerialLog ParseDriverLog(std::string_view bytes, std::span<const uint64_t> byte_times = {});

// Every line the platform's UART sent, and the simulated boot's log of the driver's lines.
SerialLog SimulatedSerialLog(const sim::Platform &platform);
SerialLog SimulatedDriverLog(const sim::Platform &platform);

// A log line's text as the reports show it: printable ASCII as it is, any other byte as \xNN.
std::string ShownLogText(const std::string &text);

// One trace event of the simulation, as the report's trace shows it in text and in JSON.
struct TraceEntry {
  uint64_t time_ns = 0;
  std::string text;
  nlohmann::ordered_json json;
};

// The platform's trace without the UART's own register accesses, which only carry the log.
std::vector<TraceEntry> TraceEntriesBesideTheLog(const sim::Platform &platform);

enum class LogFinding {
  Agree,           // every driver line of both logs agrees
  Differs,         // a line of each, with other text
  Missing,         // the simulated line is not on the board, whose next line is the one after it
  Extra,           // the board's line is not in the simulation, which goes on with the next one
  MissingAtTheEnd, // the board's log ends before the simulated log
  ExtraAtTheEnd,   // the board's log goes on after the simulated log ended
};

const char *LogFindingName(LogFinding finding);

struct LogComparison {
  LogFinding finding = LogFinding::Agree;
  size_t agreeing_lines = 0; // driver lines that agreed before the finding
  // The two sides of the finding: absent where that log has no line there.
  std::optional<LogLine> board;
  std::optional<LogLine> simulated;
  size_t lines_left_over = 0; // for the findings at the end: the lines the other log has more
  uint64_t around_ns = 0; // the simulated line's start (its first byte left), else the last's end
  std::vector<TraceEntry> trace_before;
  std::vector<TraceEntry> trace_after;
  // What the two logs were.
  size_t board_total_lines = 0;
  size_t board_driver_lines = 0;
  size_t board_crlf_lines = 0;
  size_t board_bytes_not_text = 0;
  bool board_last_line_cut = false;
  size_t simulated_driver_lines = 0;
};

// Compares the driver's lines in order. A cut line agrees when it is a prefix of the other
// side's. At the first line that does not agree, the board's line is taken for an extra one when
// the board's next line agrees with the simulated one, the simulated line for a missing one when
// the board's line agrees with the simulation's next; otherwise the two differ.
LogComparison CompareDriverLogs(const SerialLog &board, const SerialLog &simulated,
                                const std::vector<TraceEntry> &trace);

// The comparison as text (where names the board's file) and as a JSON document.
std::string FormatLogComparisonText(const LogComparison &comparison, const std::string &where);
nlohmann::ordered_json LogComparisonJson(const LogComparison &comparison, const std::string &where);

// Logs that cannot be compared: a board's file that is unreadable, too large or holds no driver
// line, or a simulated boot whose driver wrote none (a release build).
struct CompareLogError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The driver's lines of the board's file; CompareLogError when the file is missing, a
// directory, unreadable, larger than kMaxBoardLogBytes or holds no driver line.
SerialLog ReadBoardLog(const std::string &path);

// The board's log against the platform's boot (run already); CompareLogError when the simulated
// driver wrote no line.
LogComparison CompareWithBoot(const sim::Platform &platform, const SerialLog &board);

} // namespace report
