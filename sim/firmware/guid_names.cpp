/*
 * Turns GUIDs into readable names by a linear search of one shared table, which starts with the
 * platform's own entries and grows as others are registered. A GUID without an entry comes back as
 * its hexadecimal text, so a lookup needs no failure result.
 */
#include "guid_names.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "../../driver/uefi/PiHob.h"
#include "../../driver/uefi/PlatformProtocols.h"
#include "../../driver/uefi/UefiTables.h"

namespace sim {

struct NamedGuid {
  EFI_GUID guid;
  std::string name;
};

// The table is built on the first call, so a registration made during another file's static
// initialization still finds it ready.
static std::vector<NamedGuid> &Registry() {
  static std::vector<NamedGuid> registry = {
      {EFI_HOB_LIST_GUID, "HOB_LIST"},
      {PLATFORM_INFO_HOB_GUID, "PLATFORM_INFO_HOB"},
      {THERMAL_POLICY_PROTOCOL_GUID, "THERMAL_POLICY_PROTOCOL"},
      {GLOBAL_NVS_AREA_PROTOCOL_GUID, "GLOBAL_NVS_AREA_PROTOCOL"},
      {PLATFORM_CONFIG_PROTOCOL_GUID, "PLATFORM_CONFIG_PROTOCOL"},
      {EFI_EVENT_GROUP_READY_TO_BOOT, "EVENT_GROUP_READY_TO_BOOT"},
  };
  return registry;
}

void RegisterGuidName(const EFI_GUID &guid, const std::string &name) {
  // Registering a known GUID again renames its entry, which keeps one entry per GUID.
  for (NamedGuid &entry : Registry()) {
    if (GuidsEqual(entry.guid, guid)) {
      entry.name = name;
      return;
    }
  }
  Registry().push_back({guid, name});
}

std::string GuidText(const EFI_GUID &guid) {
  // The text takes 32 digits and 4 hyphens, 36 characters, plus the terminating null.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID &guid) {
  for (const NamedGuid &entry : Registry()) {
    if (GuidsEqual(entry.guid, guid)) {
      return entry.name;
    }
  }
  return GuidText(guid);
}

} // namespace sim
