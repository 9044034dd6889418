// A seeded campaign of damaged firmware images: the shipped image with a bit or byte flipped,
// a header field or a base relocation changed, or the file cut short, booted as thermal-sim
// boots it (entry point, ready-to-boot, the report's settings, a slot call). Whatever the
// damage, the host must not crash or report a sanitizer error: the load is refused with a
// PeImageError, or the boot ends with the image stopped or returned.
//
// Each case runs in a child process, so that a crash is one case's failure, printed with its
// seed and edit. THERMAL_IMAGE_CAMPAIGN_CASES and THERMAL_IMAGE_CAMPAIGN_SEED run a longer
// campaign, or another one (scripts/image-campaign).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "report.h"
#include "sim/core/hex.h"
#include "sim/emulator/link_map.h"
#include "sim/emulator/pe_image.h"
#include "sim/platform.h"
#include "sim/pmic_slot_call.h"
#include "support/scratch_dir.h"
#include "support/test_pe_image.h"

namespace {

using sim::HexString;

constexpr uint64_t kCampaignCases = 200;
constexpr uint64_t kCampaignSeed = 1;
// A runaway image is stopped by the instruction budget; this is some twenty times what a boot
// of the shipped image executes, so that a damaged loop ends soon.
constexpr uint64_t kInstructionBudget = 5'000'000;
// Longer than any case takes under the sanitizers: a case still running is hung.
constexpr unsigned kCaseSeconds = 120;

uint64_t EnvironmentNumber(const char *name, uint64_t fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 0) : fallback;
}

// A header field the loader reads: where it lies in the file, and its width.
struct HeaderField {
  std::string name;
  size_t offset;
  unsigned width;
};

// The shipped image and the parts of its file the edits aim at.
struct Shipped {
  std::vector<uint8_t> file;
  sim::PeImage pe;
  std::string map;
  std::vector<HeaderField> fields;
  size_t text_start = 0, text_size = 0;   // .text's file data
  size_t reloc_start = 0, reloc_size = 0; // the relocation directory's file data
};

uint64_t Get(const std::vector<uint8_t> &file, size_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    value |= uint64_t{file.at(offset + i)} << (8 * i);
  }
  return value;
}

// The PE32+ layout, as the loader reads it (sim/emulator/pe_image.cpp).
std::vector<HeaderField> HeaderFields(const std::vector<uint8_t> &file, const sim::PeImage &pe) {
  constexpr size_t kLfanew = 0x3C, kFileHeader = 4, kOptionalHeader = 24, kSectionHeader = 40;
  const size_t at = Get(file, kLfanew, 4);
  const size_t opt = at + kOptionalHeader;
  const size_t reloc = opt + 112 + 5 * 8;
  std::vector<HeaderField> fields = {
      {"e_lfanew", kLfanew, 4},
      {"Machine", at + kFileHeader, 2},
      {"NumberOfSections", at + kFileHeader + 2, 2},
      {"SizeOfOptionalHeader", at + kFileHeader + 16, 2},
      {"Magic", opt, 2},
      {"AddressOfEntryPoint", opt + 16, 4},
      {"ImageBase", opt + 24, 8},
      {"SectionAlignment", opt + 32, 4},
      {"SizeOfImage", opt + 56, 4},
      {"SizeOfHeaders", opt + 60, 4},
      {"Subsystem", opt + 68, 2},
      {"NumberOfRvaAndSizes", opt + 108, 4},
      {"BaseRelocation.VirtualAddress", reloc, 4},
      {"BaseRelocation.Size", reloc + 4, 4},
  };
  const size_t sections = opt + Get(file, at + kFileHeader + 16, 2);
  for (size_t n = 0; n < pe.sections.size(); n++) {
    const size_t header = sections + n * kSectionHeader;
    const std::string section = pe.sections[n].name + ".";
    fields.push_back({section + "VirtualSize", header + 8, 4});
    fields.push_back({section + "VirtualAddress", header + 12, 4});
    fields.push_back({section + "SizeOfRawData", header + 16, 4});
    fields.push_back({section + "PointerToRawData", header + 20, 4});
    fields.push_back({section + "Characteristics", header + 36, 4});
  }
  return fields;
}

