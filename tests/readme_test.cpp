// README's figures against the tree they describe: the packages it lists are the ones the
// scripts install, and the image size and budget it states are the build's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "report.h"
#include "sim/platform.h"
#include "support/doc_text.h"
#include "time_budget.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = THERMAL_SOURCE_DIR;

using test::CollapseSpaces;
using test::ReadText;

std::set<std::string> Words(const std::string &text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.insert(word);
  }
  return words;
}

// Every package of the scripts' lists: the words inside `NAME_PACKAGES=(...)` in common.sh.
std::set<std::string> ScriptPackages() {
  const std::string script = ReadText(kSourceDir / "scripts" / "common.sh");
  static const std::regex list(R"([A-Z_]+_PACKAGES=\(([^)]*)\))");
  std::set<std::string> packages;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), list);
       it != std::sregex_iterator(); ++it) {
    packages.merge(Words((*it)[1]));
  }
  return packages;
}

TEST(Readme, PackageListIsTheOneTheScriptsInstall) {
  const std::string readme = CollapseSpaces(ReadText(kSourceDir / "README.md"));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(readme, match, std::regex(R"(Packages: ([a-z0-9 .+-]+?)\. )")))
      << "README has no 'Packages: ...' sentence";
  const std::set<std::string> script_packages = ScriptPackages();
  ASSERT_FALSE(script_packages.empty()) << "no package list found in scripts/common.sh";
  EXPECT_EQ(Words(match[1]), script_packages)
      << "README's package list and scripts/common.sh's lists differ";
}

uint64_t Number(const std::string &digits_with_commas) {
  return std::stoull(std::regex_replace(digits_with_commas, std::regex(","), ""));
}

// The budgets as the image's build sets them: the debug image's and the release image's.
struct SizeBudgets {
  uint64_t debug = 0;
  uint64_t release = 0;
};
SizeBudgets BuildSizeBudgets() {
  const std::string cmake = ReadText(kSourceDir / "cmake" / "FirmwareImage.cmake");
  std::smatch match;
  if (!std::regex_search(
          cmake, match,
          std::regex(R"(if\(THERMAL_DEBUG_LOG\)\s*set\(THERMAL_IMAGE_SIZE_BUDGET ([0-9]+))"
                     R"([^]*?else\(\)\s*set\(THERMAL_IMAGE_SIZE_BUDGET ([0-9]+))"))) {
    return {};
  }
  return {.debug = std::stoull(match[1]), .release = std::stoull(match[2])};
}

// Both places README states the image's size and budget. The size is checked when the image
// is at hand (the firmware suite runs the tests with it); the budget always.
TEST(Readme, ImageSizeAndBudgetAreTheBuildsOwn) {
  const std::string readme = CollapseSpaces(ReadText(kSourceDir / "README.md"));
  const SizeBudgets budgets = BuildSizeBudgets();
  ASSERT_NE(budgets.release, 0u) << "no THERMAL_IMAGE_SIZE_BUDGET in cmake/FirmwareImage.cmake";
  const uint64_t budget = budgets.release;
  std::smatch debug_match;
  ASSERT_TRUE(std::regex_search(readme, debug_match,
                                std::regex(R"(a budget of its own of ([0-9,]+) bytes)")))
      << "README's debug image budget";
  EXPECT_EQ(Number(debug_match[1]), budgets.debug);
  static const std::regex summary(
      R"(`ThermalDxe.efi` is ([0-9,]+) bytes against a budget of ([0-9,]+))");
  static const std::regex check(
      R"(fits its budget of ([0-9,]+) bytes \(`THERMAL_IMAGE_SIZE_BUDGET` in `cmake/FirmwareImage.cmake`; today ([0-9,]+) bytes)");
  std::smatch summary_match, check_match;
  ASSERT_TRUE(std::regex_search(readme, summary_match, summary)) << "README's image size line";
  ASSERT_TRUE(std::regex_search(readme, check_match, check)) << "README's image check paragraph";
  EXPECT_EQ(Number(summary_match[2]), budget);
  EXPECT_EQ(Number(check_match[1]), budget);
  EXPECT_EQ(summary_match[1], check_match[2]) << "README states two sizes for the image";

  const std::string image = sim::Platform::FirmwareImagePath();
  if (image.empty()) {
    GTEST_SKIP() << "THERMAL_FIRMWARE_IMAGE names no firmware image: only the budget checked";
  }
  EXPECT_EQ(Number(summary_match[1]), fs::file_size(image))
      << "README's image size is not the size of " << image;
}

// The time budget README quotes is the whole-boot line the report prints for the default boot.
TEST(Readme, QuotedTimeBudgetIsTheDefaultBootsOwn) {
  sim::Platform platform;
  report::RunDriver(platform);
  const std::string budget = report::FormatTimeBudget(report::TimeBudget(platform));
  std::smatch line;
  ASSERT_TRUE(std::regex_search(budget, line, std::regex("whole boot: [^\n]*")))
      << "no whole-boot line in\n"
      << budget;
  const std::string readme = CollapseSpaces(ReadText(kSourceDir / "README.md"));
  EXPECT_NE(readme.find("`" + line.str() + "`"), std::string::npos)
      << "README does not quote the default boot's '" << line.str() << "'";
}

} // namespace
