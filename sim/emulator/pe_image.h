// The PE32+ file of a UEFI driver, read and checked the way a DXE core's image loader reads it
// before it maps a single byte: DOS and PE headers, the section table, the base relocations.
// Anything outside the file or the image, or of a kind such a loader does not handle, is an
// error that names the field and its value; nothing here trusts an offset it has not checked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A PE file that cannot be loaded: the text names the field and its value.
class PeImageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Section characteristics a loader acts on.
constexpr uint32_t kPeSectionExecute = 0x20000000;
constexpr uint32_t kPeSectionRead = 0x40000000;
constexpr uint32_t kPeSectionWrite = 0x80000000;

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool executable() const { return (characteristics & kPeSectionExecute) != 0; }
  bool writable() const { return (characteristics & kPeSectionWrite) != 0; }
  uint32_t end() const { return rva + virtual_size; }
};

struct PeImage {
  uint64_t image_base = 0; // preferred load address
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t section_alignment = 0;
  uint32_t entry_rva = 0;
  uint16_t subsystem = 0;
  std::vector<PeSection> sections;
  std::vector<uint32_t> dir64_fixups; // RVAs of the 64-bit addresses to relocate
  std::vector<uint8_t> file;

  // The section holding rva, or null.
  const PeSection *SectionAt(uint64_t rva) const;
};

// Reads and checks a PE32+ EFI boot-service driver; throws PeImageError.
PeImage ParsePeImage(std::vector<uint8_t> file);
PeImage LoadPeFile(const std::string &path);

// Copies headers and sections to memory of size_of_image bytes (zero-filling the rest of each
// section) and applies the relocations for a load at load_address.
void MapPeImage(const PeImage &image, uint8_t *memory, uint64_t load_address);

// True when the file starts like a PE image (the DOS signature), as opposed to a host module.
bool LooksLikePeFile(const std::string &path);

} // namespace sim
