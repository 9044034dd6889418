// The main flow's registration of the ready-to-boot callback, and the callback running once.
#include "sim/firmware/nvs_fields.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/power_unit.h"
#include "sim/hardware/reset_control.h"
#include "support/platform_test.h"
#include "support/sideband.h"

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
  const Case cases[] = {
      {0x00020000, true}, {0x00020046, true}, {0x0001000A, false}, {0x0001FFFF, false}};
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.firmware_revision = c.revision;
    sim::Platform platform(scenario);
    EXPECT_EQ(platform.Boot(), EFI_SUCCESS) << std::hex << c.revision;
    EXPECT_EQ(CountCalls(platform, "CreateEventEx"), c.registers ? 1u : 0u)
        << std::hex << c.revision;
    if (c.registers) {
      const sim::Call expected{"CreateEventEx", "0x200, TPL 8, EVENT_GROUP_READY_TO_BOOT",
                               EFI_SUCCESS};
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

// --- The whole main flow ---

using sim::EventKind;
using sim::I2cDir;
using sim::I2cTransfer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The I2C register transfers of trace events [first, last).
std::vector<I2cTransfer> TransfersIn(const sim::Platform &platform, size_t first, size_t last) {
  sim::Trace slice;
  const auto &events = platform.trace().events();
  for (size_t i = first; i < std::min(last, events.size()); i++) {
    slice.Record(events[i]);
  }
  return sim::DecodeI2cTransfers(slice, const_cast<sim::Platform &>(platform).machine());
}

// Trace index of the first service call named name from first on (SIZE_MAX: none).
size_t FirstCall(const sim::Platform &platform, const std::string &name, size_t first = 0) {
  const auto &events = platform.trace().events();
  for (size_t i = first; i < events.size(); i++) {
    if (events[i].kind == EventKind::Service && events[i].name == name) {
      return i;
    }
  }
  return SIZE_MAX;
}

size_t FirstOf(const sim::Platform &platform, EventKind kind, uint64_t target, size_t first = 0) {
  const auto &events = platform.trace().events();
  for (size_t i = first; i < events.size(); i++) {
    if (events[i].kind == kind && events[i].target == target) {
      return i;
    }
  }
  return SIZE_MAX;
}

size_t CountCallsIn(const sim::Platform &platform, const std::string &name, size_t first,
                    size_t last) {
  size_t count = 0;
  const auto &events = platform.trace().events();
  for (size_t i = first; i < std::min(last, events.size()); i++) {
    count += events[i].kind == EventKind::Service && events[i].name == name;
  }
  return count;
}

I2cTransfer PmicRead(uint8_t reg, uint8_t value) {
  return {.bus = 6, .slave = 0x6E, .reg = reg, .dir = I2cDir::Read, .value = value};
}
I2cTransfer PmicWrite(uint8_t reg, uint8_t value) {
  return {.bus = 6, .slave = 0x6E, .reg = reg, .dir = I2cDir::Write, .value = value};
}

TEST(MainFlow, DefaultBootAndReadyToBootRunEveryStepInOrder) {
  sim::Platform platform;
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  const size_t entry = platform.entry_trace_start();
  platform.SignalReadyToBoot();
  const size_t ready = platform.ready_to_boot_trace_start();

  // Entry: policy (PMC handshake), tables, PMIC ID, power unit, MSRs, callback, thresholds.
  const size_t handshake = FirstOf(platform, EventKind::MmioWrite, 0xFED030EC, entry);
  const size_t published = FirstCall(platform, "PublishTables", entry);
  const size_t first_sideband = FirstOf(platform, EventKind::MmioWrite, 0xE00000D8, entry);
  const size_t thermal = test::FirstSidebandWrite(platform, 0x80, entry);
  const size_t msr = FirstOf(platform, EventKind::MsrWrite, 0x1A2, entry);
  const size_t registered = FirstCall(platform, "CreateEventEx", entry);
  EXPECT_LT(handshake, published);
  EXPECT_LT(published, first_sideband);
  EXPECT_LT(first_sideband, thermal);
  EXPECT_LT(thermal, msr);
  EXPECT_LT(msr, registered);
  EXPECT_LT(registered, ready);
  // The PMIC ID, then the three threshold pairs through the WriteRegister slot of mPmicOps.
  EXPECT_THAT(TransfersIn(platform, entry, registered),
              ElementsAre(PmicRead(0x00, 31), PmicWrite(0xC3, 0xCC), PmicWrite(0xC4, 0x61),
                          PmicWrite(0xC7, 0xCC), PmicWrite(0xC8, 0x61), PmicWrite(0xCB, 0xCC),
                          PmicWrite(0xCC, 0x61)));
  // Codes 192, 167, 192 in quarter steps.
  EXPECT_THAT(TransfersIn(platform, registered, ready),
              ElementsAre(PmicWrite(0x98, 0x30), PmicWrite(0x9D, 0x29), PmicWrite(0xA2, 0x30)));

  // Ready-to-boot: the PMIC ID afresh and register 0x91, the NVS area, the tables again, and
  // the event closed last.
  EXPECT_THAT(TransfersIn(platform, ready, SIZE_MAX),
              ElementsAre(PmicRead(0x00, 31), PmicWrite(0x91, 0x07)));
  EXPECT_EQ(CountCallsIn(platform, "SetAcpiTable", entry, ready), 3u);
  EXPECT_EQ(CountCallsIn(platform, "SetAcpiTable", ready, SIZE_MAX), 3u);
  EXPECT_EQ(CountCallsIn(platform, "PublishTables", ready, SIZE_MAX), 1u);
  EXPECT_EQ(platform.trace().CallNames().back(), "CloseEvent");
  for (const sim::NvsFieldValue &field :
       sim::ReadThermalNvsFields(platform.firmware(), platform.scenario())) {
    EXPECT_TRUE(field.written || field.value == 0) << field.name;
  }

  // Every bus-6 access held the semaphore and gave it back; nothing reset the platform.
  EXPECT_THAT(platform.machine().power_unit().violations(), IsEmpty());
  EXPECT_FALSE(platform.machine().power_unit().granted());
  EXPECT_EQ(platform.machine().power_unit().grants().size(), 12u);
  EXPECT_THAT(platform.machine().reset_control().requests(), IsEmpty());
  test::ExpectNoFaults(platform);
}

TEST(MainFlow, ThresholdWritesOnlyForPmic31WithOrWithoutTheCallback) {
  struct Case {
    uint8_t pmic_id;
    uint32_t revision;
    bool registers;
    bool thresholds;
  };
  const Case cases[] = {
      {31, 0x00020000, true, true},  {31, 0x0001000A, false, true}, {30, 0x00020000, true, false},
      {32, 0x00020000, true, false}, {0, 0x0001000A, false, false},
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.pmic_id = c.pmic_id;
    scenario.firmware_revision = c.revision;
    sim::Platform platform(scenario);
    ASSERT_EQ(platform.Boot(), EFI_SUCCESS) << int(c.pmic_id);
    std::vector<I2cTransfer> expected = {PmicRead(0x00, c.pmic_id)};
    // The slot writes (before the registration), then the direct ones (after it).
    const std::vector<I2cTransfer> slot_writes = {PmicWrite(0xC3, 0xCC), PmicWrite(0xC4, 0x61),
                                                  PmicWrite(0xC7, 0xCC), PmicWrite(0xC8, 0x61),
                                                  PmicWrite(0xCB, 0xCC), PmicWrite(0xCC, 0x61)};
    if (c.thresholds) {
      expected.insert(expected.end(), slot_writes.begin(), slot_writes.end());
      expected.insert(expected.end(),
                      {PmicWrite(0x98, 0x30), PmicWrite(0x9D, 0x29), PmicWrite(0xA2, 0x30)});
    }
    EXPECT_THAT(sim::DecodeI2cTransfers(platform.trace(), platform.machine()),
                ElementsAreArray(expected))
        << int(c.pmic_id) << " " << std::hex << c.revision;
    EXPECT_EQ(CountCalls(platform, "CreateEventEx"), c.registers ? 1u : 0u);
    // The thermal programming runs whatever the ID and the firmware.
    EXPECT_NE(test::FirstSidebandWrite(platform, 0x03), SIZE_MAX);
    if (c.registers) {
      // The thresholds follow the registration.
      const size_t before_registration = c.thresholds ? 1 + slot_writes.size() : 1;
      const std::vector<I2cTransfer> after(expected.begin() + before_registration, expected.end());
      EXPECT_THAT(TransfersIn(platform, FirstCall(platform, "CreateEventEx"), SIZE_MAX),
                  ElementsAreArray(after));
    }
    // Without a callback, ready-to-boot runs nothing of the driver.
    const size_t before = platform.trace().size();
    platform.SignalReadyToBoot();
    if (!c.registers) {
      EXPECT_EQ(platform.trace().size(), before);
    }
    test::ExpectNoFaults(platform);
  }
}

TEST(MainFlow, FailedPmicIdReadAbortsAfterTheTablesWithoutProgrammingAnything) {
  struct Case {
    const char *what;
    sim::I2cSlaveScenario pmic;
  };
  const Case cases[] = {
      {"absent PMIC", {.bus = 6, .address = 0x6E, .absent = true}},
      {"PMIC that never returns its byte", {.bus = 6, .address = 0x6E, .never_returns_data = true}},
      // Its byte comes 5 ms late, after the read has given up: the semaphore is still given
      // back only after the STOP that follows it.
      {"PMIC that answers after the read gave up",
       {.bus = 6, .address = 0x6E, .read_stretch_ns = 5000000}},
  };
  for (const Case &c : cases) {
    sim::Scenario scenario;
    scenario.i2c_slaves.push_back(c.pmic);
    sim::Platform platform(scenario);
    EXPECT_EQ(platform.Boot(), EFI_ABORTED) << c.what;
    EXPECT_EQ(CountCalls(platform, "SetAcpiTable"), 3u) << c.what; // published, and they stay
    EXPECT_EQ(test::FirstSidebandWrite(platform, 0x80), SIZE_MAX) << c.what;
    EXPECT_TRUE(platform.trace().Accesses({EventKind::MsrWrite}).empty()) << c.what;
    EXPECT_EQ(CountCalls(platform, "CreateEventEx"), 0u) << c.what;
    // The semaphore was given back after the failed read. A slave that holds the clock for
    // ever keeps the read on the wire: no order of the driver's steps avoids giving the bus
    // back under it (keeping it would starve the power unit), and the unit sees that.
    EXPECT_FALSE(platform.machine().power_unit().granted()) << c.what;
    if (c.pmic.never_returns_data) {
      EXPECT_THAT(test::FaultTexts(platform),
                  ElementsAre("arbitration violation: semaphore given back while the host's "
                              "transfer on I2C bus 6 is still on the wire"));
    } else {
      test::ExpectNoFaults(platform);
    }
  }
}

} // namespace
