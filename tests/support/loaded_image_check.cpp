/*
 * Locates a PE image in guest memory, checks its loaded bytes against the file, and names the
 * functions that a sampled CPU was running. FindImageBase derives the base from an instruction
 * pointer, and the other steps take that base as given. Guest memory is reached only through the
 * GuestMemoryReader, whose empty result means the range could not be read. InterruptedImageCode
 * recovers a sample from an interrupt frame, and that sample can be handed to CallChain.
 */
#include "loaded_image_check.h"

#include <cstring>
#include <stdexcept>

#include "sim/core/hex.h"

namespace test {

namespace {

// Where the optional header's ImageBase sits: e_lfanew, then the PE signature and file header.
constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kOptionalHeaderFromPe = 4 + 20;
// This is the PE32+ layout, with an eight-byte field at 24; PE32 has a four-byte one at 28.
constexpr size_t kImageBaseInOptionalHeader = 24;
constexpr uint8_t kCallRel32 = 0xE8;
constexpr size_t kCallRel32Length = 5;
// RFLAGS bit 1 always reads as one; an interrupted CPU had interrupts enabled.
constexpr uint64_t kRflagsFixedAndInterruptEnable = 0x202;
// The order in which a 64-bit CPU leaves the frame in memory, from the lowest address up.
// kFrameWords is the number of words in it.
enum InterruptFrame : size_t {
  kFrameRip,
  kFrameCs,
  kFrameRflags,
  kFrameRsp,
  kFrameSs,
  kFrameWords
};

// The first byte is the lowest: 34 12 with width 2 gives 0x1234. The width may be at most 8, and
// the caller makes sure that many bytes are there.
uint64_t ReadLe(const uint8_t *bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; i++) {
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}

std::vector<uint8_t> Mapped(const sim::PeImage &image, uint64_t base) {
  std::vector<uint8_t> memory(image.size_of_image);
  sim::MapPeImage(image, memory.data(), base);
  return memory;
}

// Bytes a loader changes: the relocated addresses.
std::vector<bool> RelocatedBytes(const sim::PeImage &image) {
  // One flag for each image byte: a fixup at 0x2010 marks 0x2010 to 0x2017. A fixup that runs past
  // the image makes at() throw.
  std::vector<bool> relocated(image.size_of_image, false);
  for (uint32_t fixup : image.dir64_fixups) {
    for (size_t i = 0; i < sizeof(uint64_t); i++) {
      relocated.at(fixup + i) = true;
    }
  }
  return relocated;
}

// With e_lfanew 0x80 the field is at 0x80 + 24 + 24 = 0xB0.
size_t ImageBaseFieldOffset(const sim::PeImage &image) {
  return ReadLe(&image.file.at(kLfanewOffset), 4) + kOptionalHeaderFromPe +
         kImageBaseInOptionalHeader;
}

// Numbers start at 1. The section must be a reference into image.sections, not a copy, because its
// index comes from its address.
uint16_t SectionNumber(const sim::PeImage &image, const sim::PeSection &section) {
  return static_cast<uint16_t>(&section - image.sections.data() + 1);
}

// Where a direct call at address lands, when the bytes there are one.
std::optional<uint64_t> DirectCallTarget(const GuestMemoryReader &read, uint64_t return_address) {
  // A return address points just past its call, so the call's five bytes end there.
  const auto call = read(return_address - kCallRel32Length, kCallRel32Length);
  if (!call || (*call)[0] != kCallRel32) {
    return std::nullopt;
  }
  // The displacement is signed and counts from the return address: E8 FB FF FF FF before 0x1005 is
  // -5 and lands at 0x1000.
  const auto displacement = static_cast<int32_t>(ReadLe(call->data() + 1, 4));
  return return_address + static_cast<int64_t>(displacement);
}

void CompareRange(const std::vector<uint8_t> &memory, const std::vector<uint8_t> &expected,
                  const std::vector<bool> &relocated, size_t begin, size_t end,
                  const std::string &where, LoadedImageComparison &result) {
  for (size_t at = begin; at < end; at++) {
    if (memory[at] == expected[at]) {
      continue;
    }
    if (relocated[at]) {
      // The whole address, from its first byte.
      size_t first = at;
      while (first > begin && relocated[first - 1] && memory[first - 1] == expected[first - 1]) {
        first--;
      }
      result.differences.push_back("the address at " + where + "+" + sim::HexString(first - begin) +
                                   " holds " + sim::HexString(ReadLe(&memory[first], 8)) +
                                   ", relocated " + sim::HexString(ReadLe(&expected[first], 8)));
    } else {
      result.differences.push_back(where + "+" + sim::HexString(at - begin) + " holds " +
                                   sim::HexString(memory[at]) + " where the file has " +
                                   sim::HexString(expected[at]));
    }
    return; // the first difference of a range says what is wrong
  }
}

} // namespace

// Bytes after the eighth are ignored.
uint64_t Le64(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < sizeof(uint64_t)) {
    throw std::out_of_range("fewer than eight bytes for a 64-bit value");
  }
  return ReadLe(bytes.data(), sizeof(uint64_t));
}

