// Holding a board's serial log against the simulated boot's: a simulated log changed by hand the
// ways a board's log differs (a line missing, another value, an extra error, other firmware's
// lines, CR LF, a cut last line), each giving exactly its finding, the trace around it, and the
// refusal of what cannot be compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "compare_log.h"
#include "report.h"
#include "support/scratch_dir.h"
#include "support/thermal_sim_command.h"

namespace {

using report::LogComparison;
using report::LogFinding;
using report::SerialLog;
using ::testing::HasSubstr;
using ::testing::Not;

// A log as the simulated UART sends it, its lines CR LF ended, byte i leaving at kByteNs * (i+1).
constexpr uint64_t kByteNs = 100;

struct TimedLog {
  std::string bytes;
  std::vector<uint64_t> times;
};

TimedLog SimulatedBytes(const std::vector<std::string> &lines) {
  TimedLog log;
  for (const std::string &line : lines) {
    log.bytes += line + "\r\n";
  }
  for (size_t i = 0; i < log.bytes.size(); i++) {
    log.times.push_back(kByteNs * (i + 1));
  }
  return log;
}

std::string Joined(const std::vector<std::string> &lines, const std::string &end) {
  std::string out;
  for (const std::string &line : lines) {
    out += line + end;
  }
  return out;
}

// The first digit after the prefix, replaced by another.
std::string WithAnotherValue(std::string line) {
  const size_t digit = line.find_first_of("0123456789", report::kDriverLinePrefix.size());
  line.at(digit) = line.at(digit) == '0' ? '1' : '0';
  return line;
}

constexpr char kExtraError[] =
    "ThermalDxe: ERROR PMIC access bus 6 slave 0x6E register 0x00: EFI_DEVICE_ERROR";
constexpr char kFirmwareLine[] = "Loading driver at 0x0000DE17000 EntryPoint=0x0000DE18234";

// kN + k in a case stands for the simulated log's line count plus k (k may be negative).
constexpr size_t kN = 1'000'000;

// A board's log made from the simulated lines by hand, and exactly what comparing it finds. The
// edits take the driver's lines by index, so the same table holds for any log of six or more.
struct LogEditCase {
  const char *what;
  std::function<std::string(std::vector<std::string>)> board;
  LogFinding finding;
  size_t agreeing_lines;
  size_t board_line = 0;     // of the finding's board side, 0 for none
  size_t simulated_line = 0; // of its simulated side, 0 for none
  size_t lines_left_over = 0;
  bool cut = false; // the board's last line
};

const std::vector<LogEditCase> &BoardLogEdits() {
  static const std::vector<LogEditCase> cases = {
      {.what = "the simulator's own log",
       .board = [](std::vector<std::string> lines) { return Joined(lines, "\r\n"); },
       .finding = LogFinding::Agree,
       .agreeing_lines = kN},
      {.what = "other firmware's lines between, a timestamp before each, LF and CR CR LF line "
               "ends, bytes that are not text outside the driver's lines",
       .board =
           [](std::vector<std::string> lines) {
             std::string out = "\xff\xfe\r\n";
             for (size_t i = 0; i < lines.size(); i++) {
               out += std::string(kFirmwareLine) + "\r" + (i % 2 == 0 ? "\n" : "\r\n");
               out += "[" + std::to_string(i) + ".000] \x1b[0m" + lines[i] +
                      (i % 2 == 0 ? "\n" : "\r\r\n");
             }
             return out;
           },
       .finding = LogFinding::Agree,
       .agreeing_lines = kN},
      {.what = "a line missing, after a line of other firmware",
       .board =
           [](std::vector<std::string> lines) {
             lines.erase(lines.begin() + 2);
             return std::string(kFirmwareLine) + "\r\n" + Joined(lines, "\r\n");
           },
       .finding = LogFinding::Missing,
       .agreeing_lines = 2,
       .board_line = 4,
       .simulated_line = 3},
      {.what = "another value",
       .board =
           [](std::vector<std::string> lines) {
             lines[0] = WithAnotherValue(lines[0]);
             return Joined(lines, "\r\n");
           },
       .finding = LogFinding::Differs,
       .agreeing_lines = 0,
       .board_line = 1,
       .simulated_line = 1},
      {.what = "an extra error, after a line of other firmware",
       .board =
           [](std::vector<std::string> lines) {
             lines.insert(lines.begin() + 3, kExtraError);
             return std::string(kFirmwareLine) + "\r\n" + Joined(lines, "\r\n");
           },
       .finding = LogFinding::Extra,
       .agreeing_lines = 3,
       .board_line = 5,
       .simulated_line = 4},
      {.what = "other firmware's lines between, and another value: the board's line numbers",
       .board =
           [](std::vector<std::string> lines) {
             lines[4] = WithAnotherValue(lines[4]);
             std::string out;
             for (const std::string &line : lines) {
               out += std::string(kFirmwareLine) + "\n" + line + "\n";
             }
             return out;
           },
       .finding = LogFinding::Differs,
       .agreeing_lines = 4,
       .board_line = 10,
       .simulated_line = 5},
      {.what = "a byte that is not text in a driver line",
       .board =
           [](std::vector<std::string> lines) {
             lines[1].insert(report::kDriverLinePrefix.size() + 2, "\xc3");
             return Joined(lines, "\r\n");
           },
       .finding = LogFinding::Differs,
       .agreeing_lines = 1,
       .board_line = 2,
       .simulated_line = 2},
      {.what = "the last line cut, as far as it goes the simulated one",
       .board =
           [](std::vector<std::string> lines) {
             std::string out = Joined(lines, "\r\n");
             return out.substr(0, out.size() - 2 - lines.back().size() / 2);
           },
       .finding = LogFinding::Agree,
       .agreeing_lines = kN,
       .cut = true},
      {.what = "cut in the fourth line: the rest is missing at the end",
       .board =
           [](std::vector<std::string> lines) {
             lines.resize(4);
             lines[3].resize(report::kDriverLinePrefix.size() + 3);
             return Joined(lines, "\r\n").substr(0, Joined(lines, "\r\n").size() - 2);
           },
       .finding = LogFinding::MissingAtTheEnd,
       .agreeing_lines = 4,
       .simulated_line = 5,
       .lines_left_over = kN - 4,
       .cut = true},
      {.what = "a cut line that is not the start of the simulated one",
       .board =
           [](std::vector<std::string> lines) {
             lines.resize(3);
             lines[2] = kExtraError;
             return Joined(lines, "\r\n").substr(0, Joined(lines, "\r\n").size() - 5);
           },
       .finding = LogFinding::Differs,
       .agreeing_lines = 2,
       .board_line = 3,
       .simulated_line = 3,
       .cut = true},
      {.what = "the board stops two lines early",
       .board =
           [](std::vector<std::string> lines) {
             lines.resize(lines.size() - 2);
             return Joined(lines, "\r\n");
           },
       .finding = LogFinding::MissingAtTheEnd,
       .agreeing_lines = kN - 2,
       .simulated_line = kN - 1,
       .lines_left_over = 2},
      {.what = "an extra error at the end",
       .board =
           [](std::vector<std::string> lines) {
             lines.push_back(kExtraError);
             return Joined(lines, "\n");
           },
       .finding = LogFinding::ExtraAtTheEnd,
       .agreeing_lines = kN,
       .board_line = kN + 1,
       .lines_left_over = 1},
  };
  return cases;
}

size_t Resolved(size_t value, size_t lines) {
  return value >= kN / 2 ? value - kN + lines : value;
}

// Runs every case of the table against the simulated log given as its lines, and the trace.
void ExpectEachEditFound(const std::vector<std::string> &simulated_lines,
                         const std::vector<report::TraceEntry> &trace) {
  ASSERT_GE(simulated_lines.size(), 6u);
  const TimedLog sent = SimulatedBytes(simulated_lines);
  const SerialLog simulated = report::ParseDriverLog(sent.bytes, sent.times);
  ASSERT_EQ(simulated.lines.size(), simulated_lines.size());
  const size_t n = simulated_lines.size();
  const std::vector<LogEditCase> &cases = BoardLogEdits();
  for (size_t i = 0; i < cases.size(); i++) {
    const LogEditCase &c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
    const SerialLog board = report::ParseDriverLog(c.board(simulated_lines));
    const LogComparison found = report::CompareDriverLogs(board, simulated, trace);
    EXPECT_EQ(report::LogFindingName(found.finding), report::LogFindingName(c.finding));
    EXPECT_EQ(found.agreeing_lines, Resolved(c.agreeing_lines, n));
    EXPECT_EQ(found.board ? found.board->line_number : 0, Resolved(c.board_line, n));
    EXPECT_EQ(found.simulated ? found.simulated->line_number : 0, Resolved(c.simulated_line, n));
    EXPECT_EQ(found.lines_left_over, Resolved(c.lines_left_over, n));
    EXPECT_EQ(found.board_last_line_cut, c.cut);
    // The text names each side by its own line number, in its own place.
    const std::string b = "board line " + std::to_string(Resolved(c.board_line, n));
    const std::string m = "simulated line " + std::to_string(Resolved(c.simulated_line, n));
    const std::string left = std::to_string(Resolved(c.lines_left_over, n));
    const std::map<LogFinding, std::string> sentences = {
        {LogFinding::Agree, "The driver's lines agree: " + std::to_string(n) + " of "},
        {LogFinding::Differs, "First difference: " + b + " against " + m + ".\n"},
        {LogFinding::Missing,
         "Missing on the board: " + m + "; " + b + " is the simulation's next."},
        {LogFinding::Extra, "Extra on the board: " + b + "; the board's next line is " + m + "."},
        {LogFinding::MissingAtTheEnd, "Missing at the end: the board's log ends (" +
                                          std::to_string(board.total_lines) + " lines) before " +
                                          m + "; " + left + " simulated line(s) missing."},
        {LogFinding::ExtraAtTheEnd, "Extra at the end: the simulated log ends before " + b + "; " +
                                        left + " board line(s) extra."},
    };
    EXPECT_THAT(report::FormatLogComparisonText(found, "board.log"),
                HasSubstr(sentences.at(c.finding)));
    if (found.simulated) {
      // The simulated side is the simulation's own line, with its time.
      const report::LogLine &own = simulated.lines.at(found.simulated->line_number - 1);
      EXPECT_EQ(found.simulated->text, own.text);
      EXPECT_EQ(found.around_ns, own.started_ns);
    }
  }
}

// Lines in the driver's form; the build with the driver's log holds them against its own.
const std::vector<std::string> kHandWrittenLog = {
    "ThermalDxe: INFO entry, firmware revision 0x00020046",
    "ThermalDxe: INFO platform-info record found: board 0x05, PMIC type 1",
    "ThermalDxe: INFO PMIC variant 1 selected",
    "ThermalDxe: INFO PMC handshake done",
    "ThermalDxe: INFO PMIC ID 0x1F: EFI_SUCCESS",
    "ThermalDxe: INFO thermal table SSDT KzonTab patched, 3 rules",
    "ThermalDxe: INFO entry point: EFI_SUCCESS",
};

// A trace entry every kEntryNs, from 0 to past the log's end.
constexpr uint64_t kEntryNs = 1000;
std::vector<report::TraceEntry> EvenTrace(uint64_t until_ns) {
  std::vector<report::TraceEntry> trace;
  for (uint64_t ns = 0; ns <= until_ns; ns += kEntryNs) {
    trace.push_back({.time_ns = ns, .text = "event at " + std::to_string(ns), .json = ns});
  }
  return trace;
}

TEST(CompareLog, EachEditOfTheLogGivesExactlyItsFinding) {
  ExpectEachEditFound(kHandWrittenLog, EvenTrace(100'000));
}

// The entries on either side of the simulated line's start: those at its time before it, at most
// kTraceContextEvents each way, fewer where the trace begins or ends.
TEST(CompareLog, TheTraceAroundIsTheEntriesEitherSideOfTheSimulatedLinesStart) {
  const TimedLog sent = SimulatedBytes(kHandWrittenLog);
  const SerialLog simulated = report::ParseDriverLog(sent.bytes, sent.times);
  ASSERT_EQ(simulated.lines.size(), kHandWrittenLog.size());
  const uint64_t second_start = simulated.lines[1].started_ns;
  ASSERT_EQ(second_start, kByteNs * (kHandWrittenLog[0].size() + 3));
  struct Case {
    std::vector<report::TraceEntry> trace;
    std::vector<uint64_t> before, after; // their times
  };
  const uint64_t at = second_start; // an entry exactly at the line's start counts before it
  const Case cases[] = {
      {{{at - 5},
        {at - 4},
        {at - 3},
        {at - 2},
        {at - 1},
        {at},
        {at + 1},
        {at + 2},
        {at + 3},
        {at + 4},
        {at + 5}},
       {at - 3, at - 2, at - 1, at},
       {at + 1, at + 2, at + 3, at + 4}},
      {{{at - 1}, {at + 1}}, {at - 1}, {at + 1}},
      {{{at + 1}, {at + 2}}, {}, {at + 1, at + 2}},
      {{}, {}, {}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    std::vector<std::string> lines = kHandWrittenLog;
    lines[1] = WithAnotherValue(lines[1]);
    const LogComparison found = report::CompareDriverLogs(
        report::ParseDriverLog(Joined(lines, "\n")), simulated, cases[i].trace);
    ASSERT_EQ(found.finding, LogFinding::Differs);
    EXPECT_EQ(found.around_ns, second_start);
    std::vector<uint64_t> before, after;
    for (const report::TraceEntry &entry : found.trace_before) {
      before.push_back(entry.time_ns);
    }
    for (const report::TraceEntry &entry : found.trace_after) {
      after.push_back(entry.time_ns);
    }
    EXPECT_EQ(before, cases[i].before);
    EXPECT_EQ(after, cases[i].after);
  }
}

// The text names the finding, both sides with their line numbers and the trace around; the
// document holds the same.
TEST(CompareLog, TextAndDocumentShowBothSidesAndTheTraceAround) {
  const TimedLog sent = SimulatedBytes(kHandWrittenLog);
  const SerialLog simulated = report::ParseDriverLog(sent.bytes, sent.times);
  std::vector<std::string> lines = kHandWrittenLog;
  lines[4] = "ThermalDxe: ERROR PMIC ID read: EFI_DEVICE_ERROR";
  std::string board_text;
  for (const std::string &line : lines) {
    board_text += std::string(kFirmwareLine) + "\r\n" + line + "\r\n";
  }
  const LogComparison found =
      report::CompareDriverLogs(report::ParseDriverLog(board_text), simulated, EvenTrace(100'000));
  ASSERT_EQ(found.finding, LogFinding::Differs);

  const std::string text = report::FormatLogComparisonText(found, "board.log");
  EXPECT_THAT(text, HasSubstr("board log board.log: 14 lines, 7 of them the driver's, CR LF"));
  EXPECT_THAT(text, HasSubstr("First difference: board line 10 against simulated line 5."));
  EXPECT_THAT(text, HasSubstr("  board     line     10: ThermalDxe: ERROR PMIC ID read: "
                              "EFI_DEVICE_ERROR\n"
                              "  simulated line      5: ThermalDxe: INFO PMIC ID 0x1F: "
                              "EFI_SUCCESS\n"));
  const uint64_t start = simulated.lines[4].started_ns;
  const uint64_t last_before = start / kEntryNs * kEntryNs;
  EXPECT_THAT(text, HasSubstr("event at " + std::to_string(last_before) + "\n  ------------ " +
                              std::to_string(start) + " ns: the simulated line's start\nevent at " +
                              std::to_string(last_before + kEntryNs) + "\n"));

  const nlohmann::ordered_json document = report::LogComparisonJson(found, "board.log");
  EXPECT_EQ(document["finding"], "differs");
  EXPECT_EQ(document["agreeing_lines"], 4);
  EXPECT_EQ(document["board"]["line"], 10);
  EXPECT_EQ(document["board"]["text"], lines[4]);
  EXPECT_EQ(document["simulated"]["line"], 5);
  EXPECT_EQ(document["simulated"]["text"], kHandWrittenLog[4]);
  EXPECT_EQ(document["simulated"]["started_ns"], start);
  EXPECT_EQ(document["simulated"]["ended_ns"], simulated.lines[4].at_ns);
  EXPECT_EQ(document["board_log"]["driver_lines"], 7);
  EXPECT_EQ(document["trace_around"]["at_ns"], start);
  ASSERT_EQ(document["trace_around"]["before"].size(), report::kTraceContextEvents);
  EXPECT_EQ(document["trace_around"]["before"].back(), last_before);
  ASSERT_EQ(document["trace_around"]["after"].size(), report::kTraceContextEvents);
  EXPECT_EQ(document["trace_around"]["after"].front(), last_before + kEntryNs);
}

// Bytes that are not text are shown escaped, in the text and in a document that stays valid JSON.
TEST(CompareLog, BytesThatAreNotTextAreShownEscaped) {
  const TimedLog sent = SimulatedBytes(kHandWrittenLog);
  std::vector<std::string> lines = kHandWrittenLog;
  lines[0] += "\xff\x01";
  const LogComparison found =
      report::CompareDriverLogs(report::ParseDriverLog(Joined(lines, "\r\n")),
                                report::ParseDriverLog(sent.bytes, sent.times), {});
  ASSERT_EQ(found.finding, LogFinding::Differs);
  EXPECT_EQ(found.board_bytes_not_text, 2u);
  EXPECT_THAT(report::FormatLogComparisonText(found, "b"), HasSubstr("0x00020046\\xFF\\x01\n"));
  EXPECT_THAT(report::LogComparisonJson(found, "b").dump(),
              HasSubstr("0x00020046\\\\xFF\\\\x01\""));
}

// What cannot be compared is refused, saying why.
TEST(CompareLog, AFileThatIsNoBoardLogIsRefused) {
  const test::ScratchDir dir;
  const std::string big = dir.Path("big.log");
  ASSERT_EQ(truncate(dir.Write("big.log", "").c_str(), report::kMaxBoardLogBytes + 1), 0);
  // Exactly as large as a log may be, its one driver line last.
  const std::string last_line = "\nThermalDxe: INFO entry\n";
  const std::string at_limit = dir.Write("at-limit.log", "");
  ASSERT_EQ(truncate(at_limit.c_str(), report::kMaxBoardLogBytes - last_line.size()), 0);
  {
    std::FILE *file = std::fopen(at_limit.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs(last_line.c_str(), file);
    std::fclose(file);
  }
  struct Case {
    std::string path;
    std::string message; // "" when it is read
  };
  const Case cases[] = {
      {dir.Path("missing.log"),
       "cannot read '" + dir.Path("missing.log") + "': No such file or directory"},
      {dir.path(), "is a directory, not a serial log"},
      {big, "is larger than 16 MiB: not the serial log of a boot"},
      {dir.Write("firmware-only.log", std::string(kFirmwareLine) + "\r\nThermalDx"),
       "holds no line with 'ThermalDxe: ' in its 2 lines"},
      {dir.Write("empty.log", ""), "holds no line with 'ThermalDxe: ' in its 0 lines"},
      {at_limit, ""},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    try {
      const SerialLog log = report::ReadBoardLog(cases[i].path);
      EXPECT_EQ(cases[i].message, "");
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].text, "ThermalDxe: INFO entry");
    } catch (const report::CompareLogError &error) {
      EXPECT_NE(cases[i].message, "");
      EXPECT_THAT(error.what(), HasSubstr(cases[i].message));
    }
  }
}

#if THERMAL_DEBUG_LOG

// The simulated boot's own log, changed by hand: each edit found as in the hand-written log, the
// trace around it the simulation's, and the command's exit status and document saying the same.
TEST(CompareLog, EachEditOfTheDefaultBootsLogGivesItsFindingAndExitStatus) {
  sim::Platform platform;
  report::RunDriver(platform);
  const SerialLog simulated = report::SimulatedDriverLog(platform);
  std::vector<std::string> lines;
  for (const report::LogLine &line : simulated.lines) {
    lines.push_back(line.text);
  }
  ExpectEachEditFound(lines, report::TraceEntriesBesideTheLog(platform));

  const test::ScratchDir dir;
  const std::vector<LogEditCase> &cases = BoardLogEdits();
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    const std::string board =
        dir.Write("board-" + std::to_string(i) + ".log", cases[i].board(lines));
    const test::CommandRun run = test::RunThermalSim("--compare-log " + board + " --json");
    const bool agree = cases[i].finding == LogFinding::Agree;
    EXPECT_EQ(run.status, agree ? 0 : 1) << run.out.substr(0, 2000);
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["finding"], report::LogFindingName(cases[i].finding));
    if (!agree) {
      // Around the simulated line: what the driver did there, not the UART that carried it.
      EXPECT_FALSE(document["trace_around"]["before"].empty());
      for (const auto &event : document["trace_around"]["before"]) {
        EXPECT_THAT(event.value("device", ""), Not(::testing::StartsWith("uart")));
      }
    }
  }
  // The text says the same, the trace around in the report's trace notation.
  std::vector<std::string> changed = lines;
  changed[0] = WithAnotherValue(changed[0]);
  const test::CommandRun text =
      test::RunThermalSim("--compare-log " + dir.Write("changed.log", Joined(changed, "\r\n")));
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("First difference: board line 1 against simulated line 1."));
  EXPECT_THAT(text.out, HasSubstr("  board     line      1: " + changed[0] + "\n"));
  EXPECT_THAT(text.out, HasSubstr("  simulated line      1: " + lines[0] + "\n"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex(
                            " ns  service +LocateProtocol\\(THERMAL_POLICY_PROTOCOL\\) -> "));
}

#else

// The release driver writes no log: there is nothing to compare a board's with.
TEST(CompareLog, TheReleaseDriversBootHasNoLogToCompare) {
  const test::ScratchDir dir;
  const test::CommandRun run = test::RunThermalSim(
      "--compare-log " + dir.Write("board.log", std::string(kHandWrittenLog[0]) + "\r\n"));
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("--compare-log: the simulated boot's driver wrote no line with "
                                 "'ThermalDxe: ': the image is a release build"));
}

#endif

} // namespace
