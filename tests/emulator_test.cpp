// The CPU emulator on small hand-assembled images (and, when it is configured, on the shipped
// image): firmware calls through traps, hardware through the machine, and every guard.
#include "sim/driver_scope.h"
#include "sim/emulator/emulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/emulator/link_map.h"
#include "sim/pmic_slot_call.h"
#include "support/platform_test.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"

namespace {

using sim::EventKind;
using test::TestPe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A private directory for the images a test writes.
// Entry point: RaiseTPL(TPL_NOTIFY) and RestoreTPL through the system table, a read of the PMC
// handshake register, a PM-timer port read, rdmsr 0x1A2, the same value | 1 back with wrmsr;
// returns EFI_UNSUPPORTED.
const std::vector<uint8_t> kHardwareAndServices = {
    0x48, 0x83, 0xEC, 0x28,                         // sub rsp, 0x28
    0x48, 0x8B, 0x42, 0x60,                         // mov rax, [rdx+0x60] (BootServices)
    0x48, 0x89, 0x44, 0x24, 0x20,                   // mov [rsp+0x20], rax
    0xB9, 0x10, 0x00, 0x00, 0x00,                   // mov ecx, 16
    0xFF, 0x50, 0x18,                               // call [rax+0x18] (RaiseTPL)
    0x48, 0x89, 0xC1,                               // mov rcx, rax
    0x48, 0x8B, 0x44, 0x24, 0x20,                   // mov rax, [rsp+0x20]
    0xFF, 0x50, 0x20,                               // call [rax+0x20] (RestoreTPL)
    0xB8, 0xEC, 0x30, 0xD0, 0xFE,                   // mov eax, 0xFED030EC
    0x8B, 0x00,                                     // mov eax, [rax]
    0x66, 0xBA, 0x08, 0x04,                         // mov dx, 0x408
    0xED,                                           // in eax, dx
    0xB9, 0xA2, 0x01, 0x00, 0x00,                   // mov ecx, 0x1A2
    0x0F, 0x32,                                     // rdmsr
    0x83, 0xC8, 0x01,                               // or eax, 1
    0x0F, 0x30,                                     // wrmsr
    0x48, 0xB8, 0x03, 0,    0,    0, 0, 0, 0, 0x80, // mov rax, EFI_UNSUPPORTED
    0x48, 0x83, 0xC4, 0x28,                         // add rsp, 0x28
    0xC3,                                           // ret
};

TEST(Emulator, ImageReachesServicesAndHardwareThroughThePlatformInProgramOrder) {
  test::ScratchDir dir;
  sim::Platform platform(sim::Scenario::Default(),
                         dir.Write("test.efi", test::BuildTestPe(kHardwareAndServices)));
  EXPECT_EQ(platform.Boot(), EFI_UNSUPPORTED);
  test::ExpectNoFaults(platform);
  const auto &events = platform.trace().events();
  std::vector<std::string> seen;
  for (const sim::Event &event : events) {
    seen.push_back(sim::Describe(event));
  }
  ASSERT_EQ(events.size(), 6u) << ::testing::PrintToString(seen);
  EXPECT_EQ(events[0].name, "RaiseTPL");
  EXPECT_EQ(events[0].detail, "16");
  EXPECT_EQ(events[0].value, TPL_APPLICATION); // the old TPL, returned in RAX
  EXPECT_EQ(events[1].name, "RestoreTPL");
  EXPECT_EQ(events[1].detail, "4"); // RAX of RaiseTPL went on as RestoreTPL's RCX
  const sim::Access hardware[] = {
      {EventKind::MmioRead, 0xFED030EC, 4, 0},
      {EventKind::PortIn, 0x408, 4, events[3].value},
      {EventKind::MsrRead, 0x1A2, 8, 0x690A00},
      {EventKind::MsrWrite, 0x1A2, 8, 0x690A01},
  };
  EXPECT_THAT(platform.trace().Accesses({EventKind::MmioRead, EventKind::PortIn, EventKind::MsrRead,
                                         EventKind::MsrWrite}),
              ::testing::ElementsAreArray(hardware));
  // Each access cost the machine's time, as in the host build: two service calls, an MMIO
  // read, a port read, an MSR read and write.
  EXPECT_EQ(platform.machine().now_ns(), 2 * 200 + 250 + 900 + 100 + 150);
}

// Entry point: moves bus 6's BAR0 (PCI 0:18.7 +0x10) below 2 GiB, reads the controller's
// status there, moves the BAR back up and reads the low address again; returns EFI_SUCCESS.
constexpr uint32_t kLowBar0 = 0x20000000;
const std::vector<uint8_t> kBarMovedBelow2GiB = {
    0xB8, 0x10, 0x70, 0x0C, 0xE0,       // mov eax, 0xE00C7010
    0xC7, 0x00, 0x00, 0x00, 0x00, 0x20, // mov dword [rax], 0x20000000
    0xB9, 0x70, 0x00, 0x00, 0x20,       // mov ecx, 0x20000070
    0x8B, 0x11,                         // mov edx, [rcx]
    0xC7, 0x00, 0x00, 0x00, 0x97, 0xFE, // mov dword [rax], 0xFE970000
    0x8B, 0x11,                         // mov edx, [rcx]
    0xB8, 0x00, 0x00, 0x00, 0x00,       // mov eax, EFI_SUCCESS
    0xC3,                               // ret
};

TEST(Emulator, DeviceMovedBelow2GiBAtRunTimeIsServedByTheMachineAndForgottenAfterTheBoot) {
  test::ScratchDir dir;
  const std::string image = dir.Write("bar.efi", test::BuildTestPe(kBarMovedBelow2GiB));
  {
    sim::Platform platform(sim::Scenario::Default(), image);
    EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
    const std::vector<sim::Access> accesses =
        platform.trace().Accesses({EventKind::MmioRead, EventKind::MmioWrite});
    ASSERT_EQ(accesses.size(), 4u);
    EXPECT_EQ(accesses[1].target, kLowBar0 + 0x70);
    EXPECT_EQ(accesses[3].target, kLowBar0 + 0x70);
    EXPECT_EQ(accesses[3].value, 0xFFFFFFFFu); // nothing decodes there once the BAR moved on
    // The first read reached the controller (which the boot left in reset); the read after
    // the move is unclaimed.
    EXPECT_THAT(test::FaultTexts(platform),
                ElementsAre(HasSubstr("i2c6 read at 0x70 while held in reset"),
                            HasSubstr("unclaimed MMIO read at 0x20000070 width 4")));
  }
  // The next boot's CPU (the same core, kept with its code) has no page there any more: with
  // the controller switched off nothing decodes at the low BAR, and the read is the image's.
  sim::Scenario scenario;
  scenario.i2c_controllers[6].switched_off = true;
  sim::Platform platform(scenario, image);
  platform.Boot();
  const std::vector<std::string> faults = test::FaultTexts(platform);
  ASSERT_FALSE(faults.empty());
  EXPECT_THAT(faults.front(),
              HasSubstr("image stopped: read of 4 bytes at unmapped address 0x20000070"));
}

TEST(Emulator, ImageIsRelocatedIntoTheArenaAndItsGlobalsFoundThroughItsLinkMap) {
  test::ScratchDir dir;
  const std::string path = dir.Write("mapped.efi", test::BuildTestPe({0x31, 0xC0, 0xC3}));
  dir.Write("mapped.map",
            std::string(" mapped\n\n Preferred load address is 0000000140000000\n\n") +
                "  Address         Publics by Value              Rva+Base               "
                "Lib:Object\n\n"
                " 0001:00000000       _ModuleEntryPoint          0000000140001000     a.obj\n"
                " 0003:00000000       ?mPointer@@3PEAEEA         0000000140003000     a.obj\n");
  sim::Platform platform(sim::Scenario::Default(), path);
  EXPECT_EQ(platform.Boot(), EFI_SUCCESS);
  const sim::ImageMapping &image = *platform.emulator()->images().at(0);
  EXPECT_TRUE(
      platform.firmware().arena().Contains(reinterpret_cast<void *>(image.base), image.size));
  EXPECT_NE(image.base, TestPe::kImageBase);
  const auto *pointer = static_cast<const uint64_t *>(platform.image()->Symbol("mPointer"));
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), image.base + TestPe::kDataRva);
  EXPECT_EQ(*pointer, image.base + TestPe::kRdataRva); // relocated by the load delta
  EXPECT_EQ(platform.image()->Symbol("mMissing"), nullptr);
}

