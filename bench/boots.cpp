// Simulated boots per second, one core: entry point and ready-to-boot on the default machine,
// for the host build and for the firmware image in the CPU emulator. Each boot builds its
// platform afresh, as a scenario sweep does. The emulated figure needs THERMAL_FIRMWARE_IMAGE.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/emulator/emulator.h"
#include "sim/platform.h"

namespace {

void Boot(benchmark::State &state, const std::string &image) {
  if (image.empty()) {
    state.SkipWithError("THERMAL_FIRMWARE_IMAGE names no firmware image");
    return;
  }
  const sim::Scenario scenario = sim::Scenario::Default();
  uint64_t instructions = 0;
  for (auto _ : state) {
    sim::Platform platform(scenario, image);
    if (platform.Boot() != EFI_SUCCESS) {
      state.SkipWithError("the entry point failed");
      return;
    }
    platform.SignalReadyToBoot();
    if (platform.emulator() != nullptr) {
      instructions = platform.emulator()->instructions();
    }
    benchmark::DoNotOptimize(platform.trace().size());
  }
  state.counters["boots/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (instructions != 0) {
    state.counters["ready-to-boot instructions"] = static_cast<double>(instructions);
  }
}

void HostBoot(benchmark::State &state) {
  Boot(state, sim::Platform::HostImagePath());
}

void EmulatedBoot(benchmark::State &state) {
  Boot(state, sim::Platform::FirmwareImagePath());
}

BENCHMARK(HostBoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(EmulatedBoot)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
