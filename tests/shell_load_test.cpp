// The shipped image loaded by a real firmware's shell (OVMF under QEMU, no SoC behind it): it
// must load, be relocated, call the firmware's boot services through start-up and end up where
// a machine without a running PM timer leaves it, in the first timed wait, with no exception.
// First the check itself, on memory built here, then the image on two QEMU machines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "compare_log.h"
#include "driver/platform/PciExpress.h"
#include "driver/uefi/UefiTables.h"
#include "sim/emulator/link_map.h"
#include "sim/emulator/pe_image.h"
#include "sim/platform.h"
#include "support/loaded_image_check.h"
#include "support/qemu_shell.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// ---- The check on memory built here ----

constexpr uint64_t kLoadBase = 0x0DE17000;
constexpr uint64_t kStack = 0x0FEF0000;
constexpr uint32_t kCaller = 0x1040, kWaitLoop = 0x1060;
constexpr uint32_t kRdataPointer = test::TestPe::kRdataRva + 0x10;

// Caller: call WaitLoop; ret. WaitLoop: in eax, dx; jmp back to the in. A relocated pointer sits
// in .rdata, where the loader's work can be checked (writable .data is the program's to change).
sim::PeImage WaitingImage() {
  std::vector<uint8_t> code(kWaitLoop - test::TestPe::kTextRva + 3, 0xCC);
  const size_t call = kCaller - test::TestPe::kTextRva;
  code[call] = 0xE8;
  test::Put(code, call + 1, kWaitLoop - (kCaller + 5), 4);
  code[call + 5] = 0xC3;
  const size_t wait = kWaitLoop - test::TestPe::kTextRva;
  code[wait] = 0xED;
  code[wait + 1] = 0xEB;
  code[wait + 2] = 0xFD;
  std::vector<uint8_t> file = test::BuildTestPe(code);
  test::Put(file, 0x600 + (kRdataPointer - test::TestPe::kRdataRva),
            test::TestPe::kImageBase + test::TestPe::kDataRva, 8);
  test::Put(file, test::TestPe::kRelocFile, test::TestPe::kRdataRva, 4);
  test::Put(file, test::TestPe::kRelocEntry, 0xA000 | (kRdataPointer & 0xFFF), 2);
  return sim::ParsePeImage(file);
}

const sim::LinkMap &WaitingImageMap() {
  static const sim::LinkMap map = sim::LinkMap::Parse(
      " Preferred load address is 0000000140000000\n"
      " 0001:00000040       Caller                     0000000140001040     a.obj\n"
      " 0001:00000060       WaitLoop                   0000000140001060     a.obj\n");
  return map;
}

// Guest memory as separate regions, read only where one holds all the bytes asked for.
struct Snapshot {
  std::map<uint64_t, std::vector<uint8_t>> regions;

  test::GuestMemoryReader Reader() const {
    return [this](uint64_t address, size_t size) -> std::optional<std::vector<uint8_t>> {
      for (const auto &[start, bytes] : regions) {
        if (address >= start && address + size <= start + bytes.size()) {
          return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(address - start),
                                      bytes.begin() +
                                          static_cast<ptrdiff_t>(address - start + size));
        }
      }
      return std::nullopt;
    };
  }
};

struct LoadCase {
  const char *what;
  uint64_t placed_at = kLoadBase;     // where the bytes are in memory
  uint64_t relocated_for = kLoadBase; // the base the relocations were applied for
  uint64_t rip = kLoadBase + kWaitLoop;
  size_t changed_byte = 0;       // image offset of a byte changed after loading, 0 for none
  uint64_t image_base_field = 0; // written into the loaded headers' ImageBase, 0 to leave it
  bool return_address_on_stack = true;
  std::optional<uint64_t> base;   // what FindImageBase should find
  const char *difference = "";    // the start of the first difference, "" for none
  std::vector<std::string> chain; // what CallChain should give
};

