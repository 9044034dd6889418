#include "capture_decode.h"

#include "sim/core/user_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace capture {

namespace {

namespace fs = std::filesystem;

constexpr char kSigrok[] = "sigrok-cli";
constexpr char kSigrokPackage[] = "sigrok-cli";
// The bus a capture is taken on unless its channels' names give another.
constexpr uint8_t kPmicBus = 6;
// The I2C bus's spike suppression: a pulse this short is not the bus's, whatever the rate.
constexpr double kSpikeNs = 50;
// SCL periods a transfer needs before its clock rate is told.
constexpr size_t kMinPeriods = 4;
// The decoder writes bytes in hexadecimal.
constexpr int kHexBase = 16;
constexpr double kNsPerSecond = 1e9;
constexpr size_t kShownErrorLines = 3;
constexpr mode_t kPrivateFile = 0600;

// ---- sigrok-cli, the one place it runs ----

// A directory of the run's own for the files sigrok-cli reads and writes; removed with all in it.
class WorkDir {
public:
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "thermal-sim-capture-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw CaptureError(std::string("no working directory for the capture: ") +
                         std::strerror(errno));
    }
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir &) = delete;
  WorkDir &operator=(const WorkDir &) = delete;
  std::string File(const char *name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

// The whole file as text; empty when it cannot be read.
std::string ReadWhole(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The first lines of what sigrok-cli said, for a message.
std::string FirstLines(const std::string &text) {
  std::istringstream lines(text);
  std::string line, out;
  for (size_t count = 0; count < kShownErrorLines && std::getline(lines, line); count++) {
    out += (out.empty() ? "" : "; ") + line;
  }
  return out.empty() ? "no message" : out;
}

// Runs sigrok-cli with these arguments, no shell between, and returns its standard output.
// Throws CaptureError when it is not installed or fails.
std::string RunSigrok(const std::vector<std::string> &arguments, const WorkDir &work) {
  const std::string out_path = work.File("sigrok.out"), err_path = work.File("sigrok.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, kPrivateFile);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, kPrivateFile);
  std::vector<std::string> words = {kSigrok};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, kSigrok, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == ENOENT) {
    throw CaptureError(std::string("--compare-capture needs sigrok-cli to read the capture, and "
                                   "it is not installed (Debian package ") +
                       kSigrokPackage + ")");
  }
  if (spawned != 0) {
    throw CaptureError(std::string("sigrok-cli cannot be started: ") + std::strerror(spawned));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CaptureError("sigrok-cli cannot read the capture: " +
                       sim::Shortened(FirstLines(ReadWhole(err_path)), sim::kShownErrorChars));
  }
  return ReadWhole(out_path);
}

// The path as an argument sigrok-cli takes for a file, never for an option.
std::string FileArgument(const std::string &path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// ---- The capture's levels ----

struct Change {
  uint64_t tick;
  bool level;
};

struct Line {
  std::string name;
  bool initial = true; // open-drain: released until the dump says otherwise
  std::vector<Change> changes;
};

struct Levels {
  std::string timescale = "1 ns"; // as the dump gives it, for the decoder's dump
  double ns_per_tick = 1;
  std::vector<Line> lines;
};

// Nanoseconds in one tick of a dump's "$timescale 100 ns".
double NsPerTick(const std::string &number, const std::string &unit) {
  static const std::map<std::string, double> kUnitNs = {{"s", 1e9}, {"ms", 1e6},  {"us", 1e3},
                                                        {"ns", 1},  {"ps", 1e-3}, {"fs", 1e-6}};
  const auto found = kUnitNs.find(unit);
  if (found == kUnitNs.end()) {
    throw CaptureError("the capture's timescale unit \"" + unit + "\" is unknown");
  }
  return std::stod(number) * found->second;
}

// The levels of a Value Change Dump as sigrok-cli writes one: one-bit wires only (sigrok
// leaves analog channels out).
Levels ParseVcd(const std::string &text) {
  std::istringstream words(text);
  std::string word;
  Levels levels;
  std::map<std::string, size_t> by_id;
  uint64_t tick = 0;
  bool definitions = true, initial = true;
  while (words >> word) {
    if (definitions) {
      if (word == "$timescale") {
        std::string scale, unit;
        words >> scale;
        // "1 ns" or "1ns".
        const size_t digits = scale.find_first_not_of("0123456789");
        if (digits == std::string::npos) {
          words >> unit;
        } else {
          unit = scale.substr(digits);
          scale = scale.substr(0, digits);
        }
        levels.ns_per_tick = NsPerTick(scale, unit);
        levels.timescale = scale + " " + unit;
      } else if (word == "$var") {
        std::string type, width, id, name;
        words >> type >> width >> id >> name;
        if (width == "1") {
          by_id[id] = levels.lines.size();
          levels.lines.push_back({.name = name, .initial = true, .changes = {}});
        }
      } else if (word == "$enddefinitions") {
        definitions = false;
      }
      continue;
    }
    if (word[0] == '#') {
      tick = std::stoull(word.substr(1));
      initial = initial && tick == 0;
    } else if (word[0] == '0' || word[0] == '1' || word[0] == 'z' || word[0] == 'Z') {
      const auto found = by_id.find(word.substr(1));
      if (found == by_id.end()) {
        continue;
      }
      Line &line = levels.lines[found->second];
      const bool level = word[0] != '0';
      if (initial) {
        line.initial = level;
      } else if ((line.changes.empty() ? line.initial : line.changes.back().level) != level) {
        line.changes.push_back({tick, level});
      }
    } else if (word[0] == 'b' || word[0] == 'r') {
      words >> word; // a vector or real value and its identifier
    }
  }
  return levels;
}

// The text in lower case, for names compared case-insensitively.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The line of that name in any case; nullptr when there is none.
const Line *FindLine(const Levels &levels, const std::string &name) {
  for (const Line &line : levels.lines) {
    if (Lower(line.name) == Lower(name)) {
      return &line;
    }
  }
  return nullptr;
}

// The names of the capture's lines, for a message.
std::string ChannelList(const Levels &levels) {
  std::string names;
  for (const Line &line : levels.lines) {
    names += (names.empty() ? "" : ", ") + line.name;
  }
  return names.empty() ? "none" : sim::Shortened(names, sim::kShownErrorChars);
}

struct Pick {
  const Line *scl;
  const Line *sda;
  uint8_t bus;
};

// The SCL and SDA lines: given, or found by name.
Pick PickLines(const Levels &levels, const std::optional<Channels> &given) {
  if (given) {
    const Line *scl = FindLine(levels, given->scl), *sda = FindLine(levels, given->sda);
    if (scl == nullptr || sda == nullptr) {
      throw CaptureError(
          "--capture-channels: the capture has no channel " +
          sim::Shortened(scl == nullptr ? given->scl : given->sda, sim::kShownNameChars) +
          " (its channels: " + ChannelList(levels) + ")");
    }
    return {scl, sda, kPmicBus};
  }
  static const std::regex kBusLine(R"(i2c([0-9]+)_scl)", std::regex::icase);
  std::vector<Pick> pairs;
  for (const Line &line : levels.lines) {
    std::smatch match;
    if (Lower(line.name) == "scl") {
      if (const Line *sda = FindLine(levels, "sda")) {
        pairs.push_back({&line, sda, kPmicBus});
      }
    } else if (std::regex_match(line.name, match, kBusLine)) {
      const std::string prefix = line.name.substr(0, line.name.size() - 3);
      const int bus = std::stoi(match[1]);
      if (const Line *sda = FindLine(levels, prefix + "sda"); sda != nullptr && bus <= UINT8_MAX) {
        pairs.push_back({&line, sda, static_cast<uint8_t>(bus)});
      }
    }
  }
  if (pairs.empty()) {
    throw CaptureError("the capture has no channels named SCL and SDA (its channels: " +
                       ChannelList(levels) + "); name them with --capture-channels SCL=..,SDA=..");
  }
  for (const Pick &pair : pairs) {
    if (pair.bus == kPmicBus) {
      return pair;
    }
  }
  if (pairs.size() > 1) {
    throw CaptureError("the capture holds several I2C buses and none is bus 6; choose one with "
                       "--capture-channels SCL=..,SDA=..");
  }
  return pairs.front();
}

// The line's changes without the pulses shorter than the bus could make: a pulse no longer
// than one sample, or than the bus's spike suppression.
std::vector<Change> Deglitched(const std::vector<Change> &changes, uint64_t min_ticks,
                               size_t &glitches) {
  std::vector<Change> kept;
  for (const Change &change : changes) {
    if (!kept.empty() && change.tick - kept.back().tick <= min_ticks) {
      kept.pop_back(); // the pulse ends as soon as it began: neither edge is the bus's
      glitches++;
    } else {
      kept.push_back(change);
    }
  }
  return kept;
}

struct Wires {
  bool scl_initial, sda_initial;
  std::vector<Change> scl, sda;
};

// The line's level at tick, changes at tick included.
bool LevelAt(bool initial, const std::vector<Change> &changes, uint64_t tick) {
  bool level = initial;
  for (const Change &change : changes) {
    if (change.tick > tick) {
      break;
    }
    level = change.level;
  }
  return level;
}

// The first START (SDA falling while SCL is high) and STOP (SDA rising while SCL is high).
struct Conditions {
  std::optional<uint64_t> first_start, first_stop;
};

Conditions FirstConditions(const Wires &wires) {
  Conditions found;
  for (const Change &change : wires.sda) {
    if (!LevelAt(wires.scl_initial, wires.scl, change.tick)) {
      continue;
    }
    std::optional<uint64_t> &slot = change.level ? found.first_stop : found.first_start;
    if (!slot) {
      slot = change.tick;
    }
  }
  return found;
}

// The capture starts inside a transfer when a line is held low at its first sample, or SCL
// clocks before the first START.
bool CutAtStart(const Wires &wires, const Conditions &conditions) {
  if (!wires.scl_initial || !wires.sda_initial) {
    return true;
  }
  return !wires.scl.empty() &&
         (!conditions.first_start || wires.scl.front().tick < *conditions.first_start);
}

// The two lines alone, as the decoder reads them: ticks of the capture's own sample period.
std::string WiresVcd(const Wires &wires, const std::string &timescale) {
  std::ostringstream out;
  out << "$timescale " << timescale << " $end\n"
      << "$scope module capture $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda $end\n"
      << "$upscope $end\n$enddefinitions $end\n#0\n"
      << (wires.scl_initial ? '1' : '0') << "!\n"
      << (wires.sda_initial ? '1' : '0') << "\"\n";
  std::vector<std::pair<Change, char>> merged;
  for (const Change &change : wires.scl) {
    merged.push_back({change, '!'});
  }
  for (const Change &change : wires.sda) {
    merged.push_back({change, '"'});
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto &a, const auto &b) { return a.first.tick < b.first.tick; });
  uint64_t last = 0;
  for (const auto &[change, id] : merged) {
    if (change.tick != last) {
      out << "#" << change.tick << "\n";
      last = change.tick;
    }
    out << (change.level ? '1' : '0') << id << "\n";
  }
  // One sample more, so a STOP on the last change is still seen.
  out << "#" << last + 1 << "\n";
  return out.str();
}

// ---- The decoder's annotations as transfers ----

struct Segment {
  uint16_t address = 0;
  bool read = false;
  bool addressed = false;
  bool address_ack = false;
  std::vector<std::pair<uint8_t, bool>> bytes; // with their ACK
};

struct Group {
  uint64_t begin = 0, end = 0;
  std::vector<Segment> segments;
  bool stopped = false;
};

struct Annotation {
  uint64_t begin, end;
  std::string text;
};

// The decoder's "ss-es i2c-1: text" lines, in wire order.
std::vector<Annotation> ParseAnnotations(const std::string &output) {
  static const std::regex kLine(R"(([0-9]+)-([0-9]+) [^:]+: (.*))");
  std::vector<Annotation> annotations;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      annotations.push_back({std::stoull(match[1]), std::stoull(match[2]), match[3]});
    }
  }
  // The decoder emits a byte once its bits are in: in wire order by where each begins.
  std::stable_sort(annotations.begin(), annotations.end(),
                   [](const Annotation &a, const Annotation &b) { return a.begin < b.begin; });
  return annotations;
}

