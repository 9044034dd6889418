// Holding a board's serial log against the simulated boot's: parsing either log into the driver's
// lines, comparing them, and saying what was found in text and JSON.
#include "compare_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"
#include "sim/core/hex.h"
#include "sim/core/user_text.h"

namespace report {

using json = nlohmann::ordered_json;

namespace {

// Both ends belong to the range, so 0x7F (DEL) falls outside it. A byte of 0x80 or more fails a
// test too: where char is signed it is negative and below the first bound, where unsigned it is
// above the last.
constexpr char kPrintableFirst = 0x20;
constexpr char kPrintableLast = 0x7E;
// A line is shown whole up to this many characters (its bytes that are not text escaped).
constexpr size_t kShownLineChars = 240;
// Also bounds how far ReadBoardLog can read past its size limit: by one chunk at most.
constexpr size_t kReadChunkBytes = 64 * 1024;
// How the trace names an access to the debug UART's registers.
constexpr std::string_view kUartTarget = "uart ";

// Tab, CR and LF count as text here, so they don't add to bytes_not_text, although ShownLogText
// escapes them when a line is shown.
bool IsText(char byte) {
  return (byte >= kPrintableFirst && byte <= kPrintableLast) || byte == '\t' || byte == '\r' ||
         byte == '\n';
}

// A line as the comparison shows it: escaped and shortened.
std::string Shown(const std::string &text) {
  // Escaping comes first, so the limit counts the characters really shown: one byte that is not
  // text takes four of them.
  return sim::Shortened(ShownLogText(text), kShownLineChars);
}

// A cut line agrees when it is the start of the other; whole lines when they are equal.
bool Agrees(const LogLine &board, const LogLine &simulated) {
  // Tested first, so when both lines are cut it is the board's that must be the start of the
  // simulated one.
  if (board.cut) {
    return simulated.text.starts_with(board.text);
  }
  if (simulated.cut) {
    return board.text.starts_with(simulated.text);
  }
  return board.text == simulated.text;
}

// The first and the last kTraceContextEvents entries on either side of the time.
void TakeTraceAround(const std::vector<TraceEntry> &trace, uint64_t at_ns,
                     LogComparison &comparison) {
  // The first entry strictly later than at_ns; an entry at exactly at_ns therefore lands in
  // trace_before. The binary search needs the trace in time order.
  const auto after =
      std::upper_bound(trace.begin(), trace.end(), at_ns,
                       [](uint64_t time, const TraceEntry &entry) { return time < entry.time_ns; });
  // Clamped to the entries there are: with two entries before the time, first moves back by two at
  // most and stays within the vector. The same holds for last at the other end.
  const auto first = after - std::min<ptrdiff_t>(after - trace.begin(), kTraceContextEvents);
  const auto last = after + std::min<ptrdiff_t>(trace.end() - after, kTraceContextEvents);
  comparison.around_ns = at_ns;
  comparison.trace_before.assign(first, after);
  comparison.trace_after.assign(after, last);
}

// The finding at the first line that does not agree, which both logs have.
LogFinding FindingAt(const std::vector<LogLine> &board, const std::vector<LogLine> &simulated,
                     size_t at) {
  // Looks one line ahead on each side. Board A, X, B against simulated A, B stops at index 1;
  // board[2] (B) agrees with simulated[1] (B), so X is extra. Two additional lines in a row are
  // beyond this look and come out as Differs.
  const bool extra = at + 1 < board.size() && Agrees(board[at + 1], simulated[at]);
  const bool missing = at + 1 < simulated.size() && Agrees(board[at], simulated[at + 1]);
  // When both hold, as with two swapped lines (X, Y against Y, X), neither reading is better than
  // the other, so the result is Differs, as it is when neither holds.
  if (extra != missing) {
    return extra ? LogFinding::Extra : LogFinding::Missing;
  }
  return LogFinding::Differs;
}

// "board line 57" or "simulated line 9".
std::string LineText(const char *side, const std::optional<LogLine> &line) {
  // The line must be present, as it is dereferenced unchecked. FindingSentence asks just for the
  // sides that CompareDriverLogs fills for that finding.
  return std::string(side) + " line " + std::to_string(line->line_number);
}

// What was found, in one sentence.
std::string FindingSentence(const LogComparison &c) {
  switch (c.finding) {
  case LogFinding::Agree:
    return "The driver's lines agree: " + std::to_string(c.agreeing_lines) + " of " +
           std::to_string(c.simulated_driver_lines) +
           (c.board_last_line_cut ? ", the board's last one as far as it was captured" : "") + ".";
  case LogFinding::Differs:
    return "First difference: " + LineText("board", c.board) + " against " +
           LineText("simulated", c.simulated) + ".";
  case LogFinding::Missing:
    // FindingAt chose Missing because the board's line agrees with the simulated line after the
    // missing one, which is what the second half of the sentence tells.
    return "Missing on the board: " + LineText("simulated", c.simulated) + "; " +
           LineText("board", c.board) + " is the simulation's next.";
  case LogFinding::Extra:
    return "Extra on the board: " + LineText("board", c.board) + "; the board's next line is " +
           LineText("simulated", c.simulated) + ".";
  case LogFinding::MissingAtTheEnd:
    return "Missing at the end: the board's log ends (" + std::to_string(c.board_total_lines) +
           " lines) before " + LineText("simulated", c.simulated) + "; " +
           std::to_string(c.lines_left_over) + " simulated line(s) missing.";
  case LogFinding::ExtraAtTheEnd:
    return "Extra at the end: the simulated log ends before " + LineText("board", c.board) + "; " +
           std::to_string(c.lines_left_over) + " board line(s) extra.";
  }
  return "";
}

// How the board's log was written: its line ends, bytes that are not text, a cut last line.
std::string BoardLogNotes(const LogComparison &c) {
  std::string notes = std::to_string(c.board_total_lines) + " lines, " +
                      std::to_string(c.board_driver_lines) + " of them the driver's";
  // One line ended by CR LF is enough for the log to be described so, even if others end in a bare
  // LF.
  notes += c.board_crlf_lines != 0 ? ", CR LF line ends" : ", LF line ends";
  if (c.board_bytes_not_text != 0) {
    notes += ", " + std::to_string(c.board_bytes_not_text) + " byte(s) that are not text";
  }
  if (c.board_last_line_cut) {
    notes += ", the last line cut (compared as a prefix)";
  }
  return notes;
}

// An absent side becomes null, so the key stays in the output. The text is escaped because
// nlohmann's dump throws by default on a string that is not valid UTF-8, which raw serial bytes
// may well be. The times are asked for on the simulated side alone: a board log is read without
// byte times and would show zeros.
json LineJson(const std::optional<LogLine> &line, bool with_time) {
  if (!line) {
    return nullptr;
  }
  json out = {{"line", line->line_number}, {"text", Shown(line->text)}, {"cut", line->cut}};
  if (with_time) {
    out["started_ns"] = line->started_ns;
    out["ended_ns"] = line->at_ns;
  }
  return out;
}

json TraceEntriesJson(const std::vector<TraceEntry> &entries) {
  // Made an array explicitly, so that no entries give [] and not null.
  json out = json::array();
  for (const TraceEntry &entry : entries) {
    out.push_back(entry.json);
  }
  return out;
}

} // namespace

// These words are the "finding" value in the JSON report, so changing one changes what its readers
// have to match.
const char *LogFindingName(LogFinding finding) {
  switch (finding) {
  case LogFinding::Agree:
    return "agree";
  case LogFinding::Differs:
    return "differs";
  case LogFinding::Missing:
    return "missing";
  case LogFinding::Extra:
    return "extra";
  case LogFinding::MissingAtTheEnd:
    return "missing at the end";
  case LogFinding::ExtraAtTheEnd:
    return "extra at the end";
  }
  return "?";
}

std::string ShownLogText(const std::string &text) {
  std::string out;
  for (const char byte : text) {
    if (byte >= kPrintableFirst && byte <= kPrintableLast) {
      out += byte;
    } else {
      // The cast keeps a byte of 0x80 or more from being widened as a negative number where char
      // is signed.
      out += "\\x" + sim::HexString(static_cast<uint8_t>(byte), 2).substr(2);
    }
  }
  return out;
}

SerialLog SplitLog(std::string_view bytes, std::span<const uint64_t> byte_times) {
  // Times are used when there is exactly one per byte. A log passed without them, such as the
  // board's, gets 0 for both times of its lines.
  const bool timed = byte_times.size() == bytes.size();
  SerialLog log;
  log.bytes_not_text = static_cast<size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char byte) { return !IsText(byte); }));
  // Traced on "ab\r\ncd": the newline is at 3, text_end steps back to 2, giving "ab" and one CR LF
  // line; start becomes 4, no newline follows, and "cd" is added as cut. A log that ends in a
  // newline gets no empty line after it, as start then equals the size.
  for (size_t start = 0; start < bytes.size();) {
    const size_t newline = bytes.find('\n', start);
    const bool cut = newline == std::string_view::npos;
    const size_t end = cut ? bytes.size() : newline;
    size_t text_end = end;
    // Takes off every CR before the line's end, so "\r\r\n" leaves none in the text and still
    // counts as one line. A CR further inside the line stays.
    while (text_end > start && bytes[text_end - 1] == '\r') {
      text_end--;
    }
    log.total_lines++;
    // A cut line that ends in CR is not counted, as its LF was not captured.
    log.crlf_lines += !cut && text_end != end ? 1 : 0;
    // at_ns is the time of the newline, or of the last byte when the line is cut, since end is
    // then one past the final byte. An empty line starts and ends at its newline's time.
    log.lines.push_back({.line_number = log.total_lines,
                         .text = std::string(bytes.substr(start, text_end - start)),
                         .started_ns = timed ? byte_times[start] : 0,
                         .at_ns = timed ? byte_times[cut ? end - 1 : end] : 0,
                         .cut = cut});
    // Overwritten on each pass, so the last line's value is what remains.
    log.last_line_cut = cut;
    start = end + 1;
  }
  return log;
}

