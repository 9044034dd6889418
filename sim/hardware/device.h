// Interfaces of the device models.
#pragma once

#include <cstdint>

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

} // namespace sim
