// The host build's definitions of the driver's hardware primitives: each one is routed to the
// machine the running platform has made active.
#include <cstdio>
#include <cstdlib>

#include "../../driver/platform/HardwareAccess.h"
#include "machine.h"

namespace sim {

static Machine *g_active_machine = nullptr;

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

UINT8 MmioRead8(UINTN Address) {
  return static_cast<UINT8>(Machine::Active().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(Machine::Active().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  return static_cast<UINT32>(Machine::Active().MmioRead(Address, 4));
}
VOID MmioWrite8(UINTN Address, UINT8 Value) {
  Machine::Active().MmioWrite(Address, 1, Value);
}
VOID MmioWrite16(UINTN Address, UINT16 Value) {
  Machine::Active().MmioWrite(Address, 2, Value);
}
VOID MmioWrite32(UINTN Address, UINT32 Value) {
  Machine::Active().MmioWrite(Address, 4, Value);
}
UINT32 IoRead32(UINT16 Port) {
  return Machine::Active().PortIn(Port, 4);
}
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  Machine::Active().PortOut(Port, 1, Value);
}
UINT64 AsmReadMsr64(UINT32 Index) {
  return Machine::Active().MsrRead(Index);
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  Machine::Active().MsrWrite(Index, Value);
}