// The transactions the annotations describe, each from its START to its STOP (or to the
// capture's end), with the bytes and acknowledges of each address phase.
std::vector<Group> Groups(const std::vector<Annotation> &annotations) {
  static const std::regex kByte(R"((Address|Data) (read|write): ([0-9A-Fa-f]+))");
  std::vector<Group> groups;
  for (const Annotation &annotation : annotations) {
    std::smatch match;
    if (annotation.text == "Start") {
      groups.push_back({.begin = annotation.begin, .end = annotation.end, .segments = {{}}});
      continue;
    }
    if (groups.empty() || groups.back().stopped) {
      continue; // before the first START the decoder has nothing to hang it on
    }
    Group &group = groups.back();
    group.end = annotation.end;
    Segment &segment = group.segments.back();
    if (annotation.text == "Start repeat") {
      group.segments.emplace_back();
    } else if (annotation.text == "Stop") {
      group.stopped = true;
    } else if (std::regex_match(annotation.text, match, kByte)) {
      const auto value = static_cast<uint16_t>(std::stoul(match[3], nullptr, kHexBase));
      if (match[1] == "Address") {
        segment.address = value;
        segment.read = match[2] == "read";
        segment.addressed = true;
      } else {
        segment.bytes.push_back({static_cast<uint8_t>(value), false});
      }
    } else if (annotation.text == "ACK" || annotation.text == "NACK") {
      const bool ack = annotation.text == "ACK";
      if (!segment.bytes.empty()) {
        segment.bytes.back().second = ack;
      } else {
        segment.address_ack = ack;
      }
    }
  }
  return groups;
}

