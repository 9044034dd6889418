/*
 * Holds the layout of the thermal NVS fields and decodes them from the firmware's area after a
 * boot. For each field the reader also rebuilds the value the area started with, from the
 * scenario's bytes or the fill pattern, and compares the two to tell whether the field changed.
 */
#include "nvs_fields.h"

#include "../scenario.h"
#include "firmware.h"

namespace sim {

namespace {
constexpr uint8_t kNvsFillSeed = 0xA5;
} // namespace

// The seed mixed with the offset's low byte: no byte reads 0x00 or 0xFF inside the thermal
// fields, which is what the high bytes of the sign-extended fields hold.
uint8_t NvsFillByte(uint32_t offset) {
  // Offset 0x2BA gives 0xA5 ^ 0xBA = 0x1F. The pattern repeats every 256 bytes.
  return static_cast<uint8_t>(kNvsFillSeed ^ (offset & 0xFF));
}

const std::vector<NvsFieldSpec> &ThermalNvsFields() {
  static const std::vector<NvsFieldSpec> fields = {
      {"PlatformTemp1", 0x15, 1},     {"PlatformTemp0", 0x19, 1},
      {"ThermistorTempA0", 0x2BA, 4}, {"ThermistorTempB0", 0x2BE, 4},
      {"ThermistorTempA1", 0x2C2, 4}, {"ThermistorTempB1", 0x2C6, 4},
      {"ThermistorTempA2", 0x2CA, 4}, {"ThermistorTempB2", 0x2CE, 4},
      {"ThermistorTempA3", 0x2D2, 4}, {"ThermistorTempB3", 0x2D6, 4},
      {"ThermistorTempA4", 0x2DA, 4}, {"ThermistorTempB4", 0x2DE, 4},
      {"ThermalOption0", 0x2E2, 1},   {"ThermistorCode0", 0x2E3, 4},
      {"ThermistorCode1", 0x2E7, 4},  {"ThermistorCode2", 0x2EB, 4},
      {"ThermistorCode3", 0x2EF, 4},  {"ThermistorCode4", 0x2F3, 4},
      {"ThermalOption1", 0x2F7, 1},   {"ThermalParam0", 0x2F8, 4},
      {"ThermalParam1", 0x2FC, 4},    {"ThermalParam2", 0x300, 4},
      {"ThermalParam3", 0x304, 4},    {"ThermalParam4", 0x308, 4},
      {"ThermalFlag", 0x30C, 1},
  };
  return fields;
}

std::vector<NvsFieldValue> ReadThermalNvsFields(const Firmware &firmware,
                                                const Scenario &scenario) {
  std::vector<NvsFieldValue> values;
  const uint8_t *area = firmware.nvs_area();
  if (area == nullptr) {
    return values;
  }
  for (const NvsFieldSpec &field : ThermalNvsFields()) {
    // A field that does not fit whole is left out, so the result can be shorter than
    // ThermalNvsFields() and its indexes need not match.
    if (field.offset + field.width > firmware.nvs_size()) {
      continue;
    }
    uint32_t value = 0;
    uint32_t initial = 0;
    for (unsigned i = 0; i < field.width; i++) {
      // Bytes are joined low byte first because fields such as the one at 0x2BA are not 4-byte
      // aligned. One-byte fields are zero-extended.
      value |= uint32_t(area[field.offset + i]) << (8 * i);
      // A byte given by the scenario takes precedence over the pattern. Untouched pattern bytes at
      // 0x2BA read 0x18191E1F.
      const auto byte = scenario.nvs_bytes.find(field.offset + i);
      initial |=
          uint32_t(byte == scenario.nvs_bytes.end() ? NvsFillByte(field.offset + i) : byte->second)
          << (8 * i);
    }
    // The comparison is by value, so storing what the field already held leaves written false.
    values.push_back({field.name, field.offset, field.width, value, value != initial});
  }
  return values;
}

} // namespace sim
