#include "image_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "core/hex.h"
#include "core/user_text.h"
#include "driver_image.h"
#include "emulator/emulator.h"
#include "emulator/link_map.h"
#include "emulator/pe_image.h"

namespace sim {

namespace {

// Larger than any driver image: the emulator's room for one is a few MiB.
constexpr uintmax_t kMaxImageFileBytes = 64 << 20;

constexpr char kPeMagic[] = "MZ";
constexpr char kElfMagic[] = "\x7F"
                             "ELF";
// A firmware volume header's signature, after its zero vector, file-system GUID and length.
constexpr size_t kFvSignatureOffset = 40;
constexpr char kFvSignature[] = "_FVH";
// A firmware file header: name GUID, header and file checksums, type, attributes, 24-bit size
// and state; a large file's header adds a 64-bit size.
constexpr size_t kFfsHeaderSize = 24;
constexpr size_t kFfsLargeHeaderSize = 32;
constexpr size_t kFfsFileChecksum = 17;
constexpr size_t kFfsAttributes = 19;
constexpr size_t kFfsSize = 20;
constexpr size_t kFfsState = 23;
constexpr size_t kFfsExtendedSize = 24;
constexpr uint8_t kFfsAttribLargeFile = 0x01;

[[noreturn]] void Refuse(const std::string &path, const std::string &what) {
  throw ImageFileError("'" + Shortened(path, kShownNameChars) + "' " + what);
}

bool StartsWith(const std::vector<uint8_t> &bytes, size_t at, const char *text) {
  const size_t length = std::strlen(text);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

uint64_t LittleEndian(const std::vector<uint8_t> &bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) {
    value = value << 8 | bytes[at + i];
  }
  return value;
}

// A firmware file by its header: the size it gives is the file's, and the header checksum
// makes its bytes (state and file checksum taken as zero) sum to zero.
bool IsFirmwareFile(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < kFfsHeaderSize) {
    return false;
  }
  const bool large = (bytes[kFfsAttributes] & kFfsAttribLargeFile) != 0;
  const size_t header = large ? kFfsLargeHeaderSize : kFfsHeaderSize;
  if (bytes.size() < header) {
    return false;
  }
  const uint64_t size =
      large ? LittleEndian(bytes, kFfsExtendedSize, 8) : LittleEndian(bytes, kFfsSize, 3);
  const unsigned sum = std::accumulate(bytes.begin(), bytes.begin() + header, 0u) -
                       bytes[kFfsFileChecksum] - bytes[kFfsState];
  return size == bytes.size() && static_cast<uint8_t>(sum) == 0;
}

void CheckPeImage(const std::string &path, std::vector<uint8_t> bytes) {
  PeImage image;
  try {
    image = ParsePeImage(std::move(bytes));
  } catch (const PeImageError &error) {
    Refuse(path, "cannot be loaded: " + std::string(error.what()));
  }
  if (image.dir64_fixups.empty()) {
    Refuse(path, "cannot be loaded: PE image: no base relocations, so it cannot be placed where "
                 "the firmware loads it");
  }
  if (image.size_of_image > Emulator::MaxImageSize()) {
    Refuse(path, "cannot be loaded: PE image: OptionalHeader.SizeOfImage " +
                     HexString(image.size_of_image) + " is more than the " +
                     HexString(Emulator::MaxImageSize()) + " bytes of room for an image");
  }
}

void CheckHostModule(const std::string &path) {
  try {
    const DriverImage loaded(path); // the loaded copy is kept for the run's own load
  } catch (const DriverImageError &error) {
    Refuse(path, "is an ELF file but not a host build of the driver: " + error.reason());
  }
}

} // namespace

void CheckDriverImageFile(const std::string &path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    Refuse(path, error ? "cannot be read: " + error.message() : "is not a regular file");
  }
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxImageFileBytes) {
    Refuse(path, error ? "cannot be read: " + error.message()
                       : "is " + std::to_string(size) + " bytes, more than a driver image holds");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!in.is_open() || bytes.size() != size) {
    Refuse(path, "cannot be read");
  }
  if (bytes.empty()) {
    Refuse(path, "is empty");
  }
  if (StartsWith(bytes, 0, kPeMagic)) {
    CheckPeImage(path, std::move(bytes));
  } else if (StartsWith(bytes, 0, kElfMagic)) {
    CheckHostModule(path);
  } else if (StartsWith(bytes, kFvSignatureOffset, kFvSignature)) {
    Refuse(path, "is a firmware volume");
  } else if (IsFirmwareFile(bytes)) {
    Refuse(path, "is a firmware file");
  } else if (LinkMap::Load(path)) {
    Refuse(path, "is a link map");
  } else {
    Refuse(path, "is not an executable");
  }
}

} // namespace sim
