// Builds PI HOB lists as the earlier boot phase leaves them: a hand-off info table first,
// then GUID-extension HOBs, then the end-of-list HOB. Tests can also append raw HOBs to make
// malformed lists (a zero or short length, a missing end).
#pragma once

#include <cstdint>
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
  const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
  void AddHeader(uint16_t type, uint16_t length);
  std::vector<uint8_t> bytes_;
};

// The platform-info record the driver reads from the HOB: board ID and PMIC type.
std::vector<uint8_t> BuildPlatformInfo(uint8_t board_id, uint32_t pmic_type, uint16_t size);

} // namespace sim
