// Small helpers the variants share: table sizes, and the translation of a status register's
// bits into the fixed output bits the status slots report.
#pragma once

#include "../uefi/UefiBase.h"

// Number of entries of a constant table.
template <typename T, UINTN N> constexpr UINTN CountOf(const T (&)[N]) {
  return N;
}

// One register bit and the output bit it is reported as.
struct STATUS_BIT_MAP {
  UINT8 RegisterBit;
  UINT8 OutputBit;
};

// Translates the register bits of Map found in Value into their output bits.
inline UINT32 MapStatusBits(UINT8 Value, const STATUS_BIT_MAP *Map, UINTN Count) {
  UINT32 Flags = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Value & Map[Index].RegisterBit) != 0) {
      Flags |= Map[Index].OutputBit;
    }
  }
  return Flags;
}
