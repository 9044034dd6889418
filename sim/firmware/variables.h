// The firmware's variable store. Non-volatile variables survive a simulated reboot (the store
// belongs to the platform, not to one boot); volatile ones are dropped by Reboot().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../driver/uefi/UefiBase.h"

namespace sim {

struct StoredVariable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct VariableKey {
  std::u16string name;
  EFI_GUID guid;
  bool operator<(const VariableKey &other) const;
};

class VariableStore {
public:
  void Set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
           std::vector<uint8_t> data);
  const StoredVariable *Find(const std::u16string &name, const EFI_GUID &guid) const;
  bool Erase(const std::u16string &name, const EFI_GUID &guid);
  void DropVolatile();
  const std::map<VariableKey, StoredVariable> &all() const { return variables_; }

private:
  std::map<VariableKey, StoredVariable> variables_;
};

std::string Utf16ToUtf8(const std::u16string &text);
std::u16string Utf8ToUtf16(const std::string &text);

} // namespace sim