// Filters SplitLog's lines but keeps its counts and line numbers, which go on describing the whole
// log: a finding can name the line as an editor shows it. last_line_cut likewise concerns the
// log's last line, whether or not it is the driver's.
SerialLog ParseDriverLog(std::string_view bytes, std::span<const uint64_t> byte_times) {
  SerialLog log = SplitLog(bytes, byte_times);
  std::vector<LogLine> driver;
  for (LogLine &line : log.lines) {
    if (const size_t prefix = line.text.find(kDriverLinePrefix); prefix != std::string::npos) {
      // Drops whatever stands before the prefix, so a difference there doesn't count in the
      // comparison. started_ns remains the time of the whole line's first byte.
      line.text.erase(0, prefix);
      driver.push_back(std::move(line));
    }
  }
  log.lines = std::move(driver);
  return log;
}

LogComparison CompareDriverLogs(const SerialLog &board, const SerialLog &simulated,
                                const std::vector<TraceEntry> &trace) {
  LogComparison c{.board_total_lines = board.total_lines,
                  .board_driver_lines = board.lines.size(),
                  .board_crlf_lines = board.crlf_lines,
                  .board_bytes_not_text = board.bytes_not_text,
                  .board_last_line_cut = board.last_line_cut,
                  .simulated_driver_lines = simulated.lines.size()};
  const std::vector<LogLine> &b = board.lines;
  const std::vector<LogLine> &s = simulated.lines;
  size_t at = 0;
  // Stops at the first disagreement and does not line the logs up again after it, so
  // agreeing_lines is the length of the common start, not a count of all matches.
  while (at < b.size() && at < s.size() && Agrees(b[at], s[at])) {
    at++;
  }
  c.agreeing_lines = at;
  // A full match leaves finding at its default and both lines unset, with no trace taken.
  if (at == b.size() && at == s.size()) {
    return c;
  }
  // With 5 board lines that all agree and 8 simulated ones, at is 5: the sixth simulated line is
  // the finding and 3 are left over.
  if (at == b.size()) {
    c.finding = LogFinding::MissingAtTheEnd;
    c.simulated = s[at];
    c.lines_left_over = s.size() - at;
  } else if (at == s.size()) {
    // The simulated side stays unset here, which is what makes the trace below centre on the end
    // of the last simulated line.
    c.finding = LogFinding::ExtraAtTheEnd;
    c.board = b[at];
    c.lines_left_over = b.size() - at;
  } else {
    c.finding = FindingAt(b, s, at);
    c.board = b[at];
    c.simulated = s[at];
  }
  // Around the start of the simulated line of the finding: what the driver did before it wrote
  // the line, and after (the line's own UART accesses are not in the trace entries). When the
  // simulation has no more lines, around the end of its last.
  if (c.simulated || !s.empty()) {
    TakeTraceAround(trace, c.simulated ? c.simulated->started_ns : s.back().at_ns, c);
  }
  return c;
}

