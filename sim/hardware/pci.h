// PCI Express enhanced configuration space (ECAM) at 0xE0000000, bus 0 only: 32 devices of
// 8 functions, 4 KiB of configuration registers each. A function that is not present (or is
// hidden) reads all ones and drops writes, as a real root complex answers; that is not a fault.
// Each function model keeps its configuration bytes with a write mask; models override the
// registers that have side effects.
#pragma once

#include <array>
#include <cstdint>

#include "device.h"

namespace sim {

class PciFunction {
public:
  virtual ~PciFunction() = default;
  virtual const char *name() const = 0;
  // Offset is within the function's 4 KiB; width 1, 2 or 4 and naturally aligned.
  virtual uint32_t ConfigRead(uint16_t offset, unsigned width);
  virtual void ConfigWrite(uint16_t offset, unsigned width, uint32_t value);
  // A hidden function does not answer configuration cycles.
  virtual bool present() const { return true; }

  // Direct access for set-up and inspection (no side effects, no write mask).
  void Set8(uint16_t offset, uint8_t value) { config_[offset] = value; }
  void Set16(uint16_t offset, uint16_t value);
  void Set32(uint16_t offset, uint32_t value);
  uint32_t Get(uint16_t offset, unsigned width) const;
  void SetWritable(uint16_t offset, unsigned width, uint32_t mask);

  static constexpr uint16_t kVendorId = 0x00;
  static constexpr uint16_t kDeviceId = 0x02;
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kRevisionId = 0x08;
  static constexpr uint16_t kBar0 = 0x10;
  static constexpr uint16_t kBar1 = 0x14;

protected:
  // Every configuration byte 0, as a model's power-on starts from; the write masks stay.
  void ClearConfig() { config_.fill(0); }
  std::array<uint8_t, 4096> config_{};
  std::array<uint8_t, 4096> writable_{};
};

class PciConfigSpace : public MmioDevice {
public:
  static constexpr uint64_t kBase = 0xE0000000;
  static constexpr uint64_t kSize = 0x10000000; // 256 buses' worth of ECAM window

  explicit PciConfigSpace(Machine &machine);
  const char *name() const override { return "pci-config"; }
  // Maps the window; the functions attached stay.
  void PowerOn();
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

  void Attach(uint8_t bus, uint8_t device, uint8_t function, PciFunction *model);
  PciFunction *Find(uint8_t bus, uint8_t device, uint8_t function) const;

private:
  Machine &machine_;
  std::array<PciFunction *, 32 * 8> functions_{}; // bus 0
};

} // namespace sim
