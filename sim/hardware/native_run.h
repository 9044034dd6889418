// How the host build of the driver, which runs natively, is stopped when the machine halts it
// (its virtual-time budget ran out while the driver spun on a register).
//
// The driver is built without exceptions or unwind tables, so nothing may be thrown through
// its frames. Instead every call from the platform into native driver code goes through
// RunNative, which marks a point to return to, and the host build's hardware primitives call
// StopNativeIfHalted before and after each access: once the machine has halted, the driver is
// left by a jump back to that mark. This is sound because the frames it skips are the
// driver's own (freestanding C, plain records, nothing to destroy) and the primitive's, which
// holds nothing either; it is never done inside a firmware service or a device model, whose
// frames own strings and containers. The emulated image is stopped by the CPU emulator at the
// same accesses, so both leave the same trace.
#pragma once

namespace sim {

// Runs body (native driver code); false when the machine halted it, or was halted already so
// that it did not run at all. Calls nest: a halt returns to the innermost.
bool RunNative(void (*body)(void *context), void *context);

template <typename Body> bool RunNative(Body &&body) {
  return RunNative([](void *context) { (*static_cast<Body *>(context))(); }, &body);
}

// In a hardware primitive of the host build: leaves the driver when the active machine has
// halted and native driver code is running; otherwise returns.
void StopNativeIfHalted();

} // namespace sim
