/*
 * Turns scenario JSON into a Scenario record and reports bad input as an error that names the
 * key's path. Text passes through size and nesting limits and a strict parse that refuses repeated
 * keys; the root's keys are then read over Scenario::Default(), so a setting left out keeps its
 * default. Tables of rows drive most of the reading: each row pairs a key with a reader that
 * checks one value and stores it, and nested objects have tables of their own. Rules that span
 * several top-level keys run last, on the finished record. The same tables supply the key names in
 * ScenarioObjectKeys, so a new row both reads a key and declares it.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "../driver/acpi/ThermalTables.h"
#include "../driver/thermal/ThermalPolicy.h"
#include "acpi/builtin_tables.h"
#include "core/user_text.h"
#include "firmware/arena.h"
#include "firmware/firmware.h"
#include "hardware/machine.h"
#include "hardware/power_unit.h"
#include "scenario_json.h"

namespace sim {

using nlohmann::json;
using namespace scenario_json;

namespace {

// Field layout of the THERMAL_POLICY record, by the record's own field names.
struct PolicyField {
  // The scenario's key for the field, matched exactly, including case.
  const char *name;
  // Bytes from the start of the record to the field's lowest byte.
  uint32_t offset;
  // Width in bytes; the rows use 1, 2 and 4, and ParsePolicy derives the accepted range from it.
  uint8_t size;
  // Chooses between a two's complement range and one that starts at 0.
  bool is_signed;
};

// ParsePolicy writes each field at its offset and counts on the record having at least
// THERMAL_POLICY_MIN_SIZE bytes, so offset plus size of every row must stay within that minimum.
// PolicyKeys takes its names from here too, which makes a new row a known key without further
// changes.
constexpr PolicyField kPolicyFields[] = {
    {"ThermalFrameworkEnable", POLICY_THERMAL_FRAMEWORK_ENABLE, 1, false},
    {"PmcHandshakeSkip", POLICY_PMC_HANDSHAKE_SKIP, 1, false},
    {"PlatformTemp0", POLICY_PLATFORM_TEMP0, 2, false},
    {"PlatformTemp1", POLICY_PLATFORM_TEMP1, 2, false},
    {"ThermistorTempA0", 0x08, 2, true},
    {"ThermistorTempB0", 0x0A, 2, true},
    {"ThermistorTempA1", 0x0C, 2, true},
    {"ThermistorTempB1", 0x0E, 2, true},
    {"ThermistorTempA2", 0x10, 2, true},
    {"ThermistorTempB2", 0x12, 2, true},
    {"ThermistorTempA3", 0x14, 2, true},
    {"ThermistorTempB3", 0x16, 2, true},
    {"ThermistorTempA4", 0x18, 2, true},
    {"ThermistorTempB4", 0x1A, 2, true},
    {"ThermalOption0", POLICY_THERMAL_OPTION0, 1, false},
    {"ThermalOption1", POLICY_THERMAL_OPTION1, 1, false},
    {"ThermalParam0", 0x20, 4, false},
    {"ThermalParam1", 0x24, 4, false},
    {"ThermalParam2", 0x28, 4, false},
    {"ThermalParam3", 0x2C, 4, false},
    {"ThermalParam4", 0x30, 4, false},
    {"ThermalFlag", POLICY_THERMAL_FLAG, 1, false},
    {"Msr674Bit0Enable", POLICY_MSR674_BIT0_ENABLE, 1, false},
    {"ThermalMonitorMode", POLICY_THERMAL_MONITOR_MODE, 1, false},
    {"TccActivationOffset", POLICY_TCC_ACTIVATION_OFFSET, 1, false},
    {"PmicThresholdTemp0", 0x39, 1, false},
    {"PmicThresholdTemp1", 0x3A, 1, false},
    {"PmicThresholdTemp2", 0x3B, 1, false},
};

// The policy object's keys: the whole record as bytes, or its fields by name.
std::vector<std::string> PolicyKeys() {
  // "bytes" is added by hand because it stands for the whole record and has no row in the table.
  std::vector<std::string> keys = {"bytes"};
  for (const PolicyField &field : kPolicyFields) {
    keys.push_back(field.name);
  }
  return keys;
}

} // namespace

namespace {

// A linear search over a short table. The pointer refers to the constant table and so stays valid;
// nullptr means the name is unknown, and the caller has to test for it.
const PolicyField *FindPolicyField(const std::string &name) {
  for (const PolicyField &field : kPolicyFields) {
    if (name == field.name) {
      return &field;
    }
  }
  return nullptr;
}

// Builds the record in two passes over the same object: first the raw "bytes", if given, then the
// named fields on top. The key order in the text does not matter.
std::vector<uint8_t> ParsePolicy(const json &value, const std::string &where) {
  if (!value.is_object()) {
    Fail(where, "null (no policy protocol) or an object of record fields", value);
  }
  // Without "bytes" the record has the minimum size and every field not named is 0; an empty
  // object therefore gives an all-zero record, which is different from null.
  std::vector<uint8_t> record(THERMAL_POLICY_MIN_SIZE, 0);
  for (const auto &[name, field_value] : value.items()) {
    const std::string key = Join(where, name);
    if (name == "bytes") {
      Array(field_value, key, "byte values", kMaxPolicyBytes);
      // The given bytes replace the zeroed record entirely, size included, so a record longer than
      // the minimum keeps its extra bytes.
      record.assign(field_value.size(), 0);
      for (size_t i = 0; i < field_value.size(); i++) {
        record[i] = static_cast<uint8_t>(
            Integer(field_value[i], key + "[" + std::to_string(i) + "]", 0, 255));
      }
      // A shorter record would leave some of the field offsets used by the second pass outside the
      // vector.
      if (record.size() < THERMAL_POLICY_MIN_SIZE) {
        Fail(key, "at least " + std::to_string(THERMAL_POLICY_MIN_SIZE) + " bytes", field_value);
      }
    }
  }
  // This has to be a separate pass. The JSON library keeps an object's keys sorted, and lower-case
  // "bytes" sorts after the capitalised field names, so a single pass would write the fields first
  // and then overwrite them with the raw bytes.
  for (const auto &[name, field_value] : value.items()) {
    if (name == "bytes") {
      continue;
    }
    const PolicyField *field = FindPolicyField(name);
    const std::string key = Join(where, name);
    // The lines below dereference the field, so they depend on Refuse not returning.
    if (field == nullptr) {
      Refuse(key, "not a field of the thermal policy record");
    }
    // A signed field of 2 bytes has 16 bits and takes -32768 to 32767; an unsigned one of 1 byte
    // takes 0 to 255. The shifted 1 is 64 bits wide because an unsigned 4-byte field needs a shift
    // by 32, which a 32-bit int could not hold.
    const int64_t bits = 8 * field->size;
    const int64_t min = field->is_signed ? -(int64_t(1) << (bits - 1)) : 0;
    const int64_t max =
        field->is_signed ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
    // Converting to unsigned turns a negative number into its two's complement bits, and the loop
    // stores them lowest byte first. For -5 in a 2-byte field the bytes are 0xFB, then 0xFF.
    const auto number = static_cast<uint64_t>(Integer(field_value, key, min, max));
    for (unsigned i = 0; i < field->size; i++) {
      record[field->offset + i] = static_cast<uint8_t>(number >> (8 * i));
    }
  }
  return record;
}

// --- Firmware volumes and ACPI tables -------------------------------------------------------
// "firmware_volumes": null (none) or [{"files": [{"name": GUID or "thermal_tables",
//   "type": file type, "sections": [{"type": section type (default raw), "table": OEM table ID
//   | "bytes": [...], "header_length": n, "truncate": n, "read_status": status}]}]}], in
//   handle order. "acpi": {"support_protocol", "table_protocol", "sdt_protocol": true/false,
//   "installed_tables": [{"table" | "bytes", ...}]}.

// The status names a scenario may use ("EFI_NOT_FOUND", "EFI_WARN_BUFFER_TOO_SMALL"), each
// with its value.
const std::vector<std::pair<std::string, uint64_t>> &StatusNames() {
  // Built on first use and then kept, so references to the list stay valid. The names come from
  // StatusName itself, which keeps the spelling accepted here equal to the spelling it produces.
  static const std::vector<std::pair<std::string, uint64_t>> kNames = [] {
    constexpr uint64_t kHighestCode = 40;
    std::vector<std::pair<std::string, uint64_t>> names;
    for (uint64_t code = 0; code <= kHighestCode; code++) {
      // Each code is tried twice, as the plain number (success and warnings) and as the error
      // value EfiError makes of it, because the same code has a different meaning in each form.
      for (const uint64_t status : {code, EfiError(code)}) {
        const std::string name = StatusName(status);
        // Only results that begin with EFI_ are kept as names. The second condition drops the
        // error form of code 0, leaving that code with its plain value alone.
        if (name.rfind("EFI_", 0) == 0 && (status == code || code != 0)) {
          names.push_back({name, status});
        }
      }
    }
    return names;
  }();
  return kNames;
}

// A status as a number (the whole 64 bits) or by its EFI_ name.
uint64_t Status(const json &value, const std::string &key) {
  // Only a string beginning with EFI_ is looked up by name. Everything else goes to Unsigned
  // below, with the full 64-bit range, since an error status has its top bit set and would not fit
  // a signed number.
  if (value.is_string() && value.get<std::string>().rfind("EFI_", 0) == 0) {
    const std::string text = value.get<std::string>();
    std::string known;
    for (const auto &[name, status] : StatusNames()) {
      if (name == text) {
        return status;
      }
      // Collects the names passed over, so that the error below can list every accepted one.
      known += (known.empty() ? "" : ", ") + name;
    }
    Fail(key, "a status number or one of " + known, value);
  }
  return Unsigned(value, key, UINT64_MAX);
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", or "thermal_tables" for the tables file.
EFI_GUID Guid(const json &value, const std::string &key) {
  // The text is checked character by character before any conversion, so the conversions further
  // down cannot fail.
  if (!value.is_string()) {
    Fail(key, "a GUID string or \"thermal_tables\"", value);
  }
  const std::string text = value.get<std::string>();
  if (text == "thermal_tables") {
    return THERMAL_TABLES_FILE_GUID;
  }
  // Digits only, every group at its width: no sign, space or "0x" a number reader would take.
  constexpr size_t kGuidLength = 36;
  constexpr size_t kDashes[] = {8, 13, 18, 23};
  // A wrong length ends the loop before it starts; otherwise the first bad character ends it.
  // Positions 8, 13, 18 and 23 must be dashes and the other 32 must be hex digits.
  bool well_formed = text.size() == kGuidLength;
  for (size_t i = 0; well_formed && i < text.size(); i++) {
    const bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
    // The cast matters: std::isxdigit is undefined for negative values, which a plain char can
    // have for bytes above 0x7F.
    well_formed = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!well_formed) {
    Fail(key, "a GUID string such as \"657A3778-DBF3-449C-9EBF-AA7BF1B3D056\"", value);
  }
  // Reads a run of hex digits at a fixed position. "657A3778-DBF3-449C-9EBF-AA7BF1B3D056" gives
  // 0x657A3778 at 0, 0xDBF3 at 9 and 0x449C at 14.
  auto field = [&](size_t at, size_t digits) {
    return std::stoull(text.substr(at, digits), nullptr, 16);
  };
  EFI_GUID guid{static_cast<UINT32>(field(0, 8)),
                static_cast<UINT16>(field(9, 4)),
                static_cast<UINT16>(field(14, 4)),
                {}};
  // Data4 is filled byte by byte in text order, so no byte swapping takes place: the example's
  // last two groups become 9E BF AA 7B F1 B3 D0 56. The starts jump from 21 to 24 to step over the
  // dash at 23.
  constexpr size_t kData4Starts[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < std::size(kData4Starts); i++) {
    guid.Data4[i] = static_cast<UINT8>(field(kData4Starts[i], 2));
  }
  return guid;
}

// A table's bytes: {"table": OEM table ID of a compiled one} or {"bytes": [...]}, then
// optionally "header_length" (the header's Length field rewritten) and "truncate" (only the
// first bytes kept).
std::vector<uint8_t> TableData(const json &value, const std::string &where) {
  // Shared by firmware volume sections and installed tables. The edits can leave a table
  // deliberately damaged; a caller that needs a whole one checks the result itself.
  std::vector<uint8_t> data;
  // The comparison is true both when the two keys are present and when neither is, so a single
  // test refuses both cases.
  if (value.contains("table") == value.contains("bytes")) {
    Fail(where, "exactly one of \"table\" and \"bytes\"", value);
  }
  if (value.contains("table")) {
    const json &name = value["table"];
    if (!name.is_string()) {
      Fail(where + ".table", "the OEM table ID of a compiled table", name);
    }
    try {
      // An unknown table ID surfaces as std::out_of_range; it is turned into a scenario error that
      // names the key. The IDs in the message are written out by hand and have to follow the
      // compiled tables.
      data = BuiltinAcpiTableBytes(name.get<std::string>());
    } catch (const std::out_of_range &) {
      Fail(where + ".table", "one of \"KzonTab\", \"CpuKzon\", \"LowPwrM\", \"SoCKzon\"", name);
    }
  } else {
    data = ByteArray(value["bytes"], where + ".bytes", kMaxSectionBytes);
  }
  // The length is rewritten before the data is cut, so a scenario can combine the two:
  // "header_length" 4096 with "truncate" 6 keeps two bytes of the new length. In the opposite
  // order the table would be too short to rewrite.
  if (value.contains("header_length")) {
    const auto length = static_cast<uint32_t>(
        Integer(value["header_length"], where + ".header_length", 0, UINT32_MAX));
    // Length occupies bytes 4 to 7 of an ACPI table header, lowest byte first, so the loop below
    // writes up to index 7.
    if (data.size() < 8) {
      Fail(where + ".header_length", "a table of at least 8 bytes to rewrite", value);
    }
    for (int i = 0; i < 4; i++) {
      data[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
  }
  if (value.contains("truncate")) {
    // The upper limit is the current size, so the resize can only shorten the data and never pads
    // it; 0 leaves it empty.
    const auto size = static_cast<size_t>(
        Integer(value["truncate"], where + ".truncate", 0, static_cast<int64_t>(data.size())));
    data.resize(size);
  }
  return data;
}

// "type" and "read_status" keep the record's own defaults when absent, while the data is required:
// TableData refuses a section that gives no source for it.
FvSectionScenario ParseSection(const json &value, const std::string &where) {
  CheckKeys(value, where, ScenarioObject::FvSection);
  FvSectionScenario section;
  if (value.contains("type")) {
    section.type = static_cast<uint8_t>(Integer(value["type"], where + ".type", 0, 255));
  }
  section.data = TableData(value, where);
  if (value.contains("read_status")) {
    section.read_status = Status(value["read_status"], where + ".read_status");
  }
  return section;
}

std::vector<FirmwareVolumeScenario> ParseFirmwareVolumes(const json &value,
                                                         const std::string &key) {
  // Null and an empty array both produce no volumes.
  if (value.is_null()) {
    return {};
  }
  Array(value, key, "volumes, or null (no volumes)", kMaxVolumes);
  std::vector<FirmwareVolumeScenario> volumes;
  for (size_t v = 0; v < value.size(); v++) {
    const std::string volume_key = key + "[" + std::to_string(v) + "]";
    CheckKeys(value[v], volume_key, ScenarioObject::FirmwareVolume);
    FirmwareVolumeScenario volume;
    // A volume without "files" is read as one with an empty list, so the checks and the loop below
    // need no special case.
    const json files = value[v].value("files", json::array());
    Array(files, volume_key + ".files", "files", kMaxFilesPerVolume);
    for (size_t f = 0; f < files.size(); f++) {
      const std::string file_key = volume_key + ".files[" + std::to_string(f) + "]";
      CheckKeys(files[f], file_key, ScenarioObject::FvFile);
      // The name is the one key a file must have; a file without "sections" is kept with an empty
      // list.
      if (!files[f].contains("name")) {
        Refuse(file_key + ".name", "missing");
      }
      FvFileScenario file{.name = Guid(files[f]["name"], file_key + ".name")};
      if (files[f].contains("type")) {
        file.type = static_cast<uint8_t>(Integer(files[f]["type"], file_key + ".type", 0, 255));
      }
      if (files[f].contains("sections")) {
        const json &sections =
            Array(files[f]["sections"], file_key + ".sections", "sections", kMaxSectionsPerFile);
        for (size_t s = 0; s < sections.size(); s++) {
          file.sections.push_back(
              ParseSection(sections[s], file_key + ".sections[" + std::to_string(s) + "]"));
        }
      }
      volume.files.push_back(std::move(file));
    }
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

// True when the bytes hold a header and the whole table its Length names.
bool CompleteTable(const std::vector<uint8_t> &table) {
  // The fixed part of an ACPI table header takes 36 bytes, and the size test comes first because
  // the Length bytes read below lie inside it.
  constexpr size_t kHeaderSize = 36;
  if (table.size() < kHeaderSize) {
    return false;
  }
  // The highest byte is widened before its shift, since shifting a byte of 0x80 or more by 24
  // places as an int would run into the sign bit.
  const size_t length =
      table[4] | table[5] << 8 | table[6] << 16 | static_cast<size_t>(table[7]) << 24;
  // Bytes beyond Length are accepted, missing ones are not: 40 bytes with a Length of 36 pass, 36
  // bytes with a Length of 40 fail.
  return length >= kHeaderSize && length <= table.size();
}

// "acpi": "installed_tables", each a complete table.
void ReadInstalledTables(const json &value, const std::string &path, AcpiScenario &acpi) {
  // Unlike sections, installed tables are held to CompleteTable after their edits. "header_length"
  // and "truncate" are still usable as long as they agree: both set to 36 leaves a bare header,
  // which passes.
  Array(value, path, "tables", kMaxInstalledTables);
  for (size_t i = 0; i < value.size(); i++) {
    const std::string table_key = path + "[" + std::to_string(i) + "]";
    CheckKeys(value[i], table_key, ScenarioObject::InstalledTable);
    std::vector<uint8_t> table = TableData(value[i], table_key);
    if (!CompleteTable(table)) {
      Fail(table_key, "a complete table with its 36-byte header", value[i]);
    }
    acpi.installed_tables.push_back(std::move(table));
  }
}

// The boolean rows name the member they fill through a template argument, so they need no code of
// their own. The last row has its own reader because it builds a list and checks each table.
constexpr KeyRow<AcpiScenario> kAcpiKeys[] = {
    {"support_protocol", BooleanKey<&AcpiScenario::support_protocol>},
    {"table_protocol", BooleanKey<&AcpiScenario::table_protocol>},
    {"sdt_protocol", BooleanKey<&AcpiScenario::sdt_protocol>},
    {"installed_tables", ReadInstalledTables},
};

// "acpi": the protocols the firmware installs and the tables already installed.
AcpiScenario ParseAcpi(const json &value, const std::string &key) {
  // CheckKeys runs ahead of ReadKeys here and in the other object parsers, so an object's keys are
  // checked against its kind before its values are stored.
  CheckKeys(value, key, ScenarioObject::Acpi);
  AcpiScenario acpi;
  ReadKeys(value, key, kAcpiKeys, acpi);
  return acpi;
}

// --- End of firmware volumes and ACPI tables ------------------------------------------------

// ---- I2C controllers and slaves ----
// "i2c_controllers": {"<bus>": {controller fields}}, "i2c_slaves": [{slave fields}].
constexpr KeyRow<I2cControllerScenario> kI2cControllerKeys[] = {
    {"bar0", IntegerKey<&I2cControllerScenario::bar0, 0, UINT32_MAX>},
    {"bar1", IntegerKey<&I2cControllerScenario::bar1, 0, UINT32_MAX>},
    {"memory_decoding", BooleanKey<&I2cControllerScenario::memory_decoding>},
    {"hidden", BooleanKey<&I2cControllerScenario::hidden>},
    {"switched_off", BooleanKey<&I2cControllerScenario::switched_off>},
    {"nvs_slot", UnsignedKey<&I2cControllerScenario::nvs_slot, UINT64_MAX>},
    {"enable_latency_ns", IntegerKey<&I2cControllerScenario::enable_latency_ns, 0, INT64_MAX>},
    {"stuck_busy", BooleanKey<&I2cControllerScenario::stuck_busy>},
    {"never_enabled", BooleanKey<&I2cControllerScenario::never_enabled>},
    {"never_disabled", BooleanKey<&I2cControllerScenario::never_disabled>},
};

// One controller's settings over its power-on state.
void ParseI2cController(const json &value, const std::string &where, I2cControllerScenario &out) {
  // Writes into the record passed in instead of a fresh one, so settings that are not given keep
  // the values already there, such as the default base addresses.
  CheckKeys(value, where, ScenarioObject::I2cController);
  ReadKeys(value, where, kI2cControllerKeys, out);
}

void ParseI2cControllers(const json &value, const std::string &where, Scenario &scenario) {
  // The limit of 6 is the highest index of the seven controllers that DefaultI2cControllers fills.
  // Raising it requires a larger array, since the number is used directly as an index.
  ReadNumberedMembers(value, where, "bus number: controller settings", 6,
                      [&](uint64_t bus, const json &item, const std::string &key) {
                        ParseI2cController(item, key, scenario.i2c_controllers[bus]);
                      });
}

// A slave's "name": any string.
void ReadSlaveName(const json &value, const std::string &path, I2cSlaveScenario &slave) {
  if (!value.is_string()) {
    Fail(path, "a string", value);
  }
  slave.name = value.get<std::string>();
}

// A slave's "registers": {"<register>": byte value}.
void ReadSlaveRegisters(const json &value, const std::string &path, I2cSlaveScenario &slave) {
  // The limit of 255 applies to the register number in the key, which makes the cast to a byte
  // lossless; the value is held to a byte separately.
  ReadNumberedMembers(value, path, "register: byte value", 255,
                      [&](uint64_t reg, const json &byte, const std::string &reg_key) {
                        slave.registers[static_cast<uint8_t>(reg)] =
                            static_cast<uint8_t>(Integer(byte, reg_key, 0, 255));
                      });
}

// Bus numbers stop at 6, as for the controllers, and 0x3FF is the highest 10-bit I2C address.
constexpr KeyRow<I2cSlaveScenario> kI2cSlaveKeys[] = {
    {"bus", IntegerKey<&I2cSlaveScenario::bus, 0, 6>},
    {"address", IntegerKey<&I2cSlaveScenario::address, 0, 0x3FF>},
    {"name", ReadSlaveName},
    {"registers", ReadSlaveRegisters},
    {"absent", BooleanKey<&I2cSlaveScenario::absent>},
    {"never_returns_data", BooleanKey<&I2cSlaveScenario::never_returns_data>},
    {"read_stretch_ns", IntegerKey<&I2cSlaveScenario::read_stretch_ns, 0, INT64_MAX>},
    {"refuses_data", BooleanKey<&I2cSlaveScenario::refuses_data>},
};

// One slave; its "address" is required.
I2cSlaveScenario ParseI2cSlave(const json &value, const std::string &where) {
  CheckKeys(value, where, ScenarioObject::I2cSlave);
  // A row holds just a name and a reader and cannot say that its key is required, so the address
  // has to be asked for here.
  if (!value.contains("address")) {
    Refuse(where, "a slave needs an \"address\"");
  }
  I2cSlaveScenario slave;
  ReadKeys(value, where, kI2cSlaveKeys, slave);
  return slave;
}

void ParseI2cSlaves(const json &value, const std::string &where, Scenario &scenario) {
  Array(value, where, "slaves", kMaxListEntries);
  for (size_t i = 0; i < value.size(); i++) {
    // Slaves are appended in the order given. Unlike controllers, they form a list and are not
    // indexed by bus, so one bus can have several.
    scenario.i2c_slaves.push_back(ParseI2cSlave(value[i], where + "[" + std::to_string(i) + "]"));
  }
}
// ---- end of I2C block ----

// ---- PMIC device models ----
constexpr KeyRow<PmicRegisterRef> kPmicRegisterRefKeys[] = {
    {"bus", IntegerKey<&PmicRegisterRef::bus, 0, 6>},
    {"slave", IntegerKey<&PmicRegisterRef::slave, 0, 0x3FF>},
    {"register", IntegerKey<&PmicRegisterRef::reg, 0, 255>},
};

// A list of PMIC registers, each {"bus", "slave", "register"}.
std::vector<PmicRegisterRef> ParsePmicRegisterRefs(const json &value, const std::string &where) {
  // Used for both "failing_reads" and "dropped_writes". None of the three keys is demanded here;
  // one that is left out keeps the value PmicRegisterRef starts with.
  Array(value, where, "{bus, slave, register}", kMaxListEntries);
  std::vector<PmicRegisterRef> refs;
  for (size_t i = 0; i < value.size(); i++) {
    const std::string key = where + "[" + std::to_string(i) + "]";
    CheckKeys(value[i], key, ScenarioObject::PmicRegisterRef);
    PmicRegisterRef ref;
    ReadKeys(value[i], key, kPmicRegisterRefKeys, ref);
    refs.push_back(ref);
  }
  return refs;
}

// The PMIC's "indirect" registers: {"<indirect address>": byte value}.
void ReadPmicIndirect(const json &value, const std::string &path, PmicScenario &pmic) {
  // Indirect addresses are 16 bits wide, one byte more than the register numbers of a plain slave,
  // and the limit keeps the cast to uint16_t lossless.
  ReadNumberedMembers(value, path, "indirect address: byte value", 0xFFFF,
                      [&](uint64_t address, const json &byte, const std::string &address_key) {
                        pmic.indirect[static_cast<uint16_t>(address)] =
                            static_cast<uint8_t>(Integer(byte, address_key, 0, 255));
                      });
}

// The largest value ten bits can hold: 2 to the power of 10, minus 1.
constexpr int64_t kTenBitsMax = 1023;

// Most rows only hold a number to the range of its register or time. The last two use ParsedKey,
// which stores what the named parser returns, so a parser that yields a whole value needs no
// reader of its own.
constexpr KeyRow<PmicScenario> kPmicKeys[] = {
    {"variant", IntegerKey<&PmicScenario::variant, 0, UINT32_MAX>},
    {"conversion_ns", IntegerKey<&PmicScenario::conversion_ns, 0, INT64_MAX>},
    {"result_ready_ns", IntegerKey<&PmicScenario::result_ready_ns, 0, INT64_MAX>},
    {"detection_ns", IntegerKey<&PmicScenario::detection_ns, 0, INT64_MAX>},
    {"conversions_never_finish", BooleanKey<&PmicScenario::conversions_never_finish>},
    {"sub_id", IntegerKey<&PmicScenario::sub_id, 0, 255>},
    {"adc_channel0", IntegerKey<&PmicScenario::adc_channel0, 0, kTenBitsMax>},
    {"adc_channel1", IntegerKey<&PmicScenario::adc_channel1, 0, kTenBitsMax>},
    {"adc_sample", IntegerKey<&PmicScenario::adc_sample, 0, kTenBitsMax>},
    {"adc_range", IntegerKey<&PmicScenario::adc_range, 0, kTenBitsMax>},
    {"detector_result", IntegerKey<&PmicScenario::detector_result, 0, 255>},
    {"detection_result", IntegerKey<&PmicScenario::detection_result, 0, 255>},
    {"meter_high", IntegerKey<&PmicScenario::meter_high, 0, 255>},
    {"meter_low", IntegerKey<&PmicScenario::meter_low, 0, 255>},
    {"meter_ready_ns", IntegerKey<&PmicScenario::meter_ready_ns, 0, INT64_MAX>},
    {"indirect", ReadPmicIndirect},
    {"failing_reads", ParsedKey<&PmicScenario::failing_reads, ParsePmicRegisterRefs>},
    {"dropped_writes", ParsedKey<&PmicScenario::dropped_writes, ParsePmicRegisterRefs>},
};
// ---- end of PMIC device models ----

// --- Power unit, PMC, platform info and image ---
// The power unit's "registers": {"<register number>": initial value}, each one it decodes.
void ReadPowerUnitRegisters(const json &value, const std::string &path, PowerUnitScenario &unit) {
  // The limit only guarantees that the register number fits 32 bits. Which numbers exist is asked
  // of PowerUnit itself, so the scenario accepts exactly the registers the model decodes.
  ReadNumberedMembers(value, path, "register number: initial value", UINT32_MAX,
                      [&](uint64_t reg, const json &reg_value, const std::string &reg_key) {
                        if (!PowerUnit::Decodes(static_cast<uint32_t>(reg))) {
                          Refuse(reg_key, "the power unit has no such register");
                        }
                        unit.registers[static_cast<uint32_t>(reg)] =
                            static_cast<uint32_t>(Integer(reg_value, reg_key, 0, UINT32_MAX));
                      });
}

constexpr KeyRow<PowerUnitScenario> kPowerUnitKeys[] = {
    {"semaphore_required", BooleanKey<&PowerUnitScenario::semaphore_required>},
    {"grant_latency_ns", IntegerKey<&PowerUnitScenario::grant_latency_ns, 0, INT64_MAX>},
    {"never_granted", BooleanKey<&PowerUnitScenario::never_granted>},
    {"own_traffic_period_ns", IntegerKey<&PowerUnitScenario::own_traffic_period_ns, 0, INT64_MAX>},
    {"own_traffic_length_ns", IntegerKey<&PowerUnitScenario::own_traffic_length_ns, 0, INT64_MAX>},
    {"registers", ReadPowerUnitRegisters},
};

// "pmc": a base on a 0x200 boundary.
void ReadPmcBase(const json &value, const std::string &path, PmcScenario &pmc) {
  // The upper limit is itself a multiple of 0x200, and a block of that size placed there ends at
  // 0xFFFFFFFF, still below 4 GiB. A base of 0x1200 passes; 0x1100 leaves a remainder of 0x100 and
  // is refused.
  pmc.base = static_cast<uint64_t>(Integer(value, path, 0, 0xFFFFFE00));
  if (pmc.base % 0x200 != 0) {
    Fail(path, "a multiple of 0x200", value);
  }
}

constexpr KeyRow<PmcScenario> kPmcKeys[] = {
    {"base", ReadPmcBase},
    {"handshake_reset", IntegerKey<&PmcScenario::handshake_reset, 0, UINT32_MAX>},
    {"busy_ns", IntegerKey<&PmcScenario::busy_ns, 0, INT64_MAX>},
    {"busy_stuck", BooleanKey<&PmcScenario::busy_stuck>},
    {"request_latency_ns", IntegerKey<&PmcScenario::request_latency_ns, 0, INT64_MAX>},
    {"request_stuck", BooleanKey<&PmcScenario::request_stuck>},
};

constexpr KeyRow<PlatformInfoScenario> kPlatformInfoKeys[] = {
    {"board_id", IntegerKey<&PlatformInfoScenario::board_id, 0, 255>},
    {"pmic_type", IntegerKey<&PlatformInfoScenario::pmic_type, 0, UINT32_MAX>},
    {"record_size", IntegerKey<&PlatformInfoScenario::record_size, 0, 0x3F00>},
};

// --- Debug UART ---
// "baud": a rate the UART's clock reaches exactly, 115200 divided by the divisor latch.
void ReadUartBaud(const json &value, const std::string &path, UartScenario &uart) {
  constexpr int64_t kFastest = 115200;
  // The lower limit of 1 also protects the remainder below from a division by zero.
  uart.baud = static_cast<uint32_t>(Integer(value, path, 1, kFastest));
  // The divisor has to be a whole number: 9600 gives 12 and is accepted, while 100000 leaves a
  // remainder of 15200 and is refused.
  if (kFastest % uart.baud != 0) {
    Fail(path, "a baud rate that 115200 divides (115200, 57600, 38400, 19200, 9600, ...)", value);
  }
}

// "frame": word length, parity and stop bits as "8N1", "7E2", "5O1.5": the LCR's low six bits.
void ReadUartFrame(const json &value, const std::string &path, UartScenario &uart) {
  // Each parity letter with its setting in bits 3 to 5 of the line control register; N leaves all
  // three clear.
  constexpr struct {
    char letter;
    uint8_t bits;
  } kParities[] = {{'N', 0x00}, {'O', 0x08}, {'E', 0x18}, {'M', 0x28}, {'S', 0x38}};
  // Bit 2 of the line control register asks for the longer stop. The hardware reads it as 1.5 stop
  // bits with 5 data bits and as 2 with longer words, so one constant serves both.
  constexpr uint8_t kLongStop = 0x04;
  const char *expected = "a frame such as \"8N1\": 5 to 8 data bits, parity N, O, E, M or S, "
                         "1 or 2 stop bits (1.5 with 5 data bits)";
  // A value that is not a string becomes empty text and fails the length test below, so every
  // malformed frame ends in the same message.
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  // The length is tested first, which makes the character accesses and the substr further down
  // valid.
  if (text.size() < 3 || text[0] < '5' || text[0] > '8') {
    Fail(path, expected, value);
  }
  const auto parity = std::find_if(std::begin(kParities), std::end(kParities),
                                   [&](const auto &row) { return row.letter == text[1]; });
  const std::string stop = text.substr(2);
  const bool five = text[0] == '5';
  // Only the long stop that fits the word length counts, so "5N2" and "8N1.5" are both refused.
  const bool long_stop = stop == (five ? "1.5" : "2");
  // This has to come before the row found for the parity is dereferenced: an unknown letter leaves
  // the iterator at the end of the table.
  if (parity == std::end(kParities) || (stop != "1" && !long_stop)) {
    Fail(path, expected, value);
  }
  // The word length is stored as the data bits minus 5. "8N1" gives 0x03, "7E2" gives 2, 0x04 and
  // 0x18 combined, which is 0x1E, and "5O1.5" gives 0x0C.
  uart.frame_lcr =
      static_cast<uint8_t>((text[0] - '5') | (long_stop ? kLongStop : 0) | parity->bits);
}

void ReadUartStride(const json &value, const std::string &path, UartScenario &uart) {
  // The range leaves 3 as the one value to exclude by hand.
  uart.stride = static_cast<uint8_t>(Integer(value, path, 1, 4));
  if (uart.stride == 3) {
    Fail(path, "a register stride of 1, 2 or 4 bytes", value);
  }
}

// The highest I/O base, 0xFFF8, leaves room for the eight ports of a UART up to 0xFFFF.
constexpr KeyRow<UartScenario> kUartKeys[] = {
    {"present", BooleanKey<&UartScenario::present>},
    {"io_base", IntegerKey<&UartScenario::io_base, 0, 0xFFF8>},
    {"mmio_base", IntegerKey<&UartScenario::mmio_base, 0, 0xFFFFFFF0>},
    {"stride", ReadUartStride},
    {"baud", ReadUartBaud},
    {"frame", ReadUartFrame},
    {"fifo", BooleanKey<&UartScenario::fifo>},
};

// "uart": its place (I/O ports, or MMIO with a stride) and how the platform set it up.
void ReadUart(const json &value, const std::string &path, Scenario &scenario) {
  CheckKeys(value, path, ScenarioObject::Uart);
  // The UART has its own reader rather than an ObjectKey row because of the checks between keys
  // that follow.
  ReadKeys(value, path, kUartKeys, scenario.uart);
  // What counts is which keys the scenario wrote, not the values in the record, since those may be
  // defaults the scenario did not ask for.
  if (value.contains("io_base") && value.contains("mmio_base")) {
    Refuse(Join(path, "mmio_base"), "the UART sits at I/O ports or in MMIO, not both");
  }
  if (value.contains("stride") && !value.contains("mmio_base")) {
    Refuse(Join(path, "stride"), "a register stride needs \"mmio_base\" (I/O ports are 1 apart)");
  }
}
// --- end of debug UART ---

constexpr KeyRow<ImageScenario> kImageKeys[] = {
    {"instruction_budget", IntegerKey<&ImageScenario::instruction_budget, 1, INT64_MAX>},
};
// --- end of power unit, PMC, platform info and image ---

} // namespace

std::array<I2cControllerScenario, 7> DefaultI2cControllers() {
  std::array<I2cControllerScenario, 7> controllers{};
  // Bus 0 gets BAR0 at 0xFE910000 and BAR1 at 0xFE918000; bus 6, the last, gets 0xFE970000 and
  // 0xFE978000. Bases lie 0x8000 apart throughout, so the BARs of one controller do not run into
  // each other or the next controller's while they are no larger than that.
  for (uint32_t bus = 0; bus < controllers.size(); bus++) {
    controllers[bus].bar0 = 0xFE910000 + 0x10000 * bus;
    controllers[bus].bar1 = controllers[bus].bar0 + 0x8000;
  }
  return controllers;
}

std::vector<uint8_t> BuildThermalPolicy(const std::map<std::string, int64_t> &fields) {
  // The fields are wrapped in a JSON object so that a policy built in code goes through the same
  // name and range checks as one read from a scenario, with the same error messages.
  json object = json::object();
  for (const auto &[name, value] : fields) {
    object[name] = value;
  }
  return ParsePolicy(object, "thermal_policy");
}

// The deepest nesting of arrays and objects in JSON text, counted without recursion and
// without building anything; brackets inside strings do not count.
unsigned NestingDepth(const std::string &text) {
  // A single pass that knows only strings and brackets. For {"a":[1,{"b":"]"}]} the depth rises to
  // 3, and the bracket inside the string is not counted.
  unsigned depth = 0;
  unsigned deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is. An escaped quote therefore does
      // not end the string, and in a pair of backslashes the second does not escape what follows.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      escaped = false;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return deepest;
}

// Where a byte of the text is, counted as the JSON parser's own messages count.
std::string TextPlace(const std::string &text, size_t offset) {
  const auto before = text.begin() + static_cast<std::ptrdiff_t>(offset);
  // The line is one more than the number of newlines before the offset.
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), before, '\n'));
  const size_t line_start = offset == 0 || text.rfind('\n', offset - 1) == std::string::npos
                                ? 0
                                : text.rfind('\n', offset - 1) + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// One open object or array while the document is read, and how far into it the reading is.
struct OpenValue {
  bool object = false;
  std::set<std::string> keys; // an object's keys so far
  std::string key;            // an object's latest key
  size_t index = 0;           // an array's current entry
};

// The path of the current place, in the form messages give keys ("files[0].name").
std::string PlacePath(const std::vector<OpenValue> &open) {
  // Walks from the outermost open value inwards: an object adds its latest key and an array adds
  // its current index. The entries must therefore be up to date when this is called.
  std::string path;
  for (const OpenValue &value : open) {
    path = value.object ? Join(path, value.key) : path + "[" + std::to_string(value.index) + "]";
  }
  return path;
}

// Parses the text, refusing what the JSON reader would let through: a NUL byte (where it would
// stop reading, so that anything after the NUL went unread) and a key given twice in one
// object (where the last would silently win).
json ParseStrictJson(const std::string &text) {
  // The raw text is searched before parsing starts, so a NUL is refused wherever it stands.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    throw ScenarioError("scenario is not valid JSON: a NUL byte at " + TextPlace(text, nul));
  }
  // The stack of values that are open at the current point of the parse; the callback below pushes
  // and pops it in step with the parser.
  std::vector<OpenValue> open;
  std::optional<std::string> repeated;
  using Event = json::parse_event_t;
  // Only observes the parse: it returns true for every event, so the parser keeps every value.
  const json::parser_callback_t track = [&](int, Event event, json &parsed) {
    if (event == Event::object_start || event == Event::array_start) {
      open.push_back({.object = event == Event::object_start});
      return true;
    }
    if (event == Event::key) {
      OpenValue &object = open.back();
      // The key is stored before the duplicate test because PlacePath reads it as the last part of
      // the path.
      object.key = parsed.get<std::string>();
      // The insert reports false when the key is already in the set. Only the first repetition is
      // remembered, since a single error is raised in the end.
      if (!object.keys.insert(object.key).second && !repeated) {
        repeated = PlacePath(open);
      }
      return true;
    }
    // A finished object or array removes its own entry first, so the test below looks at its
    // parent. In [1,{"a":2}] the index becomes 1 after the first entry, stays there while the
    // object is read, and becomes 2 when it closes.
    if (event == Event::object_end || event == Event::array_end) {
      open.pop_back();
    }
    if (!open.empty() && !open.back().object) {
      open.back().index++; // a value of the array is complete
    }
    return true;
  };
  json document = json::parse(text, track);
  // Reported only after the whole text has parsed, so a syntax error anywhere takes precedence
  // over a repeated key.
  if (repeated) {
    Refuse(*repeated, "given more than once in its object");
  }
  return document;
}

json ParseJsonText(const std::string &text) {
  // The checks run from cheap to costly: the size, then a scan that builds nothing, then the
  // parse. Oversized or very deep input is thus turned away before a document is built from it.
  if (text.size() > kMaxScenarioFileBytes) {
    throw ScenarioError("scenario of " + std::to_string(text.size()) + " bytes: at most " +
                        std::to_string(kMaxScenarioFileBytes) + " bytes");
  }
  if (NestingDepth(text) > kMaxJsonDepth) {
    throw ScenarioError("scenario nested deeper than " + std::to_string(kMaxJsonDepth) +
                        " levels of arrays and objects");
  }
  try {
    return ParseStrictJson(text);
  } catch (const json::exception &error) { // a syntax error, or a number that overflows
    // The library's message can quote parts of the input, so it is shortened before it is shown.
    throw ScenarioError("scenario is not valid JSON: " + Shortened(error.what(), kShownErrorChars));
  }
}

// "hob_overrides": [{"index", "type", "length"}], applied to the built list.
constexpr KeyRow<HobOverride> kHobOverrideKeys[] = {
    {"index", IntegerKey<&HobOverride::index, 0, 2>},
    {"type", IntegerKey<&HobOverride::type, 0, 0xFFFF>},
    {"length", IntegerKey<&HobOverride::length, 0, 0xFFFF>},
};

std::vector<HobOverride> ParseHobOverrides(const json &value, const std::string &where) {
  Array(value, where, "{index, type, length}", kMaxListEntries);
  std::vector<HobOverride> overrides;
  for (size_t i = 0; i < value.size(); i++) {
    const std::string key = where + "[" + std::to_string(i) + "]";
    CheckKeys(value[i], key, ScenarioObject::HobOverride);
    // Only the index is required: "type" and "length" can be given separately, so an override may
    // change just one of them. The row's limit of 2 fits the longest built list, and CheckWhole
    // lowers it when that list is shorter.
    if (!value[i].contains("index")) {
      Refuse(key, "an override needs an \"index\"");
    }
    HobOverride change;
    ReadKeysInRowOrder(value[i], key, kHobOverrideKeys, change);
    overrides.push_back(change);
  }
  return overrides;
}

constexpr KeyRow<StallScenario> kStallKeys[] = {
    {"ns", IntegerKey<&StallScenario::ns, 0, kMaxStallNs>},
    {"before_access", IntegerKey<&StallScenario::before_access, 0, INT64_MAX>},
    {"at_ns", IntegerKey<&StallScenario::at_ns, 0, INT64_MAX>},
};

// "stalls": [{"before_access" or "at_ns", "ns"}].
std::vector<StallScenario> ParseStalls(const json &value, const std::string &where) {
  Array(value, where, "{before_access or at_ns, ns}", kMaxListEntries);
  std::vector<StallScenario> stalls;
  for (size_t i = 0; i < value.size(); i++) {
    const std::string key = where + "[" + std::to_string(i) + "]";
    CheckKeys(value[i], key, ScenarioObject::Stall);
    // True when both triggers are given and when neither is, so exactly one has to be chosen.
    if (value[i].contains("before_access") == value[i].contains("at_ns")) {
      Refuse(key, "a stall needs either \"before_access\" or \"at_ns\"");
    }
    if (!value[i].contains("ns")) {
      Refuse(key, "a stall needs its length \"ns\"");
    }
    StallScenario stall;
    ReadKeysInRowOrder(value[i], key, kStallKeys, stall);
    stalls.push_back(stall);
  }
  return stalls;
}

std::vector<std::string> ParseNullInterfaces(const json &value, const std::string &where) {
  Array(value, where, "protocol names", kMaxListEntries);
  std::vector<std::string> names;
  for (size_t i = 0; i < value.size(); i++) {
    names.push_back(
        OneOf(value[i], where + "[" + std::to_string(i) + "]", InstalledProtocolNames()));
  }
  return names;
}

// "service_failures": [{"service", "call" (1-based; 0: every call), "status"}].
constexpr KeyRow<InjectedFailure> kServiceFailureKeys[] = {
    {"service",
     [](const json &value, const std::string &path, InjectedFailure &failure) {
       // The name is checked against the list the services themselves provide, so a misspelt
       // service is an error and not a failure that silently never happens.
       failure.service = OneOf(value, path, InjectableServices());
     }},
    {"call", IntegerKey<&InjectedFailure::call, 0, UINT32_MAX>},
    {"status", ParsedKey<&InjectedFailure::status, Status>},
};

std::vector<InjectedFailure> ParseServiceFailures(const json &value, const std::string &where) {
  Array(value, where, "{service, call, status}", kMaxListEntries);
  std::vector<InjectedFailure> failures;
  for (size_t i = 0; i < value.size(); i++) {
    const std::string key = where + "[" + std::to_string(i) + "]";
    CheckKeys(value[i], key, ScenarioObject::ServiceFailure);
    // "call" is missing from this list on purpose: it may be left out, while a failure without a
    // service or a status would mean nothing.
    for (const char *needed : {"service", "status"}) {
      if (!value[i].contains(needed)) {
        Refuse(key, std::string("a failure needs a \"") + needed + "\"");
      }
    }
    InjectedFailure failure{};
    ReadKeysInRowOrder(value[i], key, kServiceFailureKeys, failure);
    failures.push_back(failure);
  }
  return failures;
}

// What only the whole scenario can tell: overrides name HOBs of the built list.
// Devices the scenario places (PMC, I2C controllers' BAR0, ACPI I/O ports) on one range
// with another, or on the memory where the firmware arena goes when its first address is
// free: the firmware image would reach the memory, not the device. A machine is built to
// see what it decodes, so the check is the machine's own decoding.
void CheckDevicePlacement(const Scenario &scenario) {
  // The machine and its trace are local and dropped on return, so the check leaves nothing behind
  // in the scenario. Devices are placed by the same code as in a real run, so no second copy of
  // the address rules has to be kept here.
  Trace trace;
  const Machine probe(scenario, trace);
  if (auto conflict = probe.PlacementConflict(Arena::kPreferredBase, Arena::kDefaultSize)) {
    throw ScenarioError("device placement: " + *conflict);
  }
}

void CheckWhole(const Scenario &scenario) {
  CheckDevicePlacement(scenario);
  // Overrides edit entries of the list that the simulator builds, and raw bytes replace that list,
  // so together they would have nothing to act on.
  if (scenario.hob_bytes && !scenario.hob_overrides.empty()) {
    Refuse("hob_overrides", "applies to the built list, not to \"hob_bytes\"");
  }
  // The platform info HOB sits between the hand-off table and the end marker, so without it the
  // list has two entries: an override of index 2 is then refused, though its row allowed it.
  const size_t built_hobs = scenario.platform_info ? 3 : 2;
  for (size_t i = 0; i < scenario.hob_overrides.size(); i++) {
    if (scenario.hob_overrides[i].index >= built_hobs) {
      Refuse("hob_overrides[" + std::to_string(i) + "].index",
             "the built list has " + std::to_string(built_hobs) +
                 " HOBs (hand-off table, platform info when present, end)");
    }
  }
}

namespace {

// The top level's "platform_info": null (no record) or the record's fields.
void ReadPlatformInfo(const json &value, const std::string &path, Scenario &scenario) {
  if (value.is_null()) {
    // Null has to clear the record explicitly, since the starting scenario may already hold one.
    // Leaving the key out keeps that one.
    scenario.platform_info.reset();
    return;
  }
  CheckKeys(value, path, ScenarioObject::PlatformInfo);
  // Starts from a fresh record, so fields left out get the defaults of PlatformInfoScenario and
  // not values the scenario already held.
  PlatformInfoScenario info;
  ReadKeys(value, path, kPlatformInfoKeys, info);
  scenario.platform_info = info;
}

// "thermal_policy": null (no policy protocol) or the record.
void ReadThermalPolicy(const json &value, const std::string &path, Scenario &scenario) {
  if (value.is_null()) {
    // Null removes the policy altogether, while an empty object installs a zeroed one.
    scenario.thermal_policy.reset();
  } else {
    scenario.thermal_policy = ParsePolicy(value, path);
  }
}

// "nvs"'s "bytes": {"<offset>": byte value}, the offsets held to the size (read before them).
void ReadNvsBytes(const json &value, const std::string &path, Scenario &scenario) {
  // With a size of 0x400 the last offset accepted is 0x3FF. The lower limit on the size keeps the
  // subtraction from wrapping below zero.
  ReadNumberedMembers(value, path, "offset: byte value", scenario.nvs_size - 1,
                      [&](uint64_t offset, const json &byte, const std::string &byte_key) {
                        scenario.nvs_bytes[static_cast<uint32_t>(offset)] =
                            static_cast<uint8_t>(Integer(byte, byte_key, 0, 255));
                      });
}

// The "nvs" object's keys, read in this order.
constexpr KeyRow<Scenario> kNvsKeys[] = {
    {"size", IntegerKey<&Scenario::nvs_size, 0x400, 0x10000>},
    {"null_area", BooleanKey<&Scenario::nvs_null_area>},
    {"bytes", ReadNvsBytes},
};

// "nvs": null (no protocol) or its settings.
void ReadNvs(const json &value, const std::string &path, Scenario &scenario) {
  if (value.is_null()) {
    // Only the protocol is switched off; the size and bytes keep their earlier values.
    scenario.nvs_protocol = false;
    return;
  }
  CheckKeys(value, path, ScenarioObject::Nvs);
  // The row order is essential here: "size" has to be stored before ReadNvsBytes derives its limit
  // from it. Sorted by name, as the JSON library keeps an object's keys, "bytes" would come first
  // and be checked against the old size.
  ReadKeysInRowOrder(value, path, kNvsKeys, scenario);
}

// "platform_config_flag": null (no variable) or its byte.
void ReadPlatformConfigFlag(const json &value, const std::string &path, Scenario &scenario) {
  if (value.is_null()) {
    scenario.platform_config_flag.reset();
  } else {
    scenario.platform_config_flag = static_cast<uint8_t>(Integer(value, path, 0, 255));
  }
}

// "acpi_base": the ACPI I/O ports, on a 0x80 boundary.
void ReadAcpiBase(const json &value, const std::string &path, Scenario &scenario) {
  // The highest base, 0xFF80, is a multiple of 0x80 and leaves 0x80 ports up to 0xFFFF, the end of
  // the I/O space.
  scenario.acpi_base = static_cast<uint16_t>(Integer(value, path, 0, 0xFF80));
  if (scenario.acpi_base % 0x80 != 0) {
    Fail(path, "a multiple of 0x80", value);
  }
}

// "msrs": {"<index>": initial value} for the MSRs the platform implements.
void ReadMsrs(const json &value, const std::string &path, Scenario &scenario) {
  ReadNumberedMembers(
      value, path, "MSR index: initial value", UINT32_MAX,
      [&](uint64_t index, const json &item, const std::string &item_key) {
        // The starting scenario already holds an entry for each MSR the platform implements, so
        // being in the map is the test and reading adds no new index. The message names the
        // registers by hand and has to follow any change to that set.
        if (!scenario.msrs.contains(static_cast<uint32_t>(index))) {
          Refuse(item_key, "the platform implements only MSRs 0x1A0, 0x1A2 and 0x674");
        }
        // Read as unsigned because an MSR uses all 64 bits, and values above INT64_MAX have to be
        // accepted.
        scenario.msrs[static_cast<uint32_t>(index)] = Unsigned(item, item_key, UINT64_MAX);
      });
}

// A row's reader for an object of Kind whose keys are Rows, read into Member.
template <auto Member, ScenarioObject Kind, const auto &Rows>
void ObjectKey(const json &value, const std::string &path, RecordOf<Member> &out) {
  // Reads into the member in place, so keys left out keep what the scenario already has. It suits
  // objects whose keys are independent; those with null or rules between keys have readers of
  // their own.
  CheckKeys(value, path, Kind);
  ReadKeys(value, path, Rows, out.*Member);
}

// Has to follow the tables that its rows take as template arguments. A reader here should not
// depend on another top-level key having been read, because this table is not read in row order;
// such rules belong in CheckWhole.
constexpr KeyRow<Scenario> kRootKeys[] = {
    {"firmware_revision", IntegerKey<&Scenario::firmware_revision, 0, UINT32_MAX>},
    {"firmware_vendor_revision", IntegerKey<&Scenario::firmware_vendor_revision, 0, UINT32_MAX>},
    {"platform_info", ReadPlatformInfo},
    {"hob_list", BooleanKey<&Scenario::hob_list>},
    {"hob_bytes",
     [](const json &value, const std::string &path, Scenario &scenario) {
       scenario.hob_bytes = ByteArray(value, path, kMaxHobListBytes);
     }},
    {"hob_overrides", ParsedKey<&Scenario::hob_overrides, ParseHobOverrides>},
    {"null_interfaces", ParsedKey<&Scenario::null_interfaces, ParseNullInterfaces>},
    {"service_failures", ParsedKey<&Scenario::service_failures, ParseServiceFailures>},
    {"thermal_policy", ReadThermalPolicy},
    {"nvs", ReadNvs},
    {"platform_config_flag", ReadPlatformConfigFlag},
    {"soc_revision", IntegerKey<&Scenario::soc_revision, 0, 255>},
    {"acpi_base", ReadAcpiBase},
    {"pm_timer_start", IntegerKey<&Scenario::pm_timer_start, 0, 0xFFFFFF>},
    {"stalls", ParsedKey<&Scenario::stalls, ParseStalls>},
    {"pmc", ObjectKey<&Scenario::pmc, ScenarioObject::Pmc, kPmcKeys>},
    {"msrs", ReadMsrs},
    {"pmic_id", IntegerKey<&Scenario::pmic_id, 0, 255>},
    {"i2c_controllers", ParseI2cControllers},
    {"i2c_slaves", ParseI2cSlaves},
    {"power_unit", ObjectKey<&Scenario::power_unit, ScenarioObject::PowerUnit, kPowerUnitKeys>},
    {"time_budget_ns", IntegerKey<&Scenario::time_budget_ns, 1, INT64_MAX>},
    {"trace_limit_events", IntegerKey<&Scenario::trace_limit_events, 1, INT64_MAX>},
    {"firmware_volumes", ParsedKey<&Scenario::firmware_volumes, ParseFirmwareVolumes>},
    {"acpi", ParsedKey<&Scenario::acpi, ParseAcpi>},
    {"pmic", ObjectKey<&Scenario::pmic, ScenarioObject::Pmic, kPmicKeys>},
    {"uart", ReadUart},
    {"image", ObjectKey<&Scenario::image, ScenarioObject::Image, kImageKeys>},
};

} // namespace

// CheckKeys reads an object's row by its kind. The keys of an object read by rows are its rows'
// names; the policy's come from kPolicyFields, which its own parser reads; the other objects'
// parsers name their keys as listed here.
const std::vector<ScenarioObjectSpec> &ScenarioObjectKeys() {
  using enum ScenarioObject;
  // Each entry gives an object's kind, the places where it may occur and its keys. In a place,
  // "[]" stands for an array entry and "*" for a member whose name is a number, such as a bus. The
  // lists written out by hand have to match the keys that ParseFirmwareVolumes, ParseSection and
  // TableData look up; a key added to TableData belongs in both FvSection and InstalledTable.
  static const std::vector<ScenarioObjectSpec> kObjects = {
      {Root, {""}, KeyNames(kRootKeys)},
      {PlatformInfo, {"platform_info"}, KeyNames(kPlatformInfoKeys)},
      {HobOverride, {"hob_overrides/[]"}, KeyNames(kHobOverrideKeys)},
      {Stall, {"stalls/[]"}, KeyNames(kStallKeys)},
      {ServiceFailure, {"service_failures/[]"}, KeyNames(kServiceFailureKeys)},
      {ThermalPolicy, {"thermal_policy"}, PolicyKeys()},
      {Nvs, {"nvs"}, KeyNames(kNvsKeys)},
      {Pmc, {"pmc"}, KeyNames(kPmcKeys)},
      {PowerUnit, {"power_unit"}, KeyNames(kPowerUnitKeys)},
      {I2cController, {"i2c_controllers/*"}, KeyNames(kI2cControllerKeys)},
      {I2cSlave, {"i2c_slaves/[]"}, KeyNames(kI2cSlaveKeys)},
      {Pmic, {"pmic"}, KeyNames(kPmicKeys)},
      {PmicRegisterRef,
       {"pmic/failing_reads/[]", "pmic/dropped_writes/[]"},
       KeyNames(kPmicRegisterRefKeys)},
      {FirmwareVolume, {"firmware_volumes/[]"}, {"files"}},
      {FvFile, {"firmware_volumes/[]/files/[]"}, {"name", "type", "sections"}},
      {FvSection,
       {"firmware_volumes/[]/files/[]/sections/[]"},
       {"type", "table", "bytes", "header_length", "truncate", "read_status"}},
      {Acpi, {"acpi"}, KeyNames(kAcpiKeys)},
      {InstalledTable,
       {"acpi/installed_tables/[]"},
       {"table", "bytes", "header_length", "truncate"}},
      {Uart, {"uart"}, KeyNames(kUartKeys)},
      {Image, {"image"}, KeyNames(kImageKeys)},
  };
  return kObjects;
}

Scenario ParseScenarioJson(const std::string &text) {
  const json root = ParseJsonText(text);
  CheckKeys(root, "", ScenarioObject::Root);
  // The defaults have to be in place before the keys are read: several readers change only part of
  // a record, and ReadMsrs relies on the entries already present.
  Scenario scenario = Scenario::Default();
  ReadKeys(root, "", kRootKeys, scenario);
  // Runs last because its rules compare settings that may come in any order in the text.
  CheckWhole(scenario);
  return scenario;
}

Scenario LoadScenarioFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    throw ScenarioError("cannot read scenario file " + Shortened(path, kShownNameChars));
  }
  // One byte past the limit is enough to refuse a file that is too large.
  std::string text(kMaxScenarioFileBytes + 1, '\0');
  // A file shorter than the buffer makes the read end in a failed state, which is expected here;
  // gcount still tells how many bytes arrived.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts off the unused zero bytes, which would otherwise be refused as NULs in the text. A file
  // over the limit fills the whole buffer, one byte more than ParseJsonText allows, and is refused
  // there; its message then gives the bytes read, not the size of the file.
  text.resize(static_cast<size_t>(in.gcount()));
  return ParseScenarioJson(text);
}

} // namespace sim
