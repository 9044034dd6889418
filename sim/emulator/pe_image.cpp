/*
 * Turns the bytes of an EFI driver file into a checked PeImage and lays it out in memory for a
 * chosen load address. ParsePeImage works inwards from the DOS header through the COFF and
 * optional headers to the sections, the entry point and the relocations, and each stage relies on
 * limits the stages before it established. Input that breaks a rule ends in a PeImageError.
 * MapPeImage then copies and patches by those offsets as they stand, so it needs an image that
 * ParsePeImage returned. LooksLikePeFile stands apart: it looks at two bytes and remembers the
 * answer for each version of a file.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include "../core/user_text.h"
#include "../hardware/machine.h"

namespace sim {

namespace {

// DOS header.
constexpr uint16_t kDosSignature = 0x5A4D; // "MZ"
constexpr size_t kDosHeaderSize = 0x40;
constexpr size_t kDosNewHeaderOffset = 0x3C; // e_lfanew
// PE signature and COFF file header.
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr size_t kFileHeaderSize = 20;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMaxSections = 96;
// Optional header, PE32+ layout: offsets from its start.
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr size_t kOptEntryPoint = 16;
constexpr size_t kOptImageBase = 24;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptSizeOfHeaders = 60;
constexpr size_t kOptSubsystem = 68;
constexpr size_t kOptNumberOfRvaAndSizes = 108;
constexpr size_t kOptDataDirectories = 112;
constexpr size_t kDataDirectorySize = 8;
// An index into the data directories, not an offset: its entry starts 112 + 5 * 8 = 152 bytes into
// the optional header.
constexpr uint32_t kBaseRelocationDirectory = 5;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint32_t kPageSize = 0x1000;
// Section header.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionNameSize = 8;
// Base relocation blocks.
constexpr size_t kRelocationBlockHeaderSize = 8;
constexpr unsigned kRelocationAbsolute = 0; // padding
constexpr unsigned kRelocationDir64 = 10;

std::string Hex(uint64_t value) {
  return HexString(value);
}

[[noreturn]] void Fail(const std::string &text) {
  throw PeImageError("PE image: " + text);
}

// Little-endian fields, each read only after its range was checked against the file.
class Reader {
public:
  explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  bool Holds(uint64_t offset, uint64_t length) const {
    // Subtracts instead of adding, so a huge offset or length cannot wrap round and pass. In a
    // 10-byte file, offset 8 with length 4 fails because 4 is more than the 2 bytes left; offset
    // 10 with length 0 holds.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint64_t Read(uint64_t offset, unsigned width, const char *field) const {
    if (!Holds(offset, width)) {
      Fail(std::string(field) + " at file offset " + Hex(offset) + " is past the end of the " +
           std::to_string(bytes_.size()) + "-byte file");
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) {
      // Builds the value byte by byte, lowest first, so neither the host's byte order nor the
      // field's alignment matters: the bytes 64 86 give 0x8664. A width above 8 would shift past
      // the 64-bit value.
      value |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return value;
  }

private:
  // A reference, so the vector must outlive the Reader and keep its contents; ParsePeImage moves
  // the bytes into image.file before it makes one.
  const std::vector<uint8_t> &bytes_;
};

void Expect(uint64_t value, uint64_t expected, const char *field, const char *meaning) {
  if (value != expected) {
    Fail(std::string(field) + " is " + Hex(value) + ", expected " + Hex(expected) + " (" + meaning +
         ")");
  }
}

std::string SectionName(const uint8_t *raw) {
  // A name of eight characters fills the field and has no NUL, so the search stops at the field's
  // end; a shorter one such as ".text" ends at its first NUL.
  const auto *end = std::find(raw, raw + kSectionNameSize, 0);
  return std::string(raw, end);
}

void ReadSections(PeImage &image, const Reader &file, uint64_t table, uint16_t count) {
  // Checks the whole table at once, which also covers the bytes SectionName takes directly from
  // the file without going through Reader.
  if (!file.Holds(table, uint64_t{count} * kSectionHeaderSize)) {
    Fail("section table (" + std::to_string(count) + " headers at file offset " + Hex(table) +
         ") is past the end of the file");
  }
  for (uint16_t i = 0; i < count; i++) {
    const uint64_t at = table + uint64_t{i} * kSectionHeaderSize;
    PeSection section{.name = SectionName(image.file.data() + at)};
    const uint32_t virtual_size = static_cast<uint32_t>(file.Read(at + 8, 4, "VirtualSize"));
    section.rva = static_cast<uint32_t>(file.Read(at + 12, 4, "VirtualAddress"));
    section.raw_size = static_cast<uint32_t>(file.Read(at + 16, 4, "SizeOfRawData"));
    section.raw_offset = static_cast<uint32_t>(file.Read(at + 20, 4, "PointerToRawData"));
    section.characteristics = static_cast<uint32_t>(file.Read(at + 36, 4, "Characteristics"));
    // A VirtualSize of 0 means the section is as large as its file data; the range checks below
    // and SectionAt use this effective size.
    section.virtual_size = virtual_size != 0 ? virtual_size : section.raw_size;
    const std::string what = "section " + std::to_string(i) + " (" + section.name + ")";
    // A section without file data, such as one of zeroed variables, may carry any raw offset, so
    // the offset counts only when there are bytes to copy.
    if (section.raw_size != 0 && !file.Holds(section.raw_offset, section.raw_size)) {
      Fail(what + " raw data " + Hex(section.raw_offset) + "+" + Hex(section.raw_size) +
           " is past the end of the " + std::to_string(image.file.size()) + "-byte file");
    }
    // The remainder needs a section_alignment other than 0, which ParsePeImage ensures before it
    // calls this. Starting past the headers keeps MapPeImage from copying a section over them.
    if (section.rva % image.section_alignment != 0 || section.rva < image.size_of_headers) {
      Fail(what + " VirtualAddress " + Hex(section.rva) +
           " is not an aligned address past the headers");
    }
    // Added in 64 bits, so a sum past 4 GiB is refused rather than wrapped. Once this holds, the
    // 32-bit end() of the section cannot overflow.
    if (uint64_t{section.rva} + section.virtual_size > image.size_of_image) {
      Fail(what + " virtual range " + Hex(section.rva) + "+" + Hex(section.virtual_size) +
           " is past SizeOfImage " + Hex(image.size_of_image));
    }
    // Sections must come in ascending order, so comparing with the previous one is enough to rule
    // out an overlap with those before it. Touching is allowed: one may start exactly where the
    // last ends.
    if (!image.sections.empty() && section.rva < image.sections.back().end()) {
      Fail(what + " VirtualAddress " + Hex(section.rva) + " overlaps the section before it");
    }
    image.sections.push_back(section);
  }
}

// The file offset of an image range that lies in one section's raw data.
uint64_t FileOffsetOf(const PeImage &image, uint32_t rva, uint32_t size, const char *what) {
  // SectionAt goes by virtual size, while the test after it goes by raw size, since the
  // zero-filled tail of a section has no bytes in the file. With a section at rva 0x5000 and raw
  // offset 0x3E00, rva 0x5010 lies at file offset 0x3E10.
  const PeSection *section = image.SectionAt(rva);
  if (section == nullptr || uint64_t{rva} + size > uint64_t{section->rva} + section->raw_size) {
    Fail(std::string(what) + " " + Hex(rva) + "+" + Hex(size) +
         " is not inside a section's file data");
  }
  return uint64_t{section->raw_offset} + (rva - section->rva);
}

// Walks the directory in the file, before anything is mapped, and collects the targets in
// dir64_fixups. It needs the sections already read, because FileOffsetOf looks them up.
void ReadRelocations(PeImage &image, const Reader &file, uint32_t rva, uint32_t size) {
  if (uint64_t{rva} + size > image.size_of_image) {
    Fail("relocation directory " + Hex(rva) + "+" + Hex(size) + " is past SizeOfImage " +
         Hex(image.size_of_image));
  }
  const uint64_t start = FileOffsetOf(image, rva, size, "relocation directory");
  uint64_t at = 0;
  while (at < size) {
    const std::string block = "relocation block at directory offset " + Hex(at);
    // Since at is below size here, the difference cannot go negative; a remainder of 1 to 7 bytes
    // is no block.
    if (size - at < kRelocationBlockHeaderSize) {
      Fail(block + " is cut short by the directory's end");
    }
    const auto page = static_cast<uint32_t>(file.Read(start + at, 4, "PageRVA"));
    const auto block_size = static_cast<uint32_t>(file.Read(start + at + 4, 4, "BlockSize"));
    // BlockSize counts its own 8-byte header, so the minimum of 8 makes each pass move forward; a
    // 0 would loop for ever. Entries are two bytes each, hence the even size: a BlockSize of 12
    // holds (12 - 8) / 2 = 2 entries.
    if (block_size < kRelocationBlockHeaderSize || block_size % 2 != 0 || block_size > size - at) {
      Fail(block + " has BlockSize " + Hex(block_size) + ", not inside the directory");
    }
    for (uint32_t entry = kRelocationBlockHeaderSize; entry < block_size; entry += 2) {
      const auto word = static_cast<uint16_t>(file.Read(start + at + entry, 2, "relocation"));
      // The top 4 bits are the type and the low 12 the offset in the page: the word 0xA018 in a
      // block for page 0x2000 is type 10 (DIR64) with target 0x2018.
      const unsigned type = word >> 12;
      const uint64_t target = uint64_t{page} + (word & 0x0FFF);
      // Skipped before the range check, because a padding entry patches nothing and its target has
      // no meaning.
      if (type == kRelocationAbsolute) {
        continue;
      }
      if (type != kRelocationDir64) {
        Fail(block + ": relocation type " + std::to_string(type) + " at " + Hex(target) +
             " (only DIR64 and ABSOLUTE padding are handled)");
      }
      // All 8 bytes of the address must fit, since MapPeImage reads and writes that many at the
      // target.
      if (target + 8 > image.size_of_image) {
        Fail(block + ": DIR64 target " + Hex(target) + " is past SizeOfImage " +
             Hex(image.size_of_image));
      }
      image.dir64_fixups.push_back(static_cast<uint32_t>(target));
    }
    at += block_size;
  }
}

} // namespace

// Ranges are half-open, so an rva equal to end() belongs to the next section or to none. The
// headers and the gaps between sections give null.
const PeSection *PeImage::SectionAt(uint64_t rva) const {
  for (const PeSection &section : sections) {
    if (rva >= section.rva && rva < section.end()) {
      return &section;
    }
  }
  return nullptr;
}

PeImage ParsePeImage(std::vector<uint8_t> bytes) {
  PeImage image;
  image.file = std::move(bytes);
  const Reader file(image.file);
  if (!file.Holds(0, kDosHeaderSize)) {
    Fail("file of " + std::to_string(image.file.size()) + " bytes is shorter than a DOS header");
  }
  Expect(file.Read(0, 2, "e_magic"), kDosSignature, "DOS e_magic", "'MZ'");
  // Held in 64 bits, so the additions that follow from this 32-bit offset cannot wrap.
  const uint64_t pe = file.Read(kDosNewHeaderOffset, 4, "e_lfanew");
  if (!file.Holds(pe, 4 + kFileHeaderSize)) {
    Fail("e_lfanew " + Hex(pe) + " points past the end of the file");
  }
  Expect(file.Read(pe, 4, "Signature"), kPeSignature, "PE Signature", "'PE\\0\\0'");
  const uint64_t coff = pe + 4;
  Expect(file.Read(coff, 2, "Machine"), kMachineAmd64, "FileHeader.Machine", "AMD64");
  const auto sections = static_cast<uint16_t>(file.Read(coff + 2, 2, "NumberOfSections"));
  if (sections == 0 || sections > kMaxSections) {
    Fail("FileHeader.NumberOfSections is " + std::to_string(sections) + ", expected 1 to " +
         std::to_string(kMaxSections));
  }
  const auto optional_size = static_cast<uint16_t>(file.Read(coff + 16, 2, "SizeOfOptionalHeader"));
  const uint64_t opt = coff + kFileHeaderSize;
  // The fixed part up to the data directories must be there; this lets the fields below be read
  // and keeps the subtraction in the directory count from going below zero.
  if (optional_size < kOptDataDirectories || !file.Holds(opt, optional_size)) {
    Fail("FileHeader.SizeOfOptionalHeader " + Hex(optional_size) +
         " does not hold a PE32+ optional header inside the file");
  }
  // Comes before the other optional header fields because the offsets used for them are those of
  // the PE32+ layout.
  Expect(file.Read(opt, 2, "Magic"), kMagicPe32Plus, "OptionalHeader.Magic", "PE32+");
  image.subsystem = static_cast<uint16_t>(file.Read(opt + kOptSubsystem, 2, "Subsystem"));
  Expect(image.subsystem, kSubsystemEfiBootServiceDriver, "OptionalHeader.Subsystem",
         "EFI boot-service driver");
  image.entry_rva = static_cast<uint32_t>(file.Read(opt + kOptEntryPoint, 4, "EntryPoint"));
  image.image_base = file.Read(opt + kOptImageBase, 8, "ImageBase");
  image.section_alignment =
      static_cast<uint32_t>(file.Read(opt + kOptSectionAlignment, 4, "SectionAlignment"));
  image.size_of_image = static_cast<uint32_t>(file.Read(opt + kOptSizeOfImage, 4, "SizeOfImage"));
  image.size_of_headers =
      static_cast<uint32_t>(file.Read(opt + kOptSizeOfHeaders, 4, "SizeOfHeaders"));
  // Each section gets page protections of its own, so sections must start on pages.
  if (image.section_alignment == 0 || image.section_alignment % kPageSize != 0) {
    Fail("OptionalHeader.SectionAlignment is " + Hex(image.section_alignment) +
         ", expected a multiple of the page size " + Hex(kPageSize));
  }
  // MapPeImage copies size_of_headers bytes from the file into memory of size_of_image bytes, so
  // the headers must fit in both.
  if (image.size_of_image == 0 || image.size_of_headers > image.size_of_image ||
      !file.Holds(0, image.size_of_headers)) {
    Fail("OptionalHeader.SizeOfHeaders " + Hex(image.size_of_headers) +
         " is not inside both the file and SizeOfImage " + Hex(image.size_of_image));
  }
  const uint64_t directories = file.Read(opt + kOptNumberOfRvaAndSizes, 4, "NumberOfRvaAndSizes");
  // The count must fit the space the header declares: a SizeOfOptionalHeader of 240 leaves (240 -
  // 112) / 8 = 16 entries.
  if (directories > (optional_size - kOptDataDirectories) / kDataDirectorySize) {
    Fail("OptionalHeader.NumberOfRvaAndSizes " + std::to_string(directories) +
         " is more than SizeOfOptionalHeader holds");
  }
  // The section table starts where the optional header ends by its declared size, not after a
  // fixed length. The alignment and both image sizes must be set by now, as ReadSections checks
  // against them.
  ReadSections(image, file, opt + optional_size, sections);

  const PeSection *entry = image.SectionAt(image.entry_rva);
  if (entry == nullptr || !entry->executable()) {
    Fail("OptionalHeader.AddressOfEntryPoint " + Hex(image.entry_rva) +
         " is not inside an executable section");
  }
  // The count must be at least 6 for entry 5 to exist. Without the entry, or with a size of 0,
  // dir64_fixups stays empty and the image can be mapped only at its ImageBase.
  if (directories > kBaseRelocationDirectory) {
    const uint64_t at = opt + kOptDataDirectories + kBaseRelocationDirectory * kDataDirectorySize;
    const auto rva = static_cast<uint32_t>(file.Read(at, 4, "BaseRelocation.VirtualAddress"));
    const auto size = static_cast<uint32_t>(file.Read(at + 4, 4, "BaseRelocation.Size"));
    if (size != 0) {
      ReadRelocations(image, file, rva, size);
    }
  }
  return image;
}

PeImage LoadPeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw PeImageError("cannot open image " + Shortened(path, kShownNameChars));
  }
  // The extra parentheses make this a variable; without them it would declare a function.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Parse errors do not know the file, so the path is put in front here; other exceptions pass
  // through unchanged.
  try {
    return ParsePeImage(std::move(bytes));
  } catch (const PeImageError &error) {
    throw PeImageError(Shortened(path, kShownNameChars) + ": " + error.what());
  }
}

void MapPeImage(const PeImage &image, uint8_t *memory, uint64_t load_address) {
  // Without fixups the absolute addresses in the image are right only at ImageBase, so a load
  // elsewhere is refused before memory is touched.
  if (image.dir64_fixups.empty() && load_address != image.image_base) {
    Fail("image has no base relocations, so it cannot be loaded at " + Hex(load_address) +
         " instead of its ImageBase " + Hex(image.image_base));
  }
  // Clearing first gives zeros to the gaps and to the part of a section beyond its file data,
  // which the copies below leave alone.
  std::memset(memory, 0, image.size_of_image);
  std::memcpy(memory, image.file.data(), image.size_of_headers);
  for (const PeSection &section : image.sections) {
    // File data may be padded past the virtual size; the surplus is dropped so it cannot run into
    // the next section. With raw size 0x200 and virtual size 0x150, 0x150 bytes are copied.
    const uint32_t copied = std::min(section.raw_size, section.virtual_size);
    std::memcpy(memory + section.rva, image.file.data() + section.raw_offset, copied);
  }
  // Unsigned arithmetic also serves a load below ImageBase, as the sum wraps back to the right
  // address. Moving from 0x140000000 to 0x180000000 gives a delta of 0x40000000, so a stored
  // 0x140001C0C becomes 0x180001C0C.
  const uint64_t delta = load_address - image.image_base;
  for (uint32_t fixup : image.dir64_fixups) {
    uint64_t value = 0;
    // Goes through memcpy because a fixup need not be aligned to 8 bytes. The sections must
    // already be copied, as the value patched is the one they brought.
    std::memcpy(&value, memory + fixup, sizeof(value));
    value += delta;
    std::memcpy(memory + fixup, &value, sizeof(value));
  }
}

namespace {

// One version of a file: any change of its contents or its inode (a write, a chmod, a file
// put in its place) changes one of these.
struct FileVersion {
  // Part of the key, so one file reached by two paths is read once for each.
  std::string path;
  dev_t device;
  ino_t inode;
  off_t size;
  int64_t modified_s, modified_ns, changed_s, changed_ns;
  // Gives the ordering std::map needs, over all the fields, so two versions share an entry only
  // when every field is equal.
  auto operator<=>(const FileVersion &) const = default;
};

// Whether the file starts with the DOS signature; *opened says whether it could be read at all.
bool ReadsAsPeFile(const std::string &path, bool *opened) {
  std::ifstream in(path, std::ios::binary);
  *opened = in.is_open();
  char magic[2] = {};
  // A file shorter than two bytes fails the read and counts as no PE file, though it was opened.
  return in.read(magic, sizeof(magic)) && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

// A run of boots asks this of one image before each boot: the file is read once per version.
bool LooksLikePeFile(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return false; // nothing there to open
  }
  // Taken before the file is read: if the file changes in between, the answer is stored under the
  // old version, and the next call sees a new one and reads again.
  const FileVersion version = {.path = path,
                               .device = info.st_dev,
                               .inode = info.st_ino,
                               .size = info.st_size,
                               .modified_s = info.st_mtim.tv_sec,
                               .modified_ns = info.st_mtim.tv_nsec,
                               .changed_s = info.st_ctim.tv_sec,
                               .changed_ns = info.st_ctim.tv_nsec};
  static std::map<FileVersion, bool> known;
  if (const auto found = known.find(version); found != known.end()) {
    return found->second;
  }
  bool opened = false;
  const bool pe = ReadsAsPeFile(path, &opened);
  // A failed open is not remembered, since its cause can pass without the file changing, as when
  // the process has run out of descriptors; the next call tries again.
  if (opened) {
    known.emplace(version, pe);
  }
  return pe;
}

} // namespace sim
