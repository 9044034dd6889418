// How the scenario parser reads JSON values: integers in a range (as numbers or as "0x..." and
// decimal strings), booleans, arrays with a limit, byte arrays, names from a list, and the
// messages that name the path of a value it refuses; and an object's keys as rows, each with
// the function that reads its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Each entry of an array of at most limit entries (of says what they are), read by
// read(entry, path) in the array's order.
template <typename Read>
auto ReadEntries(const json &value, const std::string &key, const std::string &of, size_t limit,
                 Read read) {
  Array(value, key, of, limit);
  std::vector<decltype(read(value, key))> entries;
  for (size_t i = 0; i < value.size(); i++) {
    entries.push_back(read(value[i], key + "[" + std::to_string(i) + "]"));
  }
  return entries;
}

// Refuses object when it is no object, or when it holds a key that its kind's row of
// ScenarioObjectKeys() does not list; where is its path ("" for the top level).
void CheckKeys(const json &object, const std::string &where, ScenarioObject kind);

// Calls read(number, member, path) for each member of an object keyed by number ("0x1A0"), in
// the object's order, each key an integer from 0 to max; of says what the object maps, for the
// message when value is no object ("register: byte value").
template <typename Read>
void ReadNumberedMembers(const json &value, const std::string &path, const std::string &of,
                         int64_t max, Read read) {
  if (!value.is_object()) {
    Fail(path, "an object of " + of, value);
  }
  for (const auto &[text, member] : value.items()) {
    const std::string member_path = Join(path, text);
    read(static_cast<uint64_t>(Integer(json(text), member_path, 0, max)), member, member_path);
  }
}

// A key's default as a row shows it: the JSON text of the value its field holds in the record
// the parser starts from; none where the key fills no single field of a plain value.
using ShownDefault = std::optional<std::string>;

// The JSON text of a field's value, for the plain values a row can show.
template <typename Field> ShownDefault FieldText(const Field &value) {
  if constexpr (std::is_integral_v<Field> || std::is_same_v<Field, std::string>) {
    return json(value).dump();
  } else {
    return std::nullopt;
  }
}
template <typename Value> ShownDefault FieldText(const std::optional<Value> &value) {
  return value ? FieldText(*value) : ShownDefault("null");
}

// One key of a kind of object: its name, the function that reads its value (at its path) into
// the record the object fills, the key that stands instead of it if any (exactly one of the two
// is given), and the function that shows its default. An object's rows are its keys:
// ScenarioObjectKeys() lists their names and defaults, and ReadKeys reads by them. A row is
// written with a reader function, or with a field key (IntegerKey, FieldKey, ...), which reads
// one field of the record or of its base and shows that field.
template <typename Record> struct KeyRow {
  using Reader = void (*)(const json &value, const std::string &path, Record &out);
  using Shower = ShownDefault (*)(const Record &start);

  constexpr KeyRow(const char *key, Reader read, const char *alternative = nullptr)
      : key(key), read(read), alternative(alternative) {}
  template <typename Field>
  requires std::is_base_of_v<typename Field::Record, Record>
  constexpr KeyRow(const char *key, Field)
      : key(key), read([](const json &value, const std::string &path, Record &out) {
          Field::Read(value, path, out);
        }),
        show_default([](const Record &start) { return Field::Show(start); }) {}

  const char *key;
  Reader read;
  const char *alternative = nullptr;
  Shower show_default = nullptr;
};

// Refuses object when it gives both or neither of a row's key and its alternative.
template <typename Record>
void CheckAlternative(const json &object, const std::string &where, const KeyRow<Record> &row) {
  if (row.alternative != nullptr && object.contains(row.key) == object.contains(row.alternative)) {
    Fail(where, std::string("exactly one of \"") + row.key + "\" and \"" + row.alternative + "\"",
         object);
  }
}

// The rows' names, in their order.
template <typename Record, size_t N>
std::vector<std::string> KeyNames(const KeyRow<Record> (&rows)[N]) {
  std::vector<std::string> names;
  for (const KeyRow<Record> &row : rows) {
    names.push_back(row.key);
  }
  return names;
}

