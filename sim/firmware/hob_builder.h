// Builds PI HOB lists as the earlier boot phase leaves them: a hand-off info table first,
// then GUID-extension HOBs, then the end-of-list HOB. Tests can also append raw HOBs to make
// malformed lists (a zero or short length, a missing end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "../../driver/uefi/PiHob.h"

namespace sim {

class HobBuilder {
public:
  HobBuilder &AddHandoff();
  HobBuilder &AddGuid(const EFI_GUID &name, const std::vector<uint8_t> &data);
  // A HOB with the given header fields and payload; length is written as given.
  HobBuilder &AddRaw(uint16_t type, uint16_t length, const std::vector<uint8_t> &payload);
  HobBuilder &AddEnd();
  // Rewrites the header of the HOB at index (list order); false when there is none.
  bool Override(size_t index, std::optional<uint16_t> type, std::optional<uint16_t> length);
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  size_t hob_count() const { return offsets_.size(); }
  // Where the HOB at index (list order) starts in bytes().
  size_t OffsetOf(size_t index) const { return offsets_.at(index); }
  // The bytes as they lie at address base: the hand-off table's EfiEndOfHobList names the
  // last end-of-list HOB added (left 0 without one).
  std::vector<uint8_t> PlacedAt(uint64_t base) const;

private:
  void AddHeader(uint16_t type, uint16_t length);
  std::vector<uint8_t> bytes_;
  std::vector<size_t> offsets_; // where each HOB starts
  std::optional<size_t> handoff_;
  std::optional<size_t> end_;
};

// The platform-info record the driver reads from the HOB, size bytes long: board ID and PMIC
// type, each only where it fits.
std::vector<uint8_t> BuildPlatformInfo(uint8_t board_id, uint32_t pmic_type, uint16_t size);

} // namespace sim
