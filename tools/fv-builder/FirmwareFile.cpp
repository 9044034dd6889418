/*
 * Builds a UEFI firmware volume in memory from the inside out: bodies become sections, sections
 * are packed into a file, and files are packed into a volume. Each step returns a finished byte
 * vector that the next one copies in, adding only padding and its own header. Sizes and checksums
 * are filled in last at each level because they depend on the bytes already in place. Multi-byte
 * fields are written byte by byte in little-endian order, whatever the host's byte order.
 */
#include "FirmwareFile.h"

#include <algorithm>
#include <stdexcept>

namespace fv {

namespace {

void AppendLe(Bytes &out, uint64_t value, size_t width) {
  // Low byte first; bits above the given width are dropped without an error, so callers check
  // ranges beforehand.
  for (size_t index = 0; index < width; index++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * index)));
  }
}

void StoreLe(Bytes &out, size_t offset, uint64_t value, size_t width) {
  for (size_t index = 0; index < width; index++) {
    // Overwrites bytes in place and does not grow the vector: the whole field must already lie
    // inside it.
    out[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  }
}

size_t AlignUp(size_t value, size_t alignment) {
  // Rounds up to a multiple of a non-zero alignment: 38 aligned to 4 gives 40, and 40 stays 40.
  return (value + alignment - 1) / alignment * alignment;
}

void AppendUtf16(Bytes &out, const std::u16string &text) {
  for (char16_t unit : text) {
    AppendLe(out, unit, sizeof(char16_t));
  }
  // The terminating zero unit is written even for an empty string.
  AppendLe(out, 0, sizeof(char16_t));
}

// The state bits of a file whose header and data are both written, as stored in a volume
// whose erased bytes read 0xFF: programming flash clears bits, so the set bits are stored as 0.
uint8_t WrittenFileState() {
  const uint8_t state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  // The three bits give 0x07, stored inverted as 0xF8. This holds only in a volume with erase
  // polarity set, which FirmwareVolume insists on.
  return static_cast<uint8_t>(~state);
}

// Sets the header checksum: the header sums to zero with the state and file checksum taken as
// zero, since both change after the header is written (the state as the file is completed).
void SetHeaderChecksum(Bytes &file) {
  // Both bytes are saved, zeroed for the sum and put back. Type, attributes and size must already
  // be final, since changing them afterwards would break the sum.
  const uint8_t state = file[FFS_STATE_OFFSET];
  const uint8_t file_checksum = file[FFS_FILE_CHECKSUM_OFFSET];
  file[FFS_STATE_OFFSET] = 0;
  file[FFS_FILE_CHECKSUM_OFFSET] = 0;
  file[FFS_HEADER_CHECKSUM_OFFSET] = 0;
  file[FFS_HEADER_CHECKSUM_OFFSET] = Checksum8(file.data(), FFS_HEADER_SIZE);
  file[FFS_STATE_OFFSET] = state;
  file[FFS_FILE_CHECKSUM_OFFSET] = file_checksum;
}

} // namespace

uint8_t Checksum8(const uint8_t *data, size_t size) {
  uint8_t sum = 0;
  for (size_t index = 0; index < size; index++) {
    sum = static_cast<uint8_t>(sum + data[index]);
  }
  // The two's complement of the sum, so adding it to the bytes gives zero modulo 256: 0x10 and
  // 0x20 sum to 0x30 and give 0xD0.
  return static_cast<uint8_t>(-sum);
}

uint16_t Checksum16(const uint8_t *data, size_t size) {
  if (size % 2 != 0) {
    throw std::invalid_argument("a 16-bit checksum covers whole words");
  }
  uint16_t sum = 0;
  for (size_t index = 0; index < size; index += 2) {
    // Words are read low byte first: the bytes 01 02 count as 0x0201 and alone give 0xFDFF.
    sum = static_cast<uint16_t>(sum + (data[index] | (data[index + 1] << 8)));
  }
  return static_cast<uint16_t>(-sum);
}

void AppendGuid(Bytes &out, const EFI_GUID &guid) {
  // The first three fields are little-endian numbers, while Data4 is a plain byte array and keeps
  // its order.
  AppendLe(out, guid.Data1, sizeof(guid.Data1));
  AppendLe(out, guid.Data2, sizeof(guid.Data2));
  AppendLe(out, guid.Data3, sizeof(guid.Data3));
  out.insert(out.end(), guid.Data4, guid.Data4 + sizeof(guid.Data4));
}

