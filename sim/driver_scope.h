// The driver on one platform: the scope in which driver code runs. While it lives, the
// platform's machine and firmware are the ones the hardware primitives and the firmware
// services reach; when it ends, none is.
//
// A loaded image needs nothing more, since each load starts its globals from their load
// values. A copy of the driver linked into the program (the tests, the fuzz targets) lives as
// long as the process, so its scope also puts that copy's globals back to their load values
// on entry and on leaving, and gives it its start-up state: what an earlier run left there is
// never seen. sim/linked_driver.h describes that copy.
#pragma once

#include "../driver/uefi/UefiTables.h"
#include "platform.h"

namespace sim {

// A copy of the driver linked into this program: how its globals go back to their load
// values, and its start-up. Reached through pointers, so that the platform library itself
// never names a driver global.
struct LinkedDriver {
  void (*restore_load_values)();
  void (*start)(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);
};

class DriverScope {
public:
  // The loaded image on platform.
  explicit DriverScope(Platform &platform);
  // The linked copy on platform, started from the platform's firmware tables.
  DriverScope(Platform &platform, const LinkedDriver &linked);
  // The linked copy started from a system table of the caller's own, with no platform active.
  DriverScope(const LinkedDriver &linked, EFI_SYSTEM_TABLE *system_table);
  ~DriverScope();
  DriverScope(const DriverScope &) = delete;
  DriverScope &operator=(const DriverScope &) = delete;

private:
  const LinkedDriver *linked_ = nullptr;
};

} // namespace sim
