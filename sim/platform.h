// A simulated machine with its firmware, on which the driver image is loaded and run.
//
// Each Boot() loads a fresh copy of the driver image, so every module global starts from its
// load value; Reboot() drops the image and rebuilds the firmware while the variable store and
// the devices keep their state, as across a real warm reboot.
//
// The image is the host build (a loadable module, run natively) or the firmware image
// ThermalDxe.efi (a PE32+ file, run in the CPU emulator), told apart by the file itself; both
// reach the same firmware services and machine and leave the same trace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../driver/uefi/UefiTables.h"
#include "core/trace.h"
#include "firmware/firmware.h"
#include "firmware/variables.h"
#include "hardware/machine.h"
#include "hardware/uart16550.h"
#include "scenario.h"

namespace sim {

class Emulator;
class LoadedImage;

class Platform {
public:
  // Throws ScenarioError for a scenario that places a device on another or on the firmware's
  // memory.
  explicit Platform(const Scenario &scenario = Scenario::Default(),
                    std::string image_path = DriverImagePath());
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Loads a fresh driver image and runs its entry point; returns the entry point's status, or
  // EFI_ABORTED when the image was stopped before it returned (image_stopped()). An
  // image loaded earlier in the same boot stays resident, since the firmware may still hold
  // callbacks into it; Reboot() unloads them all. Throws PeImageError for a firmware image
  // that cannot be loaded, LinkMapError for a link map beside it that cannot be read.
  EFI_STATUS Boot();
  // Signals the ready-to-boot event group, as the boot manager does before a boot option.
  void SignalReadyToBoot();
  // Unloads the image and rebuilds the firmware; variables and device state survive.
  void Reboot();
  // Puts the platform back to the state a new Platform(scenario, image_path()) starts in:
  // images unloaded, trace and variable store empty, the machine at power-on and the firmware
  // as built, so the next boot is the one a new platform would run. The trace's storage is
  // kept for the next run. Throws ScenarioError as the constructor does; the platform is then
  // left with no machine or firmware and must be reset again before it is used.
  void Reset(const Scenario &scenario);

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
  const LoadedImage *image() const { return image_.get(); }
  const std::string &image_path() const { return image_path_; }
  // The CPU emulator when the image is the firmware image, null for the host build.
  Emulator *emulator() const { return emulator_.get(); }
  // True when the image was stopped: the emulated image by a guard, or either build by the
  // machine when the boot ran past its virtual-time budget (the fault says where).
  bool image_stopped() const;

  // What the debug UART sent and what was written to port 0x80, in order, over the
  // platform's life (every boot and ready-to-boot signal); empty for a silent driver.
  const std::vector<SerialByte> &serial_output() const;
  const std::vector<ProgressCode> &progress_codes() const;

  // Virtual time spent in the last entry point and the last ready-to-boot dispatch.
  uint64_t entry_ns() const { return entry_ns_; }
  uint64_t ready_to_boot_ns() const { return ready_to_boot_ns_; }
  // Trace index where the last entry point and ready-to-boot dispatch began.
  size_t entry_trace_start() const { return entry_trace_start_; }
  size_t ready_to_boot_trace_start() const { return ready_to_boot_trace_start_; }

  // The image a platform runs unless told otherwise: THERMAL_DRIVER_IMAGE (a host module or
  // a firmware image), or the host build.
  static std::string DriverImagePath();
  // The host build of the driver image, whatever the environment says: the build tree's, or
  // the one beside the running program when the build tree is not there.
  static std::string HostImagePath();
  // The firmware image to hold the host build against: THERMAL_FIRMWARE_IMAGE, or "" when
  // none is configured.
  static std::string FirmwareImagePath();

private:
  void DropImages();
  void BuildMachineAndFirmware();
  void BuildFirmware();
  void RefuseDevicesOnFirmwareMemory();

  Scenario scenario_;
  std::string image_path_;
  Trace trace_;
  VariableStore variables_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<LoadedImage> image_;
  std::vector<std::unique_ptr<LoadedImage>> earlier_images_; // loaded before image_, this boot
  uint64_t entry_ns_ = 0;
  uint64_t ready_to_boot_ns_ = 0;
  size_t entry_trace_start_ = 0;
  size_t ready_to_boot_trace_start_ = 0;
};

// What one boot up to ready-to-boot did: the entry point's status, whether it returned at all,
// and whether ready-to-boot was signalled.
struct BootRun {
  EFI_STATUS entry_status = 0;
  bool entry_returned = true; // false when the image was stopped in its entry point
  bool ready_to_boot_signalled = false;
};

// Boots the platform (a fresh image) and signals ready-to-boot when the entry point returned
// EFI_SUCCESS, as the boot manager goes on only after a driver that started.
BootRun BootToReadyToBoot(Platform &platform);

} // namespace sim
