// The scenario files of examples/scenarios, in name order. The directory also holds the
// format's JSON Schema, which is not a scenario.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

inline constexpr const char *kScenarioSchemaFile = "scenario.schema.json";

inline std::vector<std::filesystem::path> ExampleScenarioFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".json" && entry.path().filename() != kScenarioSchemaFile) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace test