// Slides the code around rip over the executable sections and accepts a base only when exactly one
// place fits.
std::optional<uint64_t> FindImageBase(const sim::PeImage &image, const GuestMemoryReader &read,
                                      uint64_t rip) {
  const auto window = read(rip - kCodeWindowBytes, 2 * kCodeWindowBytes);
  if (!window) {
    return std::nullopt;
  }
  // The preferred base will do here, because the bytes that depend on the base are skipped in the
  // comparison.
  const std::vector<uint8_t> code = Mapped(image, image.image_base);
  const std::vector<bool> relocated = RelocatedBytes(image);
  std::vector<uint64_t> bases;
  for (const sim::PeSection &section : image.sections) {
    if (!section.executable() || section.virtual_size < 2 * kCodeWindowBytes) {
      continue;
    }
    // `at` is the offset rip would have in the image; the bounds keep the whole window inside the
    // section.
    for (size_t at = section.rva + kCodeWindowBytes; at + kCodeWindowBytes <= section.end(); at++) {
      bool same = true;
      for (size_t i = 0; i < window->size() && same; i++) {
        const size_t rva = at - kCodeWindowBytes + i;
        same = relocated[rva] || code[rva] == (*window)[i];
      }
      if (same) {
        // With rip 0x7E401234 and a match at 0x1234, the base is 0x7E400000.
        bases.push_back(rip - at);
      }
    }
  }
  // Two matches would leave the base ambiguous, and an image is loaded on a section boundary, so
  // an unaligned result is a chance match.
  if (bases.size() != 1 || bases[0] % image.section_alignment != 0) {
    return std::nullopt;
  }
  return bases[0];
}

LoadedImageComparison CompareLoadedImage(const sim::PeImage &image, uint64_t base,
                                         const GuestMemoryReader &read) {
  LoadedImageComparison result;
  const auto memory = read(base, image.size_of_image);
  if (!memory) {
    result.differences.push_back("no memory at " + sim::HexString(base));
    return result;
  }
  const std::vector<uint8_t> expected = Mapped(image, base);
  const std::vector<bool> relocated = RelocatedBytes(image);
  std::vector<uint8_t> actual = *memory;
  // A loader may write the new base into the copied headers.
  const size_t image_base_field = ImageBaseFieldOffset(image);
  // The expected bytes replace the field only when it holds this base; another value stays and
  // goes through the comparison.
  if (ReadLe(&actual.at(image_base_field), 8) == base) {
    std::memcpy(&actual[image_base_field], &expected[image_base_field], 8);
  }
  CompareRange(actual, expected, relocated, 0, image.size_of_headers, "headers", result);

  for (const sim::PeSection &section : image.sections) {
    // A running driver changes its writable data, so a difference there would say nothing about
    // the loading.
    if (section.writable()) {
      continue;
    }
    CompareRange(actual, expected, relocated, section.rva, section.end(), section.name, result);
    for (uint32_t fixup : image.dir64_fixups) {
      // Counts the fixups of the compared sections, even when CompareRange stopped at a difference
      // before reaching them.
      result.relocations_checked += fixup >= section.rva && fixup < section.end() ? 1 : 0;
    }
  }
  return result;
}