// The rows' defaults, in their order, as start (the record the parser starts from) holds them.
template <typename Record, size_t N>
std::vector<ShownDefault> KeyDefaults(const KeyRow<Record> (&rows)[N], const Record &start) {
  std::vector<ShownDefault> defaults;
  for (const KeyRow<Record> &row : rows) {
    defaults.push_back(row.show_default != nullptr ? row.show_default(start) : std::nullopt);
  }
  return defaults;
}

// Reads each member of object, in the object's order, by the row of its key, after every
// row's alternative is checked; a member without a row is left alone (CheckKeys refuses it
// first).
template <typename Record, size_t N>
void ReadKeys(const json &object, const std::string &where, const KeyRow<Record> (&rows)[N],
              Record &out) {
  for (const KeyRow<Record> &row : rows) {
    CheckAlternative(object, where, row);
  }
  for (const auto &[name, item] : object.items()) {
    for (const KeyRow<Record> &row : rows) {
      if (std::string_view(row.key) == name) {
        row.read(item, Join(where, name), out);
      }
    }
  }
}

// Reads each row's key that object holds, in the rows' order, a row's alternative checked at
// its place: for an object whose values are read in a fixed order (one held to another read
// before it).
template <typename Record, size_t N>
void ReadKeysInRowOrder(const json &object, const std::string &where,
                        const KeyRow<Record> (&rows)[N], Record &out) {
  for (const KeyRow<Record> &row : rows) {
    CheckAlternative(object, where, row);
    if (object.contains(row.key)) {
      row.read(object.at(row.key), Join(where, row.key), out);
    }
  }
}

// The record and field types of a pointer to a data member.
template <typename> struct MemberPointer;
template <typename Field, typename Record> struct MemberPointer<Field Record::*> {
  using RecordType = Record;
  using FieldType = Field;
};
template <auto Member> using RecordOf = typename MemberPointer<decltype(Member)>::RecordType;
template <auto Member> using FieldOf = typename MemberPointer<decltype(Member)>::FieldType;

// What a field holds: its own type, or the value type of an optional field.
template <typename Field> struct Stored { using Type = Field; };
template <typename Value> struct Stored<std::optional<Value>> { using Type = Value; };
template <auto Member> using StoredOf = typename Stored<FieldOf<Member>>::Type;

// A field key: a key that ReadField(value, path, record) reads into Member alone, shown as
// the field's value.
template <auto Member, auto ReadField> struct FieldKeyReader {
  using Record = RecordOf<Member>;
  static void Read(const json &value, const std::string &path, Record &out) {
    ReadField(value, path, out);
  }
  static ShownDefault Show(const Record &start) { return FieldText(start.*Member); }
};
template <auto Member, auto ReadField>
inline constexpr FieldKeyReader<Member, ReadField> FieldKey{};

// An integer from Min to Max, kept in Member.
template <auto Member, int64_t Min, int64_t Max>
void IntegerField(const json &value, const std::string &path, RecordOf<Member> &out) {
  out.*Member = static_cast<StoredOf<Member>>(Integer(value, path, Min, Max));
}
template <auto Member, int64_t Min, int64_t Max>
inline constexpr FieldKeyReader<Member, IntegerField<Member, Min, Max>> IntegerKey{};

// An integer from 0 to Max (up to the top of 64 bits), kept in Member.
template <auto Member, uint64_t Max>
void UnsignedField(const json &value, const std::string &path, RecordOf<Member> &out) {
  out.*Member = Unsigned(value, path, Max);
}
template <auto Member, uint64_t Max>
inline constexpr FieldKeyReader<Member, UnsignedField<Member, Max>> UnsignedKey{};

// True or false, kept in Member.
template <auto Member>
void BooleanField(const json &value, const std::string &path, RecordOf<Member> &out) {
  out.*Member = Boolean(value, path);
}
template <auto Member> inline constexpr FieldKeyReader<Member, BooleanField<Member>> BooleanKey{};

// A value that Parse(value, path) reads whole, kept in Member.
template <auto Member, auto Parse>
void ParsedField(const json &value, const std::string &path, RecordOf<Member> &out) {
  out.*Member = Parse(value, path);
}
template <auto Member, auto Parse>
inline constexpr FieldKeyReader<Member, ParsedField<Member, Parse>> ParsedKey{};

} // namespace sim::scenario_json
