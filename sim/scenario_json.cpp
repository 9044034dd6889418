/*
 * Turns JSON values into checked C++ values and reports a bad one as a ScenarioError that carries
 * the value's path. Integers go through one sign-and-magnitude form, which the signed and unsigned
 * readers then hold to the caller's range, so both ends of the 64-bit types can be compared
 * without overflow. Failures end in a single throw, so a reader that returns has a usable value.
 * The functions keep no state; callers extend the path as they descend into objects and arrays.
 */
#include "scenario_json.h"

#include <algorithm>

#include "core/user_text.h"

namespace sim::scenario_json {

namespace {

// A value as JSON text, cut short; its nesting is bounded by the depth check of the parse.
std::string Shown(const json &value) {
  // The replace handler matters: with strict handling, dump throws its own exception on invalid
  // UTF-8, which would displace the ScenarioError being built.
  return Shortened(value.dump(-1, ' ', false, json::error_handler_t::replace), kShownValueChars);
}

// Integers may be written as JSON numbers or as "0x..." (or decimal) strings.
WrittenInteger ReadInteger(const json &value, const std::string &key) {
  // Tested before is_number_integer, which is also true for unsigned numbers; reading those as
  // int64_t would spoil values above INT64_MAX.
  if (value.is_number_unsigned()) {
    return {false, value.get<uint64_t>()};
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    // Negating after the cast to unsigned is defined even for INT64_MIN, whose magnitude 2^63 does
    // not fit in int64_t.
    return {number < 0,
            number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number)};
  }
  if (value.is_string()) {
    if (const auto parsed = ParseIntegerText(value.get<std::string>())) {
      return *parsed;
    }
    Fail(key, "an integer (a number, or a \"0x...\" or decimal string)", value);
  }
  Fail(key, "an integer", value);
}

// What a range message expects.
std::string RangeText(int64_t min, uint64_t max) {
  return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

} // namespace

void Refuse(const std::string &key, const std::string &what) {
  throw ScenarioError("scenario key '" + Shortened(key, kShownNameChars) + "': " + what);
}

void Fail(const std::string &key, const std::string &expected, const json &value) {
  Refuse(key, "expected " + expected + ", got " + Shown(value));
}

std::string Join(const std::string &where, const std::string &key) {
  return where.empty() ? key : where + "." + key;
}

uint64_t Unsigned(const json &value, const std::string &key, uint64_t max) {
  const WrittenInteger number = ReadInteger(value, key);
  // A minus sign on zero is accepted as plain 0; a negative number of any other magnitude is
  // refused.
  if ((number.negative && number.magnitude != 0) || number.magnitude > max) {
    Fail(key, RangeText(0, max), value);
  }
  return number.magnitude;
}

int64_t Integer(const json &value, const std::string &key, int64_t min, int64_t max) {
  const WrittenInteger number = ReadInteger(value, key);
  // The largest magnitude a negative number may have: 128 for a min of -128, and 0 when min is not
  // negative.
  const uint64_t min_magnitude = min < 0 ? 0 - static_cast<uint64_t>(min) : 0;
  const bool in_range =
      number.negative ? number.magnitude <= min_magnitude
                      : number.magnitude <= static_cast<uint64_t>(max) &&
                            number.magnitude >= static_cast<uint64_t>(std::max<int64_t>(min, 0));
  if (!in_range) {
    Fail(key, RangeText(min, static_cast<uint64_t>(max)), value);
  }
  // The subtraction wraps in 64 bits and the cast restores the sign: magnitude 5 becomes 2^64 - 5,
  // which is -5.
  return number.negative ? static_cast<int64_t>(0 - number.magnitude)
                         : static_cast<int64_t>(number.magnitude);
}

bool Boolean(const json &value, const std::string &key) {
  if (!value.is_boolean()) {
    Fail(key, "true or false", value);
  }
  return value.get<bool>();
}

const json &Array(const json &value, const std::string &key, const std::string &of, size_t limit) {
  if (!value.is_array()) {
    Fail(key, "an array of " + of, value);
  }
  // Checked before any entry is read, so an oversized array costs no further work.
  if (value.size() > limit) {
    Refuse(key, std::to_string(value.size()) + " entries, more than the " + std::to_string(limit) +
                    " a scenario may give");
  }
  return value;
}

std::vector<uint8_t> ByteArray(const json &value, const std::string &key, size_t limit) {
  Array(value, key, "byte values", limit);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < value.size(); i++) {
    bytes.push_back(
        static_cast<uint8_t>(Integer(value[i], key + "[" + std::to_string(i) + "]", 0, 255)));
  }
  return bytes;
}

std::string OneOf(const json &value, const std::string &key,
                  const std::vector<std::string> &names) {
  // The type test must come first, since get<std::string> throws the library's own exception on a
  // non-string.
  if (value.is_string() &&
      std::find(names.begin(), names.end(), value.get<std::string>()) != names.end()) {
    return value.get<std::string>();
  }
  std::string known;
  for (const std::string &name : names) {
    known += (known.empty() ? "" : ", ") + name;
  }
  Fail(key, "one of " + known, value);
}

// Names as a message lists them: "a, b and c".
static std::string Listed(const std::vector<std::string> &names) {
  std::string listed;
  for (size_t i = 0; i < names.size(); ++i) {
    // For three names the separators are nothing, ", " and " and "; a single name gets none.
    listed += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
    listed += names[i];
  }
  return listed;
}

void CheckKeys(const json &object, const std::string &where, ScenarioObject kind) {
  if (!object.is_object()) {
    Fail(where.empty() ? "(top level)" : where, "an object", object);
  }
  // The kind's enum value is the index, so the table's rows must stay in the order of
  // ScenarioObject.
  const std::vector<std::string> &known = ScenarioObjectKeys()[static_cast<size_t>(kind)].keys;
  for (const auto &[key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      Refuse(Join(where, key), "not a known key here; the keys here are " + Listed(known));
    }
  }
}

} // namespace sim::scenario_json
