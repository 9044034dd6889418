// The scenario parser on any bytes: it either builds a scenario or refuses with a
// ScenarioError; anything else it throws, and any crash, is a finding.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    sim::ParseScenarioJson(text);
  } catch (const sim::ScenarioError &error) {
    // One line: the longest is an unknown status name answered with every name.
    constexpr size_t kLongestMessage = 1024;
    if (std::string(error.what()).size() > kLongestMessage) {
      fuzz::Finding(std::string("a message longer than ") + std::to_string(kLongestMessage) +
                    " characters");
    }
  } catch (const std::exception &error) {
    fuzz::Finding(std::string("the parser threw ") + error.what());
  }
  return 0;
}
