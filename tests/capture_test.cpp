// Captures of the PMIC bus read as a logic analyser's: the simulator's own waveforms, changed at
// the level of the wires, decoded by sigrok's I2C decoder and held against the boot. Each
// change gives its finding and no other; the unchanged captures of the examples hold the boot;
// a resampled session file and a capture cut at both ends are read as an analyser user expects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_compare.h"
#include "capture_decode.h"
#include "report.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "support/example_scenarios.h"
#include "support/scratch_dir.h"
#include "support/thermal_sim_command.h"
#include "vcd.h"

namespace {

using Kind = sim::I2cWirePhase::Kind;

constexpr uint8_t kPmicBus = 6;
// A second master on the bus clocks at 1 MHz, the driver at 405 kHz.
constexpr uint64_t kOtherMasterHalfPeriodNs = 500;
constexpr uint64_t kGapNs = 10000;
constexpr uint64_t kGlitchNs = 10;

bool SigrokAvailable() {
  return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// Skips the test when sigrok-cli is missing, unless the run requires the tools.
#define REQUIRE_SIGROK()                                                                           \
  do {                                                                                             \
    if (!SigrokAvailable()) {                                                                      \
      if (std::getenv("THERMAL_REQUIRE_TOOLS") != nullptr) {                                       \
        FAIL() << "sigrok-cli is not installed (Debian package sigrok-cli), and "                  \
                  "THERMAL_REQUIRE_TOOLS is set";                                                  \
      }                                                                                            \
      GTEST_SKIP() << "sigrok-cli is not installed";                                               \
    }                                                                                              \
  } while (false)

struct Boot {
  report::WireRecord wires;
  nlohmann::ordered_json report;
};

Boot RunBoot(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  const report::RunResult result = report::RunDriver(platform);
  return {.wires = report::WireRecordOf(platform.machine()),
          .report = report::BuildReport(platform, result)};
}

std::string WriteVcd(const test::ScratchDir &dir, const std::string &name,
                     const report::WireRecord &wires) {
  std::ostringstream text;
  report::WriteWireRecordVcd(wires, text);
  return dir.Write(name + ".vcd", text.str());
}

// ---- Changes at the level of the wires: the phases the master put on bus 6 ----

std::vector<sim::I2cWirePhase> &Bus6(report::WireRecord &wires) {
  for (report::VcdBus &bus : wires.buses) {
    if (bus.number == kPmicBus) {
      return bus.phases;
    }
  }
  throw std::logic_error("the boot did not use bus 6");
}

uint64_t Period(const sim::I2cWirePhase &phase) {
  return phase.scl_high_ns + phase.scl_low_ns;
}

// The index of the phase that opens transfer k (its START), and of its STOP.
std::pair<size_t, size_t> TransferPhases(const std::vector<sim::I2cWirePhase> &phases, size_t k) {
  size_t starts = 0;
  for (size_t start = 0; start < phases.size(); start++) {
    if (phases[start].kind == Kind::Start && starts++ == k) {
      size_t stop = start;
      while (phases[stop].kind != Kind::Stop) {
        stop++;
      }
      return {start, stop};
    }
  }
  throw std::logic_error("no such transfer");
}

void ShiftFrom(std::vector<sim::I2cWirePhase> &phases, size_t from, uint64_t ns) {
  for (size_t index = from; index < phases.size(); index++) {
    phases[index].begin_ns += ns;
  }
}

// A register write as a master clocking at half_period_ns puts it on the wire, from begin_ns.
std::vector<sim::I2cWirePhase> WritePhases(uint64_t begin_ns, uint64_t half_period_ns,
                                           uint8_t slave, uint8_t reg, uint8_t value) {
  const uint64_t period = 2 * half_period_ns;
  const auto phase = [&](Kind kind, uint64_t at, uint8_t byte) {
    return sim::I2cWirePhase{.kind = kind,
                             .begin_ns = at,
                             .scl_high_ns = half_period_ns,
                             .scl_low_ns = half_period_ns,
                             .byte = byte};
  };
  constexpr uint64_t kBytePeriods = 9;
  return {phase(Kind::Start, begin_ns, 0),
          phase(Kind::Byte, begin_ns + period, static_cast<uint8_t>(slave << 1)),
          phase(Kind::Byte, begin_ns + (1 + kBytePeriods) * period, reg),
          phase(Kind::Byte, begin_ns + (1 + 2 * kBytePeriods) * period, value),
          phase(Kind::Stop, begin_ns + (1 + 3 * kBytePeriods) * period, 0)};
}

// Puts a whole transfer on the wire after transfer k, moving the rest of the boot later.
void InsertAfter(std::vector<sim::I2cWirePhase> &phases, size_t k,
                 std::vector<sim::I2cWirePhase> (*make)(uint64_t begin_ns,
                                                        const sim::I2cWirePhase &driver)) {
  const size_t stop = TransferPhases(phases, k).second;
  const uint64_t begin = phases[stop].begin_ns + Period(phases[stop]) + kGapNs;
  const std::vector<sim::I2cWirePhase> inserted = make(begin, phases[stop]);
  const uint64_t length = inserted.back().begin_ns + Period(inserted.back()) - begin + 2 * kGapNs;
  ShiftFrom(phases, stop + 1, length);
  phases.insert(phases.begin() + static_cast<std::ptrdiff_t>(stop + 1), inserted.begin(),
                inserted.end());
}

// The boot's transfers, by index: 0 the ID read, 1-6 the threshold writes (0xC3 to 0xCC), 7-9
// the thermistor-code writes, 10 the ready-to-boot ID read, 11 its write of 0x91.
constexpr size_t kThirdThreshold = 3;
constexpr size_t kSecondThreshold = 2;
constexpr size_t kIdRead = 0;
constexpr size_t kSecondCode = 8;
constexpr size_t kFourthThreshold = 4;
// Phases of a write: START, address, register, value, STOP.
constexpr size_t kValuePhase = 3;

void FlipAValueBit(report::WireRecord &wires) {
  auto &phases = Bus6(wires);
  phases[TransferPhases(phases, kThirdThreshold).first + kValuePhase].byte ^= 0x04;
}

void NackTheValue(report::WireRecord &wires) {
  auto &phases = Bus6(wires);
  phases[TransferPhases(phases, kSecondThreshold).first + kValuePhase].ack = false;
}

// The ID read's repeated START becomes a STOP, then a START one period later.
void StopStartInPlaceOfRepeatedStart(report::WireRecord &wires) {
  auto &phases = Bus6(wires);
  const auto [start, stop] = TransferPhases(phases, kIdRead);
  for (size_t index = start; index < stop; index++) {
    if (phases[index].kind == Kind::Restart) {
      sim::I2cWirePhase again = phases[index];
      phases[index].kind = Kind::Stop;
      ShiftFrom(phases, index + 1, 2 * Period(again));
      again.kind = Kind::Start;
      again.begin_ns += Period(again);
      phases.insert(phases.begin() + static_cast<std::ptrdiff_t>(index + 1), again);
      return;
    }
  }
  throw std::logic_error("the ID read has no repeated START");
}

void RemoveATransfer(report::WireRecord &wires) {
  auto &phases = Bus6(wires);
  const auto [start, stop] = TransferPhases(phases, kSecondCode);
  phases.erase(phases.begin() + static_cast<std::ptrdiff_t>(start),
               phases.begin() + static_cast<std::ptrdiff_t>(stop + 1));
}

void InsertAnotherMastersTransfer(report::WireRecord &wires) {
  InsertAfter(Bus6(wires), kFourthThreshold, [](uint64_t begin, const sim::I2cWirePhase &) {
    return WritePhases(begin, kOtherMasterHalfPeriodNs, 0x6E, 0x10, 0x55);
  });
}

void InsertATransferToAnotherSlave(report::WireRecord &wires) {
  InsertAfter(Bus6(wires), kFourthThreshold, [](uint64_t begin, const sim::I2cWirePhase &driver) {
    auto phases = WritePhases(begin, driver.scl_high_ns, 0x50, 0x00, 0x01);
    for (sim::I2cWirePhase &phase : phases) {
      phase.scl_low_ns = driver.scl_low_ns;
    }
    // Laid out at the driver's own period, which is not two equal halves.
    for (size_t index = 0; index < phases.size(); index++) {
      static constexpr uint64_t kPeriodsBefore[] = {0, 1, 10, 19, 28};
      phases[index].begin_ns = begin + kPeriodsBefore[index] * Period(driver);
    }
    return phases;
  });
}

// The driver's transfer once more, at the driver's clock: a transfer the boot does not make.
void RepeatATransfer(report::WireRecord &wires) {
  auto &phases = Bus6(wires);
  const auto [start, stop] = TransferPhases(phases, kFourthThreshold);
  const std::vector<sim::I2cWirePhase> again(phases.begin() + static_cast<std::ptrdiff_t>(start),
                                             phases.begin() +
                                                 static_cast<std::ptrdiff_t>(stop + 1));
  const uint64_t length = phases[stop].begin_ns + Period(phases[stop]) - phases[start].begin_ns;
  const uint64_t shift = length + kGapNs;
  ShiftFrom(phases, stop + 1, shift);
  std::vector<sim::I2cWirePhase> moved = again;
  for (sim::I2cWirePhase &phase : moved) {
    phase.begin_ns += shift;
  }
  phases.insert(phases.begin() + static_cast<std::ptrdiff_t>(stop + 1), moved.begin(), moved.end());
}

// Every phase at half the rate: the clock the driver programmed is not the one on the wires.
void HalveTheClock(report::WireRecord &wires) {
  for (sim::I2cWirePhase &phase : Bus6(wires)) {
    phase.begin_ns *= 2;
    phase.scl_high_ns *= 2;
    phase.scl_low_ns *= 2;
  }
  wires.end_ns *= 2;
}

// ---- Changes to the dump itself: what the phases cannot say ----

// A 10 ns spike on SDA while SCL is high (a false STOP and START, unfiltered) and one on SCL
// while it is high (a false clock), inside the threshold writes.
std::string AddGlitches(const std::string &vcd) {
  std::istringstream lines(vcd);
  std::ostringstream out;
  std::string line;
  constexpr uint64_t kGlitchedRise = 150; // a bit of a threshold write
  constexpr uint64_t kIntoTheHigh = 300;
  uint64_t scl_rises = 0, now = 0;
  char sda = '1';
  while (std::getline(lines, line)) {
    out << line << "\n";
    if (line[0] == '#') {
      now = std::stoull(line.substr(1));
    } else if (line.substr(1) == "\"") {
      sda = line[0];
    } else if (line == "1!" && now != 0 && ++scl_rises == kGlitchedRise) {
      // SDA away from its level and back, then SCL down and back up: each with its own
      // timestamps, before the dump's next change (SCL falls a high time later).
      const uint64_t at = now + kIntoTheHigh;
      const char away = sda == '1' ? '0' : '1';
      out << "#" << at << "\n"
          << away << "\"\n#" << at + kGlitchNs << "\n"
          << sda << "\"\n#" << at + 2 * kGlitchNs << "\n0!\n#" << at + 3 * kGlitchNs << "\n1!\n";
    }
  }
  return out.str();
}

// An analog channel beside the lines: a supply voltage the analyser sampled too.
std::string AddAnalogChannel(const std::string &vcd) {
  std::string out = vcd;
  const std::string last_var = "power_unit_grant $end\n";
  out.insert(out.find(last_var) + last_var.size(), "$var real 64 % vdd_pmic $end\n");
  const std::string dumpvars = "$dumpvars\n";
  out.insert(out.find(dumpvars) + dumpvars.size(), "r1.8 %\n");
  return out;
}

// The dump as an analyser triggered at from_ns and stopped at to_ns records it: the levels at
// from_ns first, then the changes until to_ns.
std::string CutDump(const std::string &vcd, uint64_t from_ns, uint64_t to_ns) {
  std::istringstream lines(vcd);
  std::ostringstream header, changes;
  std::map<std::string, char> level; // identifier -> level at from_ns
  std::vector<std::string> order;
  std::string line;
  bool definitions = true;
  uint64_t now = 0, written = 0;
  while (std::getline(lines, line)) {
    if (definitions) {
      if (line == "#0") {
        definitions = false;
      } else {
        header << line << "\n";
      }
      continue;
    }
    if (line[0] == '#') {
      now = std::stoull(line.substr(1));
    } else if ((line[0] == '0' || line[0] == '1') && now <= from_ns) {
      if (!level.count(line.substr(1))) {
        order.push_back(line.substr(1));
      }
      level[line.substr(1)] = line[0];
    } else if ((line[0] == '0' || line[0] == '1') && now < to_ns) {
      if (now != written) {
        changes << "#" << now - from_ns << "\n";
        written = now;
      }
      changes << line << "\n";
    }
  }
  std::ostringstream out;
  out << header.str() << "#0\n$dumpvars\n";
  for (const std::string &id : order) {
    out << level[id] << id << "\n";
  }
  out << "$end\n" << changes.str() << "#" << to_ns - from_ns << "\n";
  return out.str();
}

std::string ReadFile(const std::string &path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// ---- The findings, one line each ----

std::vector<std::string> Summary(const capture::Expectation &expected,
                                 const capture::Capture &captured,
                                 const capture::Findings &findings) {
  const std::vector<std::string> steps = capture::StepNames(expected.transfers);
  std::vector<std::string> out = {"matched " + std::to_string(findings.matched)};
  const auto slave = [&](size_t index) {
    std::ostringstream text;
    text << std::hex << "0x" << captured.transfers[index].slave;
    return text.str();
  };
  for (const capture::Departure &departure : findings.departures) {
    using K = capture::Departure::Kind;
    const std::string step = departure.expected ? steps[*departure.expected] : "";
    out.push_back(departure.kind == K::Differs   ? "differs " + step + ": " + departure.what
                  : departure.kind == K::Missing ? "missing " + step
                                                 : "extra " + slave(*departure.captured));
  }
  if (captured.cut_at_start) {
    out.push_back("cut at start");
  }
  for (size_t index : findings.cut) {
    out.push_back("cut " + slave(index));
  }
  if (findings.before_capture != 0 || findings.after_capture != 0) {
    out.push_back("outside " + std::to_string(findings.before_capture) + "+" +
                  std::to_string(findings.after_capture));
  }
  for (size_t index : findings.other_masters) {
    out.push_back("other master " + slave(index));
  }
  for (size_t index : findings.other_slaves) {
    out.push_back("other slave " + slave(index));
  }
  if (findings.rate_departs) {
    out.push_back("rate departs");
  }
  return out;
}

struct Held {
  capture::DecodedCapture decoded;
  capture::Expectation expected;
  capture::Findings findings;
  std::vector<std::string> summary;
};

Held HoldAgainst(const nlohmann::ordered_json &report, const std::string &capture_path) {
  Held held;
  held.decoded = capture::ReadCapture(capture_path, std::nullopt);
  held.expected = capture::ExpectationFromReport(report, held.decoded.bus);
  held.findings = capture::Compare(held.expected, held.decoded.capture);
  held.summary = Summary(held.expected, held.decoded.capture, held.findings);
  return held;
}

TEST(Capture, EachChangeOnTheWiresGivesExactlyItsFinding) {
  REQUIRE_SIGROK();
  struct Case {
    const char *name;
    void (*wires)(report::WireRecord &);      // a change to the phases, or none
    std::string (*dump)(const std::string &); // a change to the dump, or none
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"a byte's bits",
       FlipAValueBit,
       nullptr,
       {"matched 11", "differs threshold write 3 of 6: value"}},
      {"a missing ACK",
       NackTheValue,
       nullptr,
       {"matched 11", "differs threshold write 2 of 6: acknowledge"}},
      {"STOP and START for a repeated START",
       StopStartInPlaceOfRepeatedStart,
       nullptr,
       {"matched 11", "differs ID read: form"}},
      {"a transfer removed",
       RemoveATransfer,
       nullptr,
       {"matched 11", "missing thermistor code write 2 of 3"}},
      {"a transfer repeated", RepeatATransfer, nullptr, {"matched 12", "extra 0x6e"}},
      {"a second master's transfer",
       InsertAnotherMastersTransfer,
       nullptr,
       {"matched 12", "other master 0x6e"}},
      {"a slave the driver does not address",
       InsertATransferToAnotherSlave,
       nullptr,
       {"matched 12", "other slave 0x50"}},
      {"a slower clock", HalveTheClock, nullptr, {"matched 12", "rate departs"}},
      {"glitches", nullptr, AddGlitches, {"matched 12"}},
      {"an analog channel", nullptr, AddAnalogChannel, {"matched 12"}},
  };
  const test::ScratchDir dir;
  const Boot boot = RunBoot(sim::Scenario::Default());
  for (size_t index = 0; index < std::size(cases); index++) {
    const Case &c = cases[index];
    SCOPED_TRACE("case " + std::to_string(index) + ": " + c.name);
    report::WireRecord wires = boot.wires;
    if (c.wires != nullptr) {
      c.wires(wires);
    }
    std::string path = WriteVcd(dir, "case" + std::to_string(index), wires);
    if (c.dump != nullptr) {
      path = dir.Write("case" + std::to_string(index) + "-changed.vcd", c.dump(ReadFile(path)));
    }
    const Held held = HoldAgainst(boot.report, path);
    EXPECT_THAT(held.summary, ::testing::ElementsAreArray(c.findings));
    EXPECT_EQ(held.decoded.glitches, c.dump == AddGlitches ? 2u : 0u);
  }
}

// The unchanged capture of each example boot holds it, NACKs and a read that never got its
// byte included.
TEST(Capture, TheUnchangedCaptureOfEachExampleHoldsItsBoot) {
  REQUIRE_SIGROK();
  const test::ScratchDir dir;
  std::vector<std::pair<std::string, sim::Scenario>> boots = {
      {"default", sim::Scenario::Default()}};
  for (const std::filesystem::path &file : test::ExampleScenarioFiles()) {
    const std::string name = file.stem().string();
    // Each PMIC variant's example and two of the bus's faults: a secondary that never answers
    // its address, a PMIC that never returns the ID byte.
    if (name.rfind("pmic", 0) == 0) {
      boots.push_back({name, sim::LoadScenarioFile(file.string())});
    }
  }
  ASSERT_GE(boots.size(), 8u) << "the default boot, five variants and the faults";
  for (const auto &[name, scenario] : boots) {
    SCOPED_TRACE(name);
    const Boot boot = RunBoot(scenario);
    const Held held = HoldAgainst(boot.report, WriteVcd(dir, name, boot.wires));
    EXPECT_TRUE(capture::HoldsTheBoot(held.findings));
    EXPECT_THAT(held.summary, ::testing::ElementsAre(
                                  "matched " + std::to_string(held.expected.transfers.size())));
    EXPECT_GT(held.expected.transfers.size(), 0u);
  }
}

// A session file at a tenth of the rate that sigrok-cli writes itself, and the same capture
// cut inside a transfer at both ends.
TEST(Capture, AResampledSessionAndACutCaptureAreReadAsAnAnalyserUserExpects) {
  REQUIRE_SIGROK();
  const test::ScratchDir dir;
  const Boot boot = RunBoot(sim::Scenario::Default());
  const std::string vcd = WriteVcd(dir, "boot", boot.wires);
  const std::string session = dir.Path("boot-10MHz.sr");
  ASSERT_EQ(std::system(("sigrok-cli -I vcd:downsample=100 -i " + vcd + " -o " + session).c_str()),
            0);
  const Held resampled = HoldAgainst(boot.report, session);
  EXPECT_EQ(resampled.decoded.sample_hz, 10000000u);
  EXPECT_THAT(resampled.summary, ::testing::ElementsAre("matched 12"));
  EXPECT_NE(resampled.findings.measured_scl_hz, 0u);

  // From inside the first threshold write's value byte to inside the second thermistor-code
  // write's register byte. The capture begins with both lines high (SCL high on the value's
  // first bit, a 1): only SCL clocking before the first START shows the cut.
  const auto &phases = boot.wires.buses.front().phases;
  ASSERT_EQ(boot.wires.buses.front().number, kPmicBus);
  const sim::I2cWirePhase &value = phases[TransferPhases(phases, 1).first + kValuePhase];
  ASSERT_EQ(value.byte & 0x80, 0x80);
  const uint64_t from = value.begin_ns + value.scl_low_ns + value.scl_high_ns / 2;
  const uint64_t to = phases[TransferPhases(phases, kSecondCode).first + 2].begin_ns + 1000;
  const Held held =
      HoldAgainst(boot.report, dir.Write("cut.vcd", CutDump(ReadFile(vcd), from, to)));
  EXPECT_THAT(held.summary,
              ::testing::ElementsAre("matched 6", "cut at start", "cut 0x6e", "outside 2+3"));

  // From inside the ID read's register byte, SCL low: the decoder takes its repeated START for a
  // START, and what follows up to the STOP is the cut read's tail.
  const uint64_t in_id_read = phases[TransferPhases(phases, kIdRead).first + 2].begin_ns + 1000;
  const Held tail = HoldAgainst(
      boot.report, dir.Write("tail.vcd", CutDump(ReadFile(vcd), in_id_read, boot.wires.end_ns)));
  EXPECT_THAT(tail.summary, ::testing::ElementsAre("matched 11", "cut at start", "cut 0x6e"));
}

// ---- The command ----

TEST(Capture, TheCommandSaysWhereTheBoardDepartsAndExitsByIt) {
  REQUIRE_SIGROK();
  const test::ScratchDir dir;
  const Boot boot = RunBoot(sim::Scenario::Default());
  const std::string same = WriteVcd(dir, "same", boot.wires);
  report::WireRecord changed = boot.wires;
  FlipAValueBit(changed);
  const std::string departing = WriteVcd(dir, "departing", changed);

  const test::CommandRun holds = test::RunThermalSim("--compare-capture " + same);
  EXPECT_EQ(holds.status, 0) << holds.out;
  EXPECT_THAT(holds.out, ::testing::HasSubstr("matched: 12 of 12 expected transfers"));
  EXPECT_THAT(holds.out, ::testing::HasSubstr("SCL: 405.5 kHz measured, 405.5 kHz programmed"));

  const test::CommandRun departs = test::RunThermalSim("--compare-capture " + departing);
  EXPECT_EQ(departs.status, 1) << departs.out;
  EXPECT_THAT(departs.out,
              ::testing::HasSubstr(
                  "first difference (value):\n"
                  "  expected: threshold write 3 of 6: slave 0x6E reg 0xC7 write 0xCC (write, "
                  "acknowledged)\n"
                  "  captured: slave 0x6E reg 0xC7 write 0xC8 (write, acknowledged) at "));

  // The same expectation kept as a saved report, and the findings as a document.
  const std::string saved = dir.Write("expected.json", boot.report.dump(2));
  const test::CommandRun json =
      test::RunThermalSim("--compare-capture " + departing + " --expected " + saved + " --json");
  EXPECT_EQ(json.status, 1) << json.out;
  const auto document = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(document["matched"], 11);
  EXPECT_EQ(document["first_difference"]["expected"]["step"], "threshold write 3 of 6");
  EXPECT_EQ(document["first_difference"]["expected"]["value"], "0xCC");
  EXPECT_EQ(document["first_difference"]["captured"]["value"], "0xC8");
  EXPECT_EQ(document["holds_the_expected_boot"], false);
  EXPECT_EQ(test::RunThermalSim("--compare-capture " + same + " --expected " + saved).status, 0);

  // Named channels: the analyser's own names for the two lines.
  std::string renamed = ReadFile(same);
  renamed.replace(renamed.find("i2c6_scl"), 8, "D0");
  renamed.replace(renamed.find("i2c6_sda"), 8, "D1");
  const std::string analyser = dir.Write("analyser.vcd", renamed);
  EXPECT_EQ(
      test::RunThermalSim("--compare-capture " + analyser + " --capture-channels SCL=D0,SDA=D1")
          .status,
      0);

  // Lines named after another bus are held against that bus, where this boot made no transfer.
  std::string bus3 = ReadFile(same);
  bus3.replace(bus3.find("i2c6_scl"), 8, "i2c3_scl");
  bus3.replace(bus3.find("i2c6_sda"), 8, "i2c3_sda");
  const test::CommandRun other =
      test::RunThermalSim("--compare-capture " + dir.Write("bus3.vcd", bus3));
  EXPECT_EQ(other.status, 2) << other.out;
  EXPECT_THAT(other.out, ::testing::HasSubstr("made no transfer on I2C bus 3"));
}

TEST(Capture, WhatCannotBeReadOrGoTogetherIsRefused) {
  const test::ScratchDir dir;
  const std::string vcd = dir.Write("boot.vcd", "$timescale 1ns $end\n$enddefinitions $end\n");
  const std::string report = dir.Write("report.json", R"({"i2c_transfers": []})");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"--expected " + report, "--expected: only with --compare-capture"},
      {"--capture-channels SCL=D0,SDA=D1", "--capture-channels: only with --compare-capture"},
      {"--compare-capture " + vcd + " --call GetPmicId", "--compare-capture: not with --call"},
      {"--compare-capture " + vcd + " --trace", "--compare-capture: not with --trace"},
      {"--compare-capture " + vcd + " --summary", "--compare-capture: not with --summary"},
      {"--compare-capture " + vcd + " --expected " + report + " --scenario " + report,
       "--expected: not with --scenario"},
      {"--compare-capture " + vcd + " --expected " + report + " --vcd " + dir.Path("out.vcd"),
       "--expected: not with --vcd"},
      {"--compare-capture " + dir.Write("capture.txt", "x"),
       "takes a sigrok session (.sr) or a Value Change Dump (.vcd)"},
      {"--compare-capture " + dir.Path("absent.vcd"), "no capture file"},
      {"--compare-capture " + vcd + " --expected " + dir.Write("not.json", "{]"),
       "is not a JSON report"},
      {"--compare-capture " + vcd + " --expected " + dir.Write("other.json", "{}"),
       "not a thermal-sim report"},
      {"--compare-capture " + vcd + " --capture-channels SCL=D0", "both SCL=CHANNEL and SDA"},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    SCOPED_TRACE("case " + std::to_string(index) + ": " + cases[index].arguments);
    const test::CommandRun run = test::RunThermalSim(cases[index].arguments);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_THAT(run.out, ::testing::HasSubstr(cases[index].message));
  }
  // Without sigrok-cli on the path the capture cannot be read: the package is named.
  const test::CommandRun missing =
      test::RunThermalSim("--compare-capture " + vcd, "", "PATH=" + dir.path() + "; ");
  EXPECT_EQ(missing.status, 2) << missing.out;
  EXPECT_THAT(missing.out, ::testing::HasSubstr("not installed (Debian package sigrok-cli)"));
}

TEST(Capture, ACaptureWithoutTheLinesNamesTheChannelsItHas) {
  REQUIRE_SIGROK();
  const test::ScratchDir dir;
  const std::string vcd =
      dir.Write("other.vcd", "$timescale 1ns $end\n$scope module a $end\n$var wire 1 ! D7 $end\n"
                             "$upscope $end\n$enddefinitions $end\n#0\n1!\n#10\n0!\n#20\n");
  const test::CommandRun named = test::RunThermalSim("--compare-capture " + vcd);
  EXPECT_EQ(named.status, 2) << named.out;
  EXPECT_THAT(named.out, ::testing::HasSubstr("no channels named SCL and SDA (its channels: D7)"));
  const test::CommandRun given =
      test::RunThermalSim("--compare-capture " + vcd + " --capture-channels SCL=D0,SDA=D1");
  EXPECT_EQ(given.status, 2) << given.out;
  EXPECT_THAT(given.out, ::testing::HasSubstr("the capture has no channel D0 (its channels: D7)"));
}

} // namespace
