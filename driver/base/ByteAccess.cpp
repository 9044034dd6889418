/*
 * Little-endian loads and stores for buffers of any alignment, and a copy that stays correct when
 * its ranges overlap.
 */
#include "ByteAccess.h"

UINT16 ReadUnaligned16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

UINT32 ReadUnaligned32(const UINT8 *Bytes) {
  // Each byte is widened before shifting: as a promoted int, a top byte of 0x80 or more would
  // shift into the sign bit.
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

VOID WriteUnaligned32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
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
  // Source 100, destination 104: 8 bytes end at 107 and overlap, so the copy runs backwards; 4
  // bytes end at 103 and go forwards.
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
    // The whole word is loaded before the store, so a destination less than 8 bytes below the
    // source overwrites only source bytes already read.
    __builtin_memcpy(&Word, From + Index * WORD_SIZE, WORD_SIZE);
    __builtin_memcpy(To + Index * WORD_SIZE, &Word, WORD_SIZE);
  }
  for (UINTN Index = Words * WORD_SIZE; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}
