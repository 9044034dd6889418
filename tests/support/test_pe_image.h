// A small PE32+ boot-service driver built byte by byte, for the loader's and the emulator's
// tests: four sections (.text with the given code, .rdata, .data holding one pointer into
// .rdata that the loader must relocate, .reloc), so that each check can be broken by one field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace test {

struct TestPe {
  // File offsets of the fields the tests break.
  static constexpr size_t kLfanew = 0x3C;
  static constexpr size_t kPe = 0x40;
  static constexpr size_t kMachine = kPe + 4;
  static constexpr size_t kNumberOfSections = kPe + 6;
  static constexpr size_t kOptional = kPe + 24;
  static constexpr size_t kMagic = kOptional;
  static constexpr size_t kEntryPoint = kOptional + 16;
  static constexpr size_t kSectionAlignment = kOptional + 32;
  static constexpr size_t kSizeOfImageField = kOptional + 56;
  static constexpr size_t kSubsystem = kOptional + 68;
  static constexpr size_t kRelocDirectory = kOptional + 112 + 5 * 8;
  static constexpr size_t kSections = kOptional + 0xF0;
  static constexpr size_t kSectionHeader = 40;
  // Section n's fields.
  static constexpr size_t VirtualSize(size_t n) { return kSections + n * kSectionHeader + 8; }
  static constexpr size_t RawOffset(size_t n) { return kSections + n * kSectionHeader + 20; }
  // Where things are in the image and the file.
  static constexpr uint64_t kImageBase = 0x140000000;
  static constexpr uint32_t kTextRva = 0x1000, kRdataRva = 0x2000, kDataRva = 0x3000,
                            kRelocRva = 0x4000, kSizeOfImage = 0x5000;
  static constexpr size_t kTextFile = 0x400, kRelocFile = 0xA00, kFileSize = 0xC00;
  static constexpr size_t kRelocBlockSize = kRelocFile + 4;
  static constexpr size_t kRelocEntry = kRelocFile + 8;
};

inline void Put(std::vector<uint8_t> &file, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; i++) {
    file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline std::vector<uint8_t> BuildTestPe(const std::vector<uint8_t> &code) {
  using P = TestPe;
  std::vector<uint8_t> f(P::kFileSize, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put(f, P::kLfanew, P::kPe, 4);
  Put(f, P::kPe, 0x00004550, 4);
  Put(f, P::kMachine, 0x8664, 2);
  Put(f, P::kNumberOfSections, 4, 2);
  Put(f, P::kPe + 20, 0xF0, 2);   // SizeOfOptionalHeader
  Put(f, P::kPe + 22, 0x0022, 2); // executable, large-address aware
  Put(f, P::kMagic, 0x020B, 2);
  Put(f, P::kEntryPoint, P::kTextRva, 4);
  Put(f, P::kOptional + 24, P::kImageBase, 8);
  Put(f, P::kSectionAlignment, 0x1000, 4);
  Put(f, P::kOptional + 36, 0x200, 4); // FileAlignment
  Put(f, P::kSizeOfImageField, P::kSizeOfImage, 4);
  Put(f, P::kOptional + 60, 0x400, 4); // SizeOfHeaders
  Put(f, P::kSubsystem, 11, 2);
  Put(f, P::kOptional + 108, 16, 4); // NumberOfRvaAndSizes
  Put(f, P::kRelocDirectory, P::kRelocRva, 4);
  Put(f, P::kRelocDirectory + 4, 12, 4);
  struct Section {
    const char *name;
    uint32_t rva, file, characteristics;
  };
  const Section sections[] = {{".text", P::kTextRva, P::kTextFile, 0x60000020},
                              {".rdata", P::kRdataRva, 0x600, 0x40000040},
                              {".data", P::kDataRva, 0x800, 0xC0000040},
                              {".reloc", P::kRelocRva, P::kRelocFile, 0x42000040}};
  for (size_t n = 0; n < 4; n++) {
    const size_t at = P::kSections + n * P::kSectionHeader;
    std::memcpy(&f[at], sections[n].name, std::strlen(sections[n].name));
    Put(f, at + 8, 0x200, 4); // VirtualSize
    Put(f, at + 12, sections[n].rva, 4);
    Put(f, at + 16, 0x200, 4); // SizeOfRawData
    Put(f, at + 20, sections[n].file, 4);
    Put(f, at + 36, sections[n].characteristics, 4);
  }
  std::memcpy(&f[P::kTextFile], code.data(), code.size());
  Put(f, 0x800, P::kImageBase + P::kRdataRva, 8); // .data: a pointer to .rdata
  Put(f, P::kRelocFile, P::kDataRva, 4);          // one block: DIR64 at .data + 0, then padding
  Put(f, P::kRelocBlockSize, 12, 4);
  Put(f, P::kRelocEntry, 0xA000, 2);
  Put(f, P::kRelocEntry + 2, 0x0000, 2);
  return f;
}

} // namespace test
