// The emulator as a sandbox: every pointer the host takes from an emulated image (a service's
// argument, a global the report reads, the PMIC table a slot call reads) is checked against the
// image's memory before it is touched, and a link map is read only as a bounded regular file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../driver/pmic/PmicOps.h"
#include "../driver/thermal/ThermalPolicy.h"
#include "../driver/uefi/Acpi.h"
#include "sim/core/hex.h"
#include "sim/emulator/emulator.h"
#include "sim/emulator/guest_memory.h"
#include "sim/emulator/link_map.h"
#include "sim/emulator/service_arguments.h"
#include "sim/platform.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"
#include "support/thermal_sim_command.h"

namespace {

using sim::HexString;
using ::testing::HasSubstr;
using ::testing::Not;

// Three pages the checks see as guest memory: writable, read-only, then nothing (a gap).
struct Pages {
  static constexpr size_t kPage = 0x1000;
  alignas(kPage) uint8_t bytes[2 * kPage] = {};
  sim::GuestMemory memory;
  Pages() {
    memory.Add(address(0), kPage, true, false);
    memory.Add(address(kPage), kPage, false, false);
  }
  uint64_t address(size_t offset) const { return reinterpret_cast<uintptr_t>(bytes) + offset; }
  template <typename T> void Put(size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof(value));
  }
};

