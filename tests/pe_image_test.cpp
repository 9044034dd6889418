/*
 * Checks how a PE32+ driver file is parsed and mapped, using a small image built in memory.
 * ParsePeImage turns the file's bytes into sections, entry point and fixups or throws
 * PeImageError; MapPeImage then lays that result out in a buffer for a chosen load address. The
 * failure tests damage a newly built good image at offsets named in TestPe, so each error has one
 * cause.
 */
#include "sim/emulator/pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_pe_image.h"

namespace {

using test::TestPe;
using ::testing::HasSubstr;

// The x86 near return, a complete function in one byte; the mapping test looks for it at the start
// of .text.
const std::vector<uint8_t> kRet = {0xC3};

TEST(PeImage, WellFormedDriverIsReadWithItsSectionsAndRelocations) {
  const sim::PeImage image = sim::ParsePeImage(test::BuildTestPe(kRet));
  EXPECT_EQ(image.image_base, TestPe::kImageBase);
  EXPECT_EQ(image.entry_rva, TestPe::kTextRva);
  ASSERT_EQ(image.sections.size(), 4u);
  EXPECT_EQ(image.sections[0].name, ".text");
  EXPECT_TRUE(image.sections[0].executable());
  EXPECT_FALSE(image.sections[1].writable());
  EXPECT_TRUE(image.sections[2].writable());
  EXPECT_THAT(image.dir64_fixups, ::testing::ElementsAre(TestPe::kDataRva)); // padding skipped
}

TEST(PeImage, MappingCopiesSectionsAndRelocatesByTheLoadDelta) {
  const sim::PeImage image = sim::ParsePeImage(test::BuildTestPe(kRet));
  // MapPeImage receives a bare pointer and no length, so the buffer must span size_of_image. The
  // 0xEE fill exposes bytes the mapping fails to write.
  std::vector<uint8_t> memory(image.size_of_image, 0xEE);
  const uint64_t load = 0x43C80000;
  sim::MapPeImage(image, memory.data(), load);
  uint64_t pointer = 0;
  std::memcpy(&pointer, &memory[TestPe::kDataRva], sizeof(pointer));
  EXPECT_EQ(pointer, load + TestPe::kRdataRva);
  EXPECT_EQ(memory[TestPe::kTextRva], 0xC3);
  EXPECT_EQ(memory[TestPe::kTextRva + 1], 0); // the rest of a section is zero, not stale
  // The headers are mapped too: 'M' is the low byte of the DOS magic.
  EXPECT_EQ(memory[0], 'M');
}

// Each case breaks one field of a good image; the error names that field and its value.
TEST(PeImage, EachMalformedFieldIsAnErrorNamingIt) {
  struct Case {
    const char *what;
    size_t offset;
    uint64_t value;
    unsigned width;
    const char *message;
  };
  // Values sit at the edge where they can: .reloc at 0x4000+0x1001 ends one byte past 0x5000, and
  // an eight-byte DIR64 target at 0x4FFC would end at 0x5004. A relocation entry keeps its type in
  // the top four bits, so 0x3000 is type 3, offset 0.
  const Case cases[] = {
      {"bad DOS magic", 0, 'X', 1, "DOS e_magic is 0x5A58, expected 0x5A4D"},
      {"e_lfanew past the file", TestPe::kLfanew, 0xFFFF0, 4, "e_lfanew 0xFFFF0"},
      {"PE signature", TestPe::kPe, 0x14550, 4, "PE Signature is 0x14550"},
      {"i386 machine", TestPe::kMachine, 0x014C, 2, "FileHeader.Machine is 0x14C"},
      {"PE32 magic", TestPe::kMagic, 0x010B, 2, "OptionalHeader.Magic is 0x10B, expected 0x20B"},
      {"application subsystem", TestPe::kSubsystem, 10, 2, "OptionalHeader.Subsystem is 0xA"},
      {"sub-page alignment", TestPe::kSectionAlignment, 0x200, 4, "SectionAlignment is 0x200"},
      {"section table past the file", TestPe::kNumberOfSections, 90, 2, "section table (90"},
      {"section past the file", TestPe::RawOffset(2), 0xB00, 4,
       "section 2 (.data) raw data 0xB00+0x200 is past the end"},
      {"section past SizeOfImage", TestPe::VirtualSize(3), 0x1001, 4,
       "section 3 (.reloc) virtual range 0x4000+0x1001 is past SizeOfImage 0x5000"},
      {"entry in data", TestPe::kEntryPoint, TestPe::kRdataRva, 4,
       "AddressOfEntryPoint 0x2000 is not inside an executable section"},
      {"relocation directory outside the image", TestPe::kRelocDirectory, 0x8000, 4,
       "relocation directory 0x8000+0xC is past SizeOfImage"},
      {"relocation block out of range", TestPe::kRelocBlockSize, 0x400, 4,
       "has BlockSize 0x400, not inside the directory"},
      {"relocation block too short", TestPe::kRelocBlockSize, 4, 4, "has BlockSize 0x4"},
      {"HIGHLOW relocation", TestPe::kRelocEntry, 0x3000, 2, "relocation type 3 at 0x3000"},
      {"DIR64 past the image", TestPe::kRelocFile, 0x4FFC, 4, "DIR64 target 0x4FFC is past"},
  };
  for (const Case &c : cases) {
    // Rebuilt for each case, so that patches never add up.
    std::vector<uint8_t> file = test::BuildTestPe(kRet);
    test::Put(file, c.offset, c.value, c.width);
    try {
      sim::ParsePeImage(file);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const sim::PeImageError &error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(PeImage, FilesCutShortAreErrorsNotReadsPastTheEnd) {
  // The cuts fall at nothing at all, then inside the DOS header, file header, optional header,
  // first section header and relocation block.
  for (const size_t size : {size_t{0}, size_t{0x30}, TestPe::kPe + 10, TestPe::kOptional + 0x20,
                            TestPe::kSections + 20, TestPe::kRelocFile + 4}) {
    std::vector<uint8_t> file = test::BuildTestPe(kRet);
    file.resize(size);
    EXPECT_THROW(sim::ParsePeImage(file), sim::PeImageError) << size << " bytes";
  }
}

TEST(PeImage, AnImageWithoutRelocationsLoadsOnlyAtItsImageBase) {
  std::vector<uint8_t> file = test::BuildTestPe(kRet);
  // The second dword of a data directory entry is its size; zero means no relocations. Parsing
  // must still succeed, and only mapping at another address throws.
  test::Put(file, TestPe::kRelocDirectory + 4, 0, 4);
  const sim::PeImage image = sim::ParsePeImage(file);
  std::vector<uint8_t> memory(image.size_of_image);
  EXPECT_THROW(sim::MapPeImage(image, memory.data(), 0x43C80000), sim::PeImageError);
}

} // namespace
