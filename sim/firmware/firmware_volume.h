// A firmware volume as the DXE core exposes it through EFI_FIRMWARE_VOLUME2_PROTOCOL, one
// instance on a handle of its own per volume.
//
// Modelled: files by name GUID, each holding a stream of leaf sections laid out as the build
// tools lay them out (a 4-byte common header with 24-bit size and type, each section 4-byte
// aligned); ReadFile as a probe (null Buffer: size, type and attributes only), into a pool
// buffer the volume allocates (*Buffer null) or into the caller's buffer (truncated with
// EFI_WARN_BUFFER_TOO_SMALL); ReadSection by type (EFI_SECTION_ALL matches any) and instance,
// with the same three buffer cases, EFI_NOT_FOUND for a missing file or past the last instance,
// and a per-section status from the scenario (an error instead of the data, a warning with it).
// Pool buffers come from the tracked pool with the owner "ReadFile" or "ReadSection", so a
// leak of one shows in the pool tracker. Failures injected into "ReadFile" or "ReadSection"
// replace the call's work when they are errors and are returned after it when they are warnings.
//
// Not modelled: the volume and FFS file headers, encapsulation sections (compression,
// GUID-defined), sections of 16 MiB or more (extended size), authentication (the status is
// always 0), writes, the file walk and the attribute and info members: those members trap
// with a recorded fault, as the driver has no business calling them.
//
// Read this way where the published description leaves it open: on a truncated copy into
// the caller's buffer, *BufferSize is the number of bytes copied.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../driver/uefi/FirmwareVolume2.h"
#include "../scenario.h"

namespace sim {

class Firmware;

class FirmwareVolume {
public:
  FirmwareVolume(Firmware &firmware, size_t index, const FirmwareVolumeScenario &scenario);

  size_t index() const { return index_; }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol() const { return protocol_; }

  struct SectionRef {
    size_t offset;  // of its header in the stream
    size_t size;    // with the header
    size_t ordinal; // its place in the stream
    EFI_SECTION_TYPE type;
  };
  struct File {
    EFI_GUID name;
    EFI_FV_FILETYPE type;
    std::vector<uint8_t> image;           // the section stream, as stored in the volume
    std::vector<uint64_t> section_status; // per section, in stream order
    // Every section in stream order (what EFI_SECTION_ALL finds), and those of a type other
    // than EFI_SECTION_ALL ordered by type and then stream order, so that reading them one
    // instance after another costs a search, not a walk from the start each time.
    std::vector<SectionRef> sections;
    std::vector<SectionRef> sections_by_type;
  };
  const File *FindFile(const EFI_GUID &name) const;

  // The data of the instance-th section of this type in the file (any type for
  // EFI_SECTION_ALL), with its scenario status; false past the last instance.
  struct SectionView {
    const uint8_t *data;
    size_t size;
    uint64_t status;
  };
  static bool FindSection(const File &file, EFI_SECTION_TYPE type, size_t instance,
                          SectionView *view);

  // The volume whose interface this is, or null.
  static FirmwareVolume *FromProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol);

private:
  // Orders names by their bytes, for the file index.
  struct NameLess {
    bool operator()(const EFI_GUID &a, const EFI_GUID &b) const {
      return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
    }
  };
  static void IndexSections(File &file);

  size_t index_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol_;
  std::vector<File> files_;
  std::map<EFI_GUID, size_t, NameLess> file_index_;
};

// Sets the members of an FV2 interface: ReadFile and ReadSection, and traps for the others.
void FillFirmwareVolumeMembers(EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol);

// The section stream of these sections, as the build tools lay them out.
std::vector<uint8_t> BuildSectionStream(const std::vector<FvSectionScenario> &sections);

} // namespace sim
