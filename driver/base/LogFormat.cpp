/*
 * Builds one debug line in the caller's buffer: prefix, level name, the formatted text and CR LF.
 * FormatLogLine copies plain characters itself and hands what follows a '%' to PutConversion,
 * which picks the text, number or status writer. They all add to one LINE_WRITER through PutChar,
 * whose limit check cuts long text without an error. The result has no terminating null, so
 * callers must use the returned length. Nothing is allocated and no state outlives a call.
 */
#include "LogFormat.h"

namespace {

constexpr const CHAR8 LOG_PREFIX[] = "ThermalDxe: ";
constexpr const CHAR8 LOG_LINE_END[] = "\r\n";
// Leaves out the literal's terminating null, so this is 2.
constexpr UINTN LOG_LINE_END_SIZE = sizeof(LOG_LINE_END) - 1;
constexpr UINTN NUMBER_DIGITS_MAX = 20; // UINT64 in decimal; also the widest field kept
constexpr UINT64 DECIMAL = 10;
constexpr UINT64 HEXADECIMAL = 16;

struct LEVEL_NAME {
  UINT32 Level;
  const CHAR8 *Name;
};
constexpr LEVEL_NAME LEVEL_NAMES[] = {
    {.Level = LOG_ERROR, .Name = "ERROR"},
    {.Level = LOG_WARN, .Name = "WARN"},
    {.Level = LOG_INFO, .Name = "INFO"},
    {.Level = LOG_VERBOSE, .Name = "VERBOSE"},
};

struct STATUS_NAME {
  EFI_STATUS Status;
  const CHAR8 *Name;
};
constexpr STATUS_NAME STATUS_NAMES[] = {
    {.Status = EFI_SUCCESS, .Name = "EFI_SUCCESS"},
    {.Status = EFI_LOAD_ERROR, .Name = "EFI_LOAD_ERROR"},
    {.Status = EFI_INVALID_PARAMETER, .Name = "EFI_INVALID_PARAMETER"},
    {.Status = EFI_UNSUPPORTED, .Name = "EFI_UNSUPPORTED"},
    {.Status = EFI_BAD_BUFFER_SIZE, .Name = "EFI_BAD_BUFFER_SIZE"},
    {.Status = EFI_BUFFER_TOO_SMALL, .Name = "EFI_BUFFER_TOO_SMALL"},
    {.Status = EFI_NOT_READY, .Name = "EFI_NOT_READY"},
    {.Status = EFI_DEVICE_ERROR, .Name = "EFI_DEVICE_ERROR"},
    {.Status = EFI_WRITE_PROTECTED, .Name = "EFI_WRITE_PROTECTED"},
    {.Status = EFI_OUT_OF_RESOURCES, .Name = "EFI_OUT_OF_RESOURCES"},
    {.Status = EFI_VOLUME_CORRUPTED, .Name = "EFI_VOLUME_CORRUPTED"},
    {.Status = EFI_VOLUME_FULL, .Name = "EFI_VOLUME_FULL"},
    {.Status = EFI_NO_MEDIA, .Name = "EFI_NO_MEDIA"},
    {.Status = EFI_MEDIA_CHANGED, .Name = "EFI_MEDIA_CHANGED"},
    {.Status = EFI_NOT_FOUND, .Name = "EFI_NOT_FOUND"},
    {.Status = EFI_ACCESS_DENIED, .Name = "EFI_ACCESS_DENIED"},
    {.Status = EFI_NO_RESPONSE, .Name = "EFI_NO_RESPONSE"},
    {.Status = EFI_NO_MAPPING, .Name = "EFI_NO_MAPPING"},
    {.Status = EFI_TIMEOUT, .Name = "EFI_TIMEOUT"},
    {.Status = EFI_NOT_STARTED, .Name = "EFI_NOT_STARTED"},
    {.Status = EFI_ALREADY_STARTED, .Name = "EFI_ALREADY_STARTED"},
    {.Status = EFI_ABORTED, .Name = "EFI_ABORTED"},
    {.Status = EFI_SECURITY_VIOLATION, .Name = "EFI_SECURITY_VIOLATION"},
    {.Status = EFI_WARN_UNKNOWN_GLYPH, .Name = "EFI_WARN_UNKNOWN_GLYPH"},
    {.Status = EFI_WARN_DELETE_FAILURE, .Name = "EFI_WARN_DELETE_FAILURE"},
    {.Status = EFI_WARN_WRITE_FAILURE, .Name = "EFI_WARN_WRITE_FAILURE"},
    {.Status = EFI_WARN_BUFFER_TOO_SMALL, .Name = "EFI_WARN_BUFFER_TOO_SMALL"},
};

// The text of one line as it grows; what does not fit before the line end is dropped.
struct LINE_WRITER {
  CHAR8 *Buffer;
  UINTN Length;
  // Length must not pass this while text is being added; with a 160-byte line it is 158.
  UINTN Limit; // bytes the text may take: the line end comes after
};

// The bounds check for all text lies here, so writers above it need not watch the space left. Once
// the line is full, further characters vanish and Length stays put.
VOID PutChar(LINE_WRITER &Line, CHAR8 Char) {
  if (Line.Length < Line.Limit) {
    Line.Buffer[Line.Length++] = Char;
  }
}

VOID PutText(LINE_WRITER &Line, const CHAR8 *Text) {
  for (; Text != nullptr && *Text != 0; Text++) {
    PutChar(Line, *Text);
  }
}

// Writes Value in Base, at least Width digits wide, padded with Pad.
VOID PutNumber(LINE_WRITER &Line, UINT64 Value, UINT64 Base, UINTN Width, CHAR8 Pad,
               BOOLEAN Upper) {
  const CHAR8 *Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first, so they are gathered here and written backwards. Twenty places
  // hold the largest UINT64 in decimal, 18446744073709551615; a base below 10 could need more.
  CHAR8 Reversed[NUMBER_DIGITS_MAX];
  UINTN Count = 0;
  // The test comes after the body so that 0 still yields one digit.
  do {
    Reversed[Count++] = Digits[Value % Base];
    Value /= Base;
  } while (Value != 0);
  // Width is a minimum: 0x1F at width 4 with pad '0' gets two pads and gives 001f, while a number
  // already wider than Width is written whole.
  for (UINTN Index = Count; Index < Width; Index++) {
    PutChar(Line, Pad);
  }
  while (Count > 0) {
    PutChar(Line, Reversed[--Count]);
  }
}

// A status by name, with its number unless it is EFI_SUCCESS; one without a name by number.
VOID PutStatus(LINE_WRITER &Line, EFI_STATUS Status) {
  constexpr UINTN STATUS_DIGITS = 16;
  const CHAR8 *Name = StatusName(Status);
  if (Name != nullptr && Status == EFI_SUCCESS) {
    PutText(Line, Name);
    return;
  }
  // A status missing from the table, such as 5, prints as "status 0x0000000000000005".
  PutText(Line, Name != nullptr ? Name : "status");
  PutText(Line, Name != nullptr ? " (0x" : " 0x");
  PutNumber(Line, Status, HEXADECIMAL, STATUS_DIGITS, '0', TRUE);
  if (Name != nullptr) {
    PutChar(Line, ')');
  }
}

// One conversion at Format (past the '%'); returns where the format goes on.
const CHAR8 *PutConversion(LINE_WRITER &Line, const CHAR8 *Format, const LOG_ARG *Arg) {
  CHAR8 Pad = ' ';
  // Only the first 0 selects zero padding; later ones belong to the width, so %08X gives pad '0'
  // and width 8, and %10u gives pad ' ' and width 10.
  if (*Format == '0') {
    Pad = '0';
    Format++;
  }
  UINTN Width = 0;
  for (; *Format >= '0' && *Format <= '9'; Format++) {
    Width = Width * DECIMAL + static_cast<UINTN>(*Format - '0');
  }
  // Keeps a large width in the format from flooding the line with padding.
  Width = Width < NUMBER_DIGITS_MAX ? Width : NUMBER_DIGITS_MAX;
  const CHAR8 Conversion = *Format;
  // The format ended inside a conversion. Returning the null itself, not the byte after it, lets
  // the caller's loop stop there.
  if (Conversion == 0) {
    return Format;
  }
  if (Conversion == '%') {
    PutChar(Line, '%');
    return Format + 1;
  }
  // With no argument left the conversion letter is still skipped, so it does not show up as plain
  // text.
  if (Arg == nullptr) {
    return Format + 1;
  }
  switch (Conversion) {
  case 'a':
  case 's':
    // A LOG_ARG made from a number has a null Text, so it prints as "(null)" here too.
    PutText(Line, Arg->Text != nullptr ? Arg->Text : "(null)");
    break;
  case 'u':
    PutNumber(Line, Arg->Number, DECIMAL, Width, Pad, FALSE);
    break;
  case 'd': {
    const INT64 Signed = static_cast<INT64>(Arg->Number);
    if (Signed < 0) {
      PutChar(Line, '-');
    }
    // Negating as unsigned also works for the lowest INT64, whose magnitude 9223372036854775808
    // does not fit in an INT64. The sign is already out and does not count towards the width: %03d
    // of -5 gives -005.
    const UINT64 Magnitude = Signed < 0 ? 0 - Arg->Number : Arg->Number;
    PutNumber(Line, Magnitude, DECIMAL, Width, Pad, FALSE);
    break;
  }
  case 'x':
  case 'X':
    PutNumber(Line, Arg->Number, HEXADECIMAL, Width, Pad, Conversion == 'X');
    break;
  case 'r':
    PutStatus(Line, Arg->Number);
    break;
  default:
    break;
  }
  return Format + 1;
}

// Matches the whole value, not single bits, so a combination of levels is labelled INFO like any
// other unlisted value.
const CHAR8 *LevelName(UINT32 Level) {
  for (const LEVEL_NAME &Row : LEVEL_NAMES) {
    if (Row.Level == Level) {
      return Row.Name;
    }
  }
  return "INFO";
}

} // namespace

