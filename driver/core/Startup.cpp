#include "Startup.h"

#include "../uefi/PlatformProtocols.h"

EFI_SYSTEM_TABLE *mSystemTable;
EFI_BOOT_SERVICES *mBootServices;
EFI_RUNTIME_SERVICES *mRuntimeServices;
VOID *mHobList;
UINT8 *mPlatformInfo;
UINT8 mPmicType;
const PMIC_OPS *mPmicOps;

UINT16 ReadUnaligned16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

VOID WriteUnaligned32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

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

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (Length == 0) {
    return Destination;
  }
  const UINTN SourceStart = reinterpret_cast<UINTN>(From);
  const UINTN DestinationStart = reinterpret_cast<UINTN>(To);
  const bool SourceOverlapsFromBelow =
      SourceStart < DestinationStart && SourceStart + Length - 1 >= DestinationStart;
  if (SourceOverlapsFromBelow) {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
    return Destination;
  }
  constexpr UINTN WORD_SIZE = sizeof(UINT64);
  UINTN Words = Length / WORD_SIZE;
  for (UINTN Index = 0; Index < Words; Index++) {
    UINT64 Word;
    __builtin_memcpy(&Word, From + Index * WORD_SIZE, WORD_SIZE);
    __builtin_memcpy(To + Index * WORD_SIZE, &Word, WORD_SIZE);
  }
  for (UINTN Index = Words * WORD_SIZE; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

static VOID *FindHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (GuidsEqual(Entry.VendorGuid, EFI_HOB_LIST_GUID)) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

static const PMIC_OPS *SelectPmicOps(UINT8 PmicType) {
  if (PmicType >= PMIC_VARIANT_COUNT) {
    return nullptr;
  }
  return mPmicVariantTables[PmicType];
}

VOID InitializeStartupState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  mHobList = FindHobList(SystemTable);
  if (mHobList != nullptr) {
    EFI_HOB_GUID_TYPE *Hob = FindGuidHob(&PLATFORM_INFO_HOB_GUID, mHobList);
    if (Hob != nullptr) {
      mPlatformInfo = reinterpret_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
    }
  }
  if (mPlatformInfo == nullptr) {
    return;
  }
  mPmicType = static_cast<UINT8>(ReadUnaligned32(mPlatformInfo + PLATFORM_INFO_PMIC_TYPE_OFFSET));
  mPmicOps = SelectPmicOps(mPmicType);
}