std::string FormatLogComparisonText(const LogComparison &c, const std::string &where) {
  std::ostringstream out;
  out << "The driver's serial log on the board against the simulated boot\n";
  out << "  board log " << sim::Shortened(where, sim::kShownNameChars) << ": " << BoardLogNotes(c)
      << "\n";
  out << "  simulated log: " << c.simulated_driver_lines << " lines of the driver\n\n";
  out << FindingSentence(c) << "\n";
  if (c.finding == LogFinding::Agree) {
    return out.str();
  }
  if (c.board) {
    out << "  board     line " << std::setw(6) << c.board->line_number << ": "
        << Shown(c.board->text) << (c.board->cut ? "  (cut)" : "") << "\n";
  }
  if (c.simulated) {
    out << "  simulated line " << std::setw(6) << c.simulated->line_number << ": "
        << Shown(c.simulated->text) << "\n";
  }
  // Must follow the same choice CompareDriverLogs makes for around_ns, or the label would name the
  // wrong end of the line.
  const char *anchor = c.simulated ? "start" : "end";
  out << "\nTrace around the simulated line's " << anchor << " at " << c.around_ns
      << " ns (the UART's own "
      << "accesses left out)\n";
  for (const TraceEntry &entry : c.trace_before) {
    out << entry.text << "\n";
  }
  out << "  ------------ " << c.around_ns << " ns: the simulated line's " << anchor << "\n";
  for (const TraceEntry &entry : c.trace_after) {
    out << entry.text << "\n";
  }
  return out.str();
}

