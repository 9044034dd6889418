/*
 * Keeps variables in an ordered map keyed by name and GUID, and converts names between UTF-16 and
 * byte strings. Lookups and deletions build a temporary key, so the ordering of VariableKey
 * decides which entries count as the same variable.
 */
#include "variables.h"

#include <cstring>

#include "../../driver/uefi/UefiTables.h"

namespace sim {

bool VariableKey::operator<(const VariableKey &other) const {
  if (name != other.name) {
    return name < other.name;
  }
  // Any consistent byte order will do, since the map only needs equal GUIDs to compare as
  // equivalent.
  return std::memcmp(&guid, &other.guid, sizeof(EFI_GUID)) < 0;
}

void VariableStore::Set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  variables_[{name, guid}] = {attributes, std::move(data)};
}

const StoredVariable *VariableStore::Find(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = variables_.find({name, guid});
  return it == variables_.end() ? nullptr : &it->second;
}

bool VariableStore::Erase(const std::u16string &name, const EFI_GUID &guid) {
  return variables_.erase({name, guid}) != 0;
}

void VariableStore::DropVolatile() {
  std::erase_if(variables_, [](const auto &entry) {
    return (entry.second.attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  });
}

std::string Utf16ToUtf8(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    // One character per UTF-16 unit, so a surrogate pair becomes two question marks.
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string &text) {
  return std::u16string(text.begin(), text.end());
}

} // namespace sim
