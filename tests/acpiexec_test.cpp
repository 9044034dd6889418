// The installed thermal tables in a real ACPI interpreter: acpiexec loads them over the
// platform's DSDT stub and evaluates every named object they hold, in batch mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/platform.h"
#include "support/scratch_dir.h"
#include "tools/thermal-sim/acpi_report.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory holding the tables one platform installed, as thermal-sim dumps them.
class DumpedTables {
public:
  explicit DumpedTables(sim::Platform &platform) : dir_(scratch_.path()) {
    report::DumpAcpiTables(platform, (dir_ / "tables").string());
    for (const fs::directory_entry &entry : fs::directory_iterator(dir_ / "tables")) {
      files_.push_back(entry.path());
    }
    std::sort(files_.begin(), files_.end()); // installation order, as the names are numbered
  }
  DumpedTables(const DumpedTables &) = delete;
  DumpedTables &operator=(const DumpedTables &) = delete;

  const std::vector<fs::path> &files() const { return files_; }

  // Runs acpiexec on the DSDT stub and the given tables with a batch command line; returns
  // what it printed, standard error included (its errors and warnings go there), and the
  // command when it did not exit 0. Touches no test state, so several run at once.
  struct Run {
    std::string output;
    std::string failed_command;
  };
  Run AcpiExec(const std::vector<fs::path> &tables, const std::string &commands,
               const std::string &log_name) const {
    std::string command = "cd '" + dir_.string() + "' && '" ACPIEXEC_EXECUTABLE "' -b '" +
                          commands + "' '" ACPI_DSDT_STUB_AML "'";
    for (const fs::path &table : tables) {
      command += " '" + table.string() + "'";
    }
    const fs::path log = dir_ / log_name;
    command += " > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {ReadText(log), status == 0 ? "" : command};
  }

private:
  test::ScratchDir scratch_;
  fs::path dir_;
  std::vector<fs::path> files_;
};

// Every complaint the interpreter makes: its error, warning and exception lines, and any
// status other than success.
std::vector<std::string> Complaints(const std::string &output) {
  static const std::regex bad(
      "ACPI Error|ACPI Warning|ACPI Exception|Firmware Error|failed with status|AE_[A-Z_]+|"
      "Could not|Invalid|[Uu]nresolved");
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, bad)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// A named object of the loaded namespace that can be evaluated: its path as acpiexec prints
// it, the table that owns it and, for a method, how many arguments it takes.
struct NamedObject {
  std::string path;
  std::string type;
  int owner;
  int args;
};

// A name segment without its trailing padding, as the interpreter prints paths.
std::string Trimmed(std::string segment) {
  while (segment.size() > 1 && segment.back() == '_') {
    segment.pop_back();
  }
  return segment;
}

// Reads the output of acpiexec's Namespace command: one line per node, its depth, name, type
// and owner (the table's id, 0 for the interpreter's own predefined objects).
std::vector<NamedObject> ParseNamespace(const std::string &output) {
  static const std::regex node(R"(^ *(\d+) +(\S{4}) (\w+) +0x[0-9a-f]+ (\d{3})(.*)$)");
  static const std::regex args(R"(Args (\d+))");
  // Objects that hold neither data nor code: evaluating them is a type error by definition.
  static const std::set<std::string> not_evaluable = {"Device", "Scope", "Processor", "Thermal",
                                                      "Power",  "Mutex", "Event",     "Region"};
  std::vector<NamedObject> objects;
  std::vector<std::string> stack;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, node)) {
      continue;
    }
    const size_t depth = std::stoul(match[1]);
    stack.resize(depth);
    stack.push_back(Trimmed(match[2]));
    const int owner = std::stoi(match[4]);
    if (owner == 0 || not_evaluable.count(match[3]) != 0) {
      continue;
    }
    std::string path = "\\";
    for (size_t i = 0; i < stack.size(); i++) {
      path += (i == 0 ? "" : ".") + stack[i];
    }
    std::smatch arg_match;
    const std::string rest = match[5];
    const int arg_count = std::regex_search(rest, arg_match, args) ? std::stoi(arg_match[1]) : 0;
    objects.push_back({path, match[3], owner, arg_count});
  }
  return objects;
}

