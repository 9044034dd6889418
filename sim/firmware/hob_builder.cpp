/*
 * Lays HOBs end to end in one byte vector and notes where each starts, so that headers can be
 * rewritten later by index. The Add methods append in call order and do not check that order. The
 * hand-off table needs the address of the end HOB, which is unknown until the list has a base, so
 * it is patched only into the copy that PlacedAt returns.
 */
#include "hob_builder.h"

#include <cstddef>
#include <cstring>

#include "../../driver/uefi/PlatformProtocols.h"

namespace sim {

constexpr uint16_t kHandoffLength = 56; // EFI_HOB_HANDOFF_INFO_TABLE
constexpr uint32_t kHandoffVersion = 9;
constexpr uint32_t kBootWithFullConfiguration = 0;

// Rounds up to a multiple of 8: 29 becomes 36 & ~7 = 32, and 32 stays 32.
static size_t Align8(size_t value) {
  return (value + 7) & ~size_t(7);
}

void HobBuilder::AddHeader(uint16_t type, uint16_t length) {
  // The offset is taken before the header bytes go in, so it names the header's first byte.
  offsets_.push_back(bytes_.size());
  const uint8_t header[8] = {
      uint8_t(type), uint8_t(type >> 8), uint8_t(length), uint8_t(length >> 8), 0, 0, 0, 0};
  bytes_.insert(bytes_.end(), header, header + 8);
}

HobBuilder &HobBuilder::AddHandoff() {
  handoff_ = bytes_.size();
  AddHeader(EFI_HOB_TYPE_HANDOFF, kHandoffLength);
  // Zeros cover the fields not set here, among them the end-of-list address that PlacedAt fills
  // in.
  std::vector<uint8_t> body(kHandoffLength - 8, 0);
  std::memcpy(body.data(), &kHandoffVersion, 4);
  std::memcpy(body.data() + 4, &kBootWithFullConfiguration, 4);
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

HobBuilder &HobBuilder::AddGuid(const EFI_GUID &name, const std::vector<uint8_t> &data) {
  const size_t length = Align8(sizeof(EFI_HOB_GUID_TYPE) + data.size());
  AddHeader(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length));
  const auto *guid = reinterpret_cast<const uint8_t *>(&name);
  bytes_.insert(bytes_.end(), guid, guid + sizeof(EFI_GUID));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  // The header's length counts this padding: 5 data bytes after the 24-byte GUID header give 32,
  // so 3 zeros follow.
  bytes_.resize(bytes_.size() + (length - sizeof(EFI_HOB_GUID_TYPE) - data.size()), 0);
  return *this;
}

HobBuilder &HobBuilder::AddRaw(uint16_t type, uint16_t length,
                               const std::vector<uint8_t> &payload) {
  AddHeader(type, length);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

HobBuilder &HobBuilder::AddEnd() {
  end_ = bytes_.size();
  AddHeader(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return *this;
}

bool HobBuilder::Override(size_t index, std::optional<uint16_t> type,
                          std::optional<uint16_t> length) {
  if (index >= offsets_.size()) {
    return false;
  }
  // Only header bytes change. The payload and offsets_ stay, so OffsetOf still gives the built
  // position even if the new length would lead a list walk elsewhere.
  uint8_t *header = bytes_.data() + offsets_[index];
  if (type) {
    std::memcpy(header + offsetof(EFI_HOB_GENERIC_HEADER, HobType), &*type, sizeof(*type));
  }
  if (length) {
    std::memcpy(header + offsetof(EFI_HOB_GENERIC_HEADER, HobLength), &*length, sizeof(*length));
  }
  return true;
}

std::vector<uint8_t> HobBuilder::PlacedAt(uint64_t base) const {
  std::vector<uint8_t> placed = bytes_;
  if (handoff_ && end_) {
    // With base 0x1000 and the end HOB at offset 88, the table gets 0x1058.
    const uint64_t end = base + *end_;
    std::memcpy(placed.data() + *handoff_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
                &end, sizeof(end));
  }
  return placed;
}

std::vector<uint8_t> BuildPlatformInfo(uint8_t board_id, uint32_t pmic_type, uint16_t size) {
  std::vector<uint8_t> record(size, 0);
  if (size > PLATFORM_INFO_BOARD_ID_OFFSET) {
    record[PLATFORM_INFO_BOARD_ID_OFFSET] = board_id;
  }
  // Stored low byte first, and cut off at size: a record ending two bytes into the field keeps the
  // low two bytes.
  for (size_t i = 0; i < sizeof(pmic_type) && PLATFORM_INFO_PMIC_TYPE_OFFSET + i < size; i++) {
    record[PLATFORM_INFO_PMIC_TYPE_OFFSET + i] = static_cast<uint8_t>(pmic_type >> (8 * i));
  }
  return record;
}

} // namespace sim
