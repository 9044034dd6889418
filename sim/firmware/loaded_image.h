// A driver image the firmware has loaded, whichever way it runs: the host build as a loaded
// module, or the firmware image PE32+ file in the CPU emulator.
#pragma once

#include <string>

#include "../../driver/uefi/UefiTables.h"

namespace sim {

class Emulator;

class LoadedImage {
public:
  virtual ~LoadedImage() = default;
  // Runs the image's entry point; the platform's machine and firmware are active.
  virtual EFI_STATUS RunEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table) = 0;
  // Address of one of the image's globals, as a debugger finds it in the symbol table or link
  // map; nullptr when the image does not say where it is.
  virtual void *Symbol(const char *name) const = 0;
  // The emulator the image runs in; null for the host build, whose code runs natively.
  virtual Emulator *emulator() const { return nullptr; }
  const std::string &path() const { return path_; }

protected:
  explicit LoadedImage(std::string path) : path_(std::move(path)) {}

private:
  std::string path_;
};

} // namespace sim