// The interpreter's answer to "Evaluate PATH": the lines from its "Evaluating" line up to the
// next one.
std::map<std::string, std::string> Evaluations(const std::string &output) {
  std::map<std::string, std::string> blocks;
  const std::string marker = "Evaluating ";
  for (size_t at = output.find(marker); at != std::string::npos;) {
    const size_t name_end = output.find('\n', at);
    const std::string name = output.substr(at + marker.size(), name_end - at - marker.size());
    const size_t next = output.find("\n" + marker, name_end);
    blocks[name] = output.substr(name_end, next == std::string::npos ? next : next - name_end);
    at = next == std::string::npos ? next : next + 1;
  }
  return blocks;
}

// What the interpreter made of one set of tables: the namespace listing, the objects in it
// and the output of evaluating each.
struct Interpretation {
  DumpedTables::Run listing;
  std::vector<NamedObject> objects;
  DumpedTables::Run evaluation;
};

// Loads the tables, lists the namespace, then evaluates each object the stub and the tables
// define (a method with a trip temperature for each parameter). acpiexec's batch mode takes a
// second per run, so the callers run several of these at once.
Interpretation Interpret(const DumpedTables *dump, std::vector<fs::path> tables, std::string tag) {
  Interpretation result;
  result.listing = dump->AcpiExec(tables, "Namespace", tag + "-namespace.log");
  result.objects = ParseNamespace(result.listing.output);
  std::string commands;
  for (const NamedObject &object : result.objects) {
    commands += "Evaluate " + object.path;
    for (int i = 0; i < object.args; i++) {
      commands += " 0x0E40";
    }
    commands += "; ";
  }
  result.evaluation = dump->AcpiExec(tables, commands, tag + "-evaluate.log");
  return result;
}

std::future<Interpretation> InterpretAsync(const DumpedTables &dump,
                                           const std::vector<fs::path> &tables,
                                           const std::string &tag) {
  return std::async(std::launch::async, Interpret, &dump, tables, tag);
}

// Expects both runs to exit 0 with no complaint and every listed object to have evaluated;
// returns each evaluation's output by path.
std::map<std::string, std::string> EvaluatedCleanly(const Interpretation &result) {
  for (const DumpedTables::Run *run : {&result.listing, &result.evaluation}) {
    EXPECT_EQ(run->failed_command, "") << run->output;
    EXPECT_THAT(Complaints(run->output), ::testing::IsEmpty()) << run->output;
  }
  EXPECT_FALSE(result.objects.empty()) << result.listing.output;
  std::map<std::string, std::string> evaluations = Evaluations(result.evaluation.output);
  for (const NamedObject &object : result.objects) {
    const auto found = evaluations.find(object.path);
    if (found == evaluations.end()) {
      ADD_FAILURE() << "not evaluated: " << object.path << "\n" << result.evaluation.output;
      continue;
    }
    EXPECT_THAT(found->second,
                ::testing::AnyOf(::testing::HasSubstr("Evaluation of " + object.path + " returned"),
                                 ::testing::HasSubstr("No object was returned from evaluation of " +
                                                      object.path)))
        << object.path;
  }
  return evaluations;
}

const char *const TCHG = "\\_SB.TCHG.";
const char *const TFWK = "\\_SB.TFWK.";

std::string At(const char *device, const char *name) {
  return std::string(device) + name;
}

