// The simulated firmware behaves as a DXE core does toward a driver: parameter checks, the
// tracked pool, events and groups, TPL rules, the variable store across reboots, and a fault
// for every service the driver must not use.
#include <cstring>
#include <optional>

#include "driver/uefi/PlatformProtocols.h"
#include "sim/driver_scope.h"
#include "support/platform_test.h"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Runs service calls as the driver would make them, with the platform's firmware active.
class Services : public ::testing::Test {
protected:
  // Members are built in declaration order, so platform_ and its firmware exist and the driver
  // scope is open before the two service tables are fetched. Moving bs_ or rt_ above platform_
  // would read a firmware that is not there yet.
  Services()
      : platform_(), bs_(platform_.firmware().boot_services()),
        rt_(platform_.firmware().runtime_services()) {}
  sim::Platform platform_;
  // Built from platform_ and, being declared after it, destroyed first, so the scope never
  // outlives the platform it refers to.
  sim::DriverScope driver_{platform_}; // the services reach this platform's firmware
  EFI_BOOT_SERVICES *bs_;
  EFI_RUNTIME_SERVICES *rt_;
};

// The headers' CRC is the standard CRC-32: the check values everyone publishes for it.
TEST(Crc32, GivesTheStandardCheckValues) {
  const struct {
    const char *text;
    uint32_t crc;
  } kCases[] = {{"", 0}, {"a", 0xE8B7BE43}, {"123456789", 0xCBF43926}};
  for (size_t i = 0; i < std::size(kCases); i++) {
    // strlen leaves the terminator out of the sum. For the empty text the length is 0, and the CRC
    // of no bytes is 0.
    EXPECT_EQ(sim::Crc32(kCases[i].text, std::strlen(kCases[i].text)), kCases[i].crc)
        << "case " << i;
  }
}

TEST_F(Services, SystemTableHeadersAreValid) {
  EFI_SYSTEM_TABLE *st = platform_.firmware().system_table();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  // The CRC covers the whole table with its own CRC32 field taken as zero. The field is therefore
  // saved, cleared for the recomputation and then put back, which leaves the table valid for later
  // use.
  const uint32_t crc = st->Hdr.CRC32;
  st->Hdr.CRC32 = 0;
  EXPECT_EQ(sim::Crc32(st, sizeof(*st)), crc);
  st->Hdr.CRC32 = crc;
  EXPECT_EQ(bs_->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(rt_->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_TRUE(platform_.firmware().arena().Contains(st, sizeof(*st)));
  EXPECT_LT(reinterpret_cast<uintptr_t>(st), 0x80000000u); // below the MMIO windows
}

TEST_F(Services, PoolTracksEveryBufferAndRefusesBadFrees) {
  VOID *a = nullptr;
  VOID *b = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiReservedMemoryType, 100, &a), EFI_SUCCESS);
  // A request for zero bytes succeeds and counts as a live buffer with an address of its own, so
  // it has to be freed like the others.
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 0, &b), EFI_SUCCESS);
  EXPECT_NE(a, b);
  EXPECT_EQ(platform_.firmware().arena().live_pool().size(), 2u);
  // The pool records the 100 bytes asked for, not a rounded block size. The overrun check on
  // freeing reports that same figure.
  EXPECT_EQ(platform_.firmware().arena().live_pool().at(reinterpret_cast<uintptr_t>(a)).size, 100u);
  // EfiConventionalMemory is the type of free memory, not one a pool buffer can have. The refusal
  // is only a status: the single fault counted below comes from the double free.
  EXPECT_EQ(bs_->AllocatePool(EfiConventionalMemory, 8, &b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs_->FreePool(a), EFI_INVALID_PARAMETER); // double free
  // The zero-byte buffer is still live. The refused second free of the other one took nothing
  // further out of the pool.
  EXPECT_EQ(platform_.firmware().arena().live_pool().size(), 1u);
  ASSERT_EQ(platform_.faults().size(), 1u);
  EXPECT_THAT(platform_.faults()[0].text, HasSubstr("not a live pool buffer"));
}

