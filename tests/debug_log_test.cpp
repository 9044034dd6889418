// The debug image's log: its formatter (in every build), and in the debug-log build the serial
// log and progress codes of the default boot and of three faults line by line, a board without
// a UART booting to the same end as the release driver, a writer that never programs the UART,
// and a transmitter that never has room costing each line no more than the bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "driver/base/LogFormat.h"
#include "driver/core/ProgressCodes.h"
#include "sim/firmware/firmware.h"
#include "sim/hardware/timing.h"
#include "sim/platform.h"
#include "support/example_scenarios.h"

namespace {

using ::testing::ElementsAreArray;

// --- The formatter ---

std::string Line(UINT32 level, const char *format, std::initializer_list<LOG_ARG> args) {
  CHAR8 buffer[LOG_LINE_SIZE];
  const UINTN length = FormatLogLine(buffer, level, format, args.begin(), args.size());
  return std::string(buffer, length);
}

TEST(LogFormat, FormatsEachConversionIntoOneBoundedLine) {
  struct Case {
    UINT32 level;
    const char *format;
    std::vector<LOG_ARG> args;
    std::string text; // between "ThermalDxe: LEVEL " and CR LF
  };
  const Case cases[] = {
      {LOG_INFO,
       "entry, firmware revision 0x%08X",
       {LogArg(0x00020046u)},
       "entry, firmware revision 0x00020046"},
      {LOG_ERROR, "board 0x%02X, bus %u", {LogArg(0xAu), LogArg(6)}, "board 0x0A, bus 6"},
      {LOG_WARN,
       "[%5u] [%x] [%X]",
       {LogArg(42), LogArg(0xBEEFu), LogArg(0xBEEFu)},
       "[   42] [beef] [BEEF]"},
      {LOG_VERBOSE,
       "%d %d %u",
       {LogArg(static_cast<INT16>(-40)), LogArg(0), LogArg(UINT64_MAX)},
       "-40 0 18446744073709551615"},
      {LOG_INFO,
       "%a and %s",
       {LogArg("text"), LogArg(static_cast<const CHAR8 *>(nullptr))},
       "text and (null)"},
      {LOG_INFO, "%r", {LogArg(EFI_SUCCESS)}, "EFI_SUCCESS"},
      {LOG_ERROR, "%r", {LogArg(EFI_TIMEOUT)}, "EFI_TIMEOUT (0x8000000000000012)"},
      {LOG_WARN,
       "%r",
       {LogArg(EFI_WARN_BUFFER_TOO_SMALL)},
       "EFI_WARN_BUFFER_TOO_SMALL (0x0000000000000004)"},
      {LOG_ERROR, "%r", {LogArg(EfiError(99))}, "status 0x8000000000000063"},
      {LOG_INFO,
       "100%% of %u, %q, %u",
       {LogArg(3), LogArg(4), LogArg(5)},
       "100% of 3, , 5"},                             // %q: unknown
      {LOG_INFO, "%u and %u", {LogArg(7)}, "7 and "}, // no argument left
      {LOG_INFO, "trailing %", {}, "trailing "},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    const std::string level = c.level == LOG_ERROR     ? "ERROR"
                              : c.level == LOG_WARN    ? "WARN"
                              : c.level == LOG_VERBOSE ? "VERBOSE"
                                                       : "INFO";
    CHAR8 buffer[LOG_LINE_SIZE];
    const UINTN length = FormatLogLine(buffer, c.level, c.format, c.args.data(), c.args.size());
    EXPECT_EQ(std::string(buffer, length), "ThermalDxe: " + level + " " + c.text + "\r\n")
        << "case " << i << ": " << c.format;
  }
  // A text past the buffer is cut, and the line still ends in CR LF within it.
  const std::string long_text(2 * LOG_LINE_SIZE, 'x');
  const std::string cut = Line(LOG_INFO, "%a", {LogArg(long_text.c_str())});
  ASSERT_EQ(cut.size(), LOG_LINE_SIZE);
  EXPECT_EQ(cut.substr(LOG_LINE_SIZE - 3), "x\r\n");
}

// The driver names a status as the simulator's report does, for every status both know.
TEST(LogFormat, StatusNamesAreTheFirmwaresOwn) {
  size_t named = 0;
  for (uint64_t code = 0; code <= 40; code++) {
    for (const EFI_STATUS status : {static_cast<EFI_STATUS>(code), EfiError(code)}) {
      const std::string expected = sim::StatusName(status);
      if (expected.rfind("EFI_", 0) != 0) {
        continue;
      }
      ASSERT_NE(StatusName(status), nullptr) << expected;
      EXPECT_EQ(StatusName(status), expected) << "status 0x" << std::hex << status;
      named++;
    }
  }
  EXPECT_GE(named, 20u);
}

// --- The serial log of a boot (debug-log build only) ---

constexpr bool kDebugLog = THERMAL_DEBUG_LOG != 0;

class DebugLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!kDebugLog) {
      GTEST_SKIP() << "the driver has no log in this build (the debug-log preset builds it)";
    }
  }
};