TEST(AcpiExec, EveryBoardAndPmicFamilyLoadsAndEvaluatesWithoutComplaint) {
  struct Case {
    const char *family;
    uint8_t board_id;
    uint32_t pmic_type;
    // Path -> a piece of its evaluation's output; "" only requires that it evaluates.
    std::map<std::string, std::string> evaluates;
    std::vector<std::string> absent;
  } cases[] = {
      {"resources, DDEP, MTRM and CPSS (board 0x0A, PMIC type 0)",
       0x0A,
       0,
       {{At(TFWK, "_CRS"), "86 09 00 00 00 30 D0 FE 00 02 00 00 79 00"},
        {At(TFWK, "PAT0"), "No object was returned"},
        {At(TFWK, "PAT1"), "No object was returned"},
        {At(TFWK, "_DEP"), "Name PMI0 Device"},
        {At(TFWK, "ETRM"), "[Integer] = 0000000000000E30"},
        {At(TFWK, "CTRM"), "[Integer] = 0000000000000E62"},
        {At(TCHG, "NDEP"), "Name PMI2 Device"},
        {At(TCHG, "PDEP"), "Name PMI1 Device"},
        {At(TCHG, "WDEP"), "Name PMI3 Device"},
        {At(TCHG, "CPSS"), "[Integer] = 0000000000000096\n      [String] Length 02 = \"mA\"\n"
                           "    [Package] Contains 2 Elements:\n"
                           "      [Integer] = 0000000000000020"}},
       {At(TFWK, "HCRS"), At(TFWK, "HAT0"), At(TFWK, "HAT1"), At(TFWK, "DDEP"), At(TFWK, "MTRM"),
        At(TCHG, "_DEP")}},
      {"resources and PDEP (board 0x09, PMIC type 1)",
       0x09,
       1,
       {{At(TFWK, "_CRS"), "[Buffer] Length 0E"},
        {At(TFWK, "PAT0"), ""},
        {At(TCHG, "_DEP"), "Name PMI1 Device"},
        {At(TFWK, "_DEP"), "Name PMI0 Device"},
        {At(TFWK, "ETRM"), "[Integer] = 0000000000000E30"},
        {At(TCHG, "CPSS"), "[Integer] = 0000000000000064"}},
       {At(TFWK, "HCRS"), At(TCHG, "PDEP"), At(TFWK, "DDEP"), At(TFWK, "MTRM")}},
      {"no resources, NDEP (board 0x0B, PMIC type 2)",
       0x0B,
       2,
       {{At(TFWK, "HCRS"), "[Buffer] Length 0E"},
        {At(TFWK, "HAT0"), "No object was returned"},
        {At(TFWK, "HAT1"), ""},
        {At(TCHG, "_DEP"), "Name PMI2 Device"},
        {At(TFWK, "_DEP"), "Name PMI0 Device"},
        {At(TFWK, "ETRM"), "[Integer] = 0000000000000E30"}},
       {At(TFWK, "_CRS"), At(TFWK, "PAT0"), At(TFWK, "PAT1"), At(TCHG, "NDEP")}},
      {"CTRM and WDEP, DDEP kept (board 0x01, PMIC type 3)",
       0x01,
       3,
       {{At(TCHG, "_DEP"), "Name PMI3 Device"},
        {At(TFWK, "DDEP"), "Name PMI0 Device"},
        {At(TFWK, "ETRM"), "[Integer] = 0000000000000E62"},
        {At(TFWK, "MTRM"), "[Integer] = 0000000000000E30"},
        {At(TFWK, "HCRS"), ""}},
       {At(TFWK, "_DEP"), At(TFWK, "CTRM"), At(TCHG, "WDEP"), At(TFWK, "_CRS")}},
      {"no charger dependency (board 7, PMIC type 4)",
       0x07,
       4,
       {{At(TFWK, "_DEP"), "Name PMI0 Device"},
        {At(TCHG, "NDEP"), ""},
        {At(TCHG, "PDEP"), ""},
        {At(TCHG, "WDEP"), ""},
        {At(TFWK, "ETRM"), "[Integer] = 0000000000000E30"}},
       {At(TCHG, "_DEP"), At(TFWK, "DDEP")}},
  };
  // Boot each platform in turn, then let the interpreter look at all of them at once.
  std::vector<std::unique_ptr<DumpedTables>> dumps;
  std::vector<std::future<Interpretation>> runs;
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.platform_info->board_id = c.board_id;
    scenario.platform_info->pmic_type = c.pmic_type;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << c.family;
    EXPECT_TRUE(platform.faults().empty()) << c.family;
    dumps.push_back(std::make_unique<DumpedTables>(platform));
    ASSERT_EQ(dumps.back()->files().size(), 3u) << c.family;
    runs.push_back(InterpretAsync(*dumps.back(), dumps.back()->files(), "tables"));
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.family);
    const std::map<std::string, std::string> evaluations = EvaluatedCleanly(runs[i].get());
    // The stub's devices and every table's devices all took part.
    for (const char *path : {"\\_SB.PMI3._HID", "\\_SB.TCPU._TMP", "\\_SB.TLPM.LPMC"}) {
      EXPECT_EQ(evaluations.count(path), 1u) << path;
    }
    for (const auto &[path, expected] : c.evaluates) {
      const auto found = evaluations.find(path);
      ASSERT_NE(found, evaluations.end()) << path << " is not in the namespace";
      EXPECT_THAT(found->second, ::testing::HasSubstr(expected)) << path;
    }
    for (const std::string &path : c.absent) {
      EXPECT_EQ(evaluations.count(path), 0u) << path << " is still in the namespace";
    }
  }
}