// Each extent of the argument table against memory that ends, turns read-only or is misaligned
// where the argument reaches: the fault names the service, the argument, the address and size.
TEST(ServicePointers, EachArgumentIsCheckedWithItsWholeReachAndAlignment) {
  Pages pages;
  constexpr size_t kPage = Pages::kPage;
  const uint64_t ro = pages.address(kPage);
  const uint64_t end = pages.address(2 * kPage);
  // The read-only page holds an ACPI table header that claims more than what is left of guest
  // memory, and past it text without a terminator.
  std::memset(pages.bytes + kPage, 'A', kPage);
  pages.Put<uint32_t>(kPage + 0xF00 + ACPI_HEADER_LENGTH_OFFSET, 0x200);
  pages.Put<uint64_t>(0x10, 0x20);     // a DataSize / BufferSize of 32 bytes
  pages.Put<uint64_t>(0x20, ro);       // a *Buffer in the read-only page
  pages.Put<char16_t>(0x40, u'V');     // "V", terminated
  pages.Put<uint32_t>(0x80 + 4, 0x24); // a table of just its header
  struct Case {
    const char *name;
    const char *service;
    std::vector<uint64_t> arguments;
    std::string fault; // "" when the call may go on
  };
  const uint64_t rw = pages.address(0);
  const Case cases[] = {
      {"LocateProtocol with writable arguments", "LocateProtocol", {rw, 0, rw + 0x100}, ""},
      {"LocateProtocol with a null Interface",
       "LocateProtocol",
       {rw, 0, 0},
       ""}, // a null Interface is the service's to refuse
      {"LocateProtocol's Interface in read-only memory",
       "LocateProtocol",
       {rw, 0, ro},
       "LocateProtocol argument Interface " + HexString(ro) +
           " (8 bytes) lies in read-only guest memory"},
      {"LocateProtocol's Interface not aligned",
       "LocateProtocol",
       {rw, 0, ro - 4},
       "LocateProtocol argument Interface " + HexString(ro - 4) + " (8 bytes) is not aligned"},
      {"LocateProtocol's Interface in the last eight writable bytes",
       "LocateProtocol",
       {rw, 0, ro - 8},
       ""}, // the last eight writable bytes
      {"LocateProtocol's Protocol running past the end",
       "LocateProtocol",
       {end - 8, 0, rw},
       "LocateProtocol argument Protocol " + HexString(end - 8) +
           " (16 bytes) lies outside guest memory"},
      {"LocateProtocol's Interface at 0x70, outside guest memory",
       "LocateProtocol",
       {rw, 0, 0x70},
       "LocateProtocol argument Interface 0x70 (8 bytes) lies outside guest memory"},
      {"HandleProtocol's Interface in read-only memory",
       "HandleProtocol",
       {0x1234, rw, ro},
       "HandleProtocol argument Interface"},
      {"GetVariable with writable arguments",
       "GetVariable",
       {rw + 0x40, rw, 0, rw + 0x10, rw + 0x100},
       ""},
      {"GetVariable's name not ending inside guest memory",
       "GetVariable",
       {ro + 0xF40, rw, 0, rw + 0x10, rw + 0x100},
       "GetVariable argument VariableName " + HexString(ro + 0xF40) +
           " (a CHAR16 string) does not end inside guest memory"},
      {"GetVariable's name not aligned",
       "GetVariable",
       {rw + 0x41, rw, 0, 0, 0},
       "GetVariable argument VariableName " + HexString(rw + 0x41) +
           " (2 bytes) is not aligned to 2 bytes"},
      {"GetVariable's Attributes in read-only memory",
       "GetVariable",
       {rw + 0x40, rw, ro, rw + 0x10, rw},
       "GetVariable argument Attributes " + HexString(ro) +
           " (4 bytes) lies in read-only guest memory"},
      {"GetVariable's Data in read-only memory",
       "GetVariable",
       {rw + 0x40, rw, 0, rw + 0x10, ro - 0x10},
       "GetVariable argument Data " + HexString(ro - 0x10) +
           " (32 bytes) lies in read-only guest memory"},
      {"SetVariable's read-only Data is only read",
       "SetVariable",
       {rw + 0x40, rw, 0, 0x20, end - 0x20},
       ""}, // read-only data is read
      {"SetVariable's Data running past the end",
       "SetVariable",
       {rw + 0x40, rw, 0, 0x20, end - 0x10},
       "SetVariable argument Data " + HexString(end - 0x10) +
           " (32 bytes) lies outside guest memory"},
      {"ReadFile probing the size with a null Buffer",
       "FirmwareVolume2.ReadFile",
       {0, rw, 0, rw + 0x10, rw, rw, rw},
       ""}, // a probe
      {"ReadFile's *Buffer in read-only memory",
       "FirmwareVolume2.ReadFile",
       {0, rw, rw + 0x20, rw + 0x10, rw, rw, rw},
       "FirmwareVolume2.ReadFile argument *Buffer " + HexString(ro) +
           " (32 bytes) lies in read-only guest memory"},
      {"ReadSection's BufferSize running past the end",
       "FirmwareVolume2.ReadSection",
       {0, rw, 0, 0, rw + 0x20, end - 4, rw},
       "FirmwareVolume2.ReadSection argument BufferSize " + HexString(end - 4) +
           " (8 bytes) lies outside guest memory"},
      {"SetAcpiTable with a writable table of just its header",
       "AcpiSupport.SetAcpiTable",
       {0, rw + 0x80, 0, 0, rw + 0x10},
       ""},
      {"SetAcpiTable's table running past the end by its Length",
       "AcpiSupport.SetAcpiTable",
       {0, ro + 0xF00, 0, 0, rw + 0x10},
       "AcpiSupport.SetAcpiTable argument Table " + HexString(ro + 0xF00) +
           " (512 bytes) lies outside guest memory"},
      {"SetAcpiTable's header running past the end",
       "AcpiSupport.SetAcpiTable",
       {0, end - 0x10, 0, 0, rw + 0x10},
       "AcpiSupport.SetAcpiTable argument Table " + HexString(end - 0x10) +
           " (36 bytes) lies outside guest memory"},
      {"GetAcpiTable's TableKey in read-only memory",
       "AcpiSdt.GetAcpiTable",
       {0, rw, rw + 0x8, ro},
       "AcpiSdt.GetAcpiTable argument TableKey " + HexString(ro) +
           " (8 bytes) lies in read-only guest memory"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    const sim::ServicePointers *service = sim::PointerArgumentsOf(c.service);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.name);
    ASSERT_NE(service, nullptr);
    std::vector<uint64_t> arguments = c.arguments;
    arguments.resize(8, 0);
    const std::string fault = sim::CheckPointerArguments(*service, arguments.data(), pages.memory);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_THAT(fault, HasSubstr(c.fault));
    }
  }
}