json LogComparisonJson(const LogComparison &c, const std::string &where) {
  json out;
  out["board_log"] = {{"file", where},
                      {"lines", c.board_total_lines},
                      {"driver_lines", c.board_driver_lines},
                      {"crlf_lines", c.board_crlf_lines},
                      {"bytes_not_text", c.board_bytes_not_text},
                      {"last_line_cut", c.board_last_line_cut}};
  out["simulated_log"] = {{"driver_lines", c.simulated_driver_lines}};
  out["finding"] = LogFindingName(c.finding);
  out["agreeing_lines"] = c.agreeing_lines;
  out["board"] = LineJson(c.board, false);
  out["simulated"] = LineJson(c.simulated, true);
  out["lines_left_over"] = c.lines_left_over;
  // On agreement no trace was taken, so the time is null; a 0 would read as a real moment.
  const bool around = c.finding != LogFinding::Agree;
  out["trace_around"] = {{"at_ns", around ? json(c.around_ns) : json(nullptr)},
                         {"before", TraceEntriesJson(c.trace_before)},
                         {"after", TraceEntriesJson(c.trace_after)}};
  return out;
}

namespace {

// The bytes the platform's UART sent, and when each left.
struct SentBytes {
  // The two grow together, so times[i] belongs to bytes[i] and their sizes match, which SplitLog
  // requires before it uses the times.
  std::string bytes;
  std::vector<uint64_t> times;
};
SentBytes SerialOutput(const sim::Platform &platform) {
  SentBytes sent;
  for (const sim::SerialByte &byte : platform.serial_output()) {
    sent.bytes += static_cast<char>(byte.value);
    sent.times.push_back(byte.at_ns);
  }
  return sent;
}

} // namespace

