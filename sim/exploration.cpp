/*
 * Boots a platform, condenses what happened into a BootOutcome, and turns the differences between
 * two boots into sentences. RunBoot gathers the outcome after the boot has ended; JudgeBoot then
 * compares a disturbed outcome with the undisturbed one. For the PM timer the path is different:
 * FindTimerWaits reads the waits from a trace, WrapPhasesOf computes start values that move the
 * counter's wrap around a wait, and JudgeTimerPhase compares the two traces event by event. An
 * empty list from either judge means that no difference was found.
 */
#include "exploration.h"

#include <algorithm>
#include <map>

#include "core/hex.h"
#include "hardware/acpi_io.h"
#include "hardware/power_unit.h"
#include "hardware/timing.h"

namespace sim {

namespace {

// The counter is taken as 24 bits wide: it runs from 0 to 0xFFFFFF, and the modulus is 0x1000000.
constexpr uint32_t kTimerCounterMask = 0x00FFFFFF;
constexpr uint32_t kTimerCounterModulus = kTimerCounterMask + 1;
// The fine stalls: every 250 ns up to 50 us, where a stall falls between two bus phases.
constexpr uint64_t kFineStallStepNs = 250;
constexpr uint64_t kFineStallEndNs = 50'000;
// Then the lengths of the driver's own waits and of firmware interrupts, up to 10 ms.
constexpr uint64_t kCoarseStallsNs[] = {
    60'000,    75'000,    100'000,   150'000,   200'000,   300'000,   500'000,    750'000,
    1'000'000, 1'500'000, 2'000'000, 3'000'000, 5'000'000, 7'500'000, 10'000'000,
};
// Matched against the start of a fault's text, so it has to follow the wording with which that
// fault is recorded.
constexpr const char *kBudgetFaultPrefix = "the boot ran past its virtual-time budget";
// Faults the first two invariants already name.
constexpr const char *kJudgedFaultPrefixes[] = {"arbitration violation",
                                                "bus-6 semaphore still held"};

bool StartsWith(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

// JudgeBoot reports these from the violation and semaphore lists, so their fault texts would name
// the same trouble twice.
bool JudgedElsewhere(const std::string &fault) {
  return std::any_of(std::begin(kJudgedFaultPrefixes), std::end(kJudgedFaultPrefixes),
                     [&](const char *prefix) { return StartsWith(fault, prefix); });
}

std::string Describe(const I2cTransfer &transfer) {
  return "bus " + std::to_string(transfer.bus) + " slave " + HexString(transfer.slave) +
         " register " + HexString(transfer.reg) + " := " + HexString(transfer.value) + " (" +
         I2cTransferStatusName(transfer.status) + ")";
}

// The faults of the disturbed boot that the undisturbed one did not have, each text matched
// once.
std::vector<std::string> NewFaults(const BootOutcome &undisturbed, const BootOutcome &disturbed) {
  // A fault the machine only counted past its kept copies weighs as many times as it came.
  std::map<std::string, uint64_t> seen;
  for (const Fault &fault : undisturbed.faults) {
    seen[fault.text] += 1 + fault.repeats;
  }
  std::vector<std::string> out;
  for (const Fault &fault : disturbed.faults) {
    // A text the undisturbed boot never had starts at 0 here and so counts as new. With 3
    // undisturbed occurrences, a disturbed fault that came twice leaves 1; another entry of the
    // same text that came twice exceeds that, is reported once and leaves 0.
    uint64_t &left = seen[fault.text];
    const uint64_t times = 1 + fault.repeats;
    const bool new_fault = left < times;
    left = new_fault ? 0 : left - times;
    if (new_fault && !JudgedElsewhere(fault.text)) {
      out.push_back(fault.text);
    }
  }
  return out;
}

void JudgeI2cWrites(const BootOutcome &undisturbed, const BootOutcome &disturbed,
                    std::vector<std::string> &out) {
  const auto &expected = undisturbed.i2c_writes;
  const auto &actual = disturbed.i2c_writes;
  // The four-iterator form stops at the end of the shorter list, so either iterator may be an end
  // and must be tested before it is dereferenced. With writes A, B, C expected and A, B made,
  // write 2 is reported as missing; an extra write is reported against "none".
  const auto [first_expected, first_actual] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (first_expected == expected.end() && first_actual == actual.end()) {
    return;
  }
  const size_t index = static_cast<size_t>(first_expected - expected.begin());
  out.push_back("I2C register write " + std::to_string(index) + " is " +
                (first_actual == actual.end() ? "missing" : Describe(*first_actual)) +
                ", undisturbed " +
                (first_expected == expected.end() ? "none" : Describe(*first_expected)));
}

void JudgeNvs(const BootOutcome &undisturbed, const BootOutcome &disturbed,
              std::vector<std::string> &out) {
  if (undisturbed.nvs == disturbed.nvs) {
    return;
  }
  // When one area is a prefix of the other, the offset is the shorter length; an area that exists
  // in just one of the boots differs from offset 0.
  const auto [expected, actual] = std::mismatch(undisturbed.nvs.begin(), undisturbed.nvs.end(),
                                                disturbed.nvs.begin(), disturbed.nvs.end());
  out.push_back("Global NVS differs from offset " +
                HexString(static_cast<uint64_t>(expected - undisturbed.nvs.begin())));
}

// The product is formed in 128 bits because nanoseconds times a frequency can exceed 64. The
// division rounds down: at 3,579,545 Hz, 1,000,000 ns make 3579 ticks.
uint64_t TicksAt(uint64_t time_ns) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(time_ns) * timing::kPmTimerHz /
                               1'000'000'000ULL);
}

// The start value at which the counter reads `value` at time_ns.
uint32_t StartReading(uint32_t value, uint64_t time_ns) {
  const uint64_t ticks = TicksAt(time_ns) % kTimerCounterModulus;
  // The modulus is added before the subtraction so that the unsigned result cannot fall below
  // zero. For value 0 after 5 ticks the start is 0xFFFFFB, which reads 0 five ticks later.
  return static_cast<uint32_t>((value + kTimerCounterModulus - ticks) % kTimerCounterModulus);
}

uint16_t TimerPort(const Scenario &scenario) {
  return static_cast<uint16_t>(scenario.acpi_base + AcpiIoBlock::kPmTimer);
}

bool IsTimerRead(const Event &event, uint16_t port) {
  return event.kind == EventKind::PortIn && event.target == port;
}

} // namespace

BootOutcome RunBoot(Platform &platform) {
  // The boot runs here and fills the BootRun base; all that follows reads the state it left
  // behind, so nothing may be gathered earlier.
  BootOutcome out{BootToReadyToBoot(platform)};
  Machine &machine = platform.machine();
  out.faults = machine.faults();
  out.violations = machine.power_unit().violations();
  out.held_at_returns = machine.power_unit().held_at_returns();
  for (const I2cTransfer &transfer : DecodeI2cTransfers(platform.trace(), machine)) {
    // A write that was not acknowledged changed nothing, and where its failure shows depends on
    // timing (the register byte's or the data byte's abort): only writes that took count.
    if (transfer.dir == I2cDir::Write && transfer.status == I2cTransferStatus::Ok) {
      out.i2c_writes.push_back(transfer);
    }
  }
  const Firmware &firmware = platform.firmware();
  // Without an NVS area the vector stays empty. The bytes are copied, so they outlive the platform
  // that the other overload destroys on return.
  if (firmware.nvs_area() != nullptr) {
    out.nvs.assign(firmware.nvs_area(), firmware.nvs_area() + firmware.nvs_size());
  }
  out.hardware_accesses = machine.boot_accesses();
  out.end_ns = machine.now_ns();
  for (const Event &event : platform.trace().events()) {
    if (event.kind == EventKind::Stall) {
      out.stalled_ns += event.value;
    }
  }
  out.time_budget_ns = platform.scenario().time_budget_ns;
  return out;
}

BootOutcome RunBoot(const Scenario &scenario) {
  Platform platform(scenario);
  return RunBoot(platform);
}

std::vector<std::string> JudgeBoot(const BootOutcome &undisturbed, const BootOutcome &disturbed) {
  std::vector<std::string> out;
  for (const ArbitrationViolation &violation : disturbed.violations) {
    out.push_back("arbitration violation on I2C bus " + std::to_string(violation.bus) + " at " +
                  std::to_string(violation.time_ns) + " ns");
  }
  for (const std::string &when : disturbed.held_at_returns) {
    out.push_back("the bus-6 semaphore was still held when " + when + " returned");
  }
  // Stalls that alone take the boot past its budget stop it wherever it is: that says nothing
  // about the driver, and nothing after it can be judged.
  const bool budget_filled_by_stalls =
      undisturbed.end_ns + disturbed.stalled_ns > disturbed.time_budget_ns;
  for (const std::string &fault : NewFaults(undisturbed, disturbed)) {
    if (StartsWith(fault, kBudgetFaultPrefix) && budget_filled_by_stalls) {
      // Violations, held semaphores and the faults listed before this one are still returned;
      // entry status, I2C writes and NVS are not compared, as the boot was cut short.
      return out;
    }
    out.push_back("fault: " + fault);
  }
  if (disturbed.entry_returned != undisturbed.entry_returned ||
      disturbed.entry_status != undisturbed.entry_status) {
    out.push_back(
        "entry point returned " +
        (disturbed.entry_returned ? HexString(disturbed.entry_status) : std::string("nothing")) +
        ", undisturbed " +
        (undisturbed.entry_returned ? HexString(undisturbed.entry_status)
                                    : std::string("nothing")));
  }
  if (disturbed.ready_to_boot_signalled != undisturbed.ready_to_boot_signalled) {
    out.push_back("ready-to-boot signalled differs from the undisturbed boot");
  }
  JudgeI2cWrites(undisturbed, disturbed, out);
  JudgeNvs(undisturbed, disturbed, out);
  return out;
}

// Both ends of the fine range are included: 201 lengths from 0 to 50,000 ns, then the 15 coarse
// ones, in rising order.
std::vector<uint64_t> StallSweepLengths() {
  std::vector<uint64_t> out;
  for (uint64_t ns = 0; ns <= kFineStallEndNs; ns += kFineStallStepNs) {
    out.push_back(ns);
  }
  out.insert(out.end(), std::begin(kCoarseStallsNs), std::end(kCoarseStallsNs));
  return out;
}

std::vector<TimerWait> FindTimerWaits(const Trace &trace, const Scenario &scenario) {
  const uint16_t port = TimerPort(scenario);
  std::vector<TimerWait> out;
  const auto &events = trace.events();
  for (size_t i = 0; i < events.size(); i++) {
    if (!IsTimerRead(events[i], port)) {
      continue;
    }
    size_t last = i;
    // Any other event in the trace ends the run. Two reads, a write and one more read give the
    // waits 0 to 1 and 3 to 3; a lone read is a wait whose first and last event are the same.
    while (last + 1 < events.size() && IsTimerRead(events[last + 1], port)) {
      last++;
    }
    out.push_back({.first_event = i,
                   .last_event = last,
                   .first_ns = events[i].time_ns,
                   .last_ns = events[last].time_ns});
    // The loop's increment then moves past the run, so no read belongs to two waits.
    i = last;
  }
  return out;
}

std::vector<uint32_t> WrapPhasesOf(const TimerWait &wait, const Scenario &scenario) {
  (void)scenario;
  // For a wait of a single read the middle and the last time equal the first, so the list below
  // holds repeated values.
  const uint64_t middle_ns = wait.first_ns + (wait.last_ns - wait.first_ns) / 2;
  return {
      StartReading(kTimerCounterMask, wait.first_ns), // wraps at the wait's first tick
      StartReading(0, wait.first_ns),                 // wrapped just before it
      StartReading(0, middle_ns),                     // wraps inside it
      StartReading(0, wait.last_ns),                  // wraps at its last tick
      StartReading(kTimerCounterMask, wait.last_ns),  // wraps just after it
  };
}

std::vector<std::string> JudgeTimerPhase(const Trace &undisturbed, const Trace &shifted,
                                         const Scenario &scenario) {
  const uint16_t port = TimerPort(scenario);
  const auto &expected = undisturbed.events();
  const auto &actual = shifted.events();
  for (size_t i = 0; i < std::min(expected.size(), actual.size()); i++) {
    // Copies, so that the parts allowed to differ can be levelled before the comparison without
    // changing either trace.
    Event a = expected[i];
    Event b = actual[i];
    if (IsTimerRead(a, port) && IsTimerRead(b, port)) {
      b.value = a.value; // the counter's phase is what was changed
    }
    if (a.kind == EventKind::Service && b.kind == EventKind::Service) {
      b.detail = a.detail; // arguments point into each platform's own memory
    }
    if (!(a == b)) {
      // The sentence prints the levelled copies: a timer read that differs in its time shows the
      // undisturbed value on both sides.
      return {"event " + std::to_string(i) + " is \"" + sim::Describe(b) + "\", undisturbed \"" +
              sim::Describe(a) + "\""};
    }
  }
  // Reached when the shorter trace agrees with the start of the longer one, so the count is the
  // sole difference left to report.
  if (expected.size() != actual.size()) {
    return {"the boot has " + std::to_string(actual.size()) + " events, undisturbed " +
            std::to_string(expected.size())};
  }
  return {};
}

} // namespace sim
