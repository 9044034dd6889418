// The platform's thermal SSDTs, compiled from the ASL sources next to this header at build
// time and embedded in the simulator. The default scenario's firmware volume carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BuiltinAcpiTable {
  const char *name; // the table's OEM table ID
  const uint8_t *bytes;
  size_t size;
};

extern const BuiltinAcpiTable kBuiltinAcpiTables[];
extern const size_t kBuiltinAcpiTableCount;

// The compiled table with this OEM table ID; throws std::out_of_range for an unknown one.
std::vector<uint8_t> BuiltinAcpiTableBytes(const std::string &name);

} // namespace sim
