// A simulated machine with its firmware, on which the driver image is loaded and run.
//
// Each Boot() loads a fresh copy of the driver image, so every module global starts from its
// load value; Reboot() drops the image and rebuilds the firmware while the variable store and
// the devices keep their state, as across a real warm reboot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../driver/uefi/UefiTables.h"
#include "core/trace.h"
#include "firmware/firmware.h"
#include "firmware/variables.h"
#include "hardware/machine.h"
#include "scenario.h"

namespace sim {

class DriverImage;

class Platform {
public:
  explicit Platform(const Scenario &scenario = Scenario::Default());
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Loads a fresh driver image and runs its entry point; returns the entry point's status. An
  // image loaded earlier in the same boot stays resident, since the firmware may still hold
  // callbacks into it; Reboot() unloads them all.
  EFI_STATUS Boot();
  // Signals the ready-to-boot event group, as the boot manager does before a boot option.
  void SignalReadyToBoot();
  // Unloads the image and rebuilds the firmware; variables and device state survive.
  void Reboot();

  const Scenario &scenario() const { return scenario_; }
  Trace &trace() { return trace_; }
  const Trace &trace() const { return trace_; }
  Machine &machine() { return *machine_; }
  const Machine &machine() const { return *machine_; }
  Firmware &firmware() { return *firmware_; }
  VariableStore &variables() { return variables_; }
  const std::vector<Fault> &faults() const { return machine_->faults(); }
  bool image_loaded() const { return image_ != nullptr; }
  // The loaded image, for inspection of what it exports; null before Boot().
  const DriverImage *image() const { return image_.get(); }

  // Virtual time spent in the last entry point and the last ready-to-boot dispatch.
  uint64_t entry_ns() const { return entry_ns_; }
  uint64_t ready_to_boot_ns() const { return ready_to_boot_ns_; }
  // Trace index where the last entry point and ready-to-boot dispatch began.
  size_t entry_trace_start() const { return entry_trace_start_; }
  size_t ready_to_boot_trace_start() const { return ready_to_boot_trace_start_; }

  // Path of the host build of the driver image: THERMAL_DRIVER_IMAGE, or the built one.
  static std::string DriverImagePath();

private:
  class Activation; // makes this platform the one the primitives and services reach

  Scenario scenario_;
  Trace trace_;
  VariableStore variables_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<DriverImage> image_;
  std::vector<std::unique_ptr<DriverImage>> earlier_images_; // loaded before image_, this boot
  uint64_t entry_ns_ = 0;
  uint64_t ready_to_boot_ns_ = 0;
  size_t entry_trace_start_ = 0;
  size_t ready_to_boot_trace_start_ = 0;
};

} // namespace sim
