// How the scenario parser reads JSON values: integers in a range (as numbers or as "0x..." and
// decimal strings), booleans, arrays with a limit, byte arrays, names from a list, and the
// messages that name the path of a value it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scenario.h"

namespace sim::scenario_json {

using nlohmann::json;

// Throws the ScenarioError that names key and says what is wrong with its value.
[[noreturn]] void Refuse(const std::string &key, const std::string &what);

// Throws the ScenarioError that names key, what was expected there and the value given.
[[noreturn]] void Fail(const std::string &key, const std::string &expected, const json &value);

// The path of key inside the object at where ("" for the top level).
std::string Join(const std::string &where, const std::string &key);

// An integer from 0 to max; max may reach the top of the unsigned 64-bit range.
uint64_t Unsigned(const json &value, const std::string &key, uint64_t max);

// An integer from min to max.
int64_t Integer(const json &value, const std::string &key, int64_t min, int64_t max);

// A JSON true or false.
bool Boolean(const json &value, const std::string &key);

// value itself when it is an array of at most limit entries; of names what they hold.
const json &Array(const json &value, const std::string &key, const std::string &of, size_t limit);

// An array of at most limit values from 0 to 255.
std::vector<uint8_t> ByteArray(const json &value, const std::string &key, size_t limit);

// A name from a fixed list, or a message that lists them.
std::string OneOf(const json &value, const std::string &key, const std::vector<std::string> &names);

// Refuses object when it is no object, or when it holds a key that its kind's row of
// ScenarioObjectKeys() does not list; where is its path ("" for the top level).
void CheckKeys(const json &object, const std::string &where, ScenarioObject kind);

} // namespace sim::scenario_json