TEST_F(Services, PoolRefusesSizesBeyondTheArena) {
  VOID *buffer = nullptr;
  // Sizes whose rounding would wrap around to a small block.
  for (const UINTN size : {~UINTN(0), ~UINTN(0) - 7, ~UINTN(0) - 31, UINTN(1) << 40}) {
    // The last size, 1 << 40, does not wrap when rounded; it is simply larger than the arena.
    // Running out of memory is an ordinary answer to the driver, so none of these sizes may leave
    // a fault or a live buffer.
    EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, size, &buffer), EFI_OUT_OF_RESOURCES)
        << std::hex << size;
  }
  EXPECT_TRUE(platform_.firmware().arena().live_pool().empty());
  test::ExpectNoFaults(platform_);
}

TEST_F(Services, FreeingAnOverrunBufferIsAFault) {
  VOID *intact = nullptr;
  VOID *overrun = nullptr;
  // Thirteen is no multiple of 8, so a fourteenth byte could land in alignment padding and damage
  // nothing. The check has to work from the requested size to notice it.
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 13, &intact), EFI_SUCCESS);
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 13, &overrun), EFI_SUCCESS);
  std::memset(intact, 0x5A, 13);
  std::memset(overrun, 0x5A, 14); // one byte too many
  // The intact buffer goes first. Its free shows that filling exactly 13 bytes raises nothing, and
  // also that the stray write into the other buffer is not reported before that buffer is itself
  // freed.
  EXPECT_EQ(bs_->FreePool(intact), EFI_SUCCESS);
  test::ExpectNoFaults(platform_);
  // The overrun is recorded as a fault, but the free still succeeds and the buffer leaves the live
  // pool, so a driver under test carries on as it would on real firmware.
  EXPECT_EQ(bs_->FreePool(overrun), EFI_SUCCESS);
  const std::vector<std::string> faults = test::FaultTexts(platform_);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_THAT(faults[0], HasSubstr("written past its 13 bytes"));
  EXPECT_TRUE(platform_.firmware().arena().live_pool().empty());
}