#ifdef THERMAL_RELEASE_DRIVER_PATH
const char *const kReleaseDriver = THERMAL_RELEASE_DRIVER_PATH;
#else
const char *const kReleaseDriver = "";
#endif
#ifndef THERMAL_DEBUG_UART_WAIT_POLLS
#define THERMAL_DEBUG_UART_WAIT_POLLS 0
#endif
constexpr uint64_t kWaitPolls = THERMAL_DEBUG_UART_WAIT_POLLS;
constexpr uint16_t kUartBase = 0x3F8;
constexpr uint16_t kThr = kUartBase, kIir = kUartBase + 2, kLsr = kUartBase + 5;

// Boots, then signals ready-to-boot when the entry point succeeded, as thermal-sim does.
EFI_STATUS BootToTheEnd(sim::Platform &platform) {
  const EFI_STATUS status = platform.Boot();
  if (status == EFI_SUCCESS) {
    platform.SignalReadyToBoot();
  }
  return status;
}

// The log as lines, each without its CR LF; a last line cut off before it is kept as it is.
std::vector<std::string> SerialLines(const sim::Platform &platform) {
  std::string text;
  for (const sim::SerialByte &byte : platform.serial_output()) {
    text += static_cast<char>(byte.value);
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool IsUart(const sim::Event &event) {
  return (event.kind == sim::EventKind::PortIn || event.kind == sim::EventKind::PortOut) &&
         event.target >= kUartBase && event.target < kUartBase + 8;
}

using Lines = std::vector<std::string>;
Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Lines Repeated(const std::string &line, size_t times) {
  return Lines(times, line);
}

// Blocks of the expected logs; "{hob}" and "{nvs}" stand for the addresses of the boot.
const Lines kHandOff = {
    "ThermalDxe: INFO entry, firmware revision 0x00020046",
    "ThermalDxe: INFO HOB list at {hob}",
    "ThermalDxe: INFO platform info: board 0x0A, PMIC type 0",
    "ThermalDxe: INFO PMIC variant 0 selected",
    "ThermalDxe: INFO no thermal policy, built-in defaults: EFI_NOT_FOUND (0x800000000000000E)",
    "ThermalDxe: INFO PMC handshake done at register 0xFED030EC",
};
const Lines kTables = {
    "ThermalDxe: INFO table KzonTab patched for board 0x0A, PMIC type 0: HCRS HAT0 HAT1 DDEP "
    "MTRM CPSS",
    "ThermalDxe: INFO table KzonTab added, 402 bytes",
    "ThermalDxe: INFO table CpuKzon added, 145 bytes",
    "ThermalDxe: INFO table LowPwrM added, 118 bytes",
    "ThermalDxe: INFO thermal tables published: EFI_SUCCESS",
};
const Lines kNoAcpiSupport = {"ThermalDxe: ERROR no ACPI Support protocol, thermal tables not "
                              "loaded: EFI_NOT_FOUND (0x800000000000000E)"};
const std::string kPmicId = "ThermalDxe: INFO PMIC ID 0x1F";
const std::string kProgrammed = "ThermalDxe: INFO thermal hardware programmed";
const std::string kEventRegistered = "ThermalDxe: INFO ready-to-boot event: EFI_SUCCESS";
const Lines kEntryEnd = {"ThermalDxe: INFO PMIC trip thresholds written",
                         "ThermalDxe: INFO entry returns EFI_SUCCESS"};
const std::string kReadyToBoot = "ThermalDxe: INFO ready-to-boot";
const Lines kNvs = {
    "ThermalDxe: INFO PMIC boot alert register 0x91 = 0x07: EFI_SUCCESS",
    "ThermalDxe: INFO thermal framework on: Global NVS area at {nvs}, thermal fields written"};
const std::string kDone = "ThermalDxe: INFO ready-to-boot done";
const std::string kSemaphore = "ThermalDxe: ERROR bus 6 semaphore not granted in 3000 polls of "
                               "10 us: EFI_TIMEOUT (0x8000000000000012)";

std::vector<uint8_t> Codes(std::initializer_list<PROGRESS_CODE> codes) {
  return std::vector<uint8_t>(codes.begin(), codes.end());
}

TEST_F(DebugLogTest, DefaultBootAndThreeFaultsLogWhatHappenedLineByLine) {
  const std::vector<uint8_t> kFullBoot =
      Codes({ProgressEntry, ProgressThermalPolicy, ProgressThermalTables, ProgressPmicId,
             ProgressThermalProgramming, ProgressReadyToBootRegistration,
             ProgressPmicTripThresholds, ProgressEntryDone, ProgressReadyToBoot, ProgressNvsUpdate,
             ProgressTablesRepublished, ProgressReadyToBootDone});
  struct Case {
    const char *example; // examples/scenarios/<example>.json, or the default machine
    Lines log;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {nullptr,
       kHandOff + kTables + Lines{kPmicId, kProgrammed, kEventRegistered} + kEntryEnd +
           Lines{kReadyToBoot} + kNvs + kTables + Lines{kDone},
       kFullBoot},
      {"pmic-not-answering",
       kHandOff + kTables +
           Lines{"ThermalDxe: ERROR PMIC read bus 6 slave 0x6E register 0x00 failed: EFI_TIMEOUT "
                 "(0x8000000000000012)",
                 "ThermalDxe: ERROR PMIC ID not read: EFI_TIMEOUT (0x8000000000000012); entry "
                 "returns EFI_ABORTED"},
       Codes({ProgressEntry, ProgressThermalPolicy, ProgressThermalTables, ProgressPmicId,
              ProgressEntryAborted})},
      // Each PMIC access waits for the semaphore in vain, then goes ahead without it.
      {"semaphore-never-granted",
       kHandOff + kTables + Lines{kSemaphore, kPmicId} + Repeated(kSemaphore, 6) +
           Lines{kProgrammed, kEventRegistered} + Repeated(kSemaphore, 3) + kEntryEnd +
           Lines{kReadyToBoot} + Repeated(kSemaphore, 2) + kNvs + kTables + Lines{kDone},
       kFullBoot},
      {"no-acpi-support",
       kHandOff + kNoAcpiSupport + Lines{kPmicId, kProgrammed, kEventRegistered} + kEntryEnd +
           Lines{kReadyToBoot} + kNvs + kNoAcpiSupport + Lines{kDone},
       kFullBoot},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + (c.example ? c.example : "default"));
    const sim::Scenario scenario =
        c.example == nullptr
            ? sim::Scenario::Default()
            : sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/" + c.example + ".json");
    sim::Platform platform(scenario);
    BootToTheEnd(platform);
    Lines expected = c.log;
    for (std::string &line : expected) {
      for (const auto &[mark, address] :
           {std::pair<std::string, const void *>{"{hob}", platform.firmware().hob_list()},
            {"{nvs}", platform.firmware().nvs_area()}}) {
        if (const size_t at = line.find(mark); at != std::string::npos) {
          line.replace(at, mark.size(), Hex(reinterpret_cast<uintptr_t>(address)));
        }
      }
    }
    EXPECT_THAT(SerialLines(platform), ElementsAreArray(expected));
    std::vector<uint8_t> codes;
    for (const sim::ProgressCode &code : platform.progress_codes()) {
      codes.push_back(code.value);
    }
    EXPECT_THAT(codes, ElementsAreArray(c.codes));
    // The transmitter never overflowed: each byte written found room.
    for (const sim::Fault &fault : platform.faults()) {
      EXPECT_THAT(fault.text, ::testing::Not(::testing::HasSubstr("UART")));
    }
  }
}

// The log only reads LSR and IIR and writes THR: rate, frame, FIFO, interrupts and modem
// lines stay as the platform set them.
TEST_F(DebugLogTest, WriterNeverProgramsTheUart) {
  sim::Platform platform;
  BootToTheEnd(platform);
  size_t writes = 0;
  for (const sim::Event &event : platform.trace().events()) {
    if (!IsUart(event)) {
      continue;
    }
    if (event.kind == sim::EventKind::PortOut) {
      EXPECT_EQ(event.target, kThr) << sim::Describe(event);
      writes++;
    } else {
      EXPECT_TRUE(event.target == kLsr || event.target == kIir) << sim::Describe(event);
    }
    EXPECT_EQ(event.width, 1u) << sim::Describe(event);
  }
  EXPECT_EQ(writes, platform.serial_output().size());
}

// What the driver did that a log must not change: its writes to the hardware (the log's own
// UART and port-0x80 accesses left out) and the firmware services it called, with their
// statuses, in order.
std::vector<std::string> DriverActions(const sim::Platform &platform) {
  std::vector<std::string> actions;
  for (const sim::Event &event : platform.trace().events()) {
    const bool write = event.kind == sim::EventKind::MmioWrite ||
                       event.kind == sim::EventKind::PortOut ||
                       event.kind == sim::EventKind::MsrWrite;
    const bool own = IsUart(event) || (event.kind == sim::EventKind::PortOut &&
                                       event.target == sim::ProgressPort::kPort);
    if (write && !own) {
      actions.push_back("write kind " + std::to_string(static_cast<int>(event.kind)) + " " +
                        Hex(event.target) + " width " + std::to_string(event.width) + " " +
                        Hex(event.value));
    } else if (event.kind == sim::EventKind::Service) {
      actions.push_back(event.name + " = " + Hex(event.value));
    }
  }
  return actions;
}

struct BootEnd {
  EFI_STATUS entry_status;
  std::vector<std::string> actions;
  std::vector<uint8_t> nvs;
  std::vector<std::string> faults;
  bool stopped;
  uint64_t ns; // entry point and ready-to-boot
};

BootEnd BootOn(const sim::Scenario &scenario, const std::string &image) {
  sim::Platform platform(scenario, image);
  BootEnd end{.entry_status = BootToTheEnd(platform),
              .actions = DriverActions(platform),
              .nvs = {},
              .faults = {},
              .stopped = platform.image_stopped(),
              .ns = platform.entry_ns() + platform.ready_to_boot_ns()};
  if (platform.firmware().nvs_area() != nullptr) {
    end.nvs.assign(platform.firmware().nvs_area(),
                   platform.firmware().nvs_area() + platform.firmware().nvs_size());
  }
  for (const sim::Fault &fault : platform.faults()) {
    end.faults.push_back(fault.text);
  }
  return end;
}

std::vector<std::pair<std::string, sim::Scenario>> DefaultAndExamples() {
  std::vector<std::pair<std::string, sim::Scenario>> scenarios = {
      {"default", sim::Scenario::Default()}};
  for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
    scenarios.emplace_back(path.filename().string(), sim::LoadScenarioFile(path.string()));
  }
  return scenarios;
}

