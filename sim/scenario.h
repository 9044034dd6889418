// One description of a simulated machine: the firmware it runs, the hand-off data and
// protocols it offers the driver, and how its devices behave, faults included. A scenario is
// built in code (Scenario::Default() and edits) or read from JSON; the platform is built from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct PlatformInfoScenario {
  uint8_t board_id = 0x0A;
  uint32_t pmic_type = 0;
  uint16_t record_size = 0xC0; // bytes of PLATFORM_INFO in the HOB
};

struct PmcScenario {
  uint64_t base = 0xFED03000;
  uint32_t handshake_reset = 0;        // value of the handshake register at power-on
  uint64_t busy_ns = 0;                // bit 31 reads set for this long after power-on
  bool busy_stuck = false;             // bit 31 never clears
  uint64_t request_latency_ns = 25000; // bits 15 and 6 clear this long after being set
  bool request_stuck = false;          // bits 15 and 6 never clear
};

// --- Power unit (sideband port 0x04) and its bus-6 semaphore ---
struct PowerUnitScenario {
  bool semaphore_required = true;     // register 0x104 bit 8 at power-on
  uint64_t grant_latency_ns = 30000;  // from a request to the grant: the unit ends its own
                                      // bus-6 transfer first
  bool never_granted = false;         // the unit never grants the semaphore
  std::map<uint32_t, uint32_t> registers; // power-on values of other registers, by number
};
// --- end of power unit ---

struct Scenario {
  // Firmware
  uint32_t firmware_revision = (2 << 16) | 70; // system table header revision
  uint32_t firmware_vendor_revision = 0x00010000;
  std::optional<PlatformInfoScenario> platform_info = PlatformInfoScenario{};
  bool hob_list = true; // the configuration table carries the HOB-list entry
  // THERMAL_POLICY record bytes; none: the protocol is not installed.
  std::optional<std::vector<uint8_t>> thermal_policy;
  // Global NVS area bytes (zero-filled to nvs_size); none: the protocol is not installed.
  bool nvs_protocol = true;
  uint32_t nvs_size = 0x1000;
  std::map<uint32_t, uint8_t> nvs_bytes;
  // Flag byte of the platform-config protocol; none: the protocol is not installed.
  std::optional<uint8_t> platform_config_flag = 0;

  // Hardware
  uint8_t soc_revision = 0x03;
  uint16_t acpi_base = 0x400;
  uint32_t pm_timer_start = 0x0012C4A0; // counter value at power-on
  PmcScenario pmc;
  std::map<uint32_t, uint64_t> msrs = {
      {0x1A0, 0x0000000000850089}, // misc enable: automatic thermal control on
      {0x1A2, 0x0000000000690A00}, // temperature target: TjMax 105 C
      {0x674, 0x0000000000000000},
  };
  uint8_t pmic_id = 31;
  // Power unit
  PowerUnitScenario power_unit;

  static Scenario Default() { return Scenario{}; }
};

// A scenario file that cannot be used: names the key and what was expected there.
class ScenarioError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

Scenario ParseScenarioJson(const std::string &text);
Scenario LoadScenarioFile(const std::string &path);

// Builds a THERMAL_POLICY record from named field values (the record's own field names);
// unnamed bytes are zero.
std::vector<uint8_t> BuildThermalPolicy(const std::map<std::string, int64_t> &fields);

} // namespace sim
