// The firmware file and volume writer, read back at the offsets of the PI firmware-storage
// layouts. UEFIExtract reads the real ThermalDxe.fv in the firmware suite
// (cmake/check-firmware-volume.sh); these cases pin the layout rules on small inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <sys/wait.h>

#include "FirmwareFile.h"
#include "exit_status.h"
#include "support/scratch_dir.h"

namespace {

using fv::Bytes;

// The fields hold unequal bytes so that a swapped or misplaced byte shows. kNameBytes is the
// stored form: the first three fields go low byte first, so 0x01234567 becomes 67 45 23 01, and
// the last eight bytes keep their order.
constexpr EFI_GUID kName = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
const Bytes kNameBytes = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8};

// Builds the value from the highest byte down, so each shift makes room for the next lower one.
// The width may be at most 4, as the result has 32 bits. Indexing is unchecked, so callers assert
// the size of the buffer first.
uint32_t Le(const Bytes &bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t index = width; index-- > 0;) {
    value = (value << 8) | bytes[offset + index];
  }
  return value;
}

// Sums as unsigned int and keeps the low 8 bits, which gives the sum modulo 256 that the checksums
// are defined on.
uint8_t Sum8(Bytes::const_iterator first, Bytes::const_iterator last) {
  return static_cast<uint8_t>(std::accumulate(first, last, 0u));
}

TEST(FvBuilderTest, SectionsAreEncodedAsPublished) {
  struct Case {
    const char *what;
    Bytes section;
    Bytes expected;
  };
  // A section opens with a 3-byte size that counts its own 4-byte header, then the type. One raw
  // byte gives 5; "Ab" with its NUL gives 4 + 6 = 10; the version adds a 2-byte build number, 4 +
  // 2 + 4 = 10.
  const Case cases[] = {
      {"raw", fv::Section(EFI_SECTION_RAW, {0xAB}), {0x05, 0x00, 0x00, 0x19, 0xAB}},
      {"user interface: UTF-16LE with NUL",
       fv::UserInterfaceSection(u"Ab"),
       {0x0A, 0x00, 0x00, 0x15, 'A', 0, 'b', 0, 0, 0}},
      {"version: build number, then UTF-16LE with NUL",
       fv::VersionSection(0x0102, u"1"),
       {0x0A, 0x00, 0x00, 0x14, 0x02, 0x01, '1', 0, 0, 0}},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    EXPECT_EQ(cases[index].section, cases[index].expected)
        << "case " << index << ": " << cases[index].what;
  }
}

TEST(FvBuilderTest, DependencySectionPushesEachProtocolAndsThemAndEnds) {
  const Bytes section = fv::DxeDepexSectionRequiringAll({kName, kName, kName});
  Bytes expected = {0, 0, 0, 0x13};
  for (int index = 0; index < 3; index++) {
    expected.push_back(0x02); // PUSH
    expected.insert(expected.end(), kNameBytes.begin(), kNameBytes.end());
    // The expression is postfix and AND takes two operands, so the first push has none after it:
    // PUSH, PUSH, AND, PUSH, AND, END.
    if (index > 0) {
      expected.push_back(0x03); // AND
    }
  }
  expected.push_back(0x08); // END
  // The size is filled in last because it covers the whole section: 4 + 3 * 17 + 2 + 1 = 58. That
  // fits in one byte, so the other two size bytes stay zero.
  expected[0] = static_cast<uint8_t>(expected.size());
  EXPECT_EQ(section, expected);
}