// Each guard stops the image with a fault that says what happened and where.
TEST(Emulator, EachGuardStopsTheImageWithAFaultNamingTheInstruction) {
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
    const char *fault;
    uint64_t budget = 1'000'000;
  };
  const Case cases[] = {
      {"hlt", {0x90, 0xF4}, "unsupported instruction hlt at guard.efi+0x1001 (section .text)"},
      {"cpuid", {0x0F, 0xA2}, "unsupported instruction cpuid"},
      {"syscall", {0x0F, 0x05}, "unsupported instruction syscall"},
      {"ud2", {0x0F, 0x0B}, "undefined instruction at guard.efi+0x1000"},
      {"int3", {0xCC}, "CPU exception 3 (breakpoint (int3))"},
      {"write to .rdata",
       {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48, 0x05, 0xF9, 0x0F, 0, 0, 0xC7, 0x00, 1, 0, 0, 0},
       "write of 4 bytes to read-only guard.efi+0x2000 (section .rdata)"},
      {"read of unmapped memory",
       {0x8B, 0x04, 0x25, 0x00, 0x00, 0x01, 0x00},
       "read of 4 bytes at unmapped address 0x10000"},
      {"jump outside",
       {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xE0},
       "jump to 0x10000, outside the image and the traps, from the block at guard.efi+0x1000"},
      {"jump into .data",
       {0x48, 0x8D, 0x05, 0xF9, 0x1F, 0, 0, 0xFF, 0xE0},
       "jump to guard.efi+0x3000 (section .data), outside the image and the traps"},
      {"endless recursion", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "stack overflow into the guard page"},
      {"endless loop", {0xEB, 0xFE}, "instruction budget of 5000 instructions ran out", 5000},
  };
  test::ScratchDir dir;
  for (const Case &c : cases) {
    sim::Scenario scenario = sim::Scenario::Default();
    scenario.image.instruction_budget = c.budget;
    sim::Platform platform(scenario, dir.Write("guard.efi", test::BuildTestPe(c.code)));
    EXPECT_EQ(platform.Boot(), EFI_ABORTED) << c.what;
    EXPECT_TRUE(platform.image_stopped()) << c.what;
    EXPECT_THAT(test::FaultTexts(platform), ElementsAre(HasSubstr(c.fault))) << c.what;
    // A stopped image runs no more: the ready-to-boot signal reaches nothing.
    const size_t events = platform.trace().size();
    platform.SignalReadyToBoot();
    EXPECT_EQ(platform.trace().size(), events) << c.what;
  }
}