TEST(LoadedImageCheck, FindsTheBaseHoldsTheImageToItsFileAndWalksTheCallers) {
  const sim::PeImage pe = WaitingImage();
  const std::vector<LoadCase> cases = {
      {.what = "loaded and relocated", .base = kLoadBase, .chain = {"WaitLoop", "Caller"}},
      {.what = "the loader wrote the new base into the headers",
       .image_base_field = kLoadBase,
       .base = kLoadBase,
       .chain = {"WaitLoop", "Caller"}},
      {.what = "the headers' ImageBase is neither base",
       .image_base_field = 0x1000,
       .base = kLoadBase,
       .difference = "headers+0x",
       .chain = {"WaitLoop", "Caller"}},
      {.what = "copied without relocating",
       .relocated_for = test::TestPe::kImageBase,
       .base = kLoadBase,
       .difference = "the address at .rdata+0x10 holds 0x140003000, relocated 0xDE1A000",
       .chain = {"WaitLoop", "Caller"}},
      {.what = "a code byte away from the instruction pointer changed",
       .changed_byte = test::TestPe::kTextRva + 0x100,
       .base = kLoadBase,
       .difference = ".text+0x100 holds 0xFF where the file has 0x0",
       .chain = {"WaitLoop", "Caller"}},
      {.what = "no return address after a call to the wait on the stack",
       .return_address_on_stack = false,
       .base = kLoadBase,
       .chain = {"WaitLoop"}},
      {.what = "the instruction pointer outside the code",
       .rip = kLoadBase + test::TestPe::kRdataRva + 0x40},
      {.what = "the code at a base no loader would choose",
       .placed_at = kLoadBase + 0x10,
       .relocated_for = kLoadBase + 0x10,
       .rip = kLoadBase + 0x10 + kWaitLoop},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot memory;
    std::vector<uint8_t> image(pe.size_of_image);
    sim::MapPeImage(pe, image.data(), c.relocated_for);
    if (c.changed_byte != 0) {
      image[c.changed_byte] ^= 0xFF;
    }
    if (c.image_base_field != 0) {
      test::Put(image, test::TestPe::kOptional + 24, c.image_base_field, 8);
    }
    memory.regions[c.placed_at] = image;
    // The stack: a pointer into the code that follows no call, then the return address into
    // Caller, then the firmware's.
    std::vector<uint8_t> stack(test::kStackScanBytes, 0);
    test::Put(stack, 0x08, c.placed_at + kWaitLoop + 1, 8);
    test::Put(stack, 0x30, c.return_address_on_stack ? c.placed_at + kCaller + 5 : 0, 8);
    test::Put(stack, 0x48, 0x0FF0A424, 8);
    memory.regions[kStack] = stack;

    const test::GuestMemoryReader read = memory.Reader();
    const std::optional<uint64_t> base = test::FindImageBase(pe, read, c.rip);
    EXPECT_EQ(base, c.base);
    if (!base) {
      continue;
    }
    const test::LoadedImageComparison comparison = test::CompareLoadedImage(pe, *base, read);
    if (*c.difference == '\0') {
      EXPECT_THAT(comparison.differences, IsEmpty());
    } else {
      EXPECT_THAT(comparison.differences, ElementsAre(HasSubstr(c.difference)));
    }
    EXPECT_EQ(comparison.relocations_checked, 1u);
    EXPECT_EQ(test::CallChain(pe, WaitingImageMap(), *base, {.rip = c.rip, .rsp = kStack}, read),
              c.chain);
  }
}