Shipped LoadShipped(const std::string &path) {
  Shipped shipped;
  std::ifstream in(path, std::ios::binary);
  shipped.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  shipped.pe = sim::ParsePeImage(shipped.file);
  shipped.map = sim::LinkMapPathFor(path);
  shipped.fields = HeaderFields(shipped.file, shipped.pe);
  for (const sim::PeSection &section : shipped.pe.sections) {
    if (section.executable() && shipped.text_size == 0) {
      shipped.text_start = section.raw_offset;
      shipped.text_size = std::min(section.raw_size, section.virtual_size);
    }
  }
  const auto reloc =
      std::find_if(shipped.fields.begin(), shipped.fields.end(), [](const HeaderField &field) {
        return field.name == "BaseRelocation.VirtualAddress";
      });
  const uint32_t rva = static_cast<uint32_t>(Get(shipped.file, reloc->offset, 4));
  if (const sim::PeSection *section = shipped.pe.SectionAt(rva)) {
    shipped.reloc_start = section->raw_offset + (rva - section->rva);
    shipped.reloc_size = Get(shipped.file, reloc->offset + 4, 4);
  }
  return shipped;
}

struct Edit {
  std::string what;
  std::vector<uint8_t> file;
};

void Set(std::vector<uint8_t> &file, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; i++) {
    file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Where a file offset lies, for the edit's description: ".text+0x4DA", or the file offset.
std::string Where(const Shipped &shipped, size_t offset) {
  for (const sim::PeSection &section : shipped.pe.sections) {
    if (offset >= section.raw_offset && offset < uint64_t{section.raw_offset} + section.raw_size) {
      return section.name + "+" + HexString(offset - section.raw_offset) + " (RVA " +
             HexString(section.rva + (offset - section.raw_offset)) + ")";
    }
  }
  return "file offset " + HexString(offset);
}

// One seeded edit of the shipped image, with its description.
Edit SeededEdit(const Shipped &shipped, uint64_t seed) {
  std::mt19937_64 random(seed);
  auto below = [&](uint64_t bound) { return bound == 0 ? 0 : random() % bound; };
  Edit edit{.file = shipped.file};
  std::vector<uint8_t> &file = edit.file;
  enum Kind { TextBit, TextByte, FileByte, Header, Relocation, Truncation, kKinds };
  auto kind = static_cast<Kind>(below(kKinds));
  if (kind == Relocation && shipped.reloc_size < 2) {
    kind = FileByte; // an image without relocations
  }
  switch (kind) {
  case TextBit: {
    const size_t at = shipped.text_start + below(shipped.text_size);
    const unsigned bit = static_cast<unsigned>(below(8));
    file[at] ^= static_cast<uint8_t>(1 << bit);
    edit.what = "bit " + std::to_string(bit) + " of " + Where(shipped, at) +
                " flipped: " + HexString(shipped.file[at], 2) + " -> " + HexString(file[at], 2);
    break;
  }
  case TextByte:
  case FileByte: {
    const bool text = random() % 2 == 0;
    const size_t at = text ? shipped.text_start + below(shipped.text_size) : below(file.size());
    file[at] = static_cast<uint8_t>(random());
    edit.what = "byte at " + Where(shipped, at) + " set: " + HexString(shipped.file[at], 2) +
                " -> " + HexString(file[at], 2);
    break;
  }
  case Header: {
    const HeaderField &field = shipped.fields[below(shipped.fields.size())];
    const uint64_t old = Get(file, field.offset, field.width);
    const uint64_t mask = field.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * field.width)) - 1;
    const uint64_t choices[] = {0,
                                1,
                                old + 1,
                                old - 1,
                                old ^ (uint64_t{1} << below(8 * field.width)),
                                old + 0x1000,
                                old - 0x1000,
                                mask,
                                random()};
    const uint64_t value = choices[below(std::size(choices))] & mask;
    Set(file, field.offset, value, field.width);
    edit.what = "header " + field.name + " " + HexString(old) + " -> " + HexString(value);
    break;
  }
  case Relocation: {
    const size_t at = shipped.reloc_start + below(shipped.reloc_size / 2) * 2;
    const uint64_t old = Get(file, at, 2);
    // A DIR64 entry to another offset of its page, or any word at all (a type, or part of a
    // block's PageRVA or BlockSize).
    const uint64_t value = random() % 2 == 0 ? 0xA000 | below(0x1000) : below(0x10000);
    Set(file, at, value, 2);
    edit.what = "relocation word at " + Where(shipped, at) + " " + HexString(old) + " -> " +
                HexString(value);
    break;
  }
  case Truncation:
  case kKinds: {
    // At least the DOS signature, so that the file is still taken for a PE image (a shorter
    // one goes to the host build's loader).
    constexpr size_t kDosSignature = 2;
    const size_t size = kDosSignature + below(file.size() - kDosSignature);
    file.resize(size);
    edit.what = "file cut to " + std::to_string(size) + " of " +
                std::to_string(shipped.file.size()) + " bytes";
    break;
  }
  }
  edit.what = "seed " + std::to_string(seed) + ": " + edit.what;
  return edit;
}

