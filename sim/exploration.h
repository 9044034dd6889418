// Exploring a boot with the virtual clock: the same machine booted again and again with one
// thing changed (the driver stalled before one access, the PM timer started at another phase),
// each boot judged against the undisturbed one by one set of invariants. Every sweep and every
// test that disturbs a boot uses JudgeBoot, so they all judge alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../driver/uefi/UefiBase.h"
#include "hardware/i2c_transfers.h"
#include "hardware/power_unit.h"
#include "platform.h"
#include "scenario.h"

namespace sim {

// What one boot did, as far as the invariants look.
struct BootOutcome : BootRun {
  std::vector<Fault> faults;
  std::vector<ArbitrationViolation> violations;
  std::vector<std::string> held_at_returns; // what returned with the bus-6 semaphore still held
  std::vector<I2cTransfer> i2c_writes;      // register writes the slaves acknowledged
  std::vector<uint8_t> nvs;                 // the Global NVS area after ready-to-boot
  uint64_t hardware_accesses = 0;
  uint64_t end_ns = 0;
  uint64_t stalled_ns = 0; // the scenario's stalls taken
  uint64_t time_budget_ns = 0;
};

// Boots the platform as thermal-sim does (BootToReadyToBoot) and gathers the outcome.
BootOutcome RunBoot(Platform &platform);
// Builds a platform from the scenario, runs it and gathers the outcome.
BootOutcome RunBoot(const Scenario &scenario);

// The invariants of a disturbed boot, against the same machine's undisturbed boot: no
// arbitration violation, the semaphore given back at every return, no fault the undisturbed
// boot did not have (a boot pushed past its time budget by stalls that alone fill it excepted),
// the same entry status, and the same register writes on the I2C buses and the same Global
// NVS area. Each broken invariant is one sentence; none when the boot is sound.
std::vector<std::string> JudgeBoot(const BootOutcome &undisturbed, const BootOutcome &disturbed);

// Stall lengths the sweeps try: 0 to 50 us in 250 ns steps, then coarser up to 10 ms.
std::vector<uint64_t> StallSweepLengths();

// One wait of the driver on the PM timer: a run of timer reads with no other hardware access
// between them, by trace position, with the timer ticks from its first read to its last.
struct TimerWait {
  size_t first_event;
  size_t last_event;
  uint64_t first_ns;
  uint64_t last_ns;
};
// The waits of a boot's trace, read from the PM timer port of the scenario's ACPI base.
std::vector<TimerWait> FindTimerWaits(const Trace &trace, const Scenario &scenario);

// PM timer start values that put the counter's wrap from 0xFFFFFF to 0 at the phases of one
// wait that matter: just before its first read, on its first read, inside it, on its last
// read, and just after it.
std::vector<uint32_t> WrapPhasesOf(const TimerWait &wait, const Scenario &scenario);

// The invariant of a boot with the PM timer started elsewhere: the driver's waits measure
// time, not counter values, so every event (kind, target, width, value, name) and every
// virtual time is the undisturbed boot's, the values read from the PM timer (and the pointers
// among service arguments) aside. The first
// difference as a sentence; none when the two agree.
std::vector<std::string> JudgeTimerPhase(const Trace &undisturbed, const Trace &shifted,
                                         const Scenario &scenario);

} // namespace sim