// A sample in the firmware's timer handler: the frame the CPU pushed gives the interrupted code
// and its stack; a frame with another code selector, or a return address alone, is no frame.
TEST(LoadedImageCheck, AnInterruptFrameOnTheStackGivesTheInterruptedImageCode) {
  const sim::PeImage pe = WaitingImage();
  Snapshot memory;
  std::vector<uint8_t> image(pe.size_of_image);
  sim::MapPeImage(pe, image.data(), kLoadBase);
  memory.regions[kLoadBase] = image;
  constexpr uint64_t kCs = 0x38, kSs = 0x30, kInterruptedRsp = kStack + 0x800;
  std::vector<uint8_t> stack(test::kInterruptFrameScanBytes + 0x100, 0);
  test::Put(stack, 0x40, kLoadBase + kCaller + 5, 8); // a return address, not a frame
  test::Put(stack, 0x48, 0x10, 8);
  const size_t frame = 0x300; // above the handler's saved registers
  const uint64_t words[] = {kLoadBase + kWaitLoop, kCs, 0x297, kInterruptedRsp, kSs};
  for (size_t i = 0; i < std::size(words); i++) {
    test::Put(stack, frame + 8 * i, words[i], 8);
  }
  test::Put(stack, 0x800 + 0x30, kLoadBase + kCaller + 5, 8);
  memory.regions[kStack] = stack;
  const test::CpuSample handler = {.rip = 0x0F026707, .rsp = kStack, .cs = kCs, .ss = kSs};

  const auto interrupted =
      test::InterruptedImageCode(pe, WaitingImageMap(), kLoadBase, handler, memory.Reader());
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->rip, kLoadBase + kWaitLoop);
  EXPECT_EQ(interrupted->rsp, kInterruptedRsp);
  EXPECT_EQ(test::CallChain(pe, WaitingImageMap(), kLoadBase, *interrupted, memory.Reader()),
            (std::vector<std::string>{"WaitLoop", "Caller"}));
  test::CpuSample other_selector = handler;
  other_selector.cs = 0x28;
  EXPECT_FALSE(test::InterruptedImageCode(pe, WaitingImageMap(), kLoadBase, other_selector,
                                          memory.Reader()));
}

// ---- The shipped image in the firmware's shell ----

// The machine boots to the shell in a few seconds of software emulation; the bounds only end a
// run that went wrong.
constexpr auto kShellWait = 120s;
constexpr auto kImageWait = 60s;
constexpr auto kPollPeriod = 100ms;
constexpr int kStaySamples = 10;
constexpr uint8_t kInEaxDx = 0xED;
// The first eight bytes of each table and the type of the HOB list's first HOB.
constexpr uint64_t kSystemTableSignature = 0x5453595320494249;     // "IBI SYST"
constexpr uint64_t kBootServicesSignature = 0x56524553544F4F42;    // "BOOTSERV"
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544E5552; // "RUNTSERV"
constexpr uint64_t kHandoffHobType = 0x0001;

// With -Oz and link-time optimisation, the PM-timer wait is inlined into the register poll of the
// PMC handshake, and that into the entry point: the chain the map names for the first timed wait.
const std::vector<std::string> kFirstTimedWait = {"WaitRegisterBitsClear", "_ModuleEntryPoint"};

struct ShellRun {
  std::string console;
  std::optional<uint64_t> base;
  test::LoadedImageComparison comparison;
  std::vector<std::string> functions;           // of each sample taken once the image was found
  std::vector<std::vector<std::string>> chains; // of each sample
  bool timer_read_seen = false;                 // a sample at an in from the PM timer's port
  int interrupted_samples = 0;                  // taken in the firmware's interrupt handler
  std::map<std::string, uint64_t> globals;      // the driver's, by name, at the wait
  std::map<std::string, uint64_t> pointed;      // the first eight bytes each global points at
  std::optional<uint32_t> firmware_revision;    // the system table header's, as the firmware set it
  std::string why_stopped;                      // when the image was never found
};

bool ConsoleHas(test::QemuShellMachine &qemu, const char *text) {
  return qemu.Console().find(text) != std::string::npos;
}

// Globals start-up sets from the firmware's tables and the HOB list.
const char *const kStartupGlobals[] = {"mSystemTable", "mBootServices", "mRuntimeServices",
                                       "mHobList",     "mPlatformInfo", "mPmicOps"};

