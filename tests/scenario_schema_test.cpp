// The JSON Schema of the scenario format against the parser: what the parser reads validates,
// the schema names exactly the keys the parser accepts, and a wrong document is refused by both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include "sim/firmware/firmware.h"
#include "sim/scenario.h"
#include "support/example_scenarios.h"
#include "support/scenario_corpus.h"

namespace {

using nlohmann::json;

json ReadJson(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

const json &SchemaDocument() {
  static const json document =
      ReadJson(std::filesystem::path(EXAMPLES_DIR) / test::kScenarioSchemaFile);
  return document;
}

class ScenarioSchema {
public:
  ScenarioSchema() {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(SchemaDocument());
    parser.populateSchema(adapter, schema_);
  }

  // Empty when the document validates, else the first error with its path.
  std::string Errors(const json &document) const {
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter adapter(document);
    if (validator.validate(schema_, adapter, &results)) {
      return "";
    }
    valijson::ValidationResults::Error error;
    std::string text = "invalid";
    while (results.popError(error)) {
      text += "\n  ";
      for (const std::string &part : error.context) {
        text += part;
      }
      text += ": " + error.description;
    }
    return text;
  }

private:
  valijson::Schema schema_;
};

const ScenarioSchema &Schema() {
  static const ScenarioSchema schema;
  return schema;
}

// The schema node a "#/definitions/name" reference names, or the node itself.
const json &Resolved(const json &node) {
  if (!node.contains("$ref")) {
    return node;
  }
  const std::string ref = node["$ref"].get<std::string>();
  const std::string prefix = "#/definitions/";
  EXPECT_EQ(ref.rfind(prefix, 0), 0u) << ref;
  return Resolved(SchemaDocument()["definitions"][ref.substr(prefix.size())]);
}

// The branch of a node (through references and anyOf/oneOf/allOf) that has member, or null.
const json *WithMember(const json &node, const std::string &member) {
  const json &resolved = Resolved(node);
  if (resolved.contains(member) && resolved[member].is_object()) {
    return &resolved;
  }
  for (const char *combiner : {"allOf", "anyOf", "oneOf"}) {
    if (resolved.contains(combiner)) {
      for (const json &branch : resolved[combiner]) {
        if (const json *found = WithMember(branch, member)) {
          return found;
        }
      }
    }
  }
  return nullptr;
}

// The schema of the object at a path of ScenarioObjectKeys ("a/[]/b", "i2c_controllers/*").
const json *ObjectAt(const std::string &path) {
  const json *node = &SchemaDocument();
  std::stringstream parts(path);
  std::string part;
  while (node != nullptr && std::getline(parts, part, '/')) {
    if (part == "[]") {
      node = WithMember(*node, "items");
      node = node == nullptr ? nullptr : &(*node)["items"];
    } else if (part == "*") {
      node = WithMember(*node, "additionalProperties");
      node = node == nullptr ? nullptr : &(*node)["additionalProperties"];
    } else {
      node = WithMember(*node, "properties");
      node = node == nullptr || !(*node)["properties"].contains(part)
                 ? nullptr
                 : &(*node)["properties"][part];
    }
  }
  return node == nullptr ? nullptr : WithMember(*node, "properties");
}

std::set<std::string> Names(const std::vector<std::string> &names) {
  return {names.begin(), names.end()};
}

std::set<std::string> Enumerated(const std::string &definition) {
  std::set<std::string> names;
  for (const json &name : SchemaDocument()["definitions"][definition]["enum"]) {
    names.insert(name.get<std::string>());
  }
  return names;
}

TEST(ScenarioSchema, EveryExampleValidatesAndParses) {
  const std::vector<std::filesystem::path> examples = test::ExampleScenarioFiles();
  ASSERT_FALSE(examples.empty());
  for (const std::filesystem::path &path : examples) {
    EXPECT_EQ(Schema().Errors(ReadJson(path)), "") << path.filename();
    EXPECT_NO_THROW(sim::LoadScenarioFile(path.string())) << path.filename();
  }
}

TEST(ScenarioSchema, GeneratedCorpusValidates) {
  for (const test::CorpusCase &c : test::GenerateCorpus(0x5C4E3A, 300)) {
    EXPECT_EQ(Schema().Errors(json::parse(c.json)), "") << c.name << ": " << c.json;
  }
}

// The parser refuses every key outside its lists, so the schema's objects must hold exactly
// those keys and refuse others too.
TEST(ScenarioSchema, EveryObjectHasExactlyTheKeysTheParserAccepts) {
  const std::vector<sim::ScenarioObjectSpec> &objects = sim::ScenarioObjectKeys();
  ASSERT_EQ(objects.size(), static_cast<size_t>(sim::ScenarioObject::Count));
  for (size_t i = 0; i < objects.size(); i++) {
    EXPECT_EQ(static_cast<size_t>(objects[i].kind), i) << "the table is indexed by kind";
    for (const std::string &path : objects[i].paths) {
      SCOPED_TRACE("object at '" + path + "'");
      const json *object = ObjectAt(path);
      ASSERT_NE(object, nullptr) << "the schema has no object here";
      std::set<std::string> in_schema;
      for (const auto &[name, value] : (*object)["properties"].items()) {
        in_schema.insert(name);
      }
      EXPECT_EQ(in_schema, Names(objects[i].keys));
      EXPECT_EQ(object->value("additionalProperties", json(true)), json(false));
    }
  }
}

TEST(ScenarioSchema, NamedValuesAreTheSimulatorsOwn) {
  EXPECT_EQ(Enumerated("service_name"), Names(sim::InjectableServices()));
  EXPECT_EQ(Enumerated("protocol_name"), Names(sim::InstalledProtocolNames()));
}

TEST(ScenarioSchema, WrongDocumentsAreRefusedByParserAndSchema) {
  const char *const cases[] = {
      R"({"no_such_key": 1})",
      R"({"pmc": {"busy_stuck": 1}})",
      R"({"platform_info": {"board_id": 256}})",
      R"({"platform_info": {"pmic": 1}})",
      R"({"soc_revision": "010"})",
      R"({"soc_revision": "0x"})",
      R"({"acpi_base": 100})",
      R"({"thermal_policy": {"ThermistorTempA0": -32769}})",
      R"({"thermal_policy": {"NoSuchField": 1}})",
      R"({"thermal_policy": {"bytes": [1, 2, 3]}})",
      R"({"service_failures": [{"service": "ReadSection"}]})",
      R"({"service_failures": [{"service": "ExitBootServices", "status": 1}]})",
      R"({"null_interfaces": ["NO_SUCH_PROTOCOL"]})",
      R"({"i2c_controllers": {"7": {"hidden": true}}})",
      R"({"i2c_slaves": [{"bus": 6}]})",
      R"({"hob_overrides": [{"index": 3}]})",
      R"({"firmware_volumes": [{"files": [{"name": "not-a-guid"}]}]})",
      R"({"firmware_volumes": [{"files": [{"name": "+57A3778-DBF3-449C-9EBF-AA7BF1B3D056"}]}]})",
      R"({"firmware_volumes": [{"files": [{"name": "thermal_tables",
            "sections": [{"table": "KzonTab", "bytes": [1]}]}]}]})",
      R"({"acpi": {"installed_tables": [{"truncate": 4}]}})",
      R"({"pmic": {"adc_channel0": 1024}})",
      R"({"image": {"instruction_budget": 0}})",
      R"({"time_budget_ns": 0})",
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i]);
    EXPECT_THROW(sim::ParseScenarioJson(cases[i]), sim::ScenarioError);
    EXPECT_NE(Schema().Errors(json::parse(cases[i])), "");
  }
}

