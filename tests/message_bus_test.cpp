// The sideband message bus as the driver drives it: the exact MCRX, MDR and MCR accesses and
// command words, with MCRX written first in every access.
#include "driver/platform/MessageBus.h"
#include "support/linked_driver.h"
#include "support/platform_test.h"
#include "support/sideband.h"

namespace {

using sim::Access;
using sim::EventKind;
using ::testing::ElementsAre;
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

// MessageBusModify is the AND before the OR: with an OrMask that sets bits the AndMask clears
// they end set, from a register with every bit set and from one with none. Its callers' masks
// never overlap so, hence the call here.
class MessageBusCalls : public test::LinkedDriverTest {};

TEST_F(MessageBusCalls, ModifyAndsThenOrsFromBitsSetAndClear) {
  constexpr uint32_t kRegister = 0x06; // a plain storage register of the power unit
  struct Case {
    const char *name;
    uint32_t before, and_mask, or_mask, after;
  };
  const Case cases[] = {
      {"a byte cleared, then part of it set", 0xFFFFFFFF, 0xFFFF00FF, 0x00000F00, 0xFFFF0FFF},
      {"bits set in a clear register", 0x00000000, 0xFFFF00FF, 0x00000F00, 0x00000F00},
      {"one bit cleared, nothing set", 0xFFFFFFFF, 0xFFFFFFFE, 0, 0xFFFFFFFE},
      {"nothing cleared, one bit set", 0x00000000, 0xFFFFFFFF, 0x2, 0x2},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    sim::Scenario scenario;
    scenario.power_unit.registers[kRegister] = c.before;
    Start(scenario);
    const size_t mark = Mark();
    MessageBusModify(0x04, kRegister, c.and_mask, c.or_mask);
    EXPECT_THAT(test::SidebandFrom(platform(), mark),
                ElementsAre(test::SbRead(kRegister, c.before), test::SbWrite(kRegister, c.after)))
        << "case " << i << ": " << c.name;
  }
}

} // namespace
