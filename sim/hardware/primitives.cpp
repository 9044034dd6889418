// The host build's definitions of the driver's hardware primitives: each one is routed to the
// machine the running platform has made active, and leaves the driver once the machine has
// halted it (native_run.h).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "../../driver/platform/HardwareAccess.h"
#include "machine.h"
#include "native_run.h"

namespace sim {

static Machine *g_active_machine = nullptr;
static std::jmp_buf *g_native_run = nullptr; // the innermost RunNative, while driver code runs

bool RunNative(void (*body)(void *context), void *context) {
  if (g_active_machine != nullptr && g_active_machine->halted()) {
    return false; // a halted machine runs no more driver code
  }
  std::jmp_buf mark;
  std::jmp_buf *const outer = g_native_run;
  g_native_run = &mark;
  if (setjmp(mark) != 0) {
    g_native_run = outer;
    return false;
  }
  body(context);
  g_native_run = outer;
  return true;
}

void StopNativeIfHalted() {
  if (g_native_run != nullptr && g_active_machine != nullptr && g_active_machine->halted()) {
    std::longjmp(*g_native_run, 1);
  }
}

void Machine::SetActive(Machine *machine) {
  g_active_machine = machine;
}

Machine &Machine::Active() {
  if (g_active_machine == nullptr) {
    std::fprintf(stderr, "driver touched hardware with no simulated platform running it\n");
    std::abort();
  }
  return *g_active_machine;
}

} // namespace sim

using sim::Machine;
using sim::StopNativeIfHalted;

namespace {

// One access of the driver: refused by a jump out of the driver once the machine has halted,
// before the access and after the access that halted it. An allocation failure in the
// platform halts it here, at the boundary, since no exception may cross the driver's frames;
// the jump comes after the handler has finished.
template <typename Access> auto Guarded(Access access) {
  StopNativeIfHalted();
  using Value = decltype(access(Machine::Active()));
  if constexpr (std::is_void_v<Value>) {
    try {
      access(Machine::Active());
    } catch (const std::bad_alloc &) {
      Machine::Active().HaltOutOfMemory("serving a hardware access");
    }
    StopNativeIfHalted();
  } else {
    Value value{};
    try {
      value = access(Machine::Active());
    } catch (const std::bad_alloc &) {
      Machine::Active().HaltOutOfMemory("serving a hardware access");
    }
    StopNativeIfHalted();
    return value;
  }
}

} // namespace

UINT8 MmioRead8(UINTN Address) {
  return Guarded([&](Machine &m) { return static_cast<UINT8>(m.MmioRead(Address, 1)); });
}
UINT16 MmioRead16(UINTN Address) {
  return Guarded([&](Machine &m) { return static_cast<UINT16>(m.MmioRead(Address, 2)); });
}
UINT32 MmioRead32(UINTN Address) {
  return Guarded([&](Machine &m) { return static_cast<UINT32>(m.MmioRead(Address, 4)); });
}
VOID MmioWrite8(UINTN Address, UINT8 Value) {
  Guarded([&](Machine &m) { m.MmioWrite(Address, 1, Value); });
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  Guarded([&](Machine &m) { m.MmioWrite(Address, 2, Value); });
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
  Guarded([&](Machine &m) { m.MmioWrite(Address, 4, Value); });
}
UINT8 IoRead8(UINT16 Port) {
  return Guarded([&](Machine &m) { return static_cast<UINT8>(m.PortIn(Port, 1)); });
}
UINT32 IoRead32(UINT16 Port) {
  return Guarded([&](Machine &m) { return m.PortIn(Port, 4); });
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  Guarded([&](Machine &m) { m.PortOut(Port, 1, Value); });
}
UINT64 AsmReadMsr64(UINT32 Index) {
  return Guarded([&](Machine &m) { return m.MsrRead(Index); });
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  Guarded([&](Machine &m) { m.MsrWrite(Index, Value); });
}