// ---- The defaults docs/scenarios.md states, against the rows' ----

// The object path of a heading's first name ("hob_overrides[]" -> "hob_overrides/[]",
// "i2c_controllers.\"<bus>\"" -> "i2c_controllers/*"); "" for the top level.
std::string HeadingPath(const std::string &heading) {
  const size_t open = heading.find('`');
  if (open == std::string::npos) {
    return "";
  }
  std::string name = heading.substr(open + 1, heading.find('`', open + 1) - open - 1);
  name = std::regex_replace(name, std::regex(R"(\."<bus>")"), "/*");
  return std::regex_replace(name, std::regex(R"(\[\])"), "/[]");
}

// The cells of a table row; "\|" stands inside a cell.
std::vector<std::string> Cells(const std::string &line) {
  const std::string text = std::regex_replace(line, std::regex(R"(\\\|)"), "\x01");
  std::vector<std::string> cells;
  std::stringstream parts(text.substr(1));
  std::string cell;
  while (std::getline(parts, cell, '|')) {
    cells.push_back(std::regex_replace(cell, std::regex(R"(^ +| +$)"), ""));
  }
  return cells;
}

// The names in backticks of a cell.
std::vector<std::string> Backticked(const std::string &cell) {
  std::vector<std::string> names;
  const std::regex name(R"(`([^`]+)`)");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// A default cell that states one value ("`0x19` (raw)", "1,000,000,000 (1 s)", "true",
// "`\"slave\"`", "null"), as JSON; none for a description ("4 KiB area", "see above").
std::optional<json> StatedValue(const std::string &cell) {
  const std::string text = std::regex_replace(cell, std::regex("`"), "");
  std::smatch match;
  if (!std::regex_match(
          text, match,
          std::regex(R"((0x[0-9A-Fa-f]+|-?[0-9][0-9,]*|true|false|null|"[^"]*")( \(.*\))?)"))) {
    return std::nullopt;
  }
  const std::string value = match[1];
  if (value.rfind("0x", 0) == 0) {
    return json(std::stoull(value, nullptr, 16));
  }
  return json::parse(std::regex_replace(value, std::regex(","), ""));
}

// One key whose default the docs state, where they state it.
struct DocumentedDefault {
  std::string path; // the object's path, as ScenarioObjectKeys gives it
  std::string key;
  json value;
  std::string line;
};

// The object path a key's prefix names ("files[]" -> the path ending in "files/[]"), or "" for
// none found.
std::string PathEndingIn(const std::string &prefix) {
  const std::string wanted = std::regex_replace(prefix, std::regex(R"(\[\])"), "/[]");
  for (const sim::ScenarioObjectSpec &object : sim::ScenarioObjectKeys()) {
    for (const std::string &path : object.paths) {
      if (path == wanted ||
          (path.size() > wanted.size() &&
           path.compare(path.size() - wanted.size() - 1, std::string::npos, "/" + wanted) == 0)) {
        return path;
      }
    }
  }
  return "";
}

// Every key of docs/scenarios.md's tables whose default cell states one value; a cell naming
// several keys states one value for all or one for each ("`0x212`, `0x0C8`").
std::vector<DocumentedDefault> DocumentedDefaults() {
  std::ifstream in(std::filesystem::path(THERMAL_SOURCE_DIR) / "docs" / "scenarios.md");
  EXPECT_TRUE(in.good()) << "docs/scenarios.md";
  std::vector<DocumentedDefault> out;
  std::string heading_path;
  // The table's default column; none outside a key table. (A plain index: g++ -O2 misreads an
  // optional's state here.)
  constexpr size_t kNoColumn = SIZE_MAX;
  size_t default_column = kNoColumn;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
      heading_path = HeadingPath(line);
      default_column = kNoColumn;
      continue;
    }
    if (line.rfind("|", 0) != 0) {
      default_column = kNoColumn;
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() >= 2 && cells[0] == "key") {
      const auto found = std::find(cells.begin(), cells.end(), "default");
      default_column =
          found == cells.end() ? kNoColumn : static_cast<size_t>(found - cells.begin());
      continue;
    }
    if (default_column == kNoColumn || default_column >= cells.size()) {
      continue;
    }
    const std::vector<std::string> keys = Backticked(cells[0]);
    std::vector<std::optional<json>> values = {StatedValue(cells[default_column])};
    if (keys.size() > 1 && !values[0]) {
      values.clear();
      std::stringstream parts(cells[default_column]);
      std::string part;
      while (std::getline(parts, part, ',')) {
        values.push_back(StatedValue(std::regex_replace(part, std::regex("^ +"), "")));
      }
      if (values.size() != keys.size()) {
        continue;
      }
    }
    for (size_t i = 0; i < keys.size(); i++) {
      const std::optional<json> &value = values.size() == 1 ? values[0] : values[i];
      if (!value) {
        continue;
      }
      const size_t dot = keys[i].rfind('.');
      const bool prefixed = dot != std::string::npos;
      out.push_back({.path = prefixed ? PathEndingIn(keys[i].substr(0, dot)) : heading_path,
                     .key = prefixed ? keys[i].substr(dot + 1) : keys[i],
                     .value = *value,
                     .line = line});
    }
  }
  return out;
}

