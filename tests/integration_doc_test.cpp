// docs/integration.md against the code: each row naming a constant gives the value the code
// defines for it, everything the driver locates, reads or writes in the listed categories has a
// row, and the dependency expression shown is the one the firmware file carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ThermalDxeFile.h"
#include "driver/core/ProgressCodes.h"
#include "support/doc_text.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = THERMAL_SOURCE_DIR;

using test::CollapseSpaces;
using test::ReadText;

// Rows of the form | `NAME` | `value` | ...: the constant's name and its documented value.
std::map<std::string, std::string> DocumentedConstants(const std::string &doc) {
  static const std::regex row(R"(^\|\s*`([A-Z][A-Z0-9_]*)`\s*\|\s*`([^`]+)`\s*\|)");
  std::map<std::string, std::string> rows;
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) {
      rows.emplace(match[1], match[2]);
    }
  }
  return rows;
}

struct SourceFile {
  fs::path path;
  std::string text;
};

// The driver's sources and the firmware file's builder: where the documented constants live.
std::vector<SourceFile> Sources(const std::vector<std::string> &folders) {
  std::vector<SourceFile> files;
  for (const std::string &folder : folders) {
    for (const auto &entry : fs::recursive_directory_iterator(kSourceDir / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".cpp" || extension == ".h") {
        files.push_back({entry.path(), ReadText(entry.path())});
      }
    }
  }
  return files;
}

// Every `constexpr TYPE NAME = initializer;` (NAME[] too), by name; a name that several units
// define (each variant its own PMIC_BUS) has all its initializers.
std::multimap<std::string, std::string> Definitions(const std::vector<SourceFile> &files) {
  static const std::regex definition(
      R"(constexpr\s+[A-Za-z_][\w:]*\s+([A-Z][A-Z0-9_]*)\s*(?:\[\s*\])?\s*=\s*([^;]+);)");
  std::multimap<std::string, std::string> definitions;
  for (const SourceFile &file : files) {
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), definition), end; it != end;
         ++it) {
      definitions.emplace((*it)[1], CollapseSpaces((*it)[2]));
    }
  }
  return definitions;
}

// A GUID initializer {Data1, Data2, Data3, {Data4...}} in registry format; empty when the
// initializer is not one.
std::string GuidText(const std::string &initializer) {
  static const std::regex hex(R"(0x([0-9A-Fa-f]+))");
  std::vector<unsigned long> parts;
  for (std::sregex_iterator it(initializer.begin(), initializer.end(), hex), end; it != end; ++it) {
    parts.push_back(std::stoul((*it)[1], nullptr, 16));
  }
  constexpr size_t GUID_PARTS = 11;
  if (initializer.front() != '{' || parts.size() != GUID_PARTS) {
    return "";
  }
  char text[40];
  std::snprintf(text, sizeof(text), "%08lX-%04lX-%04lX-%02lX%02lX-%02lX%02lX%02lX%02lX%02lX%02lX",
                parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7],
                parts[8], parts[9], parts[10]);
  return text;
}

// An integer literal's value (suffixes allowed), or -1 when the text is not one.
long long IntegerValue(const std::string &text) {
  static const std::regex literal(R"(^(0x[0-9A-Fa-f]+|[0-9]+)[uUlL]*$)");
  std::smatch match;
  if (!std::regex_match(text, match, literal)) {
    return -1;
  }
  return std::stoll(match[1], nullptr, 0);
}

// Whether the code's initializer says what the documented value says: the same GUID, the same
// number, or else the same expression.
bool SameValue(const std::string &documented, const std::string &initializer) {
  const std::string guid = GuidText(initializer);
  if (!guid.empty()) {
    return guid == documented;
  }
  const long long number = IntegerValue(initializer);
  if (number >= 0) {
    return number == IntegerValue(documented);
  }
  return CollapseSpaces(documented) == initializer;
}

class IntegrationDocTest : public ::testing::Test {
protected:
  const std::string doc_ = ReadText(kSourceDir / "docs/integration.md");
  const std::map<std::string, std::string> rows_ = DocumentedConstants(doc_);
  const std::vector<SourceFile> driver_ = Sources({"driver"});
  const std::multimap<std::string, std::string> definitions_ =
      Definitions(Sources({"driver", "tools/fv-builder"}));
};

TEST_F(IntegrationDocTest, EveryListedConstantHasTheValueTheCodeDefines) {
  ASSERT_THAT(rows_, ::testing::Contains(::testing::Key("THERMAL_DXE_FILE_GUID")));
  ASSERT_THAT(rows_, ::testing::Contains(::testing::Key("MSR_MISC_ENABLE")));
  for (const auto &[name, documented] : rows_) {
    const auto [first, last] = definitions_.equal_range(name);
    EXPECT_NE(first, last) << name << " is listed but the code defines no such constant";
    for (auto it = first; it != last; ++it) {
      EXPECT_TRUE(SameValue(documented, it->second))
          << name << ": listed as " << documented << ", defined as " << it->second;
    }
  }
}