// On a board without a UART each line costs one LSR read, which floats to 0xFF; nothing else of
// the boot changes. With one, the log takes its time on the wire, and still the driver writes
// and calls what the release driver does.
TEST_F(DebugLogTest, DebugDriverEndsAsTheReleaseDriverWithAndWithoutAUart) {
  ASSERT_TRUE(std::filesystem::exists(kReleaseDriver)) << kReleaseDriver;
  const auto scenarios = DefaultAndExamples();
  ASSERT_GE(scenarios.size(), 20u);
  for (const bool uart : {false, true}) {
    for (auto [name, scenario] : scenarios) {
      SCOPED_TRACE(name + (uart ? ", UART" : ", no UART"));
      scenario.uart.present = uart;
      const BootEnd release = BootOn(scenario, kReleaseDriver);
      const BootEnd debug = BootOn(scenario, sim::Platform::HostImagePath());
      if (release.stopped) {
        // A boot stopped as spinning ends wherever the budget runs out, which the log moves.
        EXPECT_TRUE(debug.stopped);
        continue;
      }
      EXPECT_EQ(debug.entry_status, release.entry_status);
      EXPECT_THAT(debug.actions, ElementsAreArray(release.actions));
      EXPECT_EQ(debug.nvs, release.nvs);
      EXPECT_THAT(debug.faults, ElementsAreArray(release.faults));
      if (!uart) {
        // Per line one LSR read, per progress code one port write, nothing else.
        sim::Platform platform(scenario);
        BootToTheEnd(platform);
        size_t lines = 0;
        for (const sim::Event &event : platform.trace().events()) {
          if (IsUart(event)) {
            EXPECT_EQ(event.kind, sim::EventKind::PortIn);
            EXPECT_EQ(event.target, kLsr);
            EXPECT_EQ(event.value, 0xFFu);
            lines++;
          }
        }
        // The boot is longer by those accesses, and by at most one more poll of a wait the
        // driver makes after a line (the wait then ends a read later, out of phase).
        EXPECT_GE(lines, 5u);
        EXPECT_LE(debug.ns - release.ns,
                  lines * 2 * sim::timing::kPortInNs +
                      platform.progress_codes().size() * sim::timing::kPortOutNs);
      }
    }
  }
}