// A function pointer is code only inside an executable range's own bytes.
TEST(GuestMemory, CodeIsOnlyTheExecutableBytes) {
  sim::GuestMemory memory;
  memory.Add(0x10000, 0x800, false, true);
  memory.Add(0x10800, 0x800, false, false);
  EXPECT_EQ(memory.Refusal(0x10000, 1, 1, sim::GuestAccess::Execute), "");
  EXPECT_EQ(memory.Refusal(0x107FF, 1, 1, sim::GuestAccess::Execute), "");
  for (uint64_t address : {uint64_t{0x10800}, uint64_t{0xFFFF}, uint64_t{0x11000}}) {
    EXPECT_EQ(memory.Refusal(address, 1, 1, sim::GuestAccess::Execute),
              "does not point into the image's code")
        << HexString(address);
  }
  EXPECT_EQ(memory.Refusal(0xFFFFFFFFFFFFFFF8, 16, 1, sim::GuestAccess::Read),
            "lies outside guest memory"); // a range that wraps
}

// Every service of the argument table is one the image can reach: a name that matched no trap
// would leave that service's pointers unchecked.
TEST(ServicePointers, EachNamesATrapOfTheEmulatorAndArgumentsItHas) {
  test::ScratchDir dir;
  sim::Platform platform(sim::Scenario::Default(),
                         dir.Write("ret.efi", test::BuildTestPe({0x31, 0xC0, 0xC3})));
  ASSERT_EQ(platform.Boot(), EFI_SUCCESS);
  ASSERT_NE(platform.emulator(), nullptr);
  const auto &traps = platform.emulator()->traps();
  for (const sim::ServicePointers &service : sim::AllServicePointers()) {
    const auto trap = std::find_if(traps.begin(), traps.end(), [&](const sim::ServiceTrap &t) {
      return std::string(t.name) == service.service;
    });
    ASSERT_NE(trap, traps.end()) << service.service;
    EXPECT_EQ(trap->pointers, &service) << service.service;
    for (const sim::PointerArgument &pointer : service.pointers) {
      EXPECT_LT(pointer.index, trap->argument_count) << service.service << " " << pointer.name;
    }
  }
}

// Code calling member `member` of the boot-services table (or the runtime-services table) with
// the registers `setup` loads, returning its status.
std::vector<uint8_t> CallService(bool runtime, uint32_t member, std::vector<uint8_t> setup) {
  constexpr uint8_t kRuntimeServices = offsetof(EFI_SYSTEM_TABLE, RuntimeServices);
  constexpr uint8_t kBootServices = offsetof(EFI_SYSTEM_TABLE, BootServices);
  // Room for it all first: g++ -O2 misreads a growth from the eight opening bytes.
  std::vector<uint8_t> code;
  code.reserve(32 + setup.size());
  code.insert(code.end(), {0x48, 0x83, 0xEC, 0x28}); // sub rsp, 0x28
  // mov rax, [rdx+table]
  code.insert(code.end(), {0x48, 0x8B, 0x42, runtime ? kRuntimeServices : kBootServices});
  code.insert(code.end(), setup.begin(), setup.end());
  code.insert(code.end(), {0xFF, 0x90}); // call [rax+member]
  for (unsigned i = 0; i < 4; i++) {
    code.push_back(static_cast<uint8_t>(member >> (8 * i)));
  }
  code.insert(code.end(), {0x48, 0x83, 0xC4, 0x28, 0xC3}); // add rsp, 0x28; ret
  return code;
}

// A map placing these globals at these RVAs.
std::string MapOf(const std::vector<std::pair<std::string, uint32_t>> &globals) {
  std::string map = " case\n\n Preferred load address is 0000000140000000\n\n"
                    "  Address         Publics by Value              Rva+Base       Lib:Object\n\n";
  for (const auto &[name, rva] : globals) {
    map += " 0003:00000000       " + name + "          " +
           HexString(test::TestPe::kImageBase + rva, 16).substr(2) + "     a.obj\n";
  }
  return map;
}

