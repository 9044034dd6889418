// The HOB walk and start-up on raw HOB bytes. A list that starts with a hand-off table is laid
// in a buffer that ends exactly where that table says the list ends (its EfiEndOfHobList taken
// as an offset from the list's start), so any read past the recorded end is an overflow. Any
// other list, and one whose recorded end lies inside the hand-off table (the record of a copy
// the list was moved from, which the walk ignores), is followed by zeros as far as a 16-bit
// length can reach, as the firmware lays it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/base/FirmwareTables.h"
#include "driver/base/HobList.h"
#include "driver/platform/PlatformInfo.h"
#include "driver/pmic/PmicSelection.h"
#include "driver/uefi/PlatformProtocols.h"
#include "fuzz_support.h"
#include "sim/linked_driver.h"

namespace {

constexpr size_t kZeroReach = 0x10000 + sizeof(EFI_HOB_GUID_TYPE);
constexpr size_t kMaxList = 0x10000;

// The list's bytes in a buffer of their own, as described above.
std::vector<uint8_t> LayOut(const uint8_t *data, size_t size, bool *bounded) {
  *bounded = false;
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  if (size >= sizeof(handoff)) {
    std::memcpy(&handoff, data, sizeof(handoff));
  }
  if (size >= sizeof(handoff) && handoff.Header.HobType == EFI_HOB_TYPE_HANDOFF &&
      handoff.Header.HobLength >= sizeof(handoff) &&
      handoff.EfiEndOfHobList >= handoff.Header.HobLength &&
      handoff.EfiEndOfHobList <= kMaxList - sizeof(EFI_HOB_GENERIC_HEADER)) {
    *bounded = true;
    // The hand-off table itself is read before its end is known, so it is always there.
    std::vector<uint8_t> list(
        std::max<size_t>(handoff.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER), sizeof(handoff)),
        0);
    std::memcpy(list.data(), data, std::min(size, list.size()));
    return list;
  }
  std::vector<uint8_t> list(size + kZeroReach, 0);
  std::memcpy(list.data(), data, size);
  return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxList) {
    return -1;
  }
  bool bounded = false;
  std::vector<uint8_t> bytes = LayOut(data, size, &bounded);
  // An exactly sized heap block, so that the sanitizer sees every byte past the list.
  auto list = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(list.get(), bytes.data(), bytes.size());
  if (bounded) {
    uint64_t end = 0;
    std::memcpy(&end, data + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), sizeof(end));
    end += reinterpret_cast<uintptr_t>(list.get());
    std::memcpy(list.get() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end,
                sizeof(end));
  }

  EFI_HOB_GUID_TYPE *hob = FindGuidHob(&PLATFORM_INFO_HOB_GUID, list.get());
  const auto *start = list.get();
  if (hob != nullptr &&
      (reinterpret_cast<uint8_t *>(hob) < start ||
       reinterpret_cast<uint8_t *>(hob) + hob->Header.HobLength > start + bytes.size())) {
    fuzz::Finding("the HOB found lies outside the list");
  }

  // Start-up on the same list, through a configuration table as firmware hands it over.
  EFI_CONFIGURATION_TABLE entry{EFI_HOB_LIST_GUID, list.get()};
  EFI_BOOT_SERVICES boot{};
  EFI_RUNTIME_SERVICES runtime{};
  EFI_SYSTEM_TABLE system{};
  system.BootServices = &boot;
  system.RuntimeServices = &runtime;
  system.NumberOfTableEntries = 1;
  system.ConfigurationTable = &entry;
  sim::DriverScope driver(sim::kLinkedDriver, &system);
  if (mPlatformInfo != nullptr) {
    // Every field the driver reads lies inside the record: the sanitizer checks these reads.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < PLATFORM_INFO_MIN_SIZE; i++) {
      sum = static_cast<uint8_t>(sum + mPlatformInfo[i]);
    }
  }
  return 0;
}
