// Loads the host build of the driver image the way firmware loads a PE image: each load starts
// from the image's load-time state, its data and bss at their load values, and shares nothing
// with an earlier load, even one still mapped. A loaded copy of the module serves one image at
// a time and has its writable memory put back before its next image; a second image while the
// first is still loaded gets a copy of its own.
#pragma once

#include <stdexcept>
#include <string>

#include "../driver/uefi/UefiTables.h"
#include "firmware/loaded_image.h"
#include "hardware/native_run.h"

namespace sim {

struct ModuleCopy;

// A host module that cannot be loaded as the driver: what() names the file, reason() says
// only why ("invalid ELF header", "it has no _ModuleEntryPoint").
class DriverImageError : public std::runtime_error {
public:
  DriverImageError(const std::string &path, const std::string &reason);
  const std::string &reason() const { return reason_; }

private:
  std::string reason_;
};

using EntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE, EFI_SYSTEM_TABLE *);

class DriverImage : public LoadedImage {
public:
  // Throws DriverImageError when the file cannot be loaded as the driver.
  explicit DriverImage(const std::string &path);
  ~DriverImage() override;
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;
  EntryPoint entry() const { return entry_; }
  // The entry point's status, or EFI_ABORTED when the machine halted it before it returned.
  EFI_STATUS RunEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table) override {
    EFI_STATUS status = EFI_ABORTED;
    RunNative([&] { status = entry_(image_handle, system_table); });
    return status;
  }
  // Address of a symbol the image exports for inspection, as a debugger finds it in the symbol
  // table; nullptr when the image does not export it.
  void *Symbol(const char *name) const override;

private:
  ModuleCopy *copy_ = nullptr;
  EntryPoint entry_ = nullptr;
};

} // namespace sim