TEST(FvBuilderTest, FileHeaderChecksumsStateAndSectionAlignment) {
  // Sections of 5 and 10 bytes: each next one starts on the following 4-byte boundary.
  const Bytes first = fv::Section(EFI_SECTION_RAW, {0x11});
  const Bytes second = fv::UserInterfaceSection(u"Ab");
  const Bytes file = fv::FirmwareFile(kName, EFI_FV_FILETYPE_DRIVER, {first, second});

  // A 24-byte header, the 5-byte section padded to 8, and the last section without padding: 42
  // bytes. Asserted, since the iterators below rely on this length.
  ASSERT_EQ(file.size(), 24u + 8u + 10u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), kNameBytes);
  EXPECT_EQ(file[18], EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(file[19], 0x40) << "data checksum kept";
  EXPECT_EQ(Le(file, 20, 3), file.size());
  // The three state bits add up to 0x07 and are stored inverted, because erased flash reads as
  // ones: ~0x07 is 0xF8.
  EXPECT_EQ(file[23], 0xF8) << "construction, header valid, data valid, erase polarity 1";
  // Header: sums to zero with the state and the file checksum taken as zero.
  Bytes header(file.begin(), file.begin() + 24);
  // Only the file checksum and the state are cleared. The header checksum at byte 16 stays in, as
  // it is what brings the sum to zero.
  header[17] = 0;
  header[23] = 0;
  EXPECT_EQ(Sum8(header.begin(), header.end()), 0);
  // Data: the file checksum makes the data sum to zero.
  EXPECT_EQ(static_cast<uint8_t>(Sum8(file.begin() + 24, file.end()) + file[17]), 0);

  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 29), first);
  EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 32), Bytes(3, 0x00)) << "zero padding";
  EXPECT_EQ(Bytes(file.begin() + 32, file.end()), second);
}

TEST(FvBuilderTest, VolumeHeaderBlockMapChecksumFileAlignmentAndErasedSpace) {
  constexpr uint32_t kBlock = 0x100;
  constexpr uint32_t kAttributes = fv::EFI_FVB2_READ_STATUS | fv::EFI_FVB2_ERASE_POLARITY;
  const Bytes a = fv::FirmwareFile(kName, EFI_FV_FILETYPE_RAW, {fv::Section(0x19, {})});
  const Bytes b = fv::FirmwareFile(kName, EFI_FV_FILETYPE_RAW, {fv::Section(0x19, Bytes(300))});
  // File a is 24 + 4 = 28 bytes and ends at 72 + 28 = 100, already a multiple of 4. Only 8-byte
  // alignment moves b on to 104, so the test can tell the two rules apart.
  ASSERT_EQ(a.size() % 8, 4u) << "a gap only 8-byte alignment leaves";
  const Bytes volume = fv::FirmwareVolume({a, b}, kBlock, kAttributes);

  constexpr size_t kHeader = 72; // 56 and two block-map entries
  const size_t b_offset = (kHeader + a.size() + 7) / 8 * 8;
  const size_t used = b_offset + b.size();
  // b is 24 + 4 + 300 = 328 bytes, so the used part ends at 104 + 328 = 432 and rounds up to two
  // blocks, 512 bytes.
  ASSERT_EQ(volume.size(), (used + kBlock - 1) / kBlock * kBlock);

  EXPECT_EQ(Bytes(volume.begin(), volume.begin() + 16), Bytes(16, 0)) << "zero vector";
  EXPECT_EQ(Bytes(volume.begin() + 16, volume.begin() + 32),
            Bytes({0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85,
                   0xC3, 0x2D, 0xD3}));
  // The volume length is a 64-bit field, read as two halves because Le returns 32 bits.
  EXPECT_EQ(Le(volume, 32, 4), volume.size());
  EXPECT_EQ(Le(volume, 36, 4), 0u);
  EXPECT_EQ(Le(volume, 40, 4), 0x4856465Fu) << "_FVH";
  EXPECT_EQ(Le(volume, 44, 4), kAttributes);
  EXPECT_EQ(Le(volume, 48, 2), kHeader);
  EXPECT_EQ(Le(volume, 52, 2), 0u) << "no extended header";
  EXPECT_EQ(volume[55], 2) << "revision";
  // The first block-map entry is a count and a block size, here 2 and 0x100; the pair of zeros
  // after it ends the map.
  EXPECT_EQ(Le(volume, 56, 4), volume.size() / kBlock);
  EXPECT_EQ(Le(volume, 60, 4), kBlock);
  EXPECT_EQ(Le(volume, 64, 4), 0u);
  EXPECT_EQ(Le(volume, 68, 4), 0u);
  uint16_t sum = 0;
  // The sum covers the header as 36 words with its checksum word included, and the cast wraps it
  // to 16 bits.
  for (size_t offset = 0; offset < kHeader; offset += 2) {
    sum = static_cast<uint16_t>(sum + Le(volume, offset, 2));
  }
  EXPECT_EQ(sum, 0) << "header words sum to zero";

  EXPECT_EQ(Bytes(volume.begin() + kHeader, volume.begin() + kHeader + a.size()), a);
  EXPECT_THAT(Bytes(volume.begin() + kHeader + a.size(), volume.begin() + b_offset),
              ::testing::Each(0xFF));
  EXPECT_EQ(Bytes(volume.begin() + b_offset, volume.begin() + used), b);
  EXPECT_THAT(Bytes(volume.begin() + used, volume.end()), ::testing::Each(0xFF));
}

