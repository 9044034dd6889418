// Where devices may sit and how far a runaway boot may grow, as a user of thermal-sim meets
// them: devices below the MMIO hole answer the emulated image as they answer the host build,
// a device on the firmware's memory or on another device is refused, identical faults are
// counted rather than kept, the trace has a limit, and running out of memory ends the boot as
// a fault. The same rows hold for the host build and, with THERMAL_DRIVER_IMAGE, the image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/emulator/pe_image.h"
#include "sim/platform.h"
#include "support/thermal_sim_command.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Address space for a boot that runs out of memory: the emulator's translation buffer needs
// more than the host build's whole boot.
constexpr unsigned kHostMemoryLimitKib = 400'000;
constexpr unsigned kImageMemoryLimitKib = 1'600'000;

struct BoundCase {
  const char *name;
  const char *scenario;
  int status;
  std::vector<std::string> out;     // each appears in the output
  std::vector<std::string> not_out; // none does
  bool memory_limited = false;      // run with a small address space
};

const BoundCase kCases[] = {
    {"PMC below 2 GiB answers the handshake",
     R"({"pmc": {"base": "0x10000000"}})",
     0,
     {"PMC handshake (register 0x100000EC)", "1 request(s) taken by the PMC", "Faults\n  none"},
     {"image stopped"}},
    {"PMC ending where the arena begins",
     R"({"pmc": {"base": "0x3FFFFE00"}})",
     0,
     {"PMC handshake (register 0x3FFFFEEC)", "1 request(s) taken by the PMC"},
     {}},
    {"bus-6 controller below 2 GiB carries the PMIC traffic",
     R"({"i2c_controllers": {"6": {"bar0": "0x20000000", "bar1": "0x20008000",
                                    "nvs_slot": "0x20000000"}}})",
     0,
     {"PMIC ID: 0x1F", "Faults\n  none"},
     {"image stopped"}},
    {"bus-6 controller moved up from below 2 GiB by the driver",
     R"({"i2c_controllers": {"6": {"bar0": "0x20000000", "memory_decoding": false,
                                    "nvs_slot": 0}}})",
     0,
     {"PMIC ID: 0x1F", "Faults\n  none"},
     {}},
    {"PMC on the firmware's memory",
     R"({"pmc": {"base": "0x40010000"}})",
     2,
     {"device placement: MMIO window of pmc at 0x40010000 lies on the firmware's memory at "
      "0x40000000 to 0x43FFFFFF"},
     {"Entry point"}},
    {"I2C controller on the firmware's memory",
     R"({"i2c_controllers": {"2": {"bar0": "0x43FFF000"}}})",
     2,
     {"device placement: MMIO window of i2c2 at 0x43FFF000 lies on the firmware's memory"},
     {"Entry point"}},
    {"two controllers on one range",
     R"({"i2c_controllers": {"3": {"bar0": "0x20000000"}, "5": {"bar0": "0x20000800"}}})",
     2,
     {"device placement: MMIO window of i2c5 at 0x20000000 overlaps i2c3 at 0x20000000"},
     {"Entry point"}},
    {"PMC on a controller",
     R"({"pmc": {"base": "0xFE970000"}})",
     2,
     {"device placement: MMIO window of i2c6 at 0xFE970000 overlaps pmc at 0xFE970000"},
     {}},
    {"ACPI I/O ports on the reset port",
     R"({"acpi_base": "0xC80"})",
     2,
     {"device placement: I/O ports of acpi-io at 0xC80 overlap reset-control at 0xCF9"},
     {}},
    {"a spinning boot's identical faults are counted",
     R"({"acpi_base": "0x800", "time_budget_ns": 100000000})",
     1,
     {"FAULT unclaimed port read at 0x408 width 4\n"
      "                    ... 110988 more times, the last at 100000450 ns\n",
      "spinning on port read 0x408 width 4 (unclaimed)"},
     {}},
    {"the trace limit stops a spinning boot",
     R"({"acpi_base": "0x800", "trace_limit_events": 5000})",
     1,
     {"the boot's trace reached its limit of 5000 events at port read 0x408 width 4 "
      "(unclaimed); the driver was stopped there",
      "Entry point: did not return"},
     {"virtual-time budget"}},
    {"a trace limit of 0",
     R"({"trace_limit_events": 0})",
     2,
     {"scenario key 'trace_limit_events'"},
     {}},
    {"running out of memory ends the boot as a fault",
     R"({"acpi_base": "0x800", "time_budget_ns": "1000000000000",
         "trace_limit_events": "1000000000000"})",
     1,
     {"out of memory  FAULT the platform ran out of memory serving a hardware access; the "
      "driver was stopped there",
      "Entry point: did not return"},
     {"the run failed"},
     true},
};

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST(MachineBoundsCommand, ExitStatusAndMessageForEachPlacementAndBound) {
  const bool emulated = sim::LooksLikePeFile(sim::Platform::DriverImagePath());
  for (size_t i = 0; i < std::size(kCases); i++) {
    const BoundCase &c = kCases[i];
    if (c.memory_limited && Sanitized()) {
      continue; // the sanitizer's shadow memory does not fit a small address space
    }
    const std::string path = ::testing::TempDir() + "machine-bounds-" + std::to_string(getpid()) +
                             "-" + std::to_string(i) + ".json";
    std::ofstream(path) << c.scenario;
    const std::string limit =
        c.memory_limited
            ? "ulimit -v " + std::to_string(emulated ? kImageMemoryLimitKib : kHostMemoryLimitKib) +
                  "; "
            : "";
    const test::CommandRun run = test::RunThermalSim("--scenario " + path, "", limit);
    EXPECT_EQ(run.status, c.status) << "case " << i << " (" << c.name << ")\n" << run.out;
    for (const std::string &text : c.out) {
      EXPECT_THAT(run.out, HasSubstr(text)) << "case " << i << " (" << c.name << ")";
    }
    for (const std::string &text : c.not_out) {
      EXPECT_THAT(run.out, Not(HasSubstr(text))) << "case " << i << " (" << c.name << ")";
    }
    std::remove(path.c_str());
  }
}

// The JSON report of a spinning boot holds each fault text a few times with the count of
// the rest, not one entry per access.
TEST(MachineBoundsCommand, JsonReportKeepsAFewCopiesOfAFaultAndCountsTheRest) {
  const std::string path =
      ::testing::TempDir() + "machine-bounds-json-" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << R"({"acpi_base": "0x800", "time_budget_ns": 100000000})";
  const test::CommandRun run = test::RunThermalSim("--json --scenario " + path);
  std::remove(path.c_str());
  ASSERT_EQ(run.status, 1) << run.out;
  const nlohmann::json faults = nlohmann::json::parse(run.out)["faults"];
  ASSERT_EQ(faults.size(), sim::Machine::kFaultCopiesKept + 1) << faults.dump(1);
  for (size_t i = 0; i < sim::Machine::kFaultCopiesKept; i++) {
    EXPECT_EQ(faults[i]["fault"], "unclaimed port read at 0x408 width 4") << "fault " << i;
    EXPECT_EQ(faults[i].contains("repeated"), i + 1 == sim::Machine::kFaultCopiesKept)
        << "fault " << i;
  }
  const nlohmann::json &last_copy = faults[sim::Machine::kFaultCopiesKept - 1];
  EXPECT_EQ(last_copy["repeated"].get<uint64_t>() + sim::Machine::kFaultCopiesKept, 110989u);
  EXPECT_EQ(last_copy["last_repeat_ns"], 100000450u);
  EXPECT_THAT(faults.back()["fault"].get<std::string>(), HasSubstr("virtual-time budget"));
}

} // namespace
