// The debug image's log and progress codes. THERMAL_LOG(Level, Format, values...) writes one
// line to the debug UART (a 16550 at I/O ports, or memory-mapped with a register stride),
// THERMAL_PROGRESS(Code) one byte to port 0x80. Both exist only in a build with
// THERMAL_DEBUG_LOG set; in the release image they are nothing, their arguments unevaluated,
// so no argument may do work the driver needs. A level outside THERMAL_DEBUG_LEVELS compiles
// to nothing as well.
//
// The writer never programs the UART: the platform has set its rate and frame. It waits for
// room with a bound and drops the line when LSR reads 0xFF (nothing decodes the UART) or the
// bound runs out, so a board without a UART never hangs and a line costs a bounded delay.
#pragma once

#include "../base/LogFormat.h"

#ifndef THERMAL_DEBUG_LOG
#define THERMAL_DEBUG_LOG 0
#endif
#ifndef THERMAL_DEBUG_LEVELS
#define THERMAL_DEBUG_LEVELS (LOG_ERROR | LOG_WARN | LOG_INFO)
#endif

#if THERMAL_DEBUG_LOG

// Formats the line and sends it; Args holds ArgCount values.
VOID WriteLogLine(UINT32 Level, const CHAR8 *Format, const LOG_ARG *Args, UINTN ArgCount);
// Writes one progress code to port 0x80.
VOID WriteProgressCode(UINT8 Code);

// The values as the formatter takes them (one spare entry, so that the array is never empty).
template <typename... Values> VOID LogLine(UINT32 Level, const CHAR8 *Format, Values... Arguments) {
  const LOG_ARG Args[] = {LogArg(Arguments)..., LOG_ARG{.Number = 0, .Text = nullptr}};
  WriteLogLine(Level, Format, Args, sizeof...(Values));
}

#define THERMAL_LOG(Level, ...)                                                                    \
  do {                                                                                             \
    if constexpr (((Level) & (THERMAL_DEBUG_LEVELS)) != 0) {                                       \
      LogLine((Level), __VA_ARGS__);                                                               \
    }                                                                                              \
  } while (0)
#define THERMAL_PROGRESS(Code) WriteProgressCode(Code)
// A line at INFO for a status that is no error, at WARN for one that is.
#define THERMAL_LOG_RESULT(Status, ...)                                                            \
  do {                                                                                             \
    if (EFI_ERROR(Status)) {                                                                       \
      THERMAL_LOG(LOG_WARN, __VA_ARGS__);                                                          \
    } else {                                                                                       \
      THERMAL_LOG(LOG_INFO, __VA_ARGS__);                                                          \
    }                                                                                              \
  } while (0)

#else

#define THERMAL_LOG(Level, ...)                                                                    \
  do {                                                                                             \
  } while (0)
#define THERMAL_PROGRESS(Code)                                                                     \
  do {                                                                                             \
  } while (0)
#define THERMAL_LOG_RESULT(Status, ...)                                                            \
  do {                                                                                             \
  } while (0)

#endif
