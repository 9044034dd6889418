/*
 * Boots a reference machine undisturbed, numbers the possible disturbances from 0, and boots a
 * changed copy of the base scenario for each number the selection takes. The number alone decides
 * the disturbance, so samples and shards are just subsets of numbers, and processes can split a
 * sweep without communicating. Each disturbed boot is compared with the reference; Judge counts it
 * and keeps a finding only if something broke. The sweeps do not check the base themselves, so
 * CheckBase has to be called first.
 */
#include "sweeps.h"

#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/core/hex.h"
#include "sim/exploration.h"
#include "sim/platform.h"

namespace explore {

namespace {

constexpr uint64_t kTimerCounterModulus = 1ULL << 24;

// The case numbers of [0, total) this run takes, in increasing order.
std::vector<uint64_t> SelectedCases(uint64_t total, const Selection &selection) {
  std::vector<uint64_t> cases;
  // A sample as large as the sweep or larger falls through to the full list. Being strictly
  // smaller than total also means there are enough distinct numbers for the drawing loop to
  // finish.
  if (selection.sample && *selection.sample < total) {
    std::mt19937_64 random(selection.seed);
    std::uniform_int_distribution<uint64_t> pick(0, total - 1);
    // The set drops repeated draws and keeps the numbers in increasing order.
    std::set<uint64_t> drawn;
    while (drawn.size() < *selection.sample) {
      drawn.insert(pick(random));
    }
    cases.assign(drawn.begin(), drawn.end());
  } else {
    for (uint64_t id = 0; id < total; id++) {
      cases.push_back(id);
    }
  }
  std::vector<uint64_t> out;
  // Sharding comes after sampling: processes given the same seed draw the same sample and then
  // take disjoint parts of it. Shard 1 of 3 over cases 0 to 9 takes 1, 4 and 7. The count must not
  // be zero, or the loop never advances.
  for (size_t i = selection.shard_index; i < cases.size(); i += selection.shard_count) {
    out.push_back(cases[i]);
  }
  return out;
}

// The boot's hardware access number `index`, as the trace prints it.
std::string DescribeAccess(const sim::Platform &platform, uint64_t index) {
  uint64_t seen = 0;
  for (const sim::Event &event : platform.trace().events()) {
    if (!sim::IsHardwareAccess(event.kind)) {
      continue;
    }
    // The index counts hardware accesses only, not trace events, to match the numbering used for
    // stalls.
    if (seen++ == index) {
      return sim::Describe(event) + "  " +
             platform.machine().DescribeTarget(event.kind, event.target);
    }
  }
  return "past the last access";
}

void Judge(Figures &figures, Finding finding, std::vector<std::string> broken) {
  // Counts every disturbed boot, broken or not, so the boots figure shows coverage while findings
  // holds only failures.
  figures.boots++;
  if (!broken.empty()) {
    finding.broken = std::move(broken);
    figures.findings.push_back(std::move(finding));
  }
}

} // namespace

void CheckBase(const std::string &name, const sim::Scenario &base) {
  const sim::BootOutcome outcome = sim::RunBoot(base);
  if (!outcome.faults.empty()) {
    throw std::runtime_error("base '" + name +
                             "' is not sound undisturbed: " + outcome.faults.front().text);
  }
}

Figures SweepStalls(const std::string &name, const sim::Scenario &base,
                    const Selection &selection) {
  // Kept alive for the whole sweep because its trace is what DescribeAccess reads to name the
  // place of each stall.
  sim::Platform reference(base);
  const sim::BootOutcome undisturbed = sim::RunBoot(reference);
  const std::vector<uint64_t> lengths = sim::StallSweepLengths();
  Figures figures{
      .base = name, .positions = undisturbed.hardware_accesses, .variants = lengths.size()};
  for (const uint64_t id : SelectedCases(figures.positions * figures.variants, selection)) {
    // The case number is access times the number of lengths, plus the length's index: with 4
    // lengths, case 9 is access 2 with length index 1. If there were no lengths the total would be
    // 0, so this division would not run.
    const uint64_t access = id / lengths.size();
    const uint64_t ns = lengths[id % lengths.size()];
    sim::Scenario scenario = base;
    // Replaces any stalls the base scenario has, so the boot has just this one.
    scenario.stalls = {{.before_access = access, .ns = ns}};
    const sim::BootOutcome disturbed = sim::RunBoot(scenario);
    Judge(figures,
          {.base = name,
           .disturbance = "{\"stalls\": [{\"before_access\": " + std::to_string(access) +
                          ", \"ns\": " + std::to_string(ns) + "}]}",
           .where = "before access " + std::to_string(access) + ": " +
                    DescribeAccess(reference, access)},
          sim::JudgeBoot(undisturbed, disturbed));
  }
  return figures;
}

Figures SweepTimerPhases(const std::string &name, const sim::Scenario &base, uint64_t start_values,
                         const Selection &selection) {
  sim::Platform reference(base);
  const sim::BootOutcome undisturbed = sim::RunBoot(reference);
  const std::vector<sim::TimerWait> waits = sim::FindTimerWaits(reference.trace(), base);
  constexpr uint64_t kPhases = 5;
  Figures figures{.base = name, .positions = waits.size(), .variants = kPhases};
  const uint64_t phase_cases = waits.size() * kPhases;
  // The distance between spread start values: 64 of them lie 262144 counts apart. Zero is handled
  // apart to avoid dividing by it; no case then reaches the branch that uses the stride.
  const uint64_t stride = start_values == 0 ? 0 : kTimerCounterModulus / start_values;
  // Phase cases come first, then the start values: 10 waits and 64 start values make cases 0 to 49
  // and 50 to 113. The boots figure can therefore exceed positions times variants, which covers
  // only the phases.
  for (const uint64_t id : SelectedCases(phase_cases + start_values, selection)) {
    sim::Scenario scenario = base;
    std::string where;
    if (id < phase_cases) {
      const sim::TimerWait &wait = waits[id / kPhases];
      scenario.pm_timer_start = sim::WrapPhasesOf(wait, base)[id % kPhases];
      where = "wait " + std::to_string(id / kPhases) + " (" + std::to_string(wait.first_ns) +
              " to " + std::to_string(wait.last_ns) + " ns), wrap phase " +
              std::to_string(id % kPhases);
    } else {
      const uint64_t step = id - phase_cases;
      // Spreads from the base's own start value, so step 0 repeats it, and wraps at the counter's
      // 24 bits.
      scenario.pm_timer_start =
          static_cast<uint32_t>((base.pm_timer_start + step * stride) % kTimerCounterModulus);
      where = "start value " + std::to_string(step) + " of " + std::to_string(start_values);
    }
    // Held in a variable, unlike in the stall sweep, because JudgeTimerPhase also needs the trace
    // of this boot.
    sim::Platform shifted(scenario);
    const sim::BootOutcome disturbed = sim::RunBoot(shifted);
    std::vector<std::string> broken = sim::JudgeBoot(undisturbed, disturbed);
    for (std::string &difference : sim::JudgeTimerPhase(reference.trace(), shifted.trace(), base)) {
      broken.push_back(std::move(difference));
    }
    Judge(figures,
          {.base = name,
           .disturbance = "{\"pm_timer_start\": " + sim::HexString(scenario.pm_timer_start) + "}",
           .where = where},
          std::move(broken));
  }
  return figures;
}

std::string FormatFigures(const std::string &sweep, const std::vector<Figures> &figures,
                          size_t shown_findings) {
  std::ostringstream out;
  uint64_t boots = 0;
  size_t findings = 0;
  out << sweep << "\n";
  for (const Figures &base : figures) {
    out << "  " << base.base << ": " << base.positions << " positions x " << base.variants
        << " variants: " << base.boots << " boots, " << base.findings.size() << " findings\n";
    boots += base.boots;
    findings += base.findings.size();
  }
  out << "  total: " << boots << " boots, " << findings << " findings\n";
  size_t shown = 0;
  for (const Figures &base : figures) {
    for (const Finding &finding : base.findings) {
      // The limit runs across all bases, and reaching it ends the text, which is why the totals
      // are written earlier. With 23 findings and a limit of 20, the 21st prints "3 more findings
      // not shown"; with exactly 20 the line does not appear.
      if (shown++ == shown_findings) {
        out << "  (" << findings - shown_findings << " more findings not shown)\n";
        return out.str();
      }
      out << "finding: " << finding.base << ", " << finding.where << "\n  reproduce with "
          << finding.disturbance << "\n";
      for (const std::string &broken : finding.broken) {
        out << "  - " << broken << "\n";
      }
    }
  }
  return out.str();
}

} // namespace explore
