// Shared fillers for the slots a variant does not implement. Each is a template over the
// slot's own signature, so a slot always calls a function of exactly its own type.
#pragma once

#include "../uefi/UefiBase.h"

// Returns 0: EFI_SUCCESS for a status slot, 0 for a numeric one. Writes no output argument.
template <typename Result, typename... Arguments> Result PmicStubSuccess(Arguments...) {
  return static_cast<Result>(0);
}

template <typename Result, typename... Arguments> Result PmicStubTrue(Arguments...) {
  return static_cast<Result>(TRUE);
}

// FALSE, which a UINT8 slot reads as 0.
template <typename Result, typename... Arguments> Result PmicStubFalse(Arguments...) {
  return static_cast<Result>(FALSE);
}

template <typename... Arguments> VOID PmicStubNop(Arguments...) {}
