// Functions the compiler emits calls to even in freestanding code (structure copies and
// clears). The firmware image links no C library, so it carries its own. Written as plain
// byte loops the compiler is told not to turn back into calls to themselves.
#include "../../uefi/UefiBase.h"

extern "C" {

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

__attribute__((no_builtin)) void *memset(void *Buffer, int Value, UINTN Length) {
  auto *To = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
    return Destination;
  }
  for (UINTN Index = Length; Index > 0; Index--) {
    To[Index - 1] = From[Index - 1];
  }
  return Destination;
}
}
