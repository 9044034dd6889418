// The project's documents as the tests that hold them to the code read them.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace test {

// The whole file as text; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Prose wraps its sentences anywhere: each run of white space becomes one space, and none is
// left at either end.
inline std::string CollapseSpaces(const std::string &text) {
  return std::regex_replace(std::regex_replace(text, std::regex(R"(\s+)"), " "),
                            std::regex(R"(^ | $)"), "");
}

} // namespace test