void ReadGlobals(test::QemuShellMachine &qemu, const sim::LinkMap &map, uint64_t base,
                 ShellRun &run) {
  for (const char *name : kStartupGlobals) {
    const sim::LinkMapSymbol *symbol = map.Find(name);
    const auto value = symbol == nullptr ? std::nullopt : qemu.Read(base + symbol->rva, 8);
    if (!value) {
      continue;
    }
    run.globals[name] = test::Le64(*value);
    if (const auto pointed = qemu.Read(test::Le64(*value), 8)) {
      run.pointed[name] = test::Le64(*pointed);
    }
  }
  if (run.globals.contains("mSystemTable")) {
    const uint64_t field = run.globals["mSystemTable"] + offsetof(EFI_SYSTEM_TABLE, Hdr) +
                           offsetof(EFI_TABLE_HEADER, Revision);
    if (const auto revision = qemu.Read(field, sizeof(uint64_t))) {
      run.firmware_revision = static_cast<uint32_t>(test::Le64(*revision)); // the low four bytes
    }
  }
}

// Boots the machine, skips the shell's countdown, waits until the CPU is in the image's code,
// then samples where it stays and compares the image in memory with its file.
ShellRun LoadInShell(const test::QemuTools &tools, const std::string &machine,
                     const std::string &image_path, const sim::PeImage &pe,
                     const sim::LinkMap &map) {
  const test::ScratchDir dir;
  ShellRun run;
  {
    test::QemuShellMachine qemu(tools, machine, image_path, dir.Path(machine));
    const auto shell_deadline = std::chrono::steady_clock::now() + kShellWait;
    // A shell that counts down is skipped on; one that runs the script at once is not waited for.
    while (!ConsoleHas(qemu, test::kStartupCountdown) && !ConsoleHas(qemu, test::kScriptRunning) &&
           qemu.Running() && std::chrono::steady_clock::now() < shell_deadline) {
      std::this_thread::sleep_for(kPollPeriod);
    }
    if (ConsoleHas(qemu, test::kStartupCountdown)) {
      qemu.PressKey("ret");
    }
    const auto image_deadline = std::chrono::steady_clock::now() + kImageWait;
    while (!run.base) {
      if (ConsoleHas(qemu, test::kExceptionDump)) {
        run.why_stopped = "the firmware reported an exception";
      } else if (!qemu.Running()) {
        run.why_stopped = "the machine stopped";
      } else if (std::chrono::steady_clock::now() > image_deadline) {
        run.why_stopped = "the CPU never stayed in the image's code";
      }
      if (!run.why_stopped.empty()) {
        break;
      }
      run.base = test::FindImageBase(pe, qemu.Reader(), qemu.Registers().rip);
      std::this_thread::sleep_for(kPollPeriod);
    }
    for (int sample = 0; run.base && sample < kStaySamples; sample++) {
      test::CpuSample cpu = qemu.Registers();
      // A timer tick the firmware was handling counts for the code it interrupted.
      if (test::FunctionAt(pe, map, *run.base, cpu.rip).empty()) {
        const auto interrupted = test::InterruptedImageCode(pe, map, *run.base, cpu, qemu.Reader());
        cpu = interrupted.value_or(cpu);
        run.interrupted_samples += interrupted ? 1 : 0;
      }
      run.functions.push_back(test::FunctionAt(pe, map, *run.base, cpu.rip));
      run.chains.push_back(test::CallChain(pe, map, *run.base, cpu, qemu.Reader()));
      const auto at = qemu.Read(cpu.rip, 1);
      run.timer_read_seen |=
          at && (*at)[0] == kInEaxDx &&
          (cpu.rdx & ~PCU_ACPI_BASE_ADDRESS_MASK & 0xFFFF) == ACPI_PM_TIMER_OFFSET;
      std::this_thread::sleep_for(kPollPeriod);
    }
    if (run.base) {
      run.comparison = test::CompareLoadedImage(pe, *run.base, qemu.Reader());
      ReadGlobals(qemu, map, *run.base, run);
    }
    run.console = qemu.Console();
  }
  return run;
}

// The shipped image and a machine to load it in, or the test is skipped (failed instead when
// THERMAL_REQUIRE_TOOLS is set and QEMU or OVMF is missing).
class InShell : public ::testing::Test {
protected:
  // The image the test loads, and the variable that names it.
  virtual std::string ImagePath() const { return sim::Platform::FirmwareImagePath(); }
  virtual const char *ImageVariable() const { return "THERMAL_FIRMWARE_IMAGE"; }