// One transaction as a register access: its slave, register, value, form and first NACK.
Transfer TransferOf(const Group &group) {
  const Segment &first = group.segments.front();
  Transfer transfer{.slave = first.address,
                    .dir = first.read ? Direction::Read : Direction::Write,
                    .form = Form::Other,
                    .cut = !group.stopped};
  if (!first.address_ack) {
    transfer.nack = first.addressed ? Nack::Address : Nack::None;
    transfer.form = first.addressed && group.stopped ? Form::AddressOnly : Form::Other;
    return transfer;
  }
  if (first.read) {
    if (!first.bytes.empty()) {
      transfer.value = first.bytes.front().first;
    }
    return transfer;
  }
  if (!first.bytes.empty()) {
    transfer.reg = first.bytes[0].first;
    if (!first.bytes[0].second) {
      transfer.nack = Nack::Register;
    }
  }
  if (group.segments.size() == 1) {
    if (first.bytes.size() == 2) {
      transfer.value = first.bytes[1].first;
      transfer.form = Form::Write;
      transfer.nack =
          !first.bytes[1].second && transfer.nack == Nack::None ? Nack::Data : transfer.nack;
    } else if (first.bytes.size() == 1) {
      transfer.form = Form::RegisterOnly;
    }
    return transfer;
  }
  const Segment &second = group.segments[1];
  if (group.segments.size() == 2 && second.read && first.bytes.size() == 1 &&
      second.bytes.size() <= 1) {
    transfer.dir = Direction::Read;
    transfer.form = Form::RepeatedStartRead;
    if (second.addressed && !second.address_ack && transfer.nack == Nack::None) {
      transfer.nack = Nack::Address;
    }
    if (!second.bytes.empty()) {
      transfer.value = second.bytes.front().first;
    }
  }
  return transfer;
}

