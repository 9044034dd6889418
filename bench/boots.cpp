// Simulated boots on one core: entry point and ready-to-boot, each on a platform built afresh
// as a scenario sweep builds them. Items per second are boots per second.
//
//   BM_NativeBoot            the host build on the default machine
//   BM_NativeBootReset       the same, on one platform put back with Reset() before each boot
//   BM_EmulatedBoot          the firmware image in the CPU emulator (THERMAL_FIRMWARE_IMAGE)
//   BM_NativeBootSections/N  the tables file holding N sections: time should grow with N
//   BM_NativeBootVolumes/N   N firmware volumes, the tables file in the last
//   BM_Report                the report of the default boot, as JSON with its trace and as text
//   BM_ReportDocument        its document only, as the fuzz targets build it
//   BM_ReportText            its text only, from a document built once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tools/exit_status.h"
#include "report.h"
#include "sim/emulator/emulator.h"
#include "sim/image_file.h"
#include "sim/platform.h"

namespace {

void RunBoots(benchmark::State &state, const sim::Scenario &scenario, const std::string &image) {
  if (image.empty()) {
    state.SkipWithError("THERMAL_FIRMWARE_IMAGE names no firmware image");
    return;
  }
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (instructions != 0) {
    state.counters["ready_to_boot_instructions"] = static_cast<double>(instructions);
  }
}

void BM_NativeBoot(benchmark::State &state) {
  RunBoots(state, sim::Scenario::Default(), sim::Platform::HostImagePath());
}

void BM_NativeBootReset(benchmark::State &state) {
  const sim::Scenario scenario = sim::Scenario::Default();
  sim::Platform platform(scenario, sim::Platform::HostImagePath());
  for (auto _ : state) {
    platform.Reset(scenario);
    if (platform.Boot() != EFI_SUCCESS) {
      state.SkipWithError("the entry point failed");
      return;
    }
    platform.SignalReadyToBoot();
    benchmark::DoNotOptimize(platform.trace().size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EmulatedBoot(benchmark::State &state) {
  RunBoots(state, sim::Scenario::Default(), sim::Platform::FirmwareImagePath());
}

// The tables file with the unused SSDT repeated until it holds N sections: the loader reads
// every one of them.
void BM_NativeBootSections(benchmark::State &state) {
  sim::Scenario scenario = sim::Scenario::Default();
  sim::FvFileScenario &tables = scenario.firmware_volumes.back().files.back();
  const auto count = static_cast<size_t>(state.range(0));
  while (tables.sections.size() < count) {
    tables.sections.insert(tables.sections.begin() + 1, sim::BuiltinTableSection("SoCKzon"));
  }
  RunBoots(state, scenario, sim::Platform::HostImagePath());
  state.counters["sections"] = static_cast<double>(count);
}

// N volumes, the first N - 1 with one small file other than the tables file: the loader probes
// each in turn.
void BM_NativeBootVolumes(benchmark::State &state) {
  sim::Scenario scenario = sim::Scenario::Default();
  const auto count = static_cast<size_t>(state.range(0));
  const sim::FirmwareVolumeScenario other{
      .files = {{.name = {0x5A11F11E, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}},
                 .sections = {sim::BuiltinTableSection("SoCKzon")}}}};
  std::vector<sim::FirmwareVolumeScenario> volumes(count - 1, other);
  volumes.push_back(scenario.firmware_volumes.back());
  scenario.firmware_volumes = std::move(volumes);
  RunBoots(state, scenario, sim::Platform::HostImagePath());
  state.counters["volumes"] = static_cast<double>(count);
}

void BM_Report(benchmark::State &state) {
  sim::Platform platform;
  const report::RunResult result = report::RunDriver(platform);
  for (auto _ : state) {
    nlohmann::ordered_json document = report::BuildReport(platform, result);
    const std::string text = report::FormatText(document);
    document["trace"] = report::TraceJson(platform);
    benchmark::DoNotOptimize(document.dump(2).size() + text.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ReportDocument(benchmark::State &state) {
  sim::Platform platform;
  const report::RunResult result = report::RunDriver(platform);
  for (auto _ : state) {
    benchmark::DoNotOptimize(report::BuildReport(platform, result).size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ReportText(benchmark::State &state) {
  sim::Platform platform;
  const nlohmann::ordered_json document =
      report::BuildReport(platform, report::RunDriver(platform));
  for (auto _ : state) {
    benchmark::DoNotOptimize(report::FormatText(document).size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_NativeBoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeBootReset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmulatedBoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeBootSections)
    ->RangeMultiplier(2)
    ->Range(1024, 8192)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeBootVolumes)
    ->RangeMultiplier(2)
    ->Range(1024, 8192)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportText)->Unit(benchmark::kMicrosecond);

// A firmware image named but not loadable is the user's mistake: said once, before any
// benchmark runs, instead of an exception ending the process from inside one.
bool FirmwareImageLoadable() {
  const std::string image = sim::Platform::FirmwareImagePath();
  if (image.empty()) {
    return true;
  }
  try {
    sim::CheckDriverImageFile(image);
    return true;
  } catch (const sim::ImageFileError &error) {
    std::fprintf(stderr, "thermal-bench: THERMAL_FIRMWARE_IMAGE: %s\n", error.what());
    return false;
  }
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return tool::kExitBadInput;
  }
  if (!FirmwareImageLoadable()) {
    return tool::kExitBadInput;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return tool::kExitDone;
}
