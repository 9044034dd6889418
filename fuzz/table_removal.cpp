// The table removal on the installed-table list. The input is an OEM table ID (8 bytes), then
// length-prefixed tables, each installed with its header's Length set to its size (the store
// holds only complete tables); the removal runs for the four thermal IDs and the fuzzed one.
#include <cstring>

#include "driver/acpi/ThermalTables.h"
#include "fuzz_support.h"
#include "sim/firmware/acpi_tables.h"
#include "sim/linked_driver.h"

namespace {

constexpr size_t kMaxTables = 16;
constexpr size_t kHeaderSize = 36;
constexpr size_t kLengthOffset = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  uint64_t fuzzed_id = 0;
  for (int i = 0; i < 8; i++) {
    fuzzed_id |= static_cast<uint64_t>(input.Byte()) << (8 * i);
  }
  // The default machine with the input's tables installed; kept between inputs so that their
  // storage is reused.
  static sim::Scenario scenario;
  std::vector<std::vector<uint8_t>> &tables = scenario.acpi.installed_tables;
  size_t count = 0;
  while (!input.empty() && count < kMaxTables) {
    std::vector<uint8_t> &table = fuzz::Refill(tables, count);
    input.ChunkInto(table);
    if (table.size() < kHeaderSize) {
      continue;
    }
    const auto length = static_cast<uint32_t>(table.size());
    std::memcpy(table.data() + kLengthOffset, &length, sizeof(length));
    count++;
  }
  tables.resize(count);
  sim::Platform &platform = fuzz::PlatformFor(scenario);
  const size_t before = platform.firmware().acpi_tables().tables().size();
  const uint64_t ids[] = {CPU_KZON_TABLE_ID, SOC_KZON_TABLE_ID, LOW_PWR_M_TABLE_ID,
                          KZON_TAB_TABLE_ID, fuzzed_id};
  {
    sim::DriverScope driver(platform, sim::kLinkedDriver);
    for (const uint64_t id : ids) {
      RemoveThermalTable(id);
    }
  }
  if (platform.firmware().acpi_tables().tables().size() + std::size(ids) < before) {
    fuzz::Finding("more tables removed than calls made");
  }
  fuzz::ExpectNoFaults(platform);
  return 0;
}