// The typical SCL period of a transfer, in ticks: the median time between its SCL rises.
uint64_t SclPeriodTicks(const std::vector<Change> &scl, uint64_t begin, uint64_t end) {
  std::vector<uint64_t> periods;
  std::optional<uint64_t> last_rise;
  for (const Change &change : scl) {
    if (change.tick < begin || change.tick > end || !change.level) {
      continue;
    }
    if (last_rise) {
      periods.push_back(change.tick - *last_rise);
    }
    last_rise = change.tick;
  }
  if (periods.size() < kMinPeriods) {
    return 0;
  }
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return periods[periods.size() / 2];
}

// A register write of the register byte alone followed by a read of the same slave is a read
// with STOP then START in place of the repeated START.
bool JoinsAsRead(const Transfer &previous, const Transfer &next, const Group &group) {
  return previous.form == Form::RegisterOnly && previous.nack == Nack::None && !previous.cut &&
         next.dir == Direction::Read && next.slave == previous.slave && !next.reg &&
         group.segments.size() == 1;
}

// The transactions as register accesses, each with its clock and whether the capture cut it.
Capture TransfersOf(const std::vector<Group> &groups, const Wires &wires,
                    const Conditions &conditions, bool cut_at_start, double ns_per_tick) {
  Capture capture{.transfers = {}, .cut_at_start = cut_at_start};
  for (const Group &group : groups) {
    Transfer transfer = TransferOf(group);
    transfer.time_ns = static_cast<uint64_t>(std::llround(group.begin * ns_per_tick));
    const uint64_t period = SclPeriodTicks(wires.scl, group.begin, group.end);
    transfer.scl_period_ns = static_cast<uint64_t>(std::llround(period * ns_per_tick));
    // What the decoder found before the first STOP of a capture that starts inside a transfer
    // is that transfer's tail, from its repeated START on.
    if (cut_at_start && (!conditions.first_stop || group.begin < *conditions.first_stop)) {
      transfer.cut = true;
    }
    if (!capture.transfers.empty() && JoinsAsRead(capture.transfers.back(), transfer, group)) {
      Transfer &read = capture.transfers.back();
      read.dir = Direction::Read;
      read.form = Form::StopStartRead;
      read.value = transfer.value;
      read.nack = transfer.nack;
      read.cut = transfer.cut;
      continue;
    }
    capture.transfers.push_back(transfer);
  }
  return capture;
}

} // namespace

