// A fault the platform records, and its kind.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// What a fault says about the run. A guest error is the driver doing what the hardware or the
// firmware refuses; a fault not modelled is an access or a call the simulation does not
// implement, so the run says nothing about real hardware past it. The others end a boot.
enum class FaultKind : uint8_t {
  GuestError,
  NotModelled,
  ScenarioError, // the scenario asks for what the machine does not have
  TimeBudget,    // the boot ran past its virtual-time budget
  TraceLimit,    // the boot's trace reached its limit
  OutOfMemory,   // the platform ran out of memory while serving the driver
  ImageStopped,  // the emulated image can run no further
};

// The kind as the report names it: "guest error", "not modelled", ...
const char *FaultKindName(FaultKind kind);

struct Fault {
  uint64_t time_ns;
  FaultKind kind;
  std::string text;
  // The same text again past the copies the machine keeps (a driver spinning on an access
  // nothing decodes): counted on the last copy kept, with the time of the last one.
  uint64_t repeats = 0;
  uint64_t last_repeat_ns = 0;
};

} // namespace sim
