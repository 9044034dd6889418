// The debug log's lines, formatted without hardware: "ThermalDxe: <LEVEL> <text>\r\n" into a
// bounded buffer, from a small printf-like format. Only the debug image writes them
// (platform/DebugLog.h); the release image calls none of this.
#pragma once

#include "../uefi/UefiBase.h"

// Levels, one bit each; a build keeps the levels of its mask (THERMAL_DEBUG_LEVELS).
constexpr UINT32 LOG_ERROR = 0x1;
constexpr UINT32 LOG_WARN = 0x2;
constexpr UINT32 LOG_INFO = 0x4;
constexpr UINT32 LOG_VERBOSE = 0x8;

// Bytes of one line, prefix and CR LF included; a longer text is cut to fit.
constexpr UINTN LOG_LINE_SIZE = 160;

// One value for a format: a number (all 64 bits, a signed value sign-extended) or a text.
struct LOG_ARG {
  UINT64 Number;
  const CHAR8 *Text;
};

// The argument a value stands for.
constexpr LOG_ARG LogArg(const CHAR8 *Text) {
  return {.Number = 0, .Text = Text};
}
constexpr LOG_ARG LogArg(CHAR8 *Text) {
  return {.Number = 0, .Text = Text};
}
template <typename Value> constexpr LOG_ARG LogArg(Value Number) {
  return {.Number = static_cast<UINT64>(Number), .Text = nullptr};
}

// Writes the line of Level with Format's text into Buffer, returns its length in bytes. The
// format takes %a or %s (a text), %u, %d, %x and %X (a number, optionally with a width and a
// leading 0: %08X), %r (a status by name and number, "EFI_TIMEOUT (0x8000000000000012)";
// EFI_SUCCESS by name alone) and %%. A conversion with no argument left prints nothing; so
// does an unknown one. The line always ends in CR LF, cut short if need be.
UINTN FormatLogLine(CHAR8 (&Buffer)[LOG_LINE_SIZE], UINT32 Level, const CHAR8 *Format,
                    const LOG_ARG *Args, UINTN ArgCount);

// The status's name ("EFI_NOT_FOUND"), or null for one this driver does not name.
const CHAR8 *StatusName(EFI_STATUS Status);
