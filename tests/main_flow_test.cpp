// The main flow's registration of the ready-to-boot callback, and the callback running once.
#include "support/platform_test.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

size_t CountCalls(const sim::Platform &platform, const std::string &name) {
  size_t count = 0;
  for (const std::string &call : platform.trace().CallNames()) {
    count += call == name;
  }
  return count;
}

TEST(MainFlow, RegistersReadyToBootFromUefi20On) {
  struct Case {
    uint32_t revision;
    bool registers;
  };
  const Case cases[] = {{0x00020000, true}, {0x00020046, true}, {0x0001000A, false}, {0x0001FFFF, false}};
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.firmware_revision = c.revision;
    sim::Platform platform(scenario);
    EXPECT_EQ(platform.Boot(), EFI_SUCCESS) << std::hex << c.revision;
    EXPECT_EQ(CountCalls(platform, "CreateEventEx"), c.registers ? 1u : 0u) << std::hex << c.revision;
    if (c.registers) {
      const sim::Call expected{"CreateEventEx", "0x200, TPL 8, EVENT_GROUP_READY_TO_BOOT", EFI_SUCCESS};
      EXPECT_THAT(platform.trace().Calls(), Contains(expected));
    }
    test::ExpectNoFaults(platform);
  }
}

TEST(MainFlow, ReadyToBootHandlerRunsOnceAndClosesItsEvent) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  ASSERT_EQ(platform.firmware().events().size(), 1u);
  const sim::EventRecord &event = *platform.firmware().events()[0];
  EXPECT_EQ(event.notify_tpl, TPL_CALLBACK);

  platform.SignalReadyToBoot();
  EXPECT_EQ(event.notifications, 1u);
  EXPECT_TRUE(event.closed);
  EXPECT_EQ(CountCalls(platform, "CloseEvent"), 1u);

  platform.SignalReadyToBoot(); // a second boot attempt
  EXPECT_EQ(event.notifications, 1u);
  EXPECT_EQ(CountCalls(platform, "CloseEvent"), 1u);
  test::ExpectNoFaults(platform);
}

TEST(MainFlow, ASecondLoadInTheSameBootLeavesTheFirstImageResident) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS); // no reboot: the first image's callback is still set
  ASSERT_EQ(platform.firmware().events().size(), 2u);
  platform.SignalReadyToBoot();
  EXPECT_EQ(platform.firmware().events()[0]->notifications, 1u);
  EXPECT_EQ(platform.firmware().events()[1]->notifications, 1u);
  EXPECT_EQ(CountCalls(platform, "CloseEvent"), 2u);
  test::ExpectNoFaults(platform);
}

TEST(MainFlow, UsesOnlyTheServicesItMay) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  platform.SignalReadyToBoot();
  EXPECT_THAT(platform.trace().CallNames(), Not(Contains("InstallProtocolInterface")));
  EXPECT_TRUE(platform.firmware().arena().live_pool().empty());
  test::ExpectNoFaults(platform);
}

} // namespace
