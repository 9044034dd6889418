/*
 * Turns a scenario's file descriptions into an in-memory firmware volume and serves reads of it
 * through an FV2 protocol interface. Construction encodes each file's sections as one byte stream,
 * indexes that stream, then allocates the interface in the firmware's arena and fills its function
 * pointers. A read goes the other way: the interface pointer is mapped back to its volume through
 * the active Firmware, the file and section are looked up in the indexes, and the bytes are
 * delivered into pool memory or the caller's buffer. Because that mapping depends on
 * Firmware::Active(), the owning firmware must be the active one while a member runs.
 */
#include "firmware_volume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "../hardware/machine.h"
#include "firmware.h"
#include "guid_names.h"
#include "protocol_members.h"
#include "service_boundary.h"

namespace sim {

constexpr size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr size_t kSectionAlignment = 4;
constexpr size_t kMaxSectionSize = 0xFFFFFF; // larger sections need the extended header

// Padding goes before a section, never after the last one, so the stream's length is exactly the
// end of its final section. For example, 5 data bytes give a 9-byte section whose header starts 09
// 00 00; a following section begins at offset 12 after three zero bytes.
std::vector<uint8_t> BuildSectionStream(const std::vector<FvSectionScenario> &sections) {
  std::vector<uint8_t> stream;
  size_t bound = 0; // each section with its header and the most alignment padding before it
  for (const FvSectionScenario &section : sections) {
    bound += kSectionAlignment + kSectionHeaderSize + section.data.size();
  }
  stream.reserve(bound);
  for (const FvSectionScenario &section : sections) {
    while (stream.size() % kSectionAlignment != 0) {
      stream.push_back(0);
    }
    const size_t size = kSectionHeaderSize + section.data.size();
    // The size field holds 24 bits and counts the header too, so the largest data that fits is
    // 0xFFFFFF - 4 bytes. Without this check the shifts below would silently drop the high bits.
    if (size > kMaxSectionSize) {
      throw std::invalid_argument("firmware-volume section of " + std::to_string(size) +
                                  " bytes: sections of 16 MiB or more are not modelled");
    }
    stream.push_back(static_cast<uint8_t>(size));
    stream.push_back(static_cast<uint8_t>(size >> 8));
    stream.push_back(static_cast<uint8_t>(size >> 16));
    stream.push_back(section.type);
    stream.insert(stream.end(), section.data.begin(), section.data.end());
  }
  return stream;
}

FirmwareVolume::FirmwareVolume(Firmware &firmware, size_t index,
                               const FirmwareVolumeScenario &scenario)
    : index_(index) {
  for (const FvFileScenario &file : scenario.files) {
    File stored{.name = file.name, .type = file.type, .image = BuildSectionStream(file.sections)};
    for (const FvSectionScenario &section : file.sections) {
      stored.section_status.push_back(section.read_status);
    }
    IndexSections(stored);
    files_.push_back(std::move(stored));
  }
  // Walking backwards lets the lowest index be written last and win. With files A, B, A the key A
  // is first set to 2 and then overwritten with 0. The map stores indexes into files_, so it is
  // built once the vector is complete.
  for (size_t i = files_.size(); i > 0; i--) {
    file_index_[files_[i - 1].name] = i - 1; // the first file of a name is the one found
  }
  protocol_ = firmware.arena().New<EFI_FIRMWARE_VOLUME2_PROTOCOL>();
  std::memset(protocol_, 0, sizeof(*protocol_));
  FillFirmwareVolumeMembers(protocol_);
}

const FirmwareVolume::File *FirmwareVolume::FindFile(const EFI_GUID &name) const {
  const auto it = file_index_.find(name);
  return it != file_index_.end() ? &files_[it->second] : nullptr;
}

// The stream is walked once, as a reader walks it (a corrupt header ends the walk).
void FirmwareVolume::IndexSections(File &file) {
  size_t offset = 0;
  size_t ordinal = 0;
  while (offset + kSectionHeaderSize <= file.image.size()) {
    const uint8_t *header = file.image.data() + offset;
    // The size is little-endian over three bytes and includes the header; the fourth byte is the
    // type.
    const size_t size = header[0] | (header[1] << 8) | (header[2] << 16);
    // A size below 4 could not even cover its own header, and a size of 0 would keep the walk at
    // the same offset forever. Sections found before the bad header stay indexed.
    if (size < kSectionHeaderSize || offset + size > file.image.size()) {
      break;
    }
    const SectionRef ref{.offset = offset, .size = size, .ordinal = ordinal, .type = header[3]};
    file.sections.push_back(ref);
    if (ref.type != EFI_SECTION_ALL) { // a section of type 0 is found by "any type" only
      file.sections_by_type.push_back(ref);
    }
    ordinal++;
    // Rounds the end of this section up to the next multiple of 4, matching the padding written by
    // BuildSectionStream: offset 0 with size 9 gives 12, while size 8 gives 8. After the last
    // section the result may lie past the end of the image, which ends the loop.
    offset = (offset + size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
  }
  // std::sort is not stable, so the ordinal is compared explicitly to keep sections of one type in
  // stream order; instance numbers depend on it.
  std::sort(file.sections_by_type.begin(), file.sections_by_type.end(),
            [](const SectionRef &a, const SectionRef &b) {
              return a.type != b.type ? a.type < b.type : a.ordinal < b.ordinal;
            });
}

// A specific type is found by binary search for its first entry, then by stepping instance entries
// on. With sorted types 0x10, 0x19, 0x19, asking for 0x19 instance 1 lands on the last entry, and
// 0x10 instance 1 reaches a 0x19 entry and fails the type check. The view points into the file's
// image and does not own the bytes.
bool FirmwareVolume::FindSection(const File &file, EFI_SECTION_TYPE type, size_t instance,
                                 SectionView *view) {
  const SectionRef *ref = nullptr;
  if (type == EFI_SECTION_ALL) {
    ref = instance < file.sections.size() ? &file.sections[instance] : nullptr;
  } else {
    const auto first = std::lower_bound(
        file.sections_by_type.begin(), file.sections_by_type.end(), type,
        [](const SectionRef &section, EFI_SECTION_TYPE wanted) { return section.type < wanted; });
    const auto available = static_cast<size_t>(file.sections_by_type.end() - first);
    // The bound is tested before first[instance] is read, since first may be the end iterator or
    // instance may be any value the caller passed.
    ref = instance < available && first[instance].type == type ? &first[instance] : nullptr;
  }
  if (ref == nullptr) {
    return false;
  }
  *view = {.data = file.image.data() + ref->offset + kSectionHeaderSize,
           .size = ref->size - kSectionHeaderSize,
           .status =
               ref->ordinal < file.section_status.size() ? file.section_status[ref->ordinal] : 0};
  return true;
}

FirmwareVolume *FirmwareVolume::FromProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol) {
  return Firmware::Active().VolumeOf(protocol);
}

namespace {

// Runs while the trace text is built, before the members check their parameters, so a null buffer
// or size must be tolerated here.
std::string BufferDetail(VOID **buffer, const UINTN *size) {
  if (buffer == nullptr) {
    return "probe";
  }
  if (*buffer == nullptr) {
    return "volume allocates";
  }
  return "caller buffer of " + (size != nullptr ? std::to_string(*size) : std::string("?"));
}

std::string VolumeName(const FirmwareVolume *volume) {
  return volume != nullptr ? "FV" + std::to_string(volume->index()) : "not a volume";
}

// Delivers Size bytes of Data the way both read members do; returns the status of delivery.
EFI_STATUS Deliver(Firmware &fw, const char *owner, const uint8_t *data, size_t size, VOID **buffer,
                   UINTN *buffer_size) {
  // The volume owns no part of this allocation afterwards: the caller receives the pool buffer and
  // has to free it. The outputs are written only once the allocation has succeeded.
  if (*buffer == nullptr) {
    void *pool = fw.arena().AllocatePool(size, EfiBootServicesData, owner);
    if (pool == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(pool, data, size);
    *buffer = pool;
    *buffer_size = size;
    return EFI_SUCCESS;
  }
  // A 100-byte source with *buffer_size of 64 copies 64 bytes, leaves 64 in *buffer_size and
  // returns the warning. Only the bytes actually written are checked against the arena, not the
  // full size the caller claimed.
  const size_t copied = std::min<size_t>(size, *buffer_size);
  if (!fw.arena().Contains(*buffer, copied)) {
    fw.RecordFault(FaultKind::GuestError,
                   std::string(owner) + " into a buffer outside the firmware's memory");
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(*buffer, data, copied);
  *buffer_size = copied;
  return copied < size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// A warning the scenario asked for wins over success; the first warning is kept.
EFI_STATUS WithWarning(EFI_STATUS status, EFI_STATUS warning) {
  return status == EFI_SUCCESS ? warning : status;
}

EFI_STATUS EFIAPI ReadFileMember(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name,
                                 VOID **buffer, UINTN *buffer_size, EFI_FV_FILETYPE *found_type,
                                 EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *authentication) {
  Firmware &fw = Firmware::Active();
  FirmwareVolume *volume = FirmwareVolume::FromProtocol(self);
  Firmware::Call call(fw, "ReadFile",
                      VolumeName(volume) + ", " + (name != nullptr ? GuidName(*name) : "null") +
                          ", " + BufferDetail(buffer, buffer_size),
                      TPL_NOTIFY);
  if (volume == nullptr) {
    fw.RecordFault(FaultKind::GuestError, "ReadFile called with a This that is no firmware volume");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (name == nullptr || buffer_size == nullptr || found_type == nullptr || attributes == nullptr ||
      authentication == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // Only errors stop the call here. An injected warning passes this test and is merged into the
  // status after the data has been delivered.
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  const FirmwareVolume::File *file = volume->FindFile(*name);
  if (file == nullptr) {
    return call.Return(EFI_NOT_FOUND);
  }
  *found_type = file->type;
  *attributes = 0;
  *authentication = 0;
  // A null buffer asks for the size alone, so nothing is copied or allocated. The type and
  // attributes have already been filled in above.
  if (buffer == nullptr) {
    *buffer_size = file->image.size();
    return call.Return(WithWarning(EFI_SUCCESS, call.injected()));
  }
  const EFI_STATUS status =
      Deliver(fw, "ReadFile", file->image.data(), file->image.size(), buffer, buffer_size);
  // A truncation warning from Deliver is kept over an injected warning, because WithWarning
  // replaces plain success only.
  return call.Return(EFI_ERROR(status) ? status : WithWarning(status, call.injected()));
}

EFI_STATUS EFIAPI ReadSectionMember(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name,
                                    EFI_SECTION_TYPE type, UINTN instance, VOID **buffer,
                                    UINTN *buffer_size, UINT32 *authentication) {
  Firmware &fw = Firmware::Active();
  FirmwareVolume *volume = FirmwareVolume::FromProtocol(self);
  Firmware::Call call(fw, "ReadSection",
                      VolumeName(volume) + ", " + (name != nullptr ? GuidName(*name) : "null") +
                          ", type " + HexString(type) + ", instance " + std::to_string(instance) +
                          ", " + BufferDetail(buffer, buffer_size),
                      TPL_NOTIFY);
  if (volume == nullptr) {
    fw.RecordFault(FaultKind::GuestError,
                   "ReadSection called with a This that is no firmware volume");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // Unlike ReadFile, a null buffer is rejected here, so there is no size-only probe of a section.
  if (name == nullptr || buffer == nullptr || buffer_size == nullptr || authentication == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  const FirmwareVolume::File *file = volume->FindFile(*name);
  FirmwareVolume::SectionView section{};
  if (file == nullptr || !FirmwareVolume::FindSection(*file, type, instance, &section)) {
    return call.Return(EFI_NOT_FOUND);
  }
  // A section error returns before any output is written or pool memory allocated; a section
  // warning is held until after delivery.
  if (EFI_ERROR(section.status)) {
    return call.Return(section.status);
  }
  *authentication = 0;
  EFI_STATUS status = Deliver(fw, "ReadSection", section.data, section.size, buffer, buffer_size);
  if (!EFI_ERROR(status)) {
    // Precedence runs from the inside out: truncation first, then the section's own warning, then
    // the injected one.
    status = WithWarning(WithWarning(status, section.status), call.injected());
  }
  return call.Return(status);
}

// Stands in for a member that is not implemented, taking the same parameter types so the call
// matches the slot's signature, and ignoring them. Name is a template argument, so each trapped
// member gets its own function that can report which one was called.
template <const char *Name, typename... Arguments> EFI_STATUS EFIAPI VolumeTrap(Arguments...) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, Name, "forbidden", TPL_HIGH_LEVEL);
  fw.RecordFault(FaultKind::GuestError,
                 std::string("the driver called FV2 ") + Name + ", which it must not use");
  return call.Return(EFI_UNSUPPORTED);
}

// Arguments is deduced from the slot's own function pointer type, so a caller supplies just the
// name and the trap's signature cannot drift from the member's.
template <const char *Name, typename... Arguments>
void SetVolumeTrap(EFI_STATUS(EFIAPI *&slot)(Arguments...)) {
  slot = Bounded<&VolumeTrap<Name, Arguments...>>;
}

} // namespace

// The member list is a macro that applies PROTOCOL_MEMBER_FILL, which takes its target record,
// name prefix and trap setter from the three macros defined here. They must be defined before the
// list is expanded, and are undefined afterwards so that another table can set its own.
void FillFirmwareVolumeMembers(EFI_FIRMWARE_VOLUME2_PROTOCOL *protocol) {
#define PROTOCOL_FILL_RECORD protocol
#define PROTOCOL_FILL_PREFIX FIRMWARE_VOLUME2_FORBIDDEN_PREFIX
#define PROTOCOL_FILL_SET_TRAP SetVolumeTrap
  FIRMWARE_VOLUME2_PROTOCOL_MEMBERS(PROTOCOL_MEMBER_FILL)
#undef PROTOCOL_FILL_RECORD
#undef PROTOCOL_FILL_PREFIX
#undef PROTOCOL_FILL_SET_TRAP
  protocol->KeySize = 16;
  protocol->ParentHandle = nullptr;
}

} // namespace sim