SerialLog SimulatedSerialLog(const sim::Platform &platform) {
  const SentBytes sent = SerialOutput(platform);
  // SplitLog copies each line's text into a string, so the result doesn't refer to sent, which
  // ends with this function.
  return SplitLog(sent.bytes, sent.times);
}

SerialLog SimulatedDriverLog(const sim::Platform &platform) {
  const SentBytes sent = SerialOutput(platform);
  return ParseDriverLog(sent.bytes, sent.times);
}

std::vector<TraceEntry> TraceEntriesBesideTheLog(const sim::Platform &platform) {
  std::vector<TraceEntry> entries;
  for (const sim::Event &event : platform.trace().events()) {
    // Writing a log line itself touches the UART, and those accesses would crowd out the few
    // context entries around a finding. The kind is tested first, so DescribeTarget is called for
    // hardware accesses alone.
    if (sim::IsHardwareAccess(event.kind) &&
        platform.machine().DescribeTarget(event.kind, event.target).starts_with(kUartTarget)) {
      continue;
    }
    // Entries keep the order of the trace's events, which TakeTraceAround's binary search relies
    // on being by time.
    entries.push_back({.time_ns = event.time_ns,
                       .text = FormatTraceEvent(platform, event),
                       .json = EventJson(platform, event)});
  }
  return entries;
}

LogComparison CompareWithBoot(const sim::Platform &platform, const SerialLog &board) {
  const SerialLog simulated = SimulatedDriverLog(platform);
  // Refused before comparing: with no simulated lines, every driver line of the board would be
  // reported as extra at the end.
  if (simulated.lines.empty()) {
    throw CompareLogError("the simulated boot's driver wrote no line with '" +
                          std::string(kDriverLinePrefix) +
                          "': the image is a release build; run a build with the driver's log "
                          "(the debug-log build's thermal-sim, or --image naming one)");
  }
  return CompareDriverLogs(board, simulated, TraceEntriesBesideTheLog(platform));
}

SerialLog ReadBoardLog(const std::string &path) {
  const std::string shown = "'" + sim::Shortened(path, sim::kShownNameChars) + "'";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw CompareLogError("cannot read " + shown + ": " + std::strerror(errno));
  }
  struct stat status {};
  // Opening a directory read-only succeeds on Linux and the failure would come at the first read;
  // this gives a clearer message. A failing fstat is let through, leaving any real problem to
  // read.
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    throw CompareLogError(shown + " is a directory, not a serial log");
  }
  std::string bytes;
  char chunk[kReadChunkBytes];
  // Runs until the limit is passed, not just reached, so a file of exactly the limit is accepted
  // once the next read returns 0. It also ends the reading of a source that has no end, such as a
  // device.
  while (bytes.size() <= kMaxBoardLogBytes) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before it got any data; trying again loses nothing.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // Saved first, because close may change errno before the message is built.
      const int error = errno;
      close(fd);
      throw CompareLogError("cannot read " + shown + ": " + std::strerror(error));
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (bytes.size() > kMaxBoardLogBytes) {
    throw CompareLogError(shown + " is larger than " +
                          std::to_string(kMaxBoardLogBytes / (1024 * 1024)) +
                          " MiB: not the serial log of a boot");
  }
  SerialLog log = ParseDriverLog(bytes);
  // Without a driver line there is nothing to compare, and the result would be a misleading
  // "missing at the end" from the first line on. total_lines still counts all the lines, so the
  // message shows how much was read.
  if (log.lines.empty()) {
    throw CompareLogError(shown + " holds no line with '" + std::string(kDriverLinePrefix) +
                          "' in its " + std::to_string(log.total_lines) +
                          " lines: not the log of the driver's debug image, or captured from "
                          "another port or at another baud rate");
  }
  return log;
}

} // namespace report