// What the driver touches, by the names it gives them: the GUIDs it passes to the firmware,
// and its MSRs, ports, Global NVS fields and PMIC slaves.
std::set<std::string> TouchedNames(const std::vector<SourceFile> &driver) {
  static const std::regex guid_argument(R"(&([A-Z][A-Z0-9_]*)\b)");
  static const std::regex listed_kind(
      R"(constexpr\s+[A-Za-z_][\w:]*\s+(MSR_[A-Z0-9_]+|NVS_[A-Z0-9_]+|[A-Z0-9_]*NVS_SLOT_[A-Z0-9_]+|[A-Z0-9_]+_PORT|[A-Z0-9_]+_SLAVES?)\s*(?:\[\s*\])?\s*=)");
  std::set<std::string> names;
  for (const SourceFile &file : driver) {
    if (file.path.parent_path().filename() == "uefi") {
      continue; // definitions only; what is used is found where it is used
    }
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), guid_argument), end; it != end;
         ++it) {
      const std::string name = (*it)[1];
      if (name.ends_with("_GUID") || name.starts_with("EFI_EVENT_GROUP_")) {
        names.insert(name);
      }
    }
    for (std::sregex_iterator it(file.text.begin(), file.text.end(), listed_kind), end; it != end;
         ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

TEST_F(IntegrationDocTest, EverythingTheDriverTouchesIsListed) {
  const std::set<std::string> touched = TouchedNames(driver_);
  ASSERT_THAT(touched, ::testing::IsSupersetOf({"GLOBAL_NVS_AREA_PROTOCOL_GUID",
                                                "EFI_EVENT_GROUP_READY_TO_BOOT",
                                                "RESET_CONTROL_PORT", "MSR_TEMPERATURE_TARGET",
                                                "NVS_THERMAL_FLAG", "PMIC2_SLAVE"}));
  for (const std::string &name : touched) {
    EXPECT_THAT(rows_, ::testing::Contains(::testing::Key(name)))
        << name << " is used by the driver but docs/integration.md has no row for it";
  }
}

TEST_F(IntegrationDocTest, DependencyExpressionIsTheOneTheFileCarries) {
  static const std::regex block(R"(```depex\n([^`]*)```)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(doc_, match, block)) << "no ```depex block";
  std::string expected;
  const std::vector<EFI_GUID> protocols = fv::ThermalDxeDependencies();
  for (size_t index = 0; index < protocols.size(); index++) {
    const EFI_GUID &guid = protocols[index];
    char line[64];
    std::snprintf(line, sizeof(line), "PUSH %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    expected += line;
    if (index > 0) {
      expected += "AND\n";
    }
  }
  expected += "END\n";
  EXPECT_EQ(match[1].str(), expected);
}

// The progress-code table is the list in driver/core/ProgressCodes.h, row for row in its order.
TEST_F(IntegrationDocTest, ProgressCodeTableIsTheDriversList) {
  struct Code {
    unsigned value;
    std::string name;
    std::string meaning;
    bool operator==(const Code &) const = default;
  };
  std::vector<Code> listed;
#define THERMAL_PROGRESS_ROW(Name, Value, Meaning) listed.push_back({Value, #Name, Meaning});
  THERMAL_PROGRESS_CODES(THERMAL_PROGRESS_ROW)
#undef THERMAL_PROGRESS_ROW
  const size_t section = doc_.find("\n## Progress codes\n");
  ASSERT_NE(section, std::string::npos) << "docs/integration.md has no Progress codes section";
  const size_t end = doc_.find("\n## ", section + 1);
  std::istringstream lines(doc_.substr(section, end - section));
  static const std::regex row(R"(^\|\s*`0x([0-9A-F]{2})`\s*\|\s*`(\w+)`\s*\|\s*(.*\S)\s*\|$)");
  std::vector<Code> documented;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) {
      documented.push_back(
          {static_cast<unsigned>(std::stoul(match[1], nullptr, 16)), match[2], match[3]});
    }
  }
  ASSERT_EQ(documented.size(), listed.size());
  for (size_t i = 0; i < listed.size(); i++) {
    EXPECT_EQ(documented[i].value, listed[i].value) << "row " << i << ": " << listed[i].name;
    EXPECT_EQ(documented[i].name, listed[i].name) << "row " << i;
    EXPECT_EQ(documented[i].meaning, listed[i].meaning) << "row " << i << ": " << listed[i].name;
  }
  // One byte each, no value twice.
  std::set<unsigned> values;
  for (const Code &code : listed) {
    EXPECT_LE(code.value, 0xFFu) << code.name;
    EXPECT_TRUE(values.insert(code.value).second) << code.name << " repeats a value";
  }
}

} // namespace