TEST_F(Services, InjectedFailureHitsTheNamedCall) {
  // The number counts calls to the named service from 1, so 2 lets the first AllocatePool through
  // and fails the second. The injection is then spent: the third call succeeds again.
  platform_.firmware().InjectFailure({"AllocatePool", 2, EFI_OUT_OF_RESOURCES});
  VOID *buffers[3] = {};
  EXPECT_EQ(bs_->AllocatePool(EfiReservedMemoryType, 8, &buffers[0]), EFI_SUCCESS);
  EXPECT_EQ(bs_->AllocatePool(EfiReservedMemoryType, 8, &buffers[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffers[1], nullptr);
  EXPECT_EQ(bs_->AllocatePool(EfiReservedMemoryType, 8, &buffers[2]), EFI_SUCCESS);
}

TEST_F(Services, ForbiddenServiceIsAFault) {
  UINT64 count = 0;
  EXPECT_EQ(bs_->GetNextMonotonicCount(&count), EFI_UNSUPPORTED);
  EXPECT_EQ(bs_->Stall(10), EFI_UNSUPPORTED);
  // ResetSystem returns no status, and here it does return to its caller, so the recorded fault is
  // the only sign that it was called.
  rt_->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(&handle, nullptr), EFI_UNSUPPORTED);
  const std::vector<std::string> faults = test::FaultTexts(platform_);
  // One fault per forbidden call, in call order: index 0 is GetNextMonotonicCount, 1 is Stall, 2
  // is ResetSystem and 3 is InstallMultipleProtocolInterfaces. The size is asserted first because
  // the indexing below relies on it.
  ASSERT_EQ(faults.size(), 4u);
  EXPECT_THAT(faults[0], HasSubstr("GetNextMonotonicCount"));
  EXPECT_THAT(faults[2], HasSubstr("ResetSystem"));
  EXPECT_THAT(faults[3], HasSubstr("InstallMultipleProtocolInterfaces"));
}

TEST_F(Services, TplRulesAreEnforced) {
  // RaiseTPL returns the level it replaces, which is the value a caller hands to RestoreTPL later.
  // The level is now 31, above what LocateProtocol accepts.
  EXPECT_EQ(bs_->RaiseTPL(TPL_HIGH_LEVEL), TPL_APPLICATION);
  VOID *interface = nullptr;
  bs_->LocateProtocol(&GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr, &interface); // above TPL_NOTIFY
  bs_->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(bs_->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  UINTN size = 0;
  // The variable does not exist and the status is ignored. What counts is that the call at
  // TPL_CALLBACK adds no fault, which the total of three below confirms.
  rt_->GetVariable(u"X", &GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr, &size, nullptr); // allowed
  bs_->RaiseTPL(TPL_APPLICATION); // lowering through RaiseTPL
  bs_->RestoreTPL(TPL_NOTIFY);    // raising through RestoreTPL
  // A proper restore after the two misuses: it adds no fault and brings the level back to
  // TPL_APPLICATION.
  bs_->RestoreTPL(TPL_APPLICATION);
  const std::vector<std::string> faults = test::FaultTexts(platform_);
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_THAT(faults[0], HasSubstr("LocateProtocol called at TPL 31"));
  EXPECT_THAT(faults[1], HasSubstr("below the current TPL"));
  EXPECT_THAT(faults[2], HasSubstr("above the current TPL"));
  EXPECT_EQ(platform_.firmware().tpl(), TPL_APPLICATION);
}

TEST_F(Services, ProtocolDatabaseFindsInterfacesByGuidAndHandle) {
  VOID *interface = nullptr;
  ASSERT_EQ(bs_->LocateProtocol(&GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(static_cast<GLOBAL_NVS_AREA_PROTOCOL *>(interface)->Area,
            platform_.firmware().nvs_area());
  // interface still holds the pointer from the successful lookup above, so finding it null
  // afterwards shows that a failed lookup clears the output.
  EXPECT_EQ(bs_->LocateProtocol(&THERMAL_POLICY_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, &PLATFORM_CONFIG_PROTOCOL_GUID, nullptr, &count,
                                    &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(bs_->HandleProtocol(handles[0], &PLATFORM_CONFIG_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  // The handle is valid but does not carry this protocol, so the answer is EFI_UNSUPPORTED.
  // EFI_NOT_FOUND is what the searches across the whole database give.
  EXPECT_EQ(bs_->HandleProtocol(handles[0], &GLOBAL_NVS_AREA_PROTOCOL_GUID, &interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(platform_.firmware().arena().live_pool().size(),
            1u); // the handle array is the caller's
  EXPECT_EQ(bs_->FreePool(handles), EFI_SUCCESS);
  EXPECT_EQ(
      bs_->LocateHandleBuffer(ByProtocol, &THERMAL_POLICY_PROTOCOL_GUID, nullptr, &count, &handles),
      EFI_NOT_FOUND);
  test::ExpectNoFaults(platform_);
}

// The event hands back the context it was created with, here a pointer to an int counter. That int
// must still exist whenever the event can be signalled.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *context) {
  ++*static_cast<int *>(context);
}

TEST_F(Services, EventGroupSignalRunsOpenEventsAtTheirTpl) {
  int runs = 0;
  EFI_EVENT first = nullptr;
  EFI_EVENT second = nullptr;
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &runs,
                               &EFI_EVENT_GROUP_READY_TO_BOOT, &first),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountNotify, &runs,
                               &EFI_EVENT_GROUP_READY_TO_BOOT, &second),
            EFI_SUCCESS);
  // A notify function must run above TPL_APPLICATION, and the next call shows that a notifying
  // event needs a function at all. Both are refused with a status alone and add no fault, and
  // neither disturbs the open event that second already names.
  EXPECT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, CountNotify, &runs,
                               &EFI_EVENT_GROUP_READY_TO_BOOT, &second),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, nullptr, &second),
            EFI_INVALID_PARAMETER);
  // Closing before the signal takes the event out of its group, so of the two events created only
  // the one at TPL_NOTIFY is left to count.
  ASSERT_EQ(bs_->CloseEvent(first), EFI_SUCCESS);
  platform_.firmware().SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(runs, 1); // only the open one
  // Closing an event twice is refused and recorded, like a double free of pool memory. It is the
  // only fault in this test.
  EXPECT_EQ(bs_->CloseEvent(first), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform_.faults().size(), 1u);
}

TEST_F(Services, CreateEventExTakesOnlyDefinedTypesAndNotifyLevels) {
  struct Case {
    const char *name;
    UINT32 type;
    EFI_TPL tpl;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"signal at callback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EFI_SUCCESS},
      {"signal at notify", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, EFI_SUCCESS},
      {"timer and signal", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EFI_SUCCESS},
      {"wait at notify", EVT_NOTIFY_WAIT, TPL_NOTIFY, EFI_SUCCESS},
      // No notification: the level is not looked at.
      {"no notification at application level", 0, TPL_APPLICATION, EFI_SUCCESS},
      // Notifications run with interrupts on, so never at TPL_HIGH_LEVEL.
      {"signal at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, EFI_INVALID_PARAMETER},
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK,
       EFI_INVALID_PARAMETER},
      {"a reserved type bit", EVT_NOTIFY_SIGNAL | 0x400, TPL_CALLBACK, EFI_INVALID_PARAMETER},
      // EVT_RUNTIME comes only as part of the virtual-address-change type.
      {"runtime alone", EVT_RUNTIME, TPL_CALLBACK, EFI_INVALID_PARAMETER},
      {"runtime with signal", EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EFI_INVALID_PARAMETER},
  };
  int runs = 0;
  for (size_t i = 0; i < std::size(cases); i++) {
    EFI_EVENT event = nullptr;
    // Every row uses the same function, context and group, so the result depends on type and level
    // alone. The group is never signalled; only creation is tested.
    EXPECT_EQ(bs_->CreateEventEx(cases[i].type, cases[i].tpl, CountNotify, &runs,
                                 &EFI_EVENT_GROUP_READY_TO_BOOT, &event),
              cases[i].status)
        << "case " << i << ": " << cases[i].name;
  }
  // A refused creation is reported through its status only. Five of the rows are refused, and none
  // of them may show up as a fault.
  test::ExpectNoFaults(platform_);
}

struct Notification {
  int id;
  EFI_TPL tpl;
};

// Shared by RecordNotify and the test that reads it. It outlives a single test, so a test must
// clear it before signalling.
std::vector<Notification> g_notifications;

// The level is sampled inside the notification because it is back at TPL_APPLICATION once the
// signal call returns. The context points to the event's id; the firmware is reached through
// Active(), as a plain function has no fixture to ask.
VOID EFIAPI RecordNotify(EFI_EVENT, VOID *context) {
  g_notifications.push_back({*static_cast<int *>(context), sim::Firmware::Active().tpl()});
}

TEST_F(Services, GroupSignalNotifiesSignalEventsByTplAndNeverWaitEvents) {
  g_notifications.clear();
  int ids[] = {1, 2, 3, 4};
  EFI_EVENT events[4] = {};
  const UINT32 types[] = {EVT_NOTIFY_SIGNAL, EVT_NOTIFY_WAIT, EVT_NOTIFY_SIGNAL, EVT_NOTIFY_SIGNAL};
  const EFI_TPL tpls[] = {TPL_CALLBACK, TPL_NOTIFY, TPL_NOTIFY, TPL_CALLBACK};
  for (size_t i = 0; i < 4; i++) {
    ASSERT_EQ(bs_->CreateEventEx(types[i], tpls[i], RecordNotify, &ids[i],
                                 &EFI_EVENT_GROUP_READY_TO_BOOT, &events[i]),
              EFI_SUCCESS);
  }
  platform_.firmware().SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  // A wait event's notify function runs only when someone waits on or checks it.
  ASSERT_EQ(g_notifications.size(), 3u);
  // Higher levels run first, and events of one level run in creation order. Event 3 at TPL_NOTIFY
  // comes before 1 and 4 at TPL_CALLBACK, while event 2, also at TPL_NOTIFY, is a wait event and
  // is left out.
  const int order[] = {3, 1, 4};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(g_notifications[i].id, order[i]) << "notification " << i;
  }
  EXPECT_EQ(g_notifications[0].tpl, TPL_NOTIFY);
  EXPECT_EQ(g_notifications[1].tpl, TPL_CALLBACK);
  EXPECT_EQ(platform_.firmware().tpl(), TPL_APPLICATION);
  test::ExpectNoFaults(platform_);
}

TEST(VariableStore, NonVolatileVariablesSurviveARebootVolatileOnesDoNot) {
  sim::Platform platform;
  // The driver scope lasts for one call only, so none is open when the platform reboots.
  auto set = [&](const char16_t *name, UINT32 attributes, uint8_t value) {
    sim::DriverScope driver(platform);
    return platform.firmware().runtime_services()->SetVariable(name, &GLOBAL_NVS_AREA_PROTOCOL_GUID,
                                                               attributes, 1, &value);
  };
  constexpr UINT32 kNv =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EXPECT_EQ(set(u"Kept", kNv, 7), EFI_SUCCESS);
  EXPECT_EQ(set(u"Dropped", EFI_VARIABLE_BOOTSERVICE_ACCESS, 8), EFI_SUCCESS);
  // Runtime access without boot-services access is not a valid combination, so nothing is stored.
  EXPECT_EQ(set(u"Bad", EFI_VARIABLE_RUNTIME_ACCESS, 9), EFI_INVALID_PARAMETER);
  platform.Reboot();

  // Held in an optional so that the scope can be ended by hand before the fault check at the end
  // of the test.
  std::optional<sim::DriverScope> driver(std::in_place, platform);
  // Fetched again after the reboot instead of keeping a pointer from before it.
  EFI_RUNTIME_SERVICES *rt = platform.firmware().runtime_services();
  UINT8 data[4] = {};
  UINTN size = 0;
  UINT32 attributes = 0;
  // With size 0 the first call fails but sets size to the 1 byte needed. The second call passes
  // that size back and gets the data, the usual two-step read.
  EXPECT_EQ(rt->GetVariable(u"Kept", &GLOBAL_NVS_AREA_PROTOCOL_GUID, &attributes, &size, data),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(rt->GetVariable(u"Kept", &GLOBAL_NVS_AREA_PROTOCOL_GUID, &attributes, &size, data),
            EFI_SUCCESS);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(attributes, kNv);
  EXPECT_EQ(rt->GetVariable(u"Dropped", &GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr, &size, data),
            EFI_NOT_FOUND);
  driver.reset();
  test::ExpectNoFaults(platform);
}

TEST_F(Services, VariableAttributesFollowTheStoreRules) {
  constexpr UINT32 kNv =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const EFI_GUID &guid = GLOBAL_NVS_AREA_PROTOCOL_GUID;
  const UINT8 one = 1;
  ASSERT_EQ(rt_->SetVariable(u"Flag", &guid, kNv, 1, &one), EFI_SUCCESS);

  // Rewriting with other attributes is refused and leaves the variable, also as a delete.
  EXPECT_EQ(rt_->SetVariable(u"Flag", &guid, kBs, 1, &one), EFI_INVALID_PARAMETER);
  // A size of 0 would normally delete the variable, but the attributes are compared first and do
  // not match the stored ones, so it stays.
  EXPECT_EQ(rt_->SetVariable(u"Flag", &guid, kBs, 0, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_NE(platform_.variables().Find(u"Flag", guid), nullptr);

  // Too small a buffer: the size needed and the attributes come back, the data does not.
  UINT32 attributes = 0;
  UINTN size = 0;
  EXPECT_EQ(rt_->GetVariable(u"Flag", &guid, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(attributes, kNv);

  // No access attributes: a delete, so nothing is stored.
  EXPECT_EQ(rt_->SetVariable(u"NoAccess", &guid, EFI_VARIABLE_NON_VOLATILE, 1, &one),
            EFI_NOT_FOUND);
  EXPECT_EQ(platform_.variables().Find(u"NoAccess", guid), nullptr);
  // Attributes of 0 also mean delete, even with a data byte supplied. The rule that attributes
  // must match does not apply here, and this time the variable exists, so the call succeeds.
  EXPECT_EQ(rt_->SetVariable(u"Flag", &guid, 0, 1, &one), EFI_SUCCESS);
  EXPECT_EQ(platform_.variables().Find(u"Flag", guid), nullptr);
  test::ExpectNoFaults(platform_);
}

TEST(SimMachine, UnclaimedAccessesAndUnknownMsrsAreFaults) {
  sim::Platform platform;
  sim::Machine &machine = platform.machine();
  // Reads that nothing claims return all ones, as on a real bus, and are also recorded. An unknown
  // MSR reads as 0 instead.
  EXPECT_EQ(machine.MmioRead(0xFEC00000, 4), 0xFFFFFFFFu);
  machine.MmioWrite(0xFED03100, 4, 1); // PMC offset it does not decode
  EXPECT_EQ(machine.PortIn(0x80, 4), 0xFFFFFFFFu);
  EXPECT_EQ(machine.MsrRead(0x10), 0u);
  // Configuration addresses are 0xE0000000 plus bus << 20, device << 15, function << 12 and the
  // register. Offset 0xC0000 is thus device 0x18, function 0, and 0xF8008 is device 0x1F, function
  // 0, register 8. Neither read faults, so six accesses give four faults.
  EXPECT_EQ(machine.MmioRead(0xE00C0000, 4), 0xFFFFFFFFu); // absent PCI function: no fault
  EXPECT_EQ(machine.MmioRead(0xE00F8008, 1), 0x03u);       // SoC revision of 0:1F.0
  const std::vector<std::string> faults = test::FaultTexts(platform);
  ASSERT_EQ(faults.size(), 4u);
  EXPECT_THAT(faults[0], HasSubstr("unclaimed MMIO read at 0xFEC00000"));
  EXPECT_THAT(faults[1], HasSubstr("PMC does not decode offset 0x100"));
  EXPECT_THAT(faults[2], HasSubstr("unclaimed port read at 0x80"));
  EXPECT_THAT(faults[3], HasSubstr("unimplemented MSR 0x10"));
}

TEST(SimMachine, DevicesPlacedOnOneRangeAreRefusedAndMovedOntoOneAreFaults) {
  sim::Scenario scenario;
  scenario.pmc.base = 0xE0001000; // inside the PCI configuration window
  // The platform is constructed inside the lambda so that the matcher can catch the exception. A
  // clash in the scenario itself stops construction, whereas one caused later by a register write
  // is only recorded as a fault.
  EXPECT_THAT([&] { sim::Platform refused(scenario); },
              ThrowsMessage<sim::ScenarioError>(
                  HasSubstr("MMIO window of pmc at 0xE0001000 overlaps pci-config")));

  // The driver moves bus 6's BAR0 (PCI 0:18.7) onto the PMC, then onto the firmware's memory.
  constexpr uint64_t kBus6Bar0 = 0xE00C7010;
  sim::Platform platform;
  const auto arena = reinterpret_cast<uintptr_t>(platform.firmware().arena().base());
  // The register address breaks down as 0xC0000 for device 0x18, 0x7000 for function 7 and 0x10
  // for BAR0. The write moves the controller's whole window onto the base of the PMC's.
  platform.machine().MmioWrite(kBus6Bar0, 4, 0xFED03000);
  platform.machine().MmioWrite(kBus6Bar0, 4, arena + 0x10000);
  const std::vector<std::string> faults = test::FaultTexts(platform);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_THAT(faults[0], HasSubstr("MMIO window of i2c6 at 0xFED03000 overlaps pmc at 0xFED03000"));
  EXPECT_THAT(faults[1], HasSubstr("MMIO window of i2c6 at " + sim::HexString(arena + 0x10000) +
                                   " lies on the firmware's memory at " + sim::HexString(arena)));
}

TEST(SimMachine, PmTimerCountsAt3579545HzAndWraps) {
  sim::Scenario scenario;
  // Sixteen ticks below the 24-bit limit of 0x1000000, so the counter wraps early in the
  // millisecond that follows.
  scenario.pm_timer_start = 0xFFFFF0;
  sim::Platform platform(scenario);
  sim::Machine &machine = platform.machine();
  const uint32_t first = machine.PortIn(0x408, 4);
  machine.clock().Advance(1000000); // 1 ms: 3579.545 ticks
  const uint32_t second = machine.PortIn(0x408, 4);
  // Masking the difference to 24 bits makes it right across the wrap. The 0.9 us read adds about
  // 3.2 ticks to 3579.5, which gives 3582 whole ticks. Starting from 0xFFFFF0, for example, that
  // ends at 0x000DEE.
  EXPECT_EQ((second - first) & 0xFFFFFF, 3579u + 3u); // the port read itself takes 0.9 us
  EXPECT_LT(second, first);                           // wrapped through zero
  // The counter is 24 bits wide, so the top byte of the 32-bit read stays zero even after the
  // wrap.
  EXPECT_EQ(second >> 24, 0u);
}

} // namespace
