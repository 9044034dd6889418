// Firmware files and firmware volumes as the PI firmware-storage layouts define them: leaf
// sections, an FFS file of the version-2 file system (files under 16 MiB) and a volume that
// holds files. A host-side build step; nothing here runs in firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../driver/uefi/FirmwareVolume2.h"

namespace fv {

using Bytes = std::vector<uint8_t>;

// ---- Sections ----

constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;

// Every section starts with a 24-bit size (header included) and its type, on a 4-byte boundary
// of the file; a section of 16 MiB or more would need the extended header, which is not written.
constexpr size_t SECTION_HEADER_SIZE = 4;
constexpr size_t SECTION_ALIGNMENT = 4;
constexpr size_t SECTION_TYPE_OFFSET = 3;
constexpr size_t MAX_SECTION_SIZE = 0xFFFFFF;

// Dependency-expression opcodes; an expression is evaluated on a stack and ends with END.
constexpr uint8_t DEPEX_PUSH = 0x02;
constexpr uint8_t DEPEX_AND = 0x03;
constexpr uint8_t DEPEX_END = 0x08;

// ---- FFS file header (EFI_FFS_FILE_HEADER) ----

constexpr size_t FFS_HEADER_SIZE = 24;
constexpr size_t FFS_HEADER_CHECKSUM_OFFSET = 16;
constexpr size_t FFS_FILE_CHECKSUM_OFFSET = 17;
constexpr size_t FFS_TYPE_OFFSET = 18;
constexpr size_t FFS_ATTRIBUTES_OFFSET = 19;
constexpr size_t FFS_SIZE_OFFSET = 20;
constexpr size_t FFS_STATE_OFFSET = 23;
constexpr size_t MAX_FFS_FILE_SIZE = 0xFFFFFF;

// The data checksum is kept (and checked by the firmware) when this attribute is set; without
// it the file checksum byte holds FFS_FIXED_CHECKSUM.
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// File state bits, set one after another as a file is written into flash.
constexpr uint8_t EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr uint8_t EFI_FILE_HEADER_VALID = 0x02;
constexpr uint8_t EFI_FILE_DATA_VALID = 0x04;

// Every file header starts on an 8-byte boundary of its volume.
constexpr size_t FFS_FILE_ALIGNMENT = 8;

// ---- Firmware volume header (EFI_FIRMWARE_VOLUME_HEADER) ----

constexpr size_t FV_FILE_SYSTEM_GUID_OFFSET = 16;
constexpr size_t FV_LENGTH_OFFSET = 32;
constexpr size_t FV_SIGNATURE_OFFSET = 40;
constexpr size_t FV_ATTRIBUTES_OFFSET = 44;
constexpr size_t FV_HEADER_LENGTH_OFFSET = 48;
constexpr size_t FV_CHECKSUM_OFFSET = 50;
constexpr size_t FV_EXT_HEADER_OFFSET_OFFSET = 52;
constexpr size_t FV_REVISION_OFFSET = 55;
constexpr size_t FV_BLOCK_MAP_OFFSET = 56;
constexpr size_t FV_BLOCK_MAP_ENTRY_SIZE = 8;      // NumBlocks, Length
constexpr uint32_t EFI_FVH_SIGNATURE = 0x4856465F; // "_FVH"
constexpr uint8_t EFI_FVH_REVISION = 0x02;

constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// EFI_FVB_ATTRIBUTES_2 bits.
constexpr uint32_t EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
constexpr uint32_t EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr uint32_t EFI_FVB2_READ_STATUS = 0x00000004;
constexpr uint32_t EFI_FVB2_STICKY_WRITE = 0x00000200;
constexpr uint32_t EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr uint32_t EFI_FVB2_ERASE_POLARITY = 0x00000800;
constexpr uint32_t EFI_FVB2_ALIGNMENT_SHIFT = 16; // the volume's alignment is 2^n bytes
constexpr uint32_t EFI_FVB2_ALIGNMENT_8 = 3U << EFI_FVB2_ALIGNMENT_SHIFT;

// With the erase polarity set, erased flash reads 0xFF and writing clears bits: free space
// and the gaps between files hold this byte, and a file's state bits are stored inverted.
constexpr uint8_t ERASED_BYTE = 0xFF;

// ---- Building ----

// The byte that makes the bytes sum to zero modulo 2^8.
uint8_t Checksum8(const uint8_t *data, size_t size);
// The 16-bit word that makes the little-endian words sum to zero modulo 2^16 (size even).
uint16_t Checksum16(const uint8_t *data, size_t size);

// A leaf section of this type around body.
Bytes Section(EFI_SECTION_TYPE type, const Bytes &body);
// A DXE dependency section: the protocols pushed in order and ANDed, then END.
Bytes DxeDepexSectionRequiringAll(const std::vector<EFI_GUID> &protocols);
// A user-interface section: the name in UTF-16LE with its terminating NUL.
Bytes UserInterfaceSection(const std::u16string &name);
// A version section: the build number, then the version text in UTF-16LE with its NUL.
Bytes VersionSection(uint16_t build_number, const std::u16string &version);

// An FFS file of this name and type whose data is the sections, each on a 4-byte boundary of
// the file (zero padding between them). Both checksums are filled in; the state is that of a
// completely written file in a volume with the erase polarity set.
Bytes FirmwareFile(const EFI_GUID &name, EFI_FV_FILETYPE type, const std::vector<Bytes> &sections);

// A firmware volume of the version-2 file system holding the files, each on an 8-byte
// boundary, in blocks of block_size (the last one filled up with erased bytes). The erase
// polarity attribute must be set: gaps and free space are written as erased flash.
Bytes FirmwareVolume(const std::vector<Bytes> &files, uint32_t block_size, uint32_t attributes);

// Little-endian GUID bytes as they are stored.
void AppendGuid(Bytes &out, const EFI_GUID &guid);

} // namespace fv
