// A platform put back with Reset() runs the boot a new platform runs: the same trace, in order
// and in virtual time, and the same report, whatever the boot before the reset left behind (a
// clean boot, a fault, a boot stopped by its time budget or mid-transfer by its trace limit).
// A machine whose devices the new scenario describes alike is put back to power-on in place;
// another is built anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/machine.h"
#include "sim/hardware/msr_file.h"
#include "sim/hardware/pmc.h"
#include "sim/hardware/pmic/pmic_models.h"
#include "sim/hardware/reset_control.h"
#include "sim/hardware/uart16550.h"
#include "sim/platform.h"
#include "sim/scenario.h"
#include "support/example_scenarios.h"

namespace {

struct BootRecord {
  std::vector<sim::Event> events;
  std::string report;
  std::vector<std::string> variables; // the store after the boot, by name
  bool faulted;
};

// Boots to ready-to-boot and records what the boot left.
BootRecord RecordBoot(sim::Platform &platform) {
  const report::RunResult result = report::RunDriver(platform);
  BootRecord record = {.events = platform.trace().events(),
                       .report = report::BuildReport(platform, result).dump(1),
                       .faulted = !platform.faults().empty()};
  for (const auto &[key, variable] : platform.variables().all()) {
    record.variables.push_back(sim::Utf16ToUtf8(key.name));
  }
  return record;
}

BootRecord FreshBoot(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  return RecordBoot(platform);
}

constexpr uint8_t kI2cBuses = 7; // the SoC's buses 0 to 6

struct ResetBoot {
  BootRecord record;
  bool machine_kept; // the reset put the same machine back to power-on
};

// Leaves in the devices what a driver might have left that this boot's did not: a byte on the
// UART, a progress code, a reset request, a PMC request, an MSR value and every slave register
// written, so that a reset that forgets one shows in the next boot's report or trace.
void ScribbleOnTheDevices(sim::Machine &machine) {
  constexpr uint8_t kPattern = 0x5A;
  constexpr uint32_t kMsr = 0x674;
  if (sim::Uart16550 *uart = machine.uart()) {
    uart->Out(sim::Uart16550::kRbrThr, 1, kPattern);
  }
  machine.PortOut(sim::ProgressPort::kPort, 1, kPattern);
  machine.reset_control().Out(0, 1, sim::ResetControl::kSystemReset | sim::ResetControl::kResetCpu);
  machine.pmc().Write(sim::Pmc::kHandshake, 4, sim::Pmc::kRequest);
  machine.msrs().Write(kMsr, kPattern);
  for (uint8_t bus = 0; bus < kI2cBuses; bus++) {
    for (const auto &[address, slave] : machine.i2c_bus(bus).slaves()) {
      if (auto *file = dynamic_cast<sim::RegisterFileSlave *>(slave.get())) {
        for (unsigned reg = 0; reg <= UINT8_MAX; reg++) {
          file->Poke(static_cast<uint8_t>(reg), kPattern);
        }
      }
    }
  }
}

// Boots `before`, scribbles on its devices, puts the platform back to `scenario` and boots
// that.
ResetBoot BootAfterReset(const sim::Scenario &before, const sim::Scenario &scenario) {
  sim::Platform platform(before);
  report::RunDriver(platform);
  ScribbleOnTheDevices(platform.machine());
  platform.variables().Set(u"LeftByTheBootBefore", {}, 0, {1});
  const sim::Machine *machine = &platform.machine();
  platform.Reset(scenario);
  const bool kept = &platform.machine() == machine;
  return {.record = RecordBoot(platform), .machine_kept = kept};
}

struct NamedScenario {
  std::string name;
  sim::Scenario scenario;
};

std::vector<NamedScenario> DefaultAndExamples() {
  std::vector<NamedScenario> all = {{"default", sim::Scenario::Default()}};
  for (const auto &path : test::ExampleScenarioFiles()) {
    all.push_back({path.filename().string(), sim::LoadScenarioFile(path.string())});
  }
  return all;
}

// The first differing event, for a message that shows where the boots part.
std::string FirstDifference(const std::vector<sim::Event> &a, const std::vector<sim::Event> &b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
    if (!(a[i] == b[i])) {
      return "event " + std::to_string(i) + ": " + sim::Describe(a[i]) + " / " +
             sim::Describe(b[i]);
    }
  }
  return "lengths " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

void ExpectSameBoot(const BootRecord &fresh, const BootRecord &reset, const std::string &what) {
  EXPECT_TRUE(fresh.events == reset.events)
      << what << ": " << FirstDifference(fresh.events, reset.events);
  EXPECT_EQ(fresh.report, reset.report) << what;
  EXPECT_EQ(fresh.variables, reset.variables) << what;
}

// A boot the machine stops mid-way: the power unit never grants the bus, and the budget is cut
// short so that the stop comes early.
sim::Scenario StoppedMidWay() {
  constexpr uint64_t kShortBudgetNs = 2'000'000;
  sim::Scenario scenario =
      sim::LoadScenarioFile(std::string(EXAMPLES_DIR) + "/semaphore-never-granted.json");
  scenario.time_budget_ns = kShortBudgetNs;
  return scenario;
}

// Every scenario, reset to after a boot of itself (for a faulting or stopping example, after
// that fault or stop) and after a boot stopped mid-way.
TEST(PlatformReset, BootAfterResetIsTheBootOfANewPlatform) {
  const std::vector<NamedScenario> scenarios = DefaultAndExamples();
  ASSERT_GT(scenarios.size(), 1u);
  const sim::Scenario stopped = StoppedMidWay();
  size_t faulted_boots = 0;
  for (const NamedScenario &entry : scenarios) {
    const BootRecord fresh = FreshBoot(entry.scenario);
    ASSERT_FALSE(fresh.events.empty()) << entry.name;
    faulted_boots += fresh.faulted ? 1 : 0;
    const ResetBoot after_itself = BootAfterReset(entry.scenario, entry.scenario);
    EXPECT_TRUE(after_itself.machine_kept) << entry.name;
    ExpectSameBoot(fresh, after_itself.record, entry.name + " after itself");
    ExpectSameBoot(fresh, BootAfterReset(stopped, entry.scenario).record,
                   entry.name + " after a stop");
  }
  // The states reset from include a fault and a stop.
  EXPECT_GT(faulted_boots, 0u);
  sim::Platform platform(stopped);
  report::RunDriver(platform);
  EXPECT_TRUE(platform.image_stopped());
}

// The PMIC variant a scenario's devices come from, moved on to the next one.
sim::Scenario WithNextPmicVariant(sim::Scenario scenario) {
  constexpr uint32_t kVariants = 5;
  scenario.pmic.variant = (sim::PmicModelVariant(scenario) + 1) % kVariants;
  return scenario;
}

// Where a boot first reads a byte out of a controller's receive FIFO; 0 when it never does.
size_t FirstReceiveRead(const sim::Platform &platform) {
  const std::vector<sim::Event> &events = platform.trace().events();
  for (size_t i = 0; i < events.size(); i++) {
    for (uint8_t bus = 0; bus < kI2cBuses; bus++) {
      const uint64_t base = platform.machine().i2c_controller(bus).decoded_base();
      if (events[i].kind == sim::EventKind::MmioRead && base != 0 &&
          events[i].target == base + sim::I2cController::kDataCommand) {
        return i;
      }
    }
  }
  return 0;
}

// The examples and the default machine with a stall at a virtual time, which a boot takes once.
std::vector<NamedScenario> WithATimedStall(std::vector<NamedScenario> all) {
  constexpr uint64_t kStallAtNs = 100'000;
  constexpr uint64_t kStallNs = 20'000;
  sim::Scenario stalled = sim::Scenario::Default();
  stalled.stalls.push_back({.at_ns = kStallAtNs, .ns = kStallNs});
  all.push_back({"default with a timed stall", stalled});
  return all;
}

// Scenarios whose machine the reset keeps, each booted (and scribbled on) before a reset to
// every example: the same devices stopped mid-way by the trace limit at several points and
// just before a byte is taken out of a receive FIFO (commands in the FIFOs, a request pending,
// the bus granted, ...), the boot shifted in time by a stall (so that what a reset forgets
// carries other times), other firmware-side fields, and another PMIC variant's slaves (which
// the reset builds again) stopped mid-way too.
TEST(PlatformReset, AMachineKeptIsPutBackToPowerOn) {
  constexpr size_t kStopPoints = 3; // stops at a third and at two thirds of the trace
  constexpr uint8_t kOtherBoard = 0x5A;
  constexpr uint64_t kShiftNs = 1'000'000;
  for (const NamedScenario &entry : WithATimedStall(DefaultAndExamples())) {
    BootRecord fresh;
    size_t receive = 0;
    { // gone before the resets: a platform beside them would move their firmware's memory
      sim::Platform reference(entry.scenario);
      fresh = RecordBoot(reference);
      receive = FirstReceiveRead(reference);
    }
    const size_t events = fresh.events.size();
    ASSERT_GT(events, kStopPoints) << entry.name;
    struct Before {
      std::string name;
      sim::Scenario scenario;
      sim::MachineReuse reuse;
    };
    std::vector<Before> befores;
    for (size_t point = 1; point < kStopPoints; point++) {
      sim::Scenario stopped = entry.scenario;
      stopped.trace_limit_events = events * point / kStopPoints;
      befores.push_back({"stopped at event " + std::to_string(stopped.trace_limit_events), stopped,
                         sim::MachineReuse::Everything});
    }
    if (receive != 0) {
      sim::Scenario stopped = entry.scenario;
      stopped.trace_limit_events = receive;
      befores.push_back({"stopped before a receive read", stopped, sim::MachineReuse::Everything});
    }
    sim::Scenario shifted = entry.scenario;
    shifted.stalls.push_back({.before_access = 0, .ns = kShiftNs});
    befores.push_back({"shifted by a stall", shifted, sim::MachineReuse::Everything});
    shifted.trace_limit_events = events / 2;
    befores.push_back({"shifted and stopped mid-way", shifted, sim::MachineReuse::Everything});
    sim::Scenario other_firmware = entry.scenario;
    other_firmware.firmware_vendor_revision ^= 1;
    if (other_firmware.platform_info) {
      other_firmware.platform_info->board_id = kOtherBoard;
    }
    befores.push_back({"other firmware", other_firmware, sim::MachineReuse::Everything});
    sim::Scenario other_pmic = WithNextPmicVariant(entry.scenario);
    other_pmic.trace_limit_events = events / 2;
    befores.push_back({"other PMIC stopped mid-way", other_pmic, sim::MachineReuse::AllButSlaves});

    for (const Before &before : befores) {
      const std::string what = entry.name + " after " + before.name;
      EXPECT_EQ(sim::Machine::ReuseBetween(before.scenario, entry.scenario), before.reuse) << what;
      const ResetBoot reset = BootAfterReset(before.scenario, entry.scenario);
      EXPECT_TRUE(reset.machine_kept) << what;
      ExpectSameBoot(fresh, reset.record, what);
    }
  }
}

// A scenario whose devices differ gets a new machine, and boots as a new platform does.
TEST(PlatformReset, OtherDevicesGetANewMachine) {
  const sim::Scenario base = sim::Scenario::Default();
  struct Case {
    const char *name;
    void (*edit)(sim::Scenario &);
  };
  const Case cases[] = {
      {"PMC base", [](sim::Scenario &s) { s.pmc.base += 0x1000; }},
      {"ACPI base", [](sim::Scenario &s) { s.acpi_base = 0x500; }},
      {"no UART", [](sim::Scenario &s) { s.uart.present = false; }},
      {"controller switched off",
       [](sim::Scenario &s) { s.i2c_controllers[6].switched_off = true; }},
      {"MSR value", [](sim::Scenario &s) { s.msrs[0x1A2] = 0x00640A00; }},
      {"semaphore never granted", [](sim::Scenario &s) { s.power_unit.never_granted = true; }},
      {"SoC revision", [](sim::Scenario &s) { s.soc_revision = 0x04; }},
      {"PM timer start", [](sim::Scenario &s) { s.pm_timer_start = 0xFFFF00; }},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    sim::Scenario other = base;
    cases[i].edit(other);
    const std::string what = "case " + std::to_string(i) + " (" + cases[i].name + ")";
    EXPECT_EQ(sim::Machine::ReuseBetween(base, other), sim::MachineReuse::Nothing) << what;
    const ResetBoot reset = BootAfterReset(base, other);
    EXPECT_FALSE(reset.machine_kept) << what;
    ExpectSameBoot(FreshBoot(other), reset.record, what);
  }
}

// A reset after a failed one (a scenario whose device lies on the firmware's memory) builds
// the platform again.
TEST(PlatformReset, ResetAfterARefusedScenario) {
  sim::Platform platform;
  sim::Scenario refused = sim::Scenario::Default();
  refused.uart.mmio_base = reinterpret_cast<uintptr_t>(platform.firmware().arena().base());
  EXPECT_THROW(platform.Reset(refused), sim::ScenarioError);
  platform.Reset(sim::Scenario::Default());
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(platform.faults().empty());
}

} // namespace
