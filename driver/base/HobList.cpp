#include "HobList.h"

namespace {

constexpr UINTN NO_LIST_END = ~static_cast<UINTN>(0);

// The first address past the list: just past the end-of-list HOB that a leading hand-off
// table records, or no bound when the list does not start with one or the record lies before
// it. 0 when the hand-off table is too short to hold the field, or records an end the list
// could not have.
UINTN ListEnd(const UINT8 *HobStart) {
  const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HobStart);
  if (Header->HobType != EFI_HOB_TYPE_HANDOFF) {
    return NO_LIST_END;
  }
  if (Header->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return 0;
  }
  const UINT64 EndHob =
      reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(HobStart)->EfiEndOfHobList;
  if (EndHob > NO_LIST_END - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return 0;
  }
  // An end before the hand-off table's own end describes another copy of the list: firmware
  // moves the list into DXE memory and leaves the table's record as it was, so it bounds
  // nothing here.
  if (EndHob < reinterpret_cast<UINTN>(HobStart) + Header->HobLength) {
    return NO_LIST_END;
  }
  return static_cast<UINTN>(EndHob) + sizeof(EFI_HOB_GENERIC_HEADER);
}

// TRUE when Length bytes from Address lie below End.
BOOLEAN FitsBelow(UINTN Address, UINTN Length, UINTN End) {
  return Address <= End && End - Address >= Length;
}

} // namespace

EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, VOID *HobStart) {
  auto *Hob = static_cast<UINT8 *>(HobStart);
  if (Hob == nullptr) {
    return nullptr;
  }
  const UINTN End = ListEnd(Hob);
  for (;;) {
    const auto Address = reinterpret_cast<UINTN>(Hob);
    if (!FitsBelow(Address, sizeof(EFI_HOB_GENERIC_HEADER), End)) {
      return nullptr;
    }
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    const UINT16 Length = Header->HobLength;
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length % EFI_HOB_ALIGNMENT != 0 ||
        !FitsBelow(Address, Length, End)) {
      return nullptr;
    }
    auto *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(EFI_HOB_GUID_TYPE) &&
        GuidsEqual(GuidHob->Name, *Guid)) {
      return GuidHob;
    }
    Hob += Length;
  }
}