// A default is declared once, in the records of sim/scenario.h; the rows show it, and the docs
// must state the same value wherever they state one.
TEST(ScenarioSchema, DocumentedDefaultsAreTheRowsOwn) {
  const std::vector<DocumentedDefault> documented = DocumentedDefaults();
  std::set<std::string> checked;
  for (const DocumentedDefault &doc : documented) {
    SCOPED_TRACE("'" + doc.path + "' key " + doc.key + ", in: " + doc.line);
    const auto &objects = sim::ScenarioObjectKeys();
    const auto object = std::find_if(objects.begin(), objects.end(), [&](const auto &spec) {
      return std::find(spec.paths.begin(), spec.paths.end(), doc.path) != spec.paths.end();
    });
    ASSERT_NE(object, objects.end()) << "no object stands at this path";
    const auto key = std::find(object->keys.begin(), object->keys.end(), doc.key);
    ASSERT_NE(key, object->keys.end()) << "no row has this key";
    ASSERT_EQ(object->defaults.size(), object->keys.size());
    const std::optional<std::string> &shown = object->defaults[key - object->keys.begin()];
    ASSERT_TRUE(shown.has_value()) << "the docs state a default the row does not show";
    EXPECT_EQ(json::parse(*shown), doc.value);
    checked.insert(doc.path + "/" + doc.key);
  }
  // The kinds of cell the reading above must understand, each met at least once.
  for (const char *expected :
       {"/firmware_revision", "/time_budget_ns", "/thermal_policy", "pmc/base",
        "i2c_slaves/[]/name", "pmic/adc_channel1", "power_unit/own_traffic_length_ns",
        "firmware_volumes/[]/files/[]/sections/[]/type", "acpi/sdt_protocol"}) {
    EXPECT_TRUE(checked.contains(expected)) << expected << " was not read from the docs";
  }
}

} // namespace
