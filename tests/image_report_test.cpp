// thermal-sim --image: the shipped image's report is the host build's, a file that is no
// loadable image is refused before anything runs, and an image without its map still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/platform.h"
#include "support/example_scenarios.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"
#include "support/thermal_sim_command.h"

namespace {

using test::RunThermalSim;
using ::testing::HasSubstr;

TEST(ImageCommand, AnImageThatCannotBeLoadedIsRefusedNamingTheField) {
  const test::ScratchDir dir;
  std::vector<uint8_t> file = test::BuildTestPe({0xC3});
  test::Put(file, test::TestPe::kMagic, 0x010B, 2);
  const std::string path = dir.Write("bad-magic.efi", file);
  const test::CommandRun run = RunThermalSim("--image " + path);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.out, HasSubstr("PE image: OptionalHeader.Magic is 0x10B, expected 0x20B"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Entry point")));
}

TEST(ImageCommand, WithoutItsLinkMapTheImageRunsAndItsGlobalsAreUnavailable) {
  const test::ScratchDir dir; // holds the image alone: no map beside it
  const std::string path =
      dir.Write("no-map.efi", test::BuildTestPe({0x31, 0xC0, 0xC3})); // returns EFI_SUCCESS
  const test::CommandRun run = RunThermalSim("--image " + path);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Entry point: EFI_SUCCESS"));
  EXPECT_THAT(run.out, HasSubstr("Thermal settings: unavailable"));
  const test::CommandRun call = RunThermalSim("--image " + path + " --call InitPmic");
  EXPECT_EQ(call.status, 2);
  EXPECT_THAT(call.out, HasSubstr("selected no PMIC operations table"));
}

// The document a user compares: report and full trace, for the default machine and every
// example, and a slot call.
TEST(ImageCommand, ShippedImagePrintsTheHostBuildsDocument) {
  const std::string shipped = sim::Platform::FirmwareImagePath();
  if (shipped.empty()) {
    GTEST_SKIP() << "THERMAL_FIRMWARE_IMAGE names no firmware image";
  }
  std::vector<std::string> runs = {"--json --trace", "--json --call InitPmic"};
  for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
    runs.push_back("--json --trace --scenario " + path.string());
  }
  for (const std::string &arguments : runs) {
    const test::CommandRun host =
        RunThermalSim("--image " + sim::Platform::HostImagePath() + " " + arguments);
    const test::CommandRun image = RunThermalSim("--image " + shipped + " " + arguments);
    EXPECT_EQ(image.status, host.status) << arguments;
    EXPECT_TRUE(image.out == host.out) << arguments << ": the documents differ";
    EXPECT_THAT(host.out, HasSubstr("\"faults\"")) << arguments; // a document, not an error
  }
}

} // namespace
