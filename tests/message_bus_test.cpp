// The sideband message bus as the driver drives it: the exact MCRX, MDR and MCR accesses and
// command words, with MCRX written first in every access.
#include "support/platform_test.h"
#include "support/sideband.h"

namespace {

using sim::Access;
using sim::EventKind;
using ::testing::ElementsAreArray;

constexpr uint64_t kMcr = 0xE00000D0;
constexpr uint64_t kMdr = 0xE00000D4;
constexpr uint64_t kMcrx = 0xE00000D8;

Access W(uint64_t target, uint64_t value) {
  return {EventKind::MmioWrite, target, 4, value};
}
Access R(uint64_t target, uint64_t value) {
  return {EventKind::MmioRead, target, 4, value};
}

TEST(MessageBus, PmicIdReadAndFirstThermalWriteUseTheWorkedCommandWords) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 5000; // granted on the first poll
  sim::Platform platform(scenario);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const size_t first_thermal = test::FirstSidebandWrite(platform, 0x80);
  ASSERT_NE(first_thermal, SIZE_MAX);
  std::vector<Access> accesses;
  const auto &events = platform.trace().events();
  for (size_t i = platform.entry_trace_start(); i <= first_thermal; i++) {
    const sim::Event &event = events[i];
    if ((event.kind == EventKind::MmioRead || event.kind == EventKind::MmioWrite) &&
        event.target >= kMcr && event.target <= kMcrx) {
      accesses.push_back({event.kind, event.target, event.width, event.value});
    }
  }
  const Access expected[] = {
      // read 0x104: MCRX 0x100, MCR 0x060404F0, result in MDR
      W(kMcrx, 0x100),
      W(kMcr, 0x060404F0),
      R(kMdr, 0x100),
      // read 0x10E: is the bus held?
      W(kMcrx, 0x100),
      W(kMcr, 0x06040EF0),
      R(kMdr, 0),
      // request: read 0x10E, then write it with bit 1 (data before command)
      W(kMcrx, 0x100),
      W(kMcr, 0x06040EF0),
      R(kMdr, 0),
      W(kMcrx, 0x100),
      W(kMdr, 0x2),
      W(kMcr, 0x07040EF0),
      // the poll finds the grant
      W(kMcrx, 0x100),
      W(kMcr, 0x06040EF0),
      R(kMdr, 0x3),
      // give back after the transfer
      W(kMcrx, 0x100),
      W(kMcr, 0x06040EF0),
      R(kMdr, 0x3),
      W(kMcrx, 0x100),
      W(kMdr, 0x2),
      W(kMcr, 0x07040EF0),
      // write 0x80: the extension goes back to 0 before the data and the command
      W(kMcrx, 0),
      W(kMdr, 0x00030708),
      W(kMcr, 0x070480F0),
  };
  EXPECT_THAT(accesses, ElementsAreArray(expected));
  test::ExpectNoFaults(platform);
}

} // namespace