// What thermal-sim makes of images and maps that point the host where the image has no memory:
// the run stops with the fault and exit status 1; a map it cannot read is refused with 2.
TEST(Sandbox, ThermalSimStopsTheImageAtAnyPointerOutsideItsMemory) {
  using P = test::TestPe;
  constexpr uint32_t kAllocatePool = offsetof(EFI_BOOT_SERVICES, AllocatePool);
  constexpr uint32_t kLocateProtocol = offsetof(EFI_BOOT_SERVICES, LocateProtocol);
  const std::vector<uint8_t> kPoolSetup = {0xB9, 0x04, 0, 0, 0,  // mov ecx, EfiBootServicesData
                                           0xBA, 0x10, 0, 0, 0}; // mov edx, 16
  auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> kReturn = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
  // A PMIC_OPS table in .rdata whose ReadRegister is no address in the image.
  auto wild_slot = [&] {
    std::vector<uint8_t> file = test::BuildTestPe(kReturn);
    test::Put(file, 0x600 + PMIC_OPS_HEADER_SIZE, 0x12345678, 8);
    return file;
  };
  auto wild_table = [&] {
    std::vector<uint8_t> file = test::BuildTestPe(kReturn);
    test::Put(file, 0x808, 0x10, 8); // .data + 8: a table pointer to nowhere
    return file;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    std::string map; // "" for none; "->/dev/zero" for a link; "sparse" for a too large file
    std::string arguments;
    int status;
    std::vector<std::string> messages; // each in the output
  };
  const Case cases[] = {
      {"a valid call",
       test::BuildTestPe(
           CallService(false, kAllocatePool,
                       with(kPoolSetup, {0x4C, 0x8D, 0x44, 0x24, 0x30}))), // lea r8, [rsp+0x30]
       "",
       "",
       0,
       {"Entry point: EFI_SUCCESS"}},
      {"Interface outside",
       test::BuildTestPe(CallService(false, kLocateProtocol,
                                     {0x48, 0x8D, 0x4C, 0x24, 0x30,          // lea rcx, [rsp+0x30]
                                      0x31, 0xD2,                            // xor edx, edx
                                      0x41, 0xB8, 0x70, 0x00, 0x00, 0x00})), // mov r8d, 0x70
       "",
       "",
       1,
       {"image stopped: LocateProtocol argument Interface 0x70 (8 bytes) lies outside guest "
        "memory, in a call returning to case.efi+0x"}},
      {"Buffer misaligned",
       test::BuildTestPe(
           CallService(false, kAllocatePool, with(kPoolSetup, {0x4C, 0x8D, 0x44, 0x24, 0x31}))),
       "",
       "",
       1,
       {"image stopped: AllocatePool argument Buffer 0x", "(8 bytes) is not aligned to 8 bytes"}},
      {"Buffer in the code",
       test::BuildTestPe(CallService(false,
                                     kAllocatePool, // lea r8, [rip-25]: the code's first byte
                                     with(kPoolSetup, {0x4C, 0x8D, 0x05, 0xE7, 0xFF, 0xFF, 0xFF}))),
       "",
       "",
       1,
       {"image stopped: AllocatePool argument Buffer 0x",
        "(8 bytes) lies in read-only guest memory"}},
      {"settings past the image",
       test::BuildTestPe(kReturn),
       MapOf({{"?mThermalSettings@@3UTHERMAL_SETTINGS@@A", P::kSizeOfImage - 4}}),
       "",
       1,
       {"image stopped: the report's mThermalSettings 0x",
        "(" + std::to_string(sizeof(THERMAL_SETTINGS)) + " bytes) lies outside guest memory",
        "Thermal settings: unavailable (mThermalSettings lies where the image cannot read"}},
      {"mPmicOps misaligned",
       test::BuildTestPe(kReturn),
       MapOf({{"mPmicOps", P::kDataRva + 1}}),
       "--call ReadRegister 0",
       1,
       {"image stopped: --call ReadRegister: mPmicOps 0x", "(8 bytes) is not aligned to 8 bytes",
        "result: did not return"}},
      {"table pointer wild",
       wild_table(),
       MapOf({{"mPmicOps", P::kDataRva + 8}}),
       "--call ReadRegister 0",
       1,
       {"image stopped: --call ReadRegister: the PMIC_OPS table 0x10 (" +
        std::to_string(sizeof(PMIC_OPS)) + " bytes) lies outside guest memory"}},
      {"slot outside the code",
       wild_slot(),
       MapOf({{"mPmicOps", P::kDataRva}}),
       "--call ReadRegister 0",
       1,
       {"image stopped: --call ReadRegister: slot ReadRegister 0x12345678 does not point into "
        "the image's code"}},
      {"map is /dev/zero",
       test::BuildTestPe(kReturn),
       "->/dev/zero",
       "",
       2,
       {"case.map: not a regular file"}},
      {"map too large",
       test::BuildTestPe(kReturn),
       "sparse",
       "",
       2,
       {"case.map: larger than the " + std::to_string(sim::kMaxLinkMapSize) + " bytes"}},
      {"map line unreadable",
       test::BuildTestPe(kReturn),
       MapOf({{"mPmicOps", P::kDataRva}}) + " 0001:00000010       Cut          000000014\n",
       "",
       2,
       {"case.map line 8: not a symbol (location, name, 16-digit address): ' 0001:00000010"}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    test::ScratchDir dir;
    const std::string image = dir.Write("case.efi", c.image);
    const std::string map = dir.path() + "/case.map";
    if (c.map == "->/dev/zero") {
      std::filesystem::create_symlink("/dev/zero", map);
    } else if (c.map == "sparse") {
      std::ofstream(map) << MapOf({});
      std::filesystem::resize_file(map, sim::kMaxLinkMapSize + 1);
    } else if (!c.map.empty()) {
      std::ofstream(map) << c.map;
    }
    const test::CommandRun run = test::RunThermalSim("--image " + image + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << "case " << i << " (" << c.what << "): " << run.out;
    for (const std::string &message : c.messages) {
      EXPECT_THAT(run.out, HasSubstr(message)) << "case " << i << " (" << c.what << ")";
    }
    if (c.status == 0) {
      EXPECT_THAT(run.out, Not(HasSubstr("image stopped"))) << "case " << i;
    }
  }
}

// The reader names the line it cannot read; absolute symbols and the lines around the symbol
// lists are no symbols and no errors.
TEST(LinkMap, ALineThatIsNoTextOrNoSymbolIsNamed) {
  const std::string head = " Preferred load address is 0000000140000000\n"
                           " 0001:00000000 00003573H .text                   CODE\n"
                           "  Address         Publics by Value              Rva+Base\n"
                           " 0000:00000000       __ImageBase                0000000000000000\n";
  const sim::LinkMap map = sim::LinkMap::Parse(
      head + " 0001:00000a12       _ModuleEntryPoint          0000000140001a12     a.obj\n"
             "\n entry point at         0001:00000a12\n\n Static symbols\n");
  ASSERT_EQ(map.symbols().size(), 1u);
  EXPECT_EQ(map.symbols()[0].name, "_ModuleEntryPoint");
  struct Case {
    const char *name;
    std::string text;
    const char *error;
  };
  const Case cases[] = {
      {"a NUL byte in a symbol line", head + std::string(" 0001:00000a12 \0 x\n", 19),
       "line 5: holds the byte 0x00"},
      {"a symbol line cut short",
       head + " 0001:00000a12       _ModuleEntryPoint          00000001400\n",
       "line 5: not a symbol"},
      {"a load address that is no number", " Preferred load address is 14000000G\n",
       "line 1: preferred load address '14000000G'"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    try {
      sim::LinkMap::Parse(cases[i].text);
      ADD_FAILURE() << "case " << i << " (" << cases[i].name << ") was read";
    } catch (const sim::LinkMapError &error) {
      EXPECT_THAT(error.what(), HasSubstr(cases[i].error)) << "case " << i << ": " << cases[i].name;
    }
  }
}

} // namespace
