// The JSON Schema of the scenario format against the parser: what the parser reads validates,
// the schema names exactly the keys the parser accepts, and a wrong document is refused by both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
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

} // namespace
