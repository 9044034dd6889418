#include "DebugLog.h"

#if THERMAL_DEBUG_LOG

#include "HardwareAccess.h"

#ifndef THERMAL_DEBUG_UART_MMIO
#define THERMAL_DEBUG_UART_MMIO 0
#endif
#ifndef THERMAL_DEBUG_UART_BASE
#define THERMAL_DEBUG_UART_BASE 0x3F8
#endif
#ifndef THERMAL_DEBUG_UART_STRIDE
#define THERMAL_DEBUG_UART_STRIDE 1
#endif
#ifndef THERMAL_DEBUG_UART_WAIT_POLLS
#define THERMAL_DEBUG_UART_WAIT_POLLS 10000
#endif

namespace {

// Where the UART is, as the build was told.
constexpr BOOLEAN DEBUG_UART_MMIO = THERMAL_DEBUG_UART_MMIO != 0;
constexpr UINTN DEBUG_UART_BASE = THERMAL_DEBUG_UART_BASE;
constexpr UINTN DEBUG_UART_STRIDE = THERMAL_DEBUG_UART_STRIDE;
// A register 4 bytes from the next takes 32-bit accesses, as the SoCs' own UARTs want.
constexpr UINTN DEBUG_UART_WIDE_STRIDE = 4;
static_assert(DEBUG_UART_STRIDE == 1 || DEBUG_UART_STRIDE == 2 || DEBUG_UART_STRIDE == 4);

constexpr UINTN UART_THR = 0;
constexpr UINTN UART_IIR = 2;
constexpr UINTN UART_LSR = 5;
constexpr UINT8 UART_LSR_THRE = 0x20;
constexpr UINT8 UART_LSR_NOTHING_THERE = 0xFF; // an undecoded read floats high
constexpr UINT8 UART_IIR_FIFOS_ON = 0xC0;
constexpr UINTN UART_FIFO_DEPTH = 16;
// LSR reads in one wait for room, at least 2.5 ms of MMIO reads and about 9 ms of I/O reads:
// a full FIFO drains at 115200 baud in 1.4 ms.
constexpr UINTN UART_WAIT_POLLS = THERMAL_DEBUG_UART_WAIT_POLLS;

constexpr UINT16 PROGRESS_CODE_PORT = 0x80;

UINT8 ReadUart(UINTN Register) {
  if constexpr (DEBUG_UART_MMIO) {
    const UINTN Address = DEBUG_UART_BASE + Register * DEBUG_UART_STRIDE;
    if constexpr (DEBUG_UART_STRIDE == DEBUG_UART_WIDE_STRIDE) {
      return static_cast<UINT8>(MmioRead32(Address));
    }
    return MmioRead8(Address);
  }
  return IoRead8(static_cast<UINT16>(DEBUG_UART_BASE + Register));
}

VOID WriteUart(UINTN Register, UINT8 Value) {
  if constexpr (DEBUG_UART_MMIO) {
    const UINTN Address = DEBUG_UART_BASE + Register * DEBUG_UART_STRIDE;
    if constexpr (DEBUG_UART_STRIDE == DEBUG_UART_WIDE_STRIDE) {
      MmioWrite32(Address, Value);
      return;
    }
    MmioWrite8(Address, Value);
    return;
  }
  IoWrite8(static_cast<UINT16>(DEBUG_UART_BASE + Register), Value);
}

// Polls LSR until the transmitter has room (THRE), at most UART_WAIT_POLLS times.
BOOLEAN WaitForTransmitter() {
  for (UINTN Poll = 0; Poll < UART_WAIT_POLLS; Poll++) {
    if ((ReadUart(UART_LSR) & UART_LSR_THRE) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

VOID WriteLogLine(UINT32 Level, const CHAR8 *Format, const LOG_ARG *Args, UINTN ArgCount) {
  CHAR8 Line[LOG_LINE_SIZE];
  const UINTN Length = FormatLogLine(Line, Level, Format, Args, ArgCount);
  if (ReadUart(UART_LSR) == UART_LSR_NOTHING_THERE) {
    return;
  }
  // THRE says the FIFO is empty, so with the FIFO on a whole FIFO's worth goes at once.
  const UINTN Burst =
      (ReadUart(UART_IIR) & UART_IIR_FIFOS_ON) == UART_IIR_FIFOS_ON ? UART_FIFO_DEPTH : 1;
  UINTN Sent = 0;
  while (Sent < Length) {
    if (!WaitForTransmitter()) {
      return; // the rest of the line is dropped
    }
    for (UINTN Index = 0; Index < Burst && Sent < Length; Index++) {
      WriteUart(UART_THR, static_cast<UINT8>(Line[Sent++]));
    }
  }
}

VOID WriteProgressCode(UINT8 Code) {
  IoWrite8(PROGRESS_CODE_PORT, Code);
}

#endif
