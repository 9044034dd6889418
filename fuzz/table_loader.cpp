// The table loader and the AML patcher on the sections of the tables file. The input is a
// board ID byte, a PMIC type byte, then length-prefixed raw sections. The loader runs on the
// simulated firmware (which checks every pool buffer for overruns and leaks); the patcher
// also runs on an exactly sized copy of each section, so a read past a table is an overflow.
#include <cstring>
#include <memory>

#include "driver/acpi/AmlPatcher.h"
#include "driver/acpi/ThermalTables.h"
#include "fuzz_support.h"
#include "sim/linked_driver.h"

namespace {

constexpr size_t kMaxSections = 8;
constexpr uint8_t kPmicTypes = 6; // 0 to 4, and one no variant has

void PatchExactCopy(const std::vector<uint8_t> &section, uint8_t board, uint32_t pmic_type) {
  if (section.empty()) {
    return;
  }
  auto copy = std::make_unique<uint8_t[]>(section.size());
  std::memcpy(copy.get(), section.data(), section.size());
  PatchThermalTable(copy.get(), static_cast<UINT32>(section.size()), board, pmic_type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  // The default machine, of which each input changes only the platform-info record and the
  // tables file's sections; kept between inputs so that their storage is reused.
  static sim::Scenario scenario;
  scenario.platform_info->board_id = input.Byte();
  scenario.platform_info->pmic_type = input.Byte() % kPmicTypes;
  std::vector<sim::FvSectionScenario> &sections =
      scenario.firmware_volumes.back().files.back().sections;
  size_t count = 0;
  while (!input.empty() && count < kMaxSections) {
    sim::FvSectionScenario &section = fuzz::Refill(sections, count++);
    section = sim::FvSectionScenario{.data = std::move(section.data)};
    input.ChunkInto(section.data);
    PatchExactCopy(section.data, scenario.platform_info->board_id,
                   scenario.platform_info->pmic_type);
  }
  sections.resize(count);

  sim::Platform &platform = fuzz::PlatformFor(scenario);
  {
    sim::DriverScope driver(platform, sim::kLinkedDriver);
    LoadThermalTables();
  }
  fuzz::ExpectNoFaults(platform);
  for (const auto &[address, buffer] : platform.firmware().arena().live_pool()) {
    fuzz::Finding("the loader left a pool buffer of " + std::to_string(buffer.size) + " bytes");
  }
  return 0;
}