Channels ParseChannels(const std::string &option) {
  static const std::regex kPair(R"(\s*(scl|sda)\s*=\s*([^,=\s]+)\s*)", std::regex::icase);
  Channels channels;
  std::istringstream parts(option);
  std::string part;
  while (std::getline(parts, part, ',')) {
    std::smatch match;
    if (!std::regex_match(part, match, kPair)) {
      throw CaptureError("--capture-channels takes SCL=CHANNEL,SDA=CHANNEL, not \"" + part + "\"");
    }
    (Lower(match[1]) == "scl" ? channels.scl : channels.sda) = match[2];
  }
  if (channels.scl.empty() || channels.sda.empty()) {
    throw CaptureError("--capture-channels takes both SCL=CHANNEL and SDA=CHANNEL");
  }
  return channels;
}

DecodedCapture ReadCapture(const std::string &path, const std::optional<Channels> &channels) {
  const std::string extension = Lower(fs::path(path).extension().string());
  if (extension != ".sr" && extension != ".vcd") {
    throw CaptureError("--compare-capture takes a sigrok session (.sr) or a Value Change Dump "
                       "(.vcd)");
  }
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw CaptureError("--compare-capture: no capture file " +
                       sim::Shortened(path, sim::kShownNameChars));
  }
  const WorkDir work;
  std::vector<std::string> convert;
  if (extension == ".vcd") {
    convert = {"-I", "vcd"};
  }
  const std::string levels_path = work.File("levels.vcd");
  convert.insert(convert.end(), {"-i", FileArgument(path), "-O", "vcd", "-o", levels_path});
  RunSigrok(convert, work);
  Levels levels;
  try {
    levels = ParseVcd(ReadWhole(levels_path));
  } catch (const std::logic_error &error) {
    throw CaptureError(std::string("the capture's levels cannot be read: ") + error.what());
  }
  const Pick pick = PickLines(levels, channels);

  DecodedCapture decoded;
  decoded.bus = pick.bus;
  decoded.channels = {.scl = pick.scl->name, .sda = pick.sda->name};
  decoded.sample_hz = static_cast<uint64_t>(std::llround(kNsPerSecond / levels.ns_per_tick));
  const auto min_ticks =
      static_cast<uint64_t>(std::max(1.0, std::floor(kSpikeNs / levels.ns_per_tick)));
  const Wires wires{.scl_initial = pick.scl->initial,
                    .sda_initial = pick.sda->initial,
                    .scl = Deglitched(pick.scl->changes, min_ticks, decoded.glitches),
                    .sda = Deglitched(pick.sda->changes, min_ticks, decoded.glitches)};
  const Conditions conditions = FirstConditions(wires);

  const std::string wires_path = work.File("wires.vcd");
  std::ofstream(wires_path) << WiresVcd(wires, levels.timescale);
  const std::string annotations = RunSigrok(
      {"-I", "vcd", "-i", wires_path, "-P", "i2c:scl=scl:sda=sda", "-A",
       "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write",
       "--protocol-decoder-samplenum"},
      work);
  decoded.capture = TransfersOf(Groups(ParseAnnotations(annotations)), wires, conditions,
                                CutAtStart(wires, conditions), levels.ns_per_tick);
  return decoded;
}

} // namespace capture
