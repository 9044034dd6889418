// PI hand-off block (HOB) layouts, written from the published PI specification.
#pragma once

#include "UefiBase.h"

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength; // distance in bytes to the next HOB
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The GUID's data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Configuration-table entry through which DXE finds the HOB list.
constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The hand-off info table that begins a HOB list; EfiEndOfHobList holds the address of the
// list's end-of-list HOB.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  UINT64 EfiMemoryTop;
  UINT64 EfiMemoryBottom;
  UINT64 EfiFreeMemoryTop;
  UINT64 EfiFreeMemoryBottom;
  UINT64 EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

// Every HOB starts on an 8-byte boundary, so every length is a multiple of 8.
constexpr UINT16 EFI_HOB_ALIGNMENT = 8;
