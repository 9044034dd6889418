// EFI_FIRMWARE_VOLUME2_PROTOCOL, written from the published PI layout (volume 3, firmware
// storage): member order and types are the ABI.
#pragma once

#include "UefiBase.h"

constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_WRITE_POLICY;
typedef UINT8 EFI_SECTION_TYPE;

constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;

// Section types: a leaf section's type says how its data is to be read.
constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

// Every section starts with a 24-bit total size (header included) and its type.
struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_FV_WRITE_FILE_DATA;
struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetVolumeAttributes)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
  EFI_STATUS(EFIAPI *SetVolumeAttributes)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
  // Buffer null: only the size, type and attributes are returned. *Buffer null: the volume
  // allocates the file's contents from pool. Otherwise the caller's buffer of *BufferSize.
  EFI_STATUS(EFIAPI *ReadFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
   UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
   UINT32 *AuthenticationStatus);
  // Instance SectionInstance of the sections of SectionType in file NameGuid, without its
  // header. *Buffer null: the volume allocates the section buffer from pool; the caller frees it.
  EFI_STATUS(EFIAPI *ReadSection)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
   UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *WriteFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
   EFI_FV_WRITE_FILE_DATA *FileData);
  EFI_STATUS(EFIAPI *GetNextFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
   EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI *GetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
   VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
   const VOID *Buffer);
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 10 * 8);
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
