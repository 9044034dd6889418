// A driver image the firmware has loaded, whichever way it runs: the host build as a loaded
// module, or the firmware image PE32+ file in the CPU emulator.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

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
  // Copies size bytes of the image's memory at address (a global Symbol found, or a pointer
  // read from the image's memory) into out. False when they do not lie, aligned to alignment,
  // in memory the image can address: the image is then stopped, with a fault naming what. The
  // host build's memory is its process's own, and is read as it is.
  virtual bool ReadMemory(const void *address, void *out, size_t size, size_t alignment,
                          const std::string &what) const {
    (void)alignment;
    (void)what;
    std::memcpy(out, address, size);
    return true;
  }
  template <typename T> bool Read(const void *address, T *out, const std::string &what) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return ReadMemory(address, out, sizeof(T), alignof(T), what);
  }
  // Whether a function pointer read from the image's memory points into its code, so that it
  // may be called; false (the image stopped, with a fault naming what) when it does not. The
  // host build's pointers are its own code's.
  virtual bool IsCode(const void *function, const std::string &what) const {
    (void)function;
    (void)what;
    return true;
  }
  // The emulator the image runs in; null for the host build, whose code runs natively.
  virtual Emulator *emulator() const { return nullptr; }
  const std::string &path() const { return path_; }

protected:
  explicit LoadedImage(std::string path) : path_(std::move(path)) {}

private:
  std::string path_;
};

} // namespace sim
