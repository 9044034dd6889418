// Boots one scenario on two driver images and compares what the platform saw: the trace event
// by event, the entry status, the faults, and the memory the driver writes without a trace
// event (the Global NVS area and the installed ACPI tables).
//
// The kernel places the firmware arena anew for every platform, even one built right after
// the last is gone, so addresses inside the arena are compared as offsets from its base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/platform.h"

namespace test {

struct AcpiTableSnapshot {
  uint64_t key;
  std::vector<uint8_t> bytes;
  uint32_t versions;
  bool published;
  bool operator==(const AcpiTableSnapshot &) const = default;
};

// What one boot left: everything the comparison looks at, copied out of the platform.
struct BootRecord {
  EFI_STATUS entry_status = 0;
  bool ready_to_boot_signalled = false;
  std::vector<sim::Event> events;
  std::vector<sim::Fault> faults;
  std::vector<uint8_t> nvs_area; // empty without the NVS protocol
  std::vector<AcpiTableSnapshot> acpi_tables;
  uint64_t arena_base = 0; // where this run's firmware arena was
  uint64_t arena_size = 0;
};

// Boots the scenario on a platform running the image at image_path, and signals ready-to-boot
// when the entry point succeeded, as thermal-sim does. The platform is gone on return.
BootRecord BootScenario(const sim::Scenario &scenario, const std::string &image_path);

struct BootComparison {
  // Trace index of the first event that differs (arena addresses taken as offsets), or where
  // the shorter trace ends; none when the traces are equal.
  std::optional<size_t> first_divergence;
  // sim::Describe() of each run's event at that index; empty for a run whose trace ended.
  std::string reference_event;
  std::string candidate_event;
  size_t reference_length = 0;
  size_t candidate_length = 0;
  // Every difference found, one line each, the trace first; empty when the runs agree.
  std::vector<std::string> differences;

  bool same() const { return differences.empty(); }
  std::string Report() const; // the lines joined, for a failure message
};

BootComparison CompareBoots(const BootRecord &reference, const BootRecord &candidate);

// Boots the scenario on the reference image, then (after that platform is gone, so the
// firmware arena lands at the same address) on the candidate, and compares the two.
BootComparison RunDifferential(const sim::Scenario &scenario, const std::string &reference_image,
                               const std::string &candidate_image);

} // namespace test
