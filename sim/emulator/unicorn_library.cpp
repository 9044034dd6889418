/*
 * Binds the CPU emulator's C functions at run time instead of link time. The first call of Unicorn
 * opens the shared library and looks up one symbol for each field of the table; a missing library
 * or symbol throws, so no caller gets a partly filled table.
 */
#include "unicorn_library.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr const char *kLibrary = "libunicorn.so.2";

// The cast uses the type deduced from the field, so nothing but the name string ties a symbol to
// its field.
template <typename Function> void Resolve(void *library, const char *name, Function &function) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    throw std::runtime_error(std::string("CPU emulator: ") + kLibrary + " has no " + name);
  }
  function = reinterpret_cast<Function>(address);
}

UnicornLibrary LoadUnicorn() {
  void *library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw std::runtime_error(std::string("CPU emulator: cannot load ") + kLibrary +
                             " (Debian package libunicorn2): " + dlerror());
  }
  UnicornLibrary api{};
  Resolve(library, "uc_open", api.open);
  Resolve(library, "uc_close", api.close);
  Resolve(library, "uc_strerror", api.strerror);
  Resolve(library, "uc_mem_map_ptr", api.mem_map_ptr);
  Resolve(library, "uc_mem_protect", api.mem_protect);
  Resolve(library, "uc_mmio_map", api.mmio_map);
  Resolve(library, "uc_mem_unmap", api.mem_unmap);
  Resolve(library, "uc_hook_add", api.hook_add);
  Resolve(library, "uc_emu_start", api.emu_start);
  Resolve(library, "uc_emu_stop", api.emu_stop);
  Resolve(library, "uc_reg_read", api.reg_read);
  Resolve(library, "uc_reg_write", api.reg_write);
  Resolve(library, "uc_ctl", api.ctl);
  Resolve(library, "uc_context_alloc", api.context_alloc);
  Resolve(library, "uc_context_save", api.context_save);
  Resolve(library, "uc_context_restore", api.context_restore);
  Resolve(library, "uc_context_free", api.context_free);
  return api; // the library stays loaded for the process
}

} // namespace

const UnicornLibrary &Unicorn() {
  // Initialized once even when threads race here; if loading throws, the next call tries again.
  static const UnicornLibrary api = LoadUnicorn();
  return api;
}

} // namespace sim