// Each `mov r8, r14` of the code made `mov r8b, r14b`: the table loader then hands a service
// a pointer of one byte's worth.
std::vector<Edit> NarrowedMoves(const Shipped &shipped) {
  constexpr uint8_t kMovR8R14[] = {0x4D, 0x89, 0xF0};
  constexpr uint8_t kMovR8bR14b[] = {0x45, 0x88, 0xF0};
  std::vector<Edit> edits;
  const auto text = shipped.file.begin() + static_cast<std::ptrdiff_t>(shipped.text_start);
  const auto end = text + static_cast<std::ptrdiff_t>(shipped.text_size);
  for (auto at = std::search(text, end, std::begin(kMovR8R14), std::end(kMovR8R14)); at != end;
       at = std::search(at + 1, end, std::begin(kMovR8R14), std::end(kMovR8R14))) {
    const size_t offset = static_cast<size_t>(at - shipped.file.begin());
    Edit edit{.what = "mov r8, r14 at " + Where(shipped, offset) + " made mov r8b, r14b",
              .file = shipped.file};
    std::copy(std::begin(kMovR8bR14b), std::end(kMovR8bR14b), edit.file.begin() + offset);
    edits.push_back(std::move(edit));
  }
  return edits;
}

// What a case came to; the child's exit status is 0 for any of them.
enum class Outcome : char { Refused = 'R', Stopped = 'S', Returned = 'T' };

// The child's work: boots the image as thermal-sim does and writes its outcome (a letter and a
// line) to fd. Any other exception is the case's failure, with exit status 3.
int BootInChild(const std::string &path, int fd) {
  std::string line;
  int status = 0;
  try {
    sim::Scenario scenario = sim::Scenario::Default();
    scenario.image.instruction_budget = kInstructionBudget;
    sim::Platform platform(scenario, path);
    const report::RunResult result = report::RunDriver(platform);
    report::ThermalSettingsJson(platform);
    try {
      sim::CallPmicSlot(platform, "ReadRegister", {"0"});
    } catch (const sim::PmicSlotError &) {
      // the image selected no table, or the slot is null: --call says so and exits 2
    }
    if (platform.image_stopped()) {
      std::string fault = platform.faults().empty() ? "" : platform.faults().front().text;
      for (const sim::Fault &f : platform.faults()) {
        if (f.text.rfind("image stopped", 0) == 0) {
          fault = f.text;
          break;
        }
      }
      line = std::string(1, static_cast<char>(Outcome::Stopped)) + fault;
    } else {
      line = std::string(1, static_cast<char>(Outcome::Returned)) +
             sim::StatusName(result.entry_status);
    }
  } catch (const sim::PeImageError &error) {
    line = std::string(1, static_cast<char>(Outcome::Refused)) + error.what();
  } catch (const std::exception &error) {
    line = std::string("unexpected exception: ") + error.what();
    status = 3;
  }
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  return status;
}

