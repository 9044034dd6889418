// The thermal fields of the Global NVS area as the platform's ACPI code reads them: name,
// offset and width, and a reader of their values after a boot. Used by tests and the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Firmware;
struct Scenario;

struct NvsFieldSpec {
  const char *name;
  uint32_t offset;
  uint8_t width; // bytes
};

struct NvsFieldValue {
  const char *name;
  uint32_t offset;
  uint8_t width;
  uint32_t value;
  bool written; // differs from the area's power-on content
};

// What the platform leaves in the area where it stores nothing of its own: a pattern, so that
// a field written with 0 (or with any value the area did not already hold) shows as written,
// and a write at a wrong offset shows in the field it hit.
uint8_t NvsFillByte(uint32_t offset);

const std::vector<NvsFieldSpec> &ThermalNvsFields();
// Values of the thermal NVS fields now; empty when the platform has no NVS area.
std::vector<NvsFieldValue> ReadThermalNvsFields(const Firmware &firmware, const Scenario &scenario);

} // namespace sim
