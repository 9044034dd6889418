#include "platform.h"

#include <cstdlib>

#include "../driver/uefi/UefiTables.h"
#include "driver_image.h"

namespace sim {

class Platform::Activation {
public:
  explicit Activation(Platform &platform) {
    Machine::SetActive(platform.machine_.get());
    Firmware::SetActive(platform.firmware_.get());
  }
  ~Activation() {
    Machine::SetActive(nullptr);
    Firmware::SetActive(nullptr);
  }
};

std::string Platform::DriverImagePath() {
  if (const char *path = std::getenv("THERMAL_DRIVER_IMAGE"); path != nullptr && *path != 0) {
    return path;
  }
  return THERMAL_DRIVER_IMAGE_PATH;
}

Platform::Platform(const Scenario &scenario)
    : scenario_(scenario), machine_(std::make_unique<Machine>(scenario_, trace_)),
      firmware_(std::make_unique<Firmware>(scenario_, *machine_, trace_, variables_)) {}

Platform::~Platform() {
  // Firmware memory goes before the image whose code it may point into.
  firmware_.reset();
  image_.reset();
  earlier_images_.clear();
}

EFI_STATUS Platform::Boot() {
  if (image_ != nullptr) {
    earlier_images_.push_back(std::move(image_));
  }
  image_ = std::make_unique<DriverImage>(DriverImagePath());
  Activation active(*this);
  entry_trace_start_ = trace_.size();
  const uint64_t start = machine_->now_ns();
  const EFI_STATUS status = image_->entry()(firmware_->image_handle(), firmware_->system_table());
  entry_ns_ = machine_->now_ns() - start;
  return status;
}

void Platform::SignalReadyToBoot() {
  Activation active(*this);
  ready_to_boot_trace_start_ = trace_.size();
  const uint64_t start = machine_->now_ns();
  firmware_->SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  ready_to_boot_ns_ = machine_->now_ns() - start;
}

void Platform::Reboot() {
  firmware_.reset();
  image_.reset();
  earlier_images_.clear();
  variables_.DropVolatile();
  firmware_ = std::make_unique<Firmware>(scenario_, *machine_, trace_, variables_);
}

} // namespace sim
