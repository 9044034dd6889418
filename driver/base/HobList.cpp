#include "HobList.h"

EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart) {
  auto *Hob = static_cast<UINT8 *>(HobStart);
  if (Hob == nullptr) {
    return nullptr;
  }
  for (;;) {
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    auto *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidsEqual(GuidHob->Name, *Guid)) {
      return GuidHob;
    }
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Hob += Header->HobLength;
  }
}
