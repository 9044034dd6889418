// Calls one slot of the PMIC operations table the loaded driver image selected, on the
// simulated platform, as a platform engineer does from a debugger: the table is found by the
// image's exported mPmicOps (the symbol table a debugger reads), the slot by its name, and the
// call runs with the platform's machine and firmware active, like any driver code. Nothing in
// the driver exists for this; the library's slots have no caller there besides WriteRegister.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace sim {

enum class SlotResult : uint8_t { Status, Boolean, Number, Void };

struct PmicSlotCall {
  std::string slot;
  SlotResult kind = SlotResult::Void;
  std::optional<uint64_t> result; // none for a VOID slot
  bool returned = true;           // false when the emulated image was stopped inside the slot
  std::vector<std::pair<std::string, uint64_t>> outputs; // what the slot wrote through its pointers
  size_t trace_start = 0;                                // the call's events: [start, end)
  size_t trace_end = 0;
  uint64_t elapsed_ns = 0;
};

// A slot name the table does not have, a null slot, no selected table, or unusable arguments.
class PmicSlotError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Slot names in slot order.
std::vector<std::string> PmicSlotNames();
// The same as a message lists them: "A, B, ... and Z".
std::string PmicSlotNameList();

// Calls the named slot of the image's mPmicOps with args: unsigned integers written as a
// scenario writes them (decimal or 0x hex; no sign, spaces or leading zeros), each within the
// width of its parameter, for the slot's value arguments and the initial contents of its output
// arguments (0 when not given); for ApplyRegInitTable one "register:mode:mask:value" record per
// argument, each field within its own width. The image must be loaded (Boot()). Throws
// PmicSlotError naming the slot and the argument for an argument it cannot take.
PmicSlotCall CallPmicSlot(Platform &platform, const std::string &name,
                          const std::vector<std::string> &args);

} // namespace sim
