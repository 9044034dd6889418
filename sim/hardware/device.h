// Interfaces of the device models and the register-table helper they share.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Machine;

class MmioDevice {
public:
  virtual ~MmioDevice() = default;
  virtual const char *name() const = 0;
  // Offset is relative to the device's mapped base; width is 1, 2 or 4 bytes.
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
};

class PortDevice {
public:
  virtual ~PortDevice() = default;
  virtual const char *name() const = 0;
  virtual uint32_t In(uint16_t offset, unsigned width) = 0;
  virtual void Out(uint16_t offset, unsigned width, uint32_t value) = 0;
};

enum class RegisterKind : uint8_t { ReadWrite, ReadOnly, WriteOneToClear, ReadToClear };

// One row of a device's register map.
struct RegisterSpec {
  uint32_t offset;
  const char *name;
  uint32_t reset;
  uint32_t writable; // bits a write may change
  RegisterKind kind;
  uint8_t widths; // accepted access widths, as a mask of byte counts (1, 2, 4)
};

constexpr uint8_t kWidth8 = 1, kWidth16 = 2, kWidth32 = 4;
constexpr uint8_t kAnyWidth = kWidth8 | kWidth16 | kWidth32;

} // namespace sim
