// Where the driver enters a simulated firmware function. The driver has no unwind tables, so
// nothing may be thrown back through its frames: an allocation failure inside a service (its
// trace event, its bookkeeping) halts the machine as a fault here instead, and the call
// returns EFI_OUT_OF_RESOURCES (a function of another result type returns 0). The driver is
// then stopped at its next hardware access, as after any halt, in both builds.
#pragma once

#include <new>
#include <type_traits>

#include "../../driver/uefi/UefiBase.h"
#include "../hardware/machine.h"

namespace sim {

template <typename Result> Result ServiceFailedForMemory() {
  Machine::Active().HaltOutOfMemory("in a firmware service");
  if constexpr (std::is_same_v<Result, EFI_STATUS>) {
    return EFI_OUT_OF_RESOURCES;
  } else if constexpr (!std::is_void_v<Result>) {
    return Result{};
  }
}

template <auto Service, typename Type = decltype(Service)> struct ServiceBoundary;

template <auto Service, typename Result, typename... Arguments>
struct ServiceBoundary<Service, Result(EFIAPI *)(Arguments...)> {
  // Service, with an allocation failure inside it turned into a halt.
  static Result EFIAPI Enter(Arguments... arguments) {
    try {
      return Service(arguments...);
    } catch (const std::bad_alloc &) {
    }
    return ServiceFailedForMemory<Result>();
  }
};

template <auto Service, typename Result, typename... Arguments>
struct ServiceBoundary<Service, Result(EFIAPI *)(Arguments..., ...)> {
  // The simulated variadic members refuse the call whatever follows the fixed arguments.
  static Result EFIAPI Enter(Arguments... arguments, ...) {
    try {
      return Service(arguments...);
    } catch (const std::bad_alloc &) {
    }
    return ServiceFailedForMemory<Result>();
  }
};

// The entry to put in a table or an interface for Service.
template <auto Service> constexpr auto Bounded = &ServiceBoundary<Service>::Enter;

} // namespace sim
