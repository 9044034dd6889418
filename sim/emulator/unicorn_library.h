// The CPU emulator library, loaded when the first emulated image needs it: most runs never
// run one, and loading the library costs more than a whole simulated boot.
#pragma once

#include <unicorn/unicorn.h>

namespace sim {

struct UnicornLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mem_protect) mem_protect;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_mem_unmap) mem_unmap;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_context_alloc) context_alloc;
  decltype(&::uc_context_save) context_save;
  decltype(&::uc_context_restore) context_restore;
  decltype(&::uc_context_free) context_free;
};

// The library's functions; throws std::runtime_error naming the library when it is missing.
const UnicornLibrary &Unicorn();

} // namespace sim
