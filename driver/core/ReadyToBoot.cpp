#include "Startup.h"
#include "ThermalDriver.h"

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  // Closing the event keeps a second ready-to-boot signal from running this again.
  mBootServices->CloseEvent(Event);
}