// A transmitter that never gets room again (a line at 50 baud, a byte in 200 ms): after the
// first FIFO's worth the rest of that line is dropped, and so is every later line, each after
// exactly the bound of LSR reads; the boot ends as ever.
TEST_F(DebugLogTest, TransmitterThatNeverHasRoomDropsEachLineWithinTheBound) {
  sim::Scenario scenario;
  scenario.uart.baud = 50;
  sim::Platform platform(scenario);
  EXPECT_EQ(BootToTheEnd(platform), EFI_SUCCESS);
  EXPECT_EQ(platform.serial_output().size(), 16u); // one FIFO's worth, never more
  // Each wait for room: the LSR reads after a line's IIR read or after a burst of THR writes,
  // with the time they took. A line starts with one LSR read (is there a UART?) and IIR.
  struct Run {
    uint64_t reads = 0;
    uint64_t first_ns = 0;
    uint64_t last_ns = 0;
  };
  std::vector<Run> runs;
  bool waiting = false;
  uint64_t previous_read_ns = 0;
  for (const sim::Event &event : platform.trace().events()) {
    if (!IsUart(event)) {
      continue;
    }
    if (event.kind == sim::EventKind::PortIn && event.target == kLsr) {
      if (!waiting) {
        runs.push_back({.reads = 0, .first_ns = event.time_ns, .last_ns = 0});
        waiting = true;
      }
      runs.back().reads++;
      previous_read_ns = runs.back().last_ns;
      runs.back().last_ns = event.time_ns;
    } else if (event.kind == sim::EventKind::PortIn && event.target == kIir) {
      // The read just before was the new line's first: it ends the wait before it.
      if (waiting && runs.back().reads > 1) {
        runs.back().reads--;
        runs.back().last_ns = previous_read_ns;
      } else if (waiting) {
        runs.pop_back();
      }
      waiting = false;
    } else {
      waiting = false;
    }
  }
  // Per line: the LSR read that finds a UART, then (after IIR) one wait; the first line's first
  // wait succeeds at once.
  ASSERT_GE(runs.size(), 20u);
  size_t timed_out = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_LE(runs[i].reads, kWaitPolls) << "run " << i;
    EXPECT_LE(runs[i].last_ns - runs[i].first_ns, kWaitPolls * sim::timing::kPortInNs)
        << "run " << i;
    timed_out += runs[i].reads == kWaitPolls;
  }
  EXPECT_GE(timed_out, runs.size() / 2 - 1);
  for (const sim::Fault &fault : platform.faults()) {
    EXPECT_THAT(fault.text, ::testing::Not(::testing::HasSubstr("UART")));
  }
}

} // namespace