struct CaseResult {
  bool passed;
  std::string line;   // what the child wrote
  std::string status; // how it ended, when it failed
};

// Runs one case in a child process, which stops itself past kCaseSeconds.
CaseResult RunCase(const std::string &path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return {false, "", "no pipe"};
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    alarm(kCaseSeconds);
    const int status = BootInChild(path, pipe_fds[1]);
    close(pipe_fds[1]);
    _exit(status); // no destructors, leak check or test reports of the parent's state
  }
  close(pipe_fds[1]);
  std::string line;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    return {false, line, std::string("killed by signal ") + strsignal(WTERMSIG(status))};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {false, line,
            "exit status " + std::to_string(WEXITSTATUS(status)) +
                " (a sanitizer report, if any, is above)"};
  }
  const bool known = !line.empty() && (line[0] == static_cast<char>(Outcome::Refused) ||
                                       line[0] == static_cast<char>(Outcome::Stopped) ||
                                       line[0] == static_cast<char>(Outcome::Returned));
  return {known, line, known ? "" : "no outcome"};
}

TEST(CorruptedImage, NoDamageCrashesTheHostOrCorruptsItsMemory) {
  const std::string image = sim::Platform::FirmwareImagePath();
  if (image.empty()) {
    GTEST_SKIP() << "THERMAL_FIRMWARE_IMAGE names no firmware image";
  }
  const Shipped shipped = LoadShipped(image);
  ASSERT_GT(shipped.text_size, 0u);
  std::vector<Edit> edits = NarrowedMoves(shipped);
  ASSERT_FALSE(edits.empty()) << "the code has no mov r8, r14 to narrow";
  const uint64_t cases = EnvironmentNumber("THERMAL_IMAGE_CAMPAIGN_CASES", kCampaignCases);
  const uint64_t first_seed = EnvironmentNumber("THERMAL_IMAGE_CAMPAIGN_SEED", kCampaignSeed);
  for (uint64_t seed = first_seed; seed < first_seed + cases; seed++) {
    edits.push_back(SeededEdit(shipped, seed));
  }

  test::ScratchDir dir;
  std::map<char, size_t> outcomes;
  for (size_t i = 0; i < edits.size(); i++) {
    const std::string path = dir.Write("case" + std::to_string(i) + ".efi", edits[i].file);
    std::filesystem::create_symlink(std::filesystem::absolute(shipped.map),
                                    dir.path() + "/case" + std::to_string(i) + ".map");
    const CaseResult result = RunCase(path);
    EXPECT_TRUE(result.passed) << "case " << i << " (" << edits[i].what << "): " << result.status
                               << "; " << result.line;
    outcomes[result.line.empty() ? '?' : result.line[0]]++;
    std::filesystem::remove(path);
    std::filesystem::remove(dir.path() + "/case" + std::to_string(i) + ".map");
  }
  std::cout << "[ campaign ] " << edits.size() << " cases from seed " << first_seed << ": "
            << outcomes['R'] << " refused, " << outcomes['S'] << " stopped, " << outcomes['T']
            << " returned\n";
  // The edits reach the three outcomes: a campaign that only ever refused would test nothing.
  EXPECT_GT(outcomes['S'], 0u);
  EXPECT_GT(outcomes['T'], 0u);
}

} // namespace