TEST(Emulator, ServiceTablesStayCallableFromTheHostAndKeepValidChecksums) {
  test::ScratchDir dir;
  sim::Platform platform(sim::Scenario::Default(),
                         dir.Write("ret.efi", test::BuildTestPe({0x31, 0xC0, 0xC3})));
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *bs = platform.firmware().boot_services();
  EXPECT_TRUE(platform.firmware().arena().Contains(reinterpret_cast<void *>(bs->AllocatePool)));
  const uint32_t crc = bs->Hdr.CRC32;
  bs->Hdr.CRC32 = 0;
  EXPECT_EQ(sim::Crc32(bs, sizeof(*bs)), crc);
  bs->Hdr.CRC32 = crc;
  sim::DriverScope driver(platform);
  VOID *buffer = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
}

TEST(LinkMap, NamesAreUndecoratedAndAnAddressFindsItsFunction) {
  const sim::LinkMap map = sim::LinkMap::Parse(
      " Preferred load address is 0000000140000000\n"
      " 0001:00000000       ?PatchThermalTable@@YAXPEAEIEI@Z 0000000140001000     a.obj\n"
      " 0001:00000c0c       _ModuleEntryPoint          0000000140001c0c     b.obj\n"
      " 0001:00000040       ?Run@Engine@@QEAAXXZ       0000000140001040     c.obj\n"
      " 0003:00000190       ?mThermalSettings@@3UTHERMAL_SETTINGS@@A 0000000140008190     d.obj\n"
      " 0001:00003d64       ??$PmicStubSuccess@_K$$$V@@YA_KXZ 0000000140004d64     e.obj\n");
  ASSERT_NE(map.Find("mThermalSettings"), nullptr);
  EXPECT_EQ(map.Find("mThermalSettings")->rva, 0x8190u);
  EXPECT_NE(map.Find("Engine::Run"), nullptr);
  EXPECT_NE(map.Find("??$PmicStubSuccess@_K$$$V@@YA_KXZ"), nullptr); // templates as they are
  EXPECT_EQ(map.Enclosing(0x1C20, 1)->name, "_ModuleEntryPoint");
  EXPECT_EQ(map.Enclosing(0x1010, 1)->name, "PatchThermalTable");
  EXPECT_EQ(map.Enclosing(0x3D70, 3), nullptr); // only symbols of the address's own section
  EXPECT_EQ(map.Enclosing(0x0FFF, 1), nullptr);
  EXPECT_EQ(sim::LinkMapPathFor("build/firmware/ThermalDxe.efi"), "build/firmware/ThermalDxe.map");
}

// The shipped image with a hlt over its first instruction: stopped at its entry point, named
// through its link map.
TEST(ShippedImage, HltPatchedIntoTheEntryPointStopsItThere) {
  const std::string shipped = sim::Platform::FirmwareImagePath();
  if (shipped.empty()) {
    GTEST_SKIP() << "THERMAL_FIRMWARE_IMAGE names no firmware image";
  }
  std::ifstream in(shipped, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const sim::PeImage pe = sim::ParsePeImage(file);
  const sim::PeSection &text = *pe.SectionAt(pe.entry_rva);
  file.at(text.raw_offset + (pe.entry_rva - text.rva)) = 0xF4;
  test::ScratchDir dir;
  const std::string path = dir.Write("ThermalDxe.efi", file);
  std::filesystem::copy_file(sim::LinkMapPathFor(shipped), dir.Path("ThermalDxe.map"));
  sim::Platform platform(sim::Scenario::Default(), path);
  EXPECT_EQ(platform.Boot(), EFI_ABORTED);
  EXPECT_THAT(
      test::FaultTexts(platform),
      ElementsAre(HasSubstr("unsupported instruction hlt at ThermalDxe.efi+0x" +
                            sim::HexString(pe.entry_rva).substr(2) + " (_ModuleEntryPoint+0x0)")));
  EXPECT_THAT(platform.trace().CallNames(), ::testing::IsEmpty());
}

} // namespace
