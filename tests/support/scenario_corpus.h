// A seeded corpus of scenarios spread over what changes the driver's path: thermal policy,
// board, PMIC type and variant model, firmware generation, SoC stepping and faults. Each case
// is written as scenario JSON and parsed back, so it goes through the public format and a
// failing case can be replayed with thermal-sim --scenario.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace test {

struct CorpusCase {
  std::string name;                // "017-pmic2-board08-policy-nvsmissing": index, machine, faults
  std::string json;                // the scenario as thermal-sim --scenario reads it
  sim::Scenario scenario;          // json, parsed
  std::vector<std::string> faults; // fault kinds applied, as named in CorpusFaultKinds()
};

// count cases for seed. Case i depends only on seed and i, so a longer corpus extends a
// shorter one. Same seed, same corpus, on every standard library.
std::vector<CorpusCase> GenerateCorpus(uint64_t seed, size_t count);

// Every fault kind the generator applies, by the name cases carry.
const std::vector<std::string> &CorpusFaultKinds();

// Deterministic 64-bit generator (splitmix64), with the few draws the corpus needs.
class SplitMix64 {
public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, bound); bound > 0.
  uint64_t Below(uint64_t bound);
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high);
  bool Percent(unsigned percent) { return Below(100) < percent; }
  template <typename T> const T &Pick(const std::vector<T> &items) {
    return items[Below(items.size())];
  }

private:
  uint64_t state_;
};

} // namespace test