TEST(FvBuilderTest, RefusesWhatTheLayoutCannotHold) {
  // The body length alone would still fit the 3-byte size field, but the 4-byte header takes the
  // total to 0x1000003.
  EXPECT_THROW(fv::Section(EFI_SECTION_PE32, Bytes(0xFFFFFF)), std::length_error);
  EXPECT_THROW(fv::FirmwareVolume({}, 0x1000, fv::EFI_FVB2_READ_STATUS), std::invalid_argument)
      << "erase polarity 0 is not what the volume is written as";
}

// Runs fv-builder with arguments through the shell; returns its exit status, -1 for a signal.
int RunFvBuilder(const std::string &arguments) {
  // With exec the builder replaces the shell, so a signal that kills it reaches WIFEXITED. A shell
  // left in between would turn it into an ordinary exit status. The shell splits the arguments at
  // spaces, so the paths must hold none.
  const std::string command =
      "exec " + std::string(FV_BUILDER_PATH) + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FvBuilderCommand, ExitStatusTellsAWrongCommandLineFromAFailedWrite) {
  const test::ScratchDir scratch;
  // The last case expects these four bytes to be accepted, so a stricter check of the image in the
  // builder would need a fuller sample here.
  const std::string image = scratch.Write("image.efi", std::vector<uint8_t>{'M', 'Z', 0, 0});
  const std::string empty = scratch.Write("empty.efi", std::vector<uint8_t>{});
  const std::string ffs = scratch.Path("out.ffs");
  const std::string fv = scratch.Path("out.fv");
  // This directory is not created, so opening a file below it fails whatever rights the test runs
  // with.
  const std::string missing_dir = scratch.Path("no-such-dir");
  struct Case {
    const char *what;
    std::string arguments;
    int status;
  };
  const Case cases[] = {
      {"no arguments", "", tool::kExitBadInput},
      {"two arguments", image + " " + ffs, tool::kExitBadInput},
      {"four arguments", image + " " + ffs + " " + fv + " extra", tool::kExitBadInput},
      {"image missing", scratch.Path("missing.efi") + " " + ffs + " " + fv, tool::kExitBadInput},
      {"image empty", empty + " " + ffs + " " + fv, tool::kExitBadInput},
      {"volume not writable", image + " " + ffs + " " + missing_dir + "/out.fv",
       tool::kExitRunFailed},
      {"written", image + " " + ffs + " " + fv, tool::kExitDone},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    const Case &c = cases[index];
    EXPECT_EQ(RunFvBuilder(c.arguments), c.status) << "case " << index << ": " << c.what;
    const bool written = c.status == tool::kExitDone;
    // When only the volume cannot be written, the firmware file must be absent too, although its
    // own path is writable: a failed run leaves no partial result.
    EXPECT_EQ(std::filesystem::exists(ffs), written) << "case " << index << ": " << c.what;
    EXPECT_EQ(std::filesystem::exists(fv), written) << "case " << index << ": " << c.what;
    // The cases share both output paths, so leftovers would spoil the next existence check.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(ffs);
    std::filesystem::remove(fv);
  }
}

} // namespace
