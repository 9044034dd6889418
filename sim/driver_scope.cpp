/*
 * Makes a platform's machine and firmware active for a scope, and resets a linked driver's globals
 * before its start-up and at the end.
 */
#include "driver_scope.h"

#include "firmware/firmware.h"
#include "hardware/machine.h"

namespace sim {

DriverScope::DriverScope(Platform &platform) {
  Machine::SetActive(&platform.machine());
  Firmware::SetActive(&platform.firmware());
}

DriverScope::DriverScope(Platform &platform, const LinkedDriver &linked) : DriverScope(platform) {
  // Set first: the delegated constructor has already completed, so the destructor runs and
  // restores the globals even if start throws.
  linked_ = &linked;
  linked.restore_load_values();
  linked.start(platform.firmware().image_handle(), platform.firmware().system_table());
}

DriverScope::DriverScope(const LinkedDriver &linked, EFI_SYSTEM_TABLE *system_table)
    : linked_(&linked) {
  linked.restore_load_values();
  linked.start(nullptr, system_table);
}

DriverScope::~DriverScope() {
  // Cleared to null, not to the previous values, so scopes cannot nest.
  Machine::SetActive(nullptr);
  Firmware::SetActive(nullptr);
  if (linked_ != nullptr) {
    linked_->restore_load_values();
  }
}

} // namespace sim