TEST(AcpiExec, SecondInstancesOfTheDefaultBootAreDroppedAsDuplicates) {
  // Entry point and ready-to-boot each install the three tables: six, byte-identical in pairs.
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.SignalReadyToBoot();
  const DumpedTables dump(platform);
  ASSERT_EQ(dump.files().size(), 6u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(ReadText(dump.files()[i]), ReadText(dump.files()[i + 3])) << dump.files()[i];
  }
  const std::vector<fs::path> first(dump.files().begin(), dump.files().begin() + 3);
  std::future<Interpretation> all_run = InterpretAsync(dump, dump.files(), "all");
  std::future<Interpretation> first_run = InterpretAsync(dump, first, "first");
  const DumpedTables::Run table_list = dump.AcpiExec(dump.files(), "Tables", "tables.log");
  const std::map<std::string, std::string> all = EvaluatedCleanly(all_run.get());
  const std::map<std::string, std::string> once = EvaluatedCleanly(first_run.get());
  // The interpreter installs one of each pair, loads it, and says nothing about the other.
  const std::string &tables = table_list.output;
  EXPECT_EQ(table_list.failed_command, "") << tables;
  EXPECT_THAT(Complaints(tables), ::testing::IsEmpty()) << tables;
  EXPECT_THAT(tables, ::testing::HasSubstr("4 ACPI AML tables successfully acquired and loaded"));
  for (const char *id : {"KzonTab", "CpuKzon", "LowPwrM"}) {
    const std::regex loaded(std::string("Loaded Internal/physical ACPI: SSDT .*") + id);
    const auto rows = std::distance(std::sregex_iterator(tables.begin(), tables.end(), loaded),
                                    std::sregex_iterator());
    EXPECT_EQ(rows, 1) << id << "\n" << tables;
  }
  // The same namespace as from the first instances alone, evaluating to the same values.
  ASSERT_EQ(all.size(), once.size());
  for (const auto &[path, output] : once) {
    const auto found = all.find(path);
    ASSERT_NE(found, all.end()) << path;
    EXPECT_EQ(std::regex_replace(found->second, std::regex("0x[0-9a-f]{6,}"), "ADDR"),
              std::regex_replace(output, std::regex("0x[0-9a-f]{6,}"), "ADDR"))
        << path;
  }
  EXPECT_TRUE(platform.faults().empty());
}

} // namespace