  void SetUp() override {
    image_ = ImagePath();
    if (image_.empty()) {
      GTEST_SKIP() << ImageVariable() << " names no firmware image";
    }
    std::optional<test::QemuTools> tools = test::FindQemuTools();
    if (!tools) {
      if (std::getenv("THERMAL_REQUIRE_TOOLS") != nullptr) {
        FAIL() << "qemu-system-x86_64 or OVMF is missing (THERMAL_REQUIRE_TOOLS is set): "
                  "install the Debian packages qemu-system-x86 and ovmf";
      }
      GTEST_SKIP() << "qemu-system-x86_64 or OVMF missing";
    }
    tools_ = *tools;
  }

  std::string image_;
  test::QemuTools tools_;
};

size_t ReadOnlyRelocations(const sim::PeImage &pe) {
  size_t count = 0;
  for (uint32_t fixup : pe.dir64_fixups) {
    count += pe.SectionAt(fixup)->writable() ? 0 : 1;
  }
  return count;
}

class ShippedImageInShell : public InShell, public ::testing::WithParamInterface<const char *> {};

TEST_P(ShippedImageInShell, LoadsRelocatesAndWaitsOnThePmTimerUnderTheEntryPoint) {
  const sim::PeImage pe = sim::LoadPeFile(image_);
  const std::optional<sim::LinkMap> map = sim::LinkMap::Load(sim::LinkMapPathFor(image_));
  ASSERT_TRUE(map) << "no link map beside " << image_;

  const ShellRun run = LoadInShell(tools_, GetParam(), image_, pe, *map);
  ASSERT_TRUE(run.base) << run.why_stopped << "; console:\n" << run.console;
  EXPECT_THAT(run.console, Not(HasSubstr(test::kExceptionDump)));
  EXPECT_NE(*run.base, pe.image_base) << "the firmware loads at its own address: relocated";
  EXPECT_THAT(run.comparison.differences, IsEmpty());
  EXPECT_EQ(run.comparison.relocations_checked, ReadOnlyRelocations(pe));
  EXPECT_GT(run.comparison.relocations_checked, 0u);
  EXPECT_THAT(run.functions, Each(kFirstTimedWait[0]))
      << run.interrupted_samples << " samples were taken in an interrupt handler";
  EXPECT_THAT(run.chains, Each(kFirstTimedWait));
  EXPECT_TRUE(run.timer_read_seen) << "no sample at the PM timer's in instruction";

  ASSERT_EQ(run.globals.size(), std::size(kStartupGlobals)) << "a global missing from the map";
  // Start-up took the firmware's tables and its HOB list by their layouts and GUIDs, as a
  // reader of those tables that knows only their signatures sees them.
  EXPECT_EQ(run.pointed.at("mSystemTable"), kSystemTableSignature);
  EXPECT_EQ(run.pointed.at("mBootServices"), kBootServicesSignature);
  EXPECT_EQ(run.pointed.at("mRuntimeServices"), kRuntimeServicesSignature);
  EXPECT_EQ(run.pointed.at("mHobList") & 0xFFFF, kHandoffHobType);
  // This firmware has no platform record, so no PMIC variant is chosen.
  EXPECT_EQ(run.globals.at("mPlatformInfo"), 0u);
  EXPECT_EQ(run.globals.at("mPmicOps"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Machines, ShippedImageInShell, ::testing::Values("pc", "q35"),
                         [](const auto &info) { return std::string(info.param); });

// The check of the check: the same image with an invalid opcode over its entry point makes the
// firmware print its exception dump, and the image is never found running.
using ShippedImageInShellCheck = InShell;

TEST_F(ShippedImageInShellCheck, AnExceptionInTheImageIsSeenInTheConsole) {
  sim::PeImage pe = sim::LoadPeFile(image_);
  const sim::PeSection &text = *pe.SectionAt(pe.entry_rva);
  const size_t entry = text.raw_offset + (pe.entry_rva - text.rva);
  pe.file.at(entry) = 0x0F; // ud2
  pe.file.at(entry + 1) = 0x0B;
  const test::ScratchDir dir;
  const std::string patched = dir.Write("ThermalDxe.efi", pe.file);
  const sim::LinkMap map = sim::LinkMap::Parse("");

  const ShellRun run = LoadInShell(tools_, "q35", patched, pe, map);
  EXPECT_EQ(run.why_stopped, "the firmware reported an exception");
  EXPECT_THAT(run.console, HasSubstr("Exception Type - 06(#UD - Invalid Opcode)"));
  EXPECT_FALSE(run.base);
}

// ---- The debug image in the firmware's shell ----

// The debug image (THERMAL_DEBUG_FIRMWARE_IMAGE, build/firmware-debug/ThermalDxe.efi) on the
// same machines. The driver's UART is the 16550 at 0x3F8, the port QEMU's -serial writes to the
// file the console is read from, the shell's own output interleaved; OVMF's debug messages go
// to the debug console port 0x402, which is not wired here.
class DebugImageInShell : public InShell, public ::testing::WithParamInterface<const char *> {
protected:
  std::string ImagePath() const override {
    const char *path = std::getenv("THERMAL_DEBUG_FIRMWARE_IMAGE");
    return path != nullptr ? path : "";
  }
  const char *ImageVariable() const override { return "THERMAL_DEBUG_FIRMWARE_IMAGE"; }
};

// The driver's lines on this firmware, in order, up to the PMC handshake's wait: the firmware
// revision and the HOB list as OVMF gives them, no platform-info record in that list (so no
// PMIC variant), and no thermal policy protocol. The wait never ends, so nothing follows.
std::vector<std::string> OvmfLinesUpToThePmcWait(uint32_t firmware_revision, uint64_t hob_list) {
  char revision[32], hobs[64];
  std::snprintf(revision, sizeof revision, "0x%08X", firmware_revision);
  std::snprintf(hobs, sizeof hobs, "0x%llX", static_cast<unsigned long long>(hob_list));
  return {
      std::string("ThermalDxe: INFO entry, firmware revision ") + revision,
      std::string("ThermalDxe: INFO HOB list at ") + hobs,
      "ThermalDxe: WARN no platform-info record: no PMIC variant, no table patches",
      "ThermalDxe: INFO no thermal policy, built-in defaults: EFI_NOT_FOUND (0x800000000000000E)",
  };
}

TEST_P(DebugImageInShell, SerialOutputHoldsTheDriversLinesUpToThePmcHandshakesWait) {
  const sim::PeImage pe = sim::LoadPeFile(image_);
  const std::optional<sim::LinkMap> map = sim::LinkMap::Load(sim::LinkMapPathFor(image_));
  ASSERT_TRUE(map) << "no link map beside " << image_;

  const ShellRun run = LoadInShell(tools_, GetParam(), image_, pe, *map);
  ASSERT_TRUE(run.base) << run.why_stopped << "; console:\n" << run.console;
  EXPECT_THAT(run.console, Not(HasSubstr(test::kExceptionDump)));
  EXPECT_TRUE(run.timer_read_seen) << "no sample at the PM timer's in instruction";
  ASSERT_TRUE(run.firmware_revision) << "the system table could not be read";
  ASSERT_TRUE(run.globals.contains("mHobList")) << "mHobList missing from the map";
  // This firmware has no platform record, so no PMIC variant is chosen: as the log says.
  EXPECT_EQ(run.globals.at("mPlatformInfo"), 0u);
  std::vector<std::string> lines;
  for (const report::LogLine &line : report::ParseDriverLog(run.console).lines) {
    lines.push_back(line.text);
  }
  EXPECT_THAT(lines, ::testing::ElementsAreArray(OvmfLinesUpToThePmcWait(
                         *run.firmware_revision, run.globals.at("mHobList"))))
      << "console:\n"
      << run.console;
}

INSTANTIATE_TEST_SUITE_P(Machines, DebugImageInShell, ::testing::Values("pc", "q35"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