const CHAR8 *StatusName(EFI_STATUS Status) {
  for (const STATUS_NAME &Row : STATUS_NAMES) {
    // All 64 bits are compared, because a warning and an error can differ in the top bit alone:
    // EFI_WARN_UNKNOWN_GLYPH is 1, EFI_LOAD_ERROR is 0x8000000000000001.
    if (Row.Status == Status) {
      return Row.Name;
    }
  }
  return nullptr;
}

UINTN FormatLogLine(CHAR8 (&Buffer)[LOG_LINE_SIZE], UINT32 Level, const CHAR8 *Format,
                    const LOG_ARG *Args, UINTN ArgCount) {
  LINE_WRITER Line = {.Buffer = Buffer, .Length = 0, .Limit = LOG_LINE_SIZE - LOG_LINE_END_SIZE};
  PutText(Line, LOG_PREFIX);
  PutText(Line, LevelName(Level));
  PutChar(Line, ' ');
  UINTN Next = 0;
  while (Format != nullptr && *Format != 0) {
    if (*Format != '%') {
      PutChar(Line, *Format++);
      continue;
    }
    // %% takes no argument; every other conversion takes the next one.
    const BOOLEAN Literal = Format[1] == '%';
    const LOG_ARG *Arg = !Literal && Next < ArgCount ? &Args[Next] : nullptr;
    // Counts even when no argument was left, so Next may run past ArgCount; the comparison above
    // keeps it from being used as an index then.
    Next += Literal ? 0 : 1;
    Format = PutConversion(Line, Format + 1, Arg);
  }
  // Written straight into the buffer, past Limit, into the two bytes held back for it. Going
  // through PutChar would lose the line end on a full line.
  for (UINTN Index = 0; Index < LOG_LINE_END_SIZE; Index++) {
    Buffer[Line.Length++] = LOG_LINE_END[Index];
  }
  return Line.Length;
}