// Gives null for addresses outside the image or in sections that do not execute, which lets
// callers pass arbitrary stack words. The lower bound comes first so that the subtraction cannot
// wrap.
static const sim::LinkMapSymbol *SymbolAt(const sim::PeImage &image, const sim::LinkMap &map,
                                          uint64_t base, uint64_t address) {
  if (address < base || address - base >= image.size_of_image) {
    return nullptr;
  }
  const uint64_t rva = address - base;
  const sim::PeSection *section = image.SectionAt(rva);
  if (section == nullptr || !section->executable()) {
    return nullptr;
  }
  return map.Enclosing(rva, SectionNumber(image, *section));
}

std::string FunctionAt(const sim::PeImage &image, const sim::LinkMap &map, uint64_t base,
                       uint64_t address) {
  const sim::LinkMapSymbol *symbol = SymbolAt(image, map, base, address);
  return symbol == nullptr ? "" : symbol->name;
}

// Finds callers without unwind data, by scanning the stack upward for return addresses. An
// unreadable stack leaves just the sampled function, and a caller that used an indirect call is
// not recognised.
std::vector<std::string> CallChain(const sim::PeImage &image, const sim::LinkMap &map,
                                   uint64_t base, const CpuSample &cpu,
                                   const GuestMemoryReader &read) {
  std::vector<std::string> chain;
  const sim::LinkMapSymbol *function = SymbolAt(image, map, base, cpu.rip);
  const auto stack = read(cpu.rsp, kStackScanBytes);
  if (function == nullptr) {
    return chain;
  }
  chain.push_back(function->name);
  for (size_t at = 0; stack && at + sizeof(uint64_t) <= stack->size(); at += sizeof(uint64_t)) {
    const uint64_t value = ReadLe(&(*stack)[at], sizeof(uint64_t));
    const sim::LinkMapSymbol *caller = SymbolAt(image, map, base, value);
    // A word counts only if the call before it goes to the start of the current function, which
    // drops stale code addresses. If A called B, the word after A's call to B adds A, and the
    // search goes on for a call to A.
    if (caller != nullptr && DirectCallTarget(read, value) == base + function->rva) {
      chain.push_back(caller->name);
      function = caller;
    }
  }
  return chain;
}

std::optional<CpuSample> InterruptedImageCode(const sim::PeImage &image, const sim::LinkMap &map,
                                              uint64_t base, const CpuSample &cpu,
                                              const GuestMemoryReader &read) {
  const auto stack = read(cpu.rsp, kInterruptFrameScanBytes);
  if (!stack) {
    return std::nullopt;
  }
  constexpr size_t kWord = sizeof(uint64_t);
  // Tries each eight-byte slot that still has room for five words; the first fit is the frame
  // nearest to the stack pointer.
  for (size_t at = 0; at + kFrameWords * kWord <= stack->size(); at += kWord) {
    uint64_t frame[kFrameWords];
    for (size_t word = 0; word < kFrameWords; word++) {
      frame[word] = ReadLe(&(*stack)[at + word * kWord], kWord);
    }
    // The selectors must equal the sampled ones and rip must lie in the image's code. Flags of
    // 0x246 pass the mask, while 0x46 lacks the interrupt flag and fails.
    if (frame[kFrameCs] == cpu.cs && frame[kFrameSs] == cpu.ss &&
        (frame[kFrameRflags] & kRflagsFixedAndInterruptEnable) == kRflagsFixedAndInterruptEnable &&
        SymbolAt(image, map, base, frame[kFrameRip]) != nullptr) {
      return CpuSample{.rip = frame[kFrameRip],
                       .rsp = frame[kFrameRsp],
                       .cs = frame[kFrameCs],
                       .ss = frame[kFrameSs]};
    }
  }
  return std::nullopt;
}

} // namespace test
