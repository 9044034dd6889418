// thermal-sim --image: the shipped image's report is the host build's, a file that is no
// loadable image is refused before anything runs, and an image without its map still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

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
    EXPECT_THAT(host.out, HasSubstr("\"faults\"")) << arguments; // a document, not an error
    nlohmann::json host_document = nlohmann::json::parse(host.out);
    nlohmann::json image_document = nlohmann::json::parse(image.out);
    // Each names the image it ran; that part alone differs.
    if (host_document.contains("driver_image")) {
      EXPECT_EQ(host_document["driver_image"]["kind"], "host build") << arguments;
      EXPECT_EQ(image_document["driver_image"]["kind"], "firmware image (CPU emulator)")
          << arguments;
      EXPECT_EQ(image_document["driver_image"]["path"], shipped) << arguments;
      host_document.erase("driver_image");
      image_document.erase("driver_image");
    }
    EXPECT_TRUE(image_document == host_document) << arguments << ": the documents differ";
  }
}

// The report names the image that ran: its kind, path, size, SHA-256 and link map.
TEST(ImageCommand, TheReportNamesTheImageThatRan) {
  const test::ScratchDir dir;
  const std::vector<uint8_t> bytes = test::BuildTestPe({0x31, 0xC0, 0xC3});
  const std::string path = dir.Write("named.efi", bytes);
  const nlohmann::json image = nlohmann::json::parse(RunThermalSim("--json --image " + path).out);
  EXPECT_EQ(image["driver_image"]["kind"], "firmware image (CPU emulator)");
  EXPECT_EQ(image["driver_image"]["path"], path);
  EXPECT_EQ(image["driver_image"]["size"], bytes.size());
  EXPECT_TRUE(image["driver_image"]["link_map"].is_null()); // none beside it
  const std::string sha256 = image["driver_image"]["sha256"];
  EXPECT_EQ(sha256.size(), 64u);
  // The same digest as the system's own tool gives for the file.
  FILE *pipe = popen(("sha256sum " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[65] = {};
  ASSERT_EQ(fread(line, 1, 64, pipe), 64u);
  pclose(pipe);
  EXPECT_EQ(sha256, std::string(line));

  // The host build named as such (the suite may run with THERMAL_DRIVER_IMAGE naming the image).
  const std::string host_image = "--image " + sim::Platform::HostImagePath();
  const nlohmann::json host = nlohmann::json::parse(RunThermalSim("--json " + host_image).out);
  EXPECT_EQ(host["driver_image"]["kind"], "host build");
  EXPECT_EQ(host["driver_image"]["path"], sim::Platform::HostImagePath());
  EXPECT_FALSE(host["driver_image"].contains("link_map"));
  EXPECT_THAT(RunThermalSim(host_image).out,
              HasSubstr("driver: host build " + sim::Platform::HostImagePath()));
}

} // namespace
