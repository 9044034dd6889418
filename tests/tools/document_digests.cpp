// document-digests: the digest of thermal-sim's --json --trace document for the built-in
// machine, every example scenario and the differential's corpus, one line each, on the image
// THERMAL_DRIVER_IMAGE names (the host build otherwise). Two runs of a tree before and after a
// change that must not change what the tool reports are compared line by line. The document's
// driver_image part (which file ran, and its digest) is left out: it names the image, not what
// the image did, so host build and image give the same lines.
//
//   document-digests > before.txt
#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>

#include "report.h"
#include "sim/platform.h"
#include "support/example_scenarios.h"
#include "support/scenario_corpus.h"

namespace {

// The differential's corpus (tests/image_differential_test.cpp).
constexpr uint64_t kCorpusSeed = 0x7E57C0DE;
constexpr size_t kCorpusSize = 500;

// FNV-1a, 64 bits: enough to tell two documents apart, and the same on every machine.
uint64_t Digest(const std::string &text) {
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (const unsigned char c : text) {
    hash = (hash ^ c) * 0x100000001B3ULL;
  }
  return hash;
}

// The document thermal-sim --json --trace prints for the scenario, but for its driver_image.
std::string Document(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  const report::RunResult result = report::RunDriver(platform);
  nlohmann::ordered_json document = report::BuildReport(platform, result);
  document["trace"] = report::TraceJson(platform);
  document.erase("driver_image");
  return document.dump(2) + "\n";
}

void PrintDigest(const std::string &name, const sim::Scenario &scenario) {
  std::cout << std::hex << std::setw(16) << std::setfill('0') << Digest(Document(scenario))
            << std::dec << "  " << name << "\n";
}

} // namespace

int main() {
  try {
    PrintDigest("built-in", sim::Scenario::Default());
    for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
      PrintDigest(path.filename().string(), sim::LoadScenarioFile(path.string()));
    }
    for (const test::CorpusCase &c : test::GenerateCorpus(kCorpusSeed, kCorpusSize)) {
      PrintDigest(c.name, c.scenario);
    }
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "document-digests: " << error.what() << "\n";
    return 1;
  }
}
