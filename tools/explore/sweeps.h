// The sweeps of thermal-explore: one base machine booted once undisturbed and then again with
// one disturbance per boot, every boot judged by sim::JudgeBoot (and, for the timer phases,
// sim::JudgeTimerPhase). The tool runs them whole; the tests run a seeded sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace explore {

// Which of a sweep's boots this run takes: all of them, a seeded sample, and of those every
// shard_count-th from shard_index (so that processes can share a sweep).
struct Selection {
  std::optional<uint64_t> sample; // this many boots drawn with the seed; none: all
  uint64_t seed = 1;
  uint64_t shard_index = 0;
  uint64_t shard_count = 1;
};

// One disturbed boot that broke an invariant, with what reproduces it.
struct Finding {
  std::string base;        // the base machine's name
  std::string disturbance; // the scenario keys that reproduce it, as JSON
  std::string where;       // the access or wait it was put at
  std::vector<std::string> broken;
};

struct Figures {
  std::string base;
  uint64_t boots = 0;     // disturbed boots run
  uint64_t positions = 0; // accesses (or waits) of the undisturbed boot
  uint64_t variants = 0;  // stall lengths (or timer phases) per position
  std::vector<Finding> findings;
};

// Every hardware access of the base boot x every length of sim::StallSweepLengths().
Figures SweepStalls(const std::string &name, const sim::Scenario &base, const Selection &selection);

// Every PM-timer wait of the base boot at each of its wrap phases (sim::WrapPhasesOf), then
// start_values start values spread evenly over the counter's range.
Figures SweepTimerPhases(const std::string &name, const sim::Scenario &base, uint64_t start_values,
                         const Selection &selection);

// The undisturbed boot of a base must itself be sound to be a base: no fault and no
// arbitration violation. Throws std::runtime_error naming the first fault otherwise.
void CheckBase(const std::string &name, const sim::Scenario &base);

// The figures and findings as text: what ran, and each finding with its reproduction.
std::string FormatFigures(const std::string &sweep, const std::vector<Figures> &figures,
                          size_t shown_findings);

} // namespace explore
