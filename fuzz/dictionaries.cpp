// Writes a fuzz target's dictionary (libFuzzer's format, which AFL reads too) from the
// project's own lists, so that a key or table added later is in it without a second list:
//   fuzz_dictionaries tables|scenario|hobs FILE
// tables: the signatures, OEM IDs, OEM table IDs, name segments and strings of the platform's
// compiled SSDTs, and the AML opcodes that frame them; scenario: every key of the scenario
// format, the firmware services, statuses, protocols and tables a scenario names; hobs: the
// HOB type words and the GUIDs the walk looks for.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver/uefi/Acpi.h"
#include "driver/uefi/PiHob.h"
#include "driver/uefi/PlatformProtocols.h"
#include "sim/acpi/builtin_tables.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/service_slots.h"
#include "sim/scenario.h"

namespace {

using Token = std::string; // raw bytes
using Tokens = std::set<Token>;

// AML opcodes that introduce the objects the patcher and loader look at (ACPI's AML grammar).
struct AmlOpcode {
  const char *name;
  const char *bytes;
};
constexpr AmlOpcode kAmlOpcodes[] = {
    {"NameOp", "\x08"},         {"BytePrefix", "\x0A"},
    {"WordPrefix", "\x0B"},     {"DWordPrefix", "\x0C"},
    {"StringPrefix", "\x0D"},   {"QWordPrefix", "\x0E"},
    {"ScopeOp", "\x10"},        {"BufferOp", "\x11"},
    {"PackageOp", "\x12"},      {"MethodOp", "\x14"},
    {"ReturnOp", "\xA4"},       {"OpRegionOp", "\x5B\x80"},
    {"FieldOp", "\x5B\x81"},    {"DeviceOp", "\x5B\x82"},
    {"PowerResOp", "\x5B\x84"}, {"ThermalZoneOp", "\x5B\x85"},
    {"RootChar", "\x5C"},       {"ParentPrefix", "\x5E"},
};
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlStringPrefix = 0x0D;
constexpr size_t kNameSegSize = 4;
// Statuses are numbered from 0 in both their warning and their error range; the platform names
// far fewer than this many of either.
constexpr uint64_t kStatusCodesScanned = 64;

// True for a character that may follow the first of a name segment.
bool IsNameChar(uint8_t c) {
  return std::isupper(c) || std::isdigit(c) || c == '_';
}

// The bytes of a header field of the table.
Token HeaderField(const uint8_t *table, size_t offset, size_t size) {
  return Token(reinterpret_cast<const char *>(table) + offset, size);
}

// Every name segment of the AML body: runs of name characters that start like a name and
// split into whole segments (a name path is several segments in a row), each alone and, after
// a NameOp, with it; and every string constant with its StringPrefix.
void AddAmlNames(const uint8_t *table, size_t size, Tokens &tokens) {
  size_t position = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  while (position < size) {
    size_t end = position;
    while (end < size && IsNameChar(table[end])) {
      end++;
    }
    const size_t run = end - position;
    if (run != 0 && run % kNameSegSize == 0 && !std::isdigit(table[position])) {
      for (size_t seg = position; seg < end; seg += kNameSegSize) {
        tokens.insert(HeaderField(table, seg, kNameSegSize));
      }
      if (table[position - 1] == kAmlNameOp) {
        tokens.insert(HeaderField(table, position - 1, kNameSegSize + 1));
      }
    }
    if (table[position] == kAmlStringPrefix) {
      const void *nul = std::memchr(table + position, 0, size - position);
      if (nul != nullptr) {
        tokens.insert(
            HeaderField(table, position, static_cast<const uint8_t *>(nul) - (table + position)));
      }
    }
    position = run != 0 ? end : position + 1;
  }
}

Tokens TableTokens() {
  Tokens tokens;
  for (const uint32_t signature : {EFI_ACPI_SSDT_SIGNATURE, EFI_ACPI_DSDT_SIGNATURE}) {
    tokens.insert(Token(reinterpret_cast<const char *>(&signature), sizeof(signature)));
  }
  for (size_t i = 0; i < sim::kBuiltinAcpiTableCount; i++) {
    const sim::BuiltinAcpiTable &table = sim::kBuiltinAcpiTables[i];
    using Header = EFI_ACPI_DESCRIPTION_HEADER;
    tokens.insert(HeaderField(table.bytes, offsetof(Header, Signature), sizeof(Header::Signature)));
    tokens.insert(HeaderField(table.bytes, offsetof(Header, OemId), sizeof(Header::OemId)));
    tokens.insert(
        HeaderField(table.bytes, offsetof(Header, OemTableId), sizeof(Header::OemTableId)));
    AddAmlNames(table.bytes, table.size, tokens);
  }
  for (const AmlOpcode &opcode : kAmlOpcodes) {
    tokens.insert(opcode.bytes);
  }
  return tokens;
}

// A JSON string as the scenario text holds it.
Token Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

Tokens ScenarioTokens() {
  Tokens tokens;
  for (const sim::ScenarioObjectSpec &object : sim::ScenarioObjectKeys()) {
    for (const std::string &key : object.keys) {
      tokens.insert(Quoted(key));
    }
  }
  for (const char *service : sim::kBootServiceNames) {
    tokens.insert(Quoted(service));
  }
  for (const char *service : sim::kRuntimeServiceNames) {
    tokens.insert(Quoted(service));
  }
  // The platform's names for statuses, found by asking for every low code's name.
  for (uint64_t code = 0; code < kStatusCodesScanned; code++) {
    for (const EFI_STATUS status : {static_cast<EFI_STATUS>(code), EFI_ERROR_BIT | code}) {
      const std::string name = sim::StatusName(status);
      if (sim::StatusNamed(name).has_value()) {
        tokens.insert(Quoted(name));
      }
    }
  }
  for (const std::string &protocol : sim::InstalledProtocolNames()) {
    tokens.insert(Quoted(protocol));
  }
  for (size_t i = 0; i < sim::kBuiltinAcpiTableCount; i++) {
    tokens.insert(Quoted(sim::kBuiltinAcpiTables[i].name));
  }
  return tokens;
}

Tokens HobTokens() {
  Tokens tokens;
  for (const uint16_t type :
       {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
        EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST}) {
    tokens.insert(Token(reinterpret_cast<const char *>(&type), sizeof(type)));
  }
  for (const EFI_GUID &guid : {PLATFORM_INFO_HOB_GUID, EFI_HOB_LIST_GUID}) {
    tokens.insert(Token(reinterpret_cast<const char *>(&guid), sizeof(guid)));
  }
  return tokens;
}

// One dictionary line's value: printable characters as they are, the quote and the backslash
// after a backslash, every other byte as \xNN.
std::string Escaped(const Token &token) {
  std::string out;
  for (const char c : token) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (std::isprint(byte)) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof(escape), "\\x%02X", byte);
      out += escape;
    }
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_dictionaries tables|scenario|hobs FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  Tokens tokens;
  if (kind == "tables") {
    tokens = TableTokens();
  } else if (kind == "scenario") {
    tokens = ScenarioTokens();
  } else if (kind == "hobs") {
    tokens = HobTokens();
  } else {
    std::fprintf(stderr, "no dictionary '%s': tables, scenario or hobs\n", kind.c_str());
    return 2;
  }
  std::ofstream out(argv[2]);
  out << "# Generated by fuzz_dictionaries " << kind << " from the project's own lists.\n";
  for (const Token &token : tokens) {
    out << '"' << Escaped(token) << "\"\n";
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
