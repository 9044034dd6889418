#include "hob_builder.h"

#include <cstring>

#include "../../driver/uefi/PlatformProtocols.h"

namespace sim {

constexpr uint16_t kHandoffLength = 56; // EFI_HOB_HANDOFF_INFO_TABLE
constexpr uint32_t kHandoffVersion = 9;
constexpr uint32_t kBootWithFullConfiguration = 0;

static size_t Align8(size_t value) {
  return (value + 7) & ~size_t(7);
}

void HobBuilder::AddHeader(uint16_t type, uint16_t length) {
  const uint8_t header[8] = {
      uint8_t(type), uint8_t(type >> 8), uint8_t(length), uint8_t(length >> 8), 0, 0, 0, 0};
  bytes_.insert(bytes_.end(), header, header + 8);
}

HobBuilder &HobBuilder::AddHandoff() {
  AddHeader(EFI_HOB_TYPE_HANDOFF, kHandoffLength);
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
  AddHeader(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  return *this;
}

std::vector<uint8_t> BuildPlatformInfo(uint8_t board_id, uint32_t pmic_type, uint16_t size) {
  std::vector<uint8_t> record(std::max<size_t>(size, PLATFORM_INFO_MIN_SIZE), 0);
  record[PLATFORM_INFO_BOARD_ID_OFFSET] = board_id;
  std::memcpy(record.data() + PLATFORM_INFO_PMIC_TYPE_OFFSET, &pmic_type, sizeof(pmic_type));
  return record;
}

} // namespace sim
