#include "platform.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "../driver/uefi/UefiTables.h"
#include "driver_image.h"
#include "driver_scope.h"
#include "emulator/emulator.h"
#include "emulator/pe_image.h"
#include "hardware/power_unit.h"

namespace sim {

std::string Platform::DriverImagePath() {
  if (const char *path = std::getenv("THERMAL_DRIVER_IMAGE"); path != nullptr && *path != 0) {
    return path;
  }
  return HostImagePath();
}

// The build tree's module, or where the build tree is gone (a fuzzing engine's machine gets
// only the programs' folder) the module of that name beside the running program.
std::string Platform::HostImagePath() {
  const std::filesystem::path built = THERMAL_DRIVER_IMAGE_PATH;
  std::error_code error;
  if (std::filesystem::exists(built, error)) {
    return built;
  }
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return built;
  }
  return program.parent_path() / built.filename();
}

std::string Platform::FirmwareImagePath() {
  const char *path = std::getenv("THERMAL_FIRMWARE_IMAGE");
  return path != nullptr ? path : "";
}

Platform::Platform(const Scenario &scenario, std::string image_path)
    : scenario_(scenario), image_path_(std::move(image_path)) {
  BuildMachineAndFirmware();
}

// The machine at power-on and the firmware built on it, from scenario_.
void Platform::BuildMachineAndFirmware() {
  machine_ = std::make_unique<Machine>(scenario_, trace_);
  BuildFirmware();
}

// The firmware built on the machine as it stands at power-on.
void Platform::BuildFirmware() {
  firmware_ = std::make_unique<Firmware>(scenario_, *machine_, trace_, variables_);
  RefuseDevicesOnFirmwareMemory();
}

// Every part goes back to what the constructor makes of the scenario. A machine whose devices
// the new scenario describes alike is put back to power-on in place (its devices' power-on is
// the one their constructors run); another is built anew. The firmware is built again: its
// databases hold state in many places, and a construction is the one definition of their
// initial state that cannot drift from the constructor's. The firmware's arena comes back from
// the spare mapping this platform just returned, zeroed where it was used.
void Platform::Reset(const Scenario &scenario) {
  DropImages();
  const MachineReuse reuse =
      machine_ != nullptr ? Machine::ReuseBetween(scenario_, scenario) : MachineReuse::Nothing;
  trace_.Clear();
  variables_ = VariableStore();
  scenario_ = scenario;
  entry_ns_ = 0;
  ready_to_boot_ns_ = 0;
  entry_trace_start_ = 0;
  ready_to_boot_trace_start_ = 0;
  if (reuse == MachineReuse::Nothing) {
    // The old machine goes once the new one stands; a construction that fails leaves none.
    const std::unique_ptr<Machine> old = std::move(machine_);
    machine_ = std::make_unique<Machine>(scenario_, trace_);
  } else {
    machine_->PowerOn(reuse);
  }
  BuildFirmware();
}

// The arena's address is known only now; a device the scenario put on it, or on another
// device, is the scenario's fault (the parser refuses the same for the arena's usual place).
void Platform::RefuseDevicesOnFirmwareMemory() {
  const auto base = reinterpret_cast<uintptr_t>(firmware_->arena().base());
  machine_->SetFirmwareMemory(base, firmware_->arena().size());
  if (auto conflict = machine_->PlacementConflict(base, firmware_->arena().size())) {
    throw ScenarioError("device placement: " + *conflict);
  }
}

Platform::~Platform() {
  DropImages();
}

// The emulator and its images go while the firmware it points into is still there; a host
// image goes after the firmware memory that may point into its code.
void Platform::DropImages() {
  if (emulator_ != nullptr) {
    image_.reset();
    earlier_images_.clear();
    emulator_.reset();
  }
  firmware_.reset();
  image_.reset();
  earlier_images_.clear();
}

bool Platform::image_stopped() const {
  return machine_->halted() || (emulator_ != nullptr && emulator_->stopped());
}

EFI_STATUS Platform::Boot() {
  const bool emulated = LooksLikePeFile(image_path_);
  if (image_ != nullptr && emulated != (emulator_ != nullptr)) {
    throw std::logic_error("one boot cannot mix the host build and the firmware image");
  }
  if (image_ != nullptr) {
    earlier_images_.push_back(std::move(image_));
  }
  if (emulated) {
    if (emulator_ == nullptr) {
      emulator_ =
          std::make_unique<Emulator>(*machine_, *firmware_, scenario_.image.instruction_budget);
    }
    image_ = emulator_->Load(image_path_);
  } else {
    image_ = std::make_unique<DriverImage>(image_path_);
  }
  DriverScope driver(*this);
  machine_->StartTimeBudget();
  entry_trace_start_ = trace_.size();
  const uint64_t start = machine_->now_ns();
  EFI_STATUS status = image_->RunEntry(firmware_->image_handle(), firmware_->system_table());
  if (image_stopped()) {
    status = EFI_ABORTED; // the entry point never returned, so it cannot be judged on return
  } else {
    machine_->power_unit().CheckGivenBack("the entry point");
  }
  entry_ns_ = machine_->now_ns() - start;
  return status;
}

void Platform::SignalReadyToBoot() {
  DriverScope driver(*this);
  ready_to_boot_trace_start_ = trace_.size();
  const uint64_t start = machine_->now_ns();
  firmware_->SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  if (!image_stopped()) {
    machine_->power_unit().CheckGivenBack("the ready-to-boot handler");
  }
  ready_to_boot_ns_ = machine_->now_ns() - start;
}

const std::vector<SerialByte> &Platform::serial_output() const {
  static const std::vector<SerialByte> kNothing;
  return machine_->uart() != nullptr ? machine_->uart()->output() : kNothing;
}

const std::vector<ProgressCode> &Platform::progress_codes() const {
  return machine_->progress_port().codes();
}

BootRun BootToReadyToBoot(Platform &platform) {
  BootRun run;
  run.entry_status = platform.Boot();
  run.entry_returned = !platform.image_stopped();
  if (run.entry_returned && run.entry_status == EFI_SUCCESS) {
    platform.SignalReadyToBoot();
    run.ready_to_boot_signalled = true;
  }
  return run;
}

void Platform::Reboot() {
  DropImages();
  variables_.DropVolatile();
  firmware_ = std::make_unique<Firmware>(scenario_, *machine_, trace_, variables_);
  machine_->SetFirmwareMemory(reinterpret_cast<uintptr_t>(firmware_->arena().base()),
                              firmware_->arena().size());
}

} // namespace sim