Bytes Section(EFI_SECTION_TYPE type, const Bytes &body) {
  const size_t size = SECTION_HEADER_SIZE + body.size();
  // The size field has three bytes and counts the header too, so a larger section could not state
  // its length.
  if (size > MAX_SECTION_SIZE) {
    throw std::length_error("section of 16 MiB or more");
  }
  Bytes section;
  section.reserve(size);
  AppendLe(section, size, SECTION_TYPE_OFFSET);
  section.push_back(type);
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

Bytes DxeDepexSectionRequiringAll(const std::vector<EFI_GUID> &protocols) {
  Bytes expression;
  for (size_t index = 0; index < protocols.size(); index++) {
    expression.push_back(DEPEX_PUSH);
    AppendGuid(expression, protocols[index]);
    // The expression is postfix: from the second GUID on, an AND joins it to the result so far.
    // Three protocols give PUSH a, PUSH b, AND, PUSH c, AND, END.
    if (index > 0) {
      expression.push_back(DEPEX_AND);
    }
  }
  expression.push_back(DEPEX_END);
  return Section(EFI_SECTION_DXE_DEPEX, expression);
}

Bytes UserInterfaceSection(const std::u16string &name) {
  Bytes body;
  AppendUtf16(body, name);
  return Section(EFI_SECTION_USER_INTERFACE, body);
}

Bytes VersionSection(uint16_t build_number, const std::u16string &version) {
  Bytes body;
  AppendLe(body, build_number, sizeof(build_number));
  AppendUtf16(body, version);
  return Section(EFI_SECTION_VERSION, body);
}

Bytes FirmwareFile(const EFI_GUID &name, EFI_FV_FILETYPE type, const std::vector<Bytes> &sections) {
  Bytes file;
  AppendGuid(file, name);
  file.resize(FFS_HEADER_SIZE, 0);
  for (const Bytes &section : sections) {
    // Pads before each section but not after the last, so the file size ends with real data. A
    // 14-byte section at offset 24 ends at 38, and the next one starts at 40.
    file.resize(AlignUp(file.size(), SECTION_ALIGNMENT), 0);
    file.insert(file.end(), section.begin(), section.end());
  }
  if (file.size() > MAX_FFS_FILE_SIZE) {
    throw std::length_error("file of 16 MiB or more");
  }
  file[FFS_TYPE_OFFSET] = type;
  file[FFS_ATTRIBUTES_OFFSET] = FFS_ATTRIB_CHECKSUM;
  // The width is the gap between the size and state fields, three bytes, which the limit above
  // keeps sufficient.
  StoreLe(file, FFS_SIZE_OFFSET, file.size(), FFS_STATE_OFFSET - FFS_SIZE_OFFSET);
  file[FFS_STATE_OFFSET] = WrittenFileState();
  // Covers everything after the header, including the padding between sections, so it must follow
  // the last change to the data.
  file[FFS_FILE_CHECKSUM_OFFSET] =
      Checksum8(file.data() + FFS_HEADER_SIZE, file.size() - FFS_HEADER_SIZE);
  SetHeaderChecksum(file);
  return file;
}

Bytes FirmwareVolume(const std::vector<Bytes> &files, uint32_t block_size, uint32_t attributes) {
  if ((attributes & EFI_FVB2_ERASE_POLARITY) == 0) {
    throw std::invalid_argument("the volume is written as flash erased to 0xFF");
  }
  // Since the length is rounded up to whole blocks, this also keeps it a multiple of the file
  // alignment.
  if (block_size == 0 || block_size % FFS_FILE_ALIGNMENT != 0) {
    throw std::invalid_argument("block size must be a non-zero multiple of 8");
  }
  // One run of equal blocks, then the zero entry that ends the map.
  const size_t header_length = FV_BLOCK_MAP_OFFSET + 2 * FV_BLOCK_MAP_ENTRY_SIZE;
  Bytes volume(header_length, 0);
  for (const Bytes &file : files) {
    // Gaps between files, and the tail of the last block, are filled like erased flash rather than
    // with zeros.
    volume.resize(AlignUp(volume.size(), FFS_FILE_ALIGNMENT), ERASED_BYTE);
    volume.insert(volume.end(), file.begin(), file.end());
  }
  // With 4096-byte blocks, 5000 bytes of content become 8192, recorded in the block map as 2
  // blocks.
  const size_t length = AlignUp(volume.size(), block_size);
  volume.resize(length, ERASED_BYTE);

  Bytes guid;
  AppendGuid(guid, EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::copy(guid.begin(), guid.end(), volume.begin() + FV_FILE_SYSTEM_GUID_OFFSET);
  StoreLe(volume, FV_LENGTH_OFFSET, length, sizeof(uint64_t));
  StoreLe(volume, FV_SIGNATURE_OFFSET, EFI_FVH_SIGNATURE, sizeof(uint32_t));
  StoreLe(volume, FV_ATTRIBUTES_OFFSET, attributes, sizeof(uint32_t));
  StoreLe(volume, FV_HEADER_LENGTH_OFFSET, header_length, sizeof(uint16_t));
  StoreLe(volume, FV_EXT_HEADER_OFFSET_OFFSET, 0, sizeof(uint16_t)); // no extended header
  volume[FV_REVISION_OFFSET] = EFI_FVH_REVISION;
  StoreLe(volume, FV_BLOCK_MAP_OFFSET, length / block_size, sizeof(uint32_t));
  StoreLe(volume, FV_BLOCK_MAP_OFFSET + sizeof(uint32_t), block_size, sizeof(uint32_t));
  // Must stay the last header write: it sums all the fields above, with its own field still zero
  // from the vector's creation.
  StoreLe(volume, FV_CHECKSUM_OFFSET, Checksum16(volume.data(), header_length), sizeof(uint16_t));
  return volume;
}

} // namespace fv
