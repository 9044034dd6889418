#include "emulator.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/FirmwareVolume2.h"
#include "../core/user_text.h"
#include "../firmware/acpi_tables.h"
#include "../firmware/firmware.h"
#include "../firmware/firmware_volume.h"
#include "../firmware/protocol_members.h"
#include "../firmware/service_slots.h"
#include "../hardware/machine.h"
#include "service_arguments.h"
#include "unicorn_library.h"

namespace sim {

namespace {

// The platform's MMIO hole: everything from 2 GiB to 4 GiB is decoded by the machine (or is
// its fault), as the host build's MMIO primitives reach the machine for any address.
constexpr uint64_t kMmioHoleBase = 0x80000000;
constexpr uint64_t kMmioHoleSize = 0x80000000;

// The arena's image region, from its start.
constexpr size_t kPage = 0x1000;
constexpr size_t kTrapAreaSize = 0x10000;
constexpr size_t kTrapStride = 16;
constexpr size_t kScratchOffset = kTrapAreaSize;
constexpr size_t kGuardOffset = kScratchOffset + Emulator::kScratchSize;
constexpr size_t kStackSize = 0x40000;
constexpr size_t kImagesOffset = 0x80000;
constexpr size_t kImageAlignment = 0x10000;
static_assert(kGuardOffset + kPage + kStackSize <= kImagesOffset);

// Microsoft x64 calls: four register arguments, 32 bytes of shadow space above the return
// address, further arguments above that, and RSP + 8 16-byte aligned at a function's entry.
constexpr unsigned kRegisterArguments = 4;
constexpr uint64_t kShadowSpace = 0x20;
constexpr uint64_t kStackArgumentsOffset = 8 + kShadowSpace;
constexpr unsigned kMaxArguments = 12;
constexpr uint64_t kNestedFrameGap = 0x100; // below an interrupted frame, for a nested call
constexpr uint8_t kTrapFill = 0xCC;         // int3: a jump into the middle of a trap stops
// What a trap address holds for a native caller (a test or tool calling through the tables on
// the host): movabs r11, service; jmp r11. The CPU stops at the address before running it.
constexpr uint8_t kThunkMovR11[] = {0x49, 0xBB};
constexpr uint8_t kThunkJmpR11[] = {0x41, 0xFF, 0xE3};
static_assert(sizeof(kThunkMovR11) + 8 + sizeof(kThunkJmpR11) <= kTrapStride);

constexpr uint8_t kTwoByteOpcode = 0x0F;
constexpr uint8_t kRdmsr = 0x32;
constexpr uint8_t kWrmsr = 0x30;
constexpr uint8_t kHlt = 0xF4;

std::string Hex(uint64_t value) {
  return HexString(value);
}

uint64_t Reg(uc_engine *uc, int reg) {
  uint64_t value = 0;
  Unicorn().reg_read(uc, reg, &value);
  return value;
}

void SetReg(uc_engine *uc, int reg, uint64_t value) {
  Unicorn().reg_write(uc, reg, &value);
}

void Check(uc_err error, const char *what) {
  if (error != UC_ERR_OK) {
    throw std::runtime_error(std::string("CPU emulator: ") + what + ": " +
                             Unicorn().strerror(error));
  }
}

// Register values as the service's parameter types, and its result as RAX.
template <typename T> T FromRegister(uint64_t value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(value));
  } else {
    return static_cast<T>(value);
  }
}

template <typename T> uint64_t ToRegister(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <typename R, typename... A, size_t... I>
uint64_t CallWithIndices(R(EFIAPI *fn)(A...), const uint64_t *arguments,
                         std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    fn(FromRegister<A>(arguments[I])...);
    return 0;
  } else {
    return ToRegister(fn(FromRegister<A>(arguments[I])...));
  }
}

template <typename R, typename... A, size_t... I>
uint64_t CallWithIndices(R(EFIAPI *fn)(A..., ...), const uint64_t *arguments,
                         std::index_sequence<I...>) {
  // The simulated variadic members refuse the call whatever follows the fixed arguments.
  return ToRegister(fn(FromRegister<A>(arguments[I])...));
}

template <typename R, typename... A> constexpr unsigned ArgumentCount(R(EFIAPI *)(A...)) {
  return sizeof...(A);
}
template <typename R, typename... A> constexpr unsigned ArgumentCount(R(EFIAPI *)(A..., ...)) {
  return sizeof...(A);
}

template <typename R, typename... A>
uint64_t CallWith(R(EFIAPI *fn)(A...), const uint64_t *arguments) {
  return CallWithIndices(fn, arguments, std::index_sequence_for<A...>{});
}
template <typename R, typename... A>
uint64_t CallWith(R(EFIAPI *fn)(A..., ...), const uint64_t *arguments) {
  return CallWithIndices(fn, arguments, std::index_sequence_for<A...>{});
}

// The trap's invoker: the service called through its own type, never through another.
template <typename Fn> uint64_t InvokeAs(void (*service)(), const uint64_t *arguments) {
  return CallWith(reinterpret_cast<Fn>(service), arguments);
}

const char *ExceptionName(uint32_t vector) {
  static const char *const kNames[] = {"divide error",
                                       "debug",
                                       "NMI",
                                       "breakpoint (int3)",
                                       "overflow",
                                       "bound range",
                                       "invalid opcode",
                                       "device not available",
                                       "double fault",
                                       "coprocessor",
                                       "invalid TSS",
                                       "segment not present",
                                       "stack fault",
                                       "general protection",
                                       "page fault",
                                       "reserved",
                                       "x87 error",
                                       "alignment check",
                                       "machine check",
                                       "SIMD error"};
  return vector < std::size(kNames) ? kNames[vector] : "software interrupt";
}

const char *AccessName(uc_mem_type type) {
  switch (type) {
  case UC_MEM_READ_UNMAPPED:
  case UC_MEM_READ_PROT:
    return "read";
  case UC_MEM_WRITE_UNMAPPED:
  case UC_MEM_WRITE_PROT:
    return "write";
  default:
    return "fetch";
  }
}

} // namespace

// The CPU's callbacks, registered once per core; they reach the emulator that owns the core
// now. Nothing thrown may cross the emulator's C frames: a failure in a model stops the image
// with its text instead.
struct Emulator::Core {
  uc_engine *uc = nullptr;
  uintptr_t arena_base = 0;
  size_t arena_size = 0;
  Emulator *owner = nullptr;
  // What its translated code was made from: the one image it ran, at the start of the image
  // area, and the stops (traps and MSR sites). A core is handed on only to an emulator with the
  // same, so that no translated code is ever stale.
  std::vector<uint8_t> image;
  std::vector<uint64_t> stops;
  bool reusable = true; // false once a second image was loaded
  // Instructions of each translated block by its address: a table over the first image (where
  // nearly every block is), a map for any other.
  uint64_t table_base = 0;
  std::vector<uint16_t> image_blocks;
  std::unordered_map<uint64_t, uint16_t> other_blocks;
  // Pages below the MMIO hole where the machine decodes a device, mapped while one emulator
  // owns the core; each is served by the machine at its own address.
  struct DevicePage {
    Core *core;
    uint64_t base;
  };
  std::vector<std::unique_ptr<DevicePage>> device_pages;
  uint16_t &BlockInstructions(uint64_t address) {
    if (address - table_base < image_blocks.size()) {
      return image_blocks[address - table_base];
    }
    return other_blocks[address];
  }

  Core(uintptr_t base, size_t size) : arena_base(base), arena_size(size) {
    Check(Unicorn().open(UC_ARCH_X86, UC_MODE_64, &uc), "cannot start an x86-64 core");
  }
  ~Core() { Unicorn().close(uc); }
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;
};

namespace {

constexpr size_t kIdleCores = 4;

std::vector<std::unique_ptr<Emulator::Core>> &IdleCores() {
  static std::vector<std::unique_ptr<Emulator::Core>> cores;
  return cores;
}

} // namespace

struct Emulator::Callbacks {
  static Emulator &Of(void *user) { return *static_cast<Core *>(user)->owner; }

  static void Stop(uc_engine *uc, Emulator &emulator, std::string what, uint64_t pc) {
    if (!emulator.pending_stop_) {
      emulator.pending_stop_ = PendingStop{std::move(what), pc};
    }
    Unicorn().emu_stop(uc);
  }

  // The machine halted the boot (its virtual-time budget ran out): the image stops at this
  // access, as the host build is unwound at it; the machine has recorded the fault.
  static void Halted(uc_engine *uc, Emulator &emulator) {
    if (!emulator.pending_stop_) {
      emulator.pending_stop_ = PendingStop{"", 0, false};
    }
    Unicorn().emu_stop(uc);
  }

  // One hardware access: none once the machine has halted, and the image stops after the
  // access that halted it.
  template <typename F> static auto Access(uc_engine *uc, void *user, F body) {
    Emulator &e = Of(user);
    using Result = decltype(body(e));
    if (e.machine_.halted()) {
      Halted(uc, e);
      return Result{};
    }
    const Result result = Guarded(uc, user, body);
    if (e.machine_.halted()) {
      Halted(uc, e);
    }
    return result;
  }

  template <typename F> static auto Guarded(uc_engine *uc, void *user, F body) {
    try {
      return body(Of(user));
    } catch (const std::bad_alloc &) {
      // As in the host build: the boot ends at this access, as a fault of the platform.
      Of(user).machine_.HaltOutOfMemory("serving a hardware access");
      return decltype(body(Of(user))){};
    } catch (const std::exception &error) {
      Stop(uc, Of(user), std::string("the platform failed: ") + error.what(),
           Reg(uc, UC_X86_REG_RIP));
      return decltype(body(Of(user))){};
    }
  }

  static uint32_t PortIn(uc_engine *uc, uint32_t port, int size, void *user) {
    return Access(uc, user, [&](Emulator &e) {
      return e.machine_.PortIn(static_cast<uint16_t>(port), static_cast<unsigned>(size));
    });
  }

  static void PortOut(uc_engine *uc, uint32_t port, int size, uint32_t value, void *user) {
    Access(uc, user, [&](Emulator &e) {
      e.machine_.PortOut(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
      return 0;
    });
  }

  static uint64_t MmioRead(uc_engine *uc, uint64_t offset, unsigned size, void *user) {
    return Access(uc, user,
                  [&](Emulator &e) { return e.machine_.MmioRead(kMmioHoleBase + offset, size); });
  }

  static void MmioWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *user) {
    Access(uc, user, [&](Emulator &e) {
      e.machine_.MmioWrite(kMmioHoleBase + offset, size, value);
      return 0;
    });
  }

  static uint64_t DevicePageRead(uc_engine *uc, uint64_t offset, unsigned size, void *user) {
    const auto &page = *static_cast<const Core::DevicePage *>(user);
    return Access(uc, page.core,
                  [&](Emulator &e) { return e.machine_.MmioRead(page.base + offset, size); });
  }

  static void DevicePageWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                              void *user) {
    const auto &page = *static_cast<const Core::DevicePage *>(user);
    Access(uc, page.core, [&](Emulator &e) {
      e.machine_.MmioWrite(page.base + offset, size, value);
      return 0;
    });
  }

  // Every block the CPU enters: where the image is, and its instruction budget, counted by the
  // instructions of each translated block (the CPU translates a block before it enters it).
  static void Block(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    Core &core = *static_cast<Core *>(user);
    Emulator &e = *core.owner;
    uint16_t &instructions = core.BlockInstructions(address);
    if (instructions == 0) {
      uc_tb block{};
      instructions = Unicorn().ctl(uc, UC_CTL_READ_WRITE(UC_CTL_TB_REQUEST_CACHE, 2), address,
                                   &block) == UC_ERR_OK &&
                             block.icount != 0
                         ? block.icount
                         : 1;
    }
    e.block_pc_ = address;
    e.executed_ += instructions;
    if (e.executed_ > e.budget_) {
      Stop(uc, e,
           "the instruction budget of " + std::to_string(e.budget_) +
               " instructions ran out (a runaway loop?)",
           address);
    }
  }

  // A trap address (the trap area is hooked as a whole, the return address of guest calls
  // excepted) or an MSR site: the run loop serves it with the CPU stopped, so that the
  // service may run the image again for a call back into it.
  static void Exit(uc_engine *uc, uint64_t, uint32_t, void *) { Unicorn().emu_stop(uc); }

  static bool InvalidMemory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                            void *user) {
    Emulator &e = Of(user);
    const bool data = type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED;
    if (data && e.MapDevicePages(address, static_cast<uint64_t>(size))) {
      return true; // the CPU makes the access again, now to the device
    }
    const bool in_guard = address >= reinterpret_cast<uintptr_t>(e.guard_) &&
                          address < reinterpret_cast<uintptr_t>(e.guard_) + kPage;
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    std::string what;
    if (in_guard) {
      what = "stack overflow into the guard page (" + std::string(AccessName(type)) + " of " +
             Hex(address) + ")";
    } else if (fetch) {
      what = "jump to " + e.Locate(address) + ", outside the image and the traps, from the block";
    } else if (type == UC_MEM_WRITE_PROT) {
      what = "write of " + std::to_string(size) + " bytes to read-only " + e.Locate(address);
    } else {
      what = std::string(AccessName(type)) + " of " + std::to_string(size) +
             " bytes at unmapped address " + Hex(address);
    }
    // A fetch has no instruction of its own: the block that jumped is where it came from.
    Stop(uc, e, what, fetch ? e.block_pc_ : Reg(uc, UC_X86_REG_RIP));
    return false;
  }

  static void Interrupt(uc_engine *uc, uint32_t vector, void *user) {
    Stop(uc, Of(user),
         "CPU exception " + std::to_string(vector) + " (" + ExceptionName(vector) + ")",
         Reg(uc, UC_X86_REG_RIP));
  }

  static bool InvalidInstruction(uc_engine *uc, void *user) {
    Stop(uc, Of(user), "undefined instruction", Reg(uc, UC_X86_REG_RIP));
    return false;
  }

  static int Cpuid(uc_engine *uc, void *user) {
    Stop(uc, Of(user), "unsupported instruction cpuid (no CPU model is offered)",
         Reg(uc, UC_X86_REG_RIP));
    return 1;
  }

  static void Syscall(uc_engine *uc, void *user) {
    Stop(uc, Of(user), "unsupported instruction syscall", Reg(uc, UC_X86_REG_RIP));
  }
};

// An idle core that ran this image at this address with these stops, or null.
static std::unique_ptr<Emulator::Core> TakeIdleCore(const Arena &arena, const uint8_t *image,
                                                    size_t size,
                                                    const std::vector<uint64_t> &stops) {
  const auto base = reinterpret_cast<uintptr_t>(arena.base());
  auto &idle = IdleCores();
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    const Emulator::Core &core = **it;
    if (core.arena_base == base && core.arena_size == arena.size() && core.stops == stops &&
        core.image.size() == size && std::memcmp(core.image.data(), image, size) == 0) {
      std::unique_ptr<Emulator::Core> core = std::move(*it);
      idle.erase(it);
      return core;
    }
  }
  return nullptr;
}

// A new core with the arena (read-write, not executable), the trap area (executable, so that
// reaching a trap is an exit, not a fault), no guard page, the MMIO hole and the callbacks.
static std::unique_ptr<Emulator::Core> NewCore(Arena &arena, uint8_t *traps, size_t trap_size,
                                               uint8_t *guard) {
  const auto base = reinterpret_cast<uintptr_t>(arena.base());
  auto core = std::make_unique<Emulator::Core>(base, arena.size());
  uc_engine *uc = core->uc;
  Check(Unicorn().mem_map_ptr(uc, base, arena.size(), UC_PROT_READ | UC_PROT_WRITE, arena.base()),
        "cannot map the firmware arena");
  Check(Unicorn().mem_protect(uc, reinterpret_cast<uintptr_t>(traps), trap_size,
                              UC_PROT_READ | UC_PROT_EXEC),
        "trap area");
  Check(Unicorn().mem_protect(uc, reinterpret_cast<uintptr_t>(guard), kPage, UC_PROT_NONE),
        "stack guard page");
  void *user = core.get();
  Check(Unicorn().mmio_map(uc, kMmioHoleBase, kMmioHoleSize, &Emulator::Callbacks::MmioRead, user,
                           &Emulator::Callbacks::MmioWrite, user),
        "cannot map the MMIO hole");
  struct Hook {
    int type;
    void *callback;
    int instruction; // for UC_HOOK_INSN
  };
  const Hook hooks[] = {
      {UC_HOOK_INSN, reinterpret_cast<void *>(&Emulator::Callbacks::PortIn), UC_X86_INS_IN},
      {UC_HOOK_INSN, reinterpret_cast<void *>(&Emulator::Callbacks::PortOut), UC_X86_INS_OUT},
      {UC_HOOK_INSN, reinterpret_cast<void *>(&Emulator::Callbacks::Cpuid), UC_X86_INS_CPUID},
      {UC_HOOK_INSN, reinterpret_cast<void *>(&Emulator::Callbacks::Syscall), UC_X86_INS_SYSCALL},
      {UC_HOOK_BLOCK, reinterpret_cast<void *>(&Emulator::Callbacks::Block), 0},
      {UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&Emulator::Callbacks::InvalidMemory), 0},
      {UC_HOOK_INTR, reinterpret_cast<void *>(&Emulator::Callbacks::Interrupt), 0},
      {UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(&Emulator::Callbacks::InvalidInstruction), 0},
  };
  for (const Hook &hook : hooks) {
    uc_hook handle;
    const uc_err error =
        hook.type == UC_HOOK_INSN
            ? Unicorn().hook_add(uc, &handle, hook.type, hook.callback, user, 1, 0,
                                 hook.instruction)
            : Unicorn().hook_add(uc, &handle, hook.type, hook.callback, user, 1, 0);
    Check(error, "hook");
  }
  uc_hook traps_hook;
  Check(Unicorn().hook_add(uc, &traps_hook, UC_HOOK_CODE,
                           reinterpret_cast<void *>(&Emulator::Callbacks::Exit), user,
                           reinterpret_cast<uintptr_t>(traps) + kTrapStride,
                           reinterpret_cast<uintptr_t>(traps) + trap_size - 1),
        "trap hook");
  return core;
}

Emulator::Emulator(Machine &machine, Firmware &firmware, uint64_t instruction_budget)
    : machine_(machine), firmware_(firmware), budget_(instruction_budget) {
  region_ = firmware_.arena().image_region();
  region_end_ = region_ + Arena::kImageRegionSize;
  traps_ = region_;
  scratch_ = region_ + kScratchOffset;
  guard_ = region_ + kGuardOffset;
  stack_top_ = guard_ + kPage + kStackSize;
  next_image_ = region_ + kImagesOffset;
  std::memset(traps_, kTrapFill, kTrapAreaSize);
  AddFirmwareMemory();

  TrapFor("return to firmware", nullptr, nullptr, 0); // trap 0: where a guest call returns to
  InstallTraps();
  if (mprotect(traps_, kTrapAreaSize, PROT_READ | PROT_EXEC) != 0) {
    throw std::runtime_error("CPU emulator: cannot make the trap area executable for the host");
  }
  firmware_.SetNotifyRunner([this](EFI_EVENT_NOTIFY notify, EFI_EVENT event, VOID *context) {
    const uint64_t arguments[] = {ToRegister(event), ToRegister(context)};
    Call(reinterpret_cast<uintptr_t>(notify), arguments);
  });
}

Emulator::~Emulator() {
  firmware_.SetNotifyRunner(nullptr);
  mprotect(traps_, kTrapAreaSize, PROT_READ | PROT_WRITE);
  std::unique_ptr<Core> core(core_);
  if (core == nullptr) {
    return;
  }
  UnmapDevicePages();
  core->owner = nullptr;
  auto &idle = IdleCores();
  if (core->reusable) {
    if (idle.size() == kIdleCores) {
      idle.erase(idle.begin());
    }
    idle.push_back(std::move(core));
  }
}

uint64_t Emulator::TrapFor(const char *name, void (*service)(),
                           uint64_t (*invoke)(void (*)(), const uint64_t *),
                           unsigned argument_count) {
  if (service != nullptr) {
    if (auto it = trap_by_service_.find(service); it != trap_by_service_.end()) {
      return it->second;
    }
  }
  if ((trap_list_.size() + 1) * kTrapStride > kTrapAreaSize) {
    throw std::logic_error("CPU emulator: trap area full");
  }
  uint8_t *entry = traps_ + trap_list_.size() * kTrapStride;
  const uint64_t address = reinterpret_cast<uintptr_t>(entry);
  trap_list_.push_back({name, service, invoke, argument_count, PointerArgumentsOf(name)});
  if (service != nullptr) {
    trap_by_service_[service] = address;
    const auto target = reinterpret_cast<uintptr_t>(service);
    std::memcpy(entry, kThunkMovR11, sizeof(kThunkMovR11));
    std::memcpy(entry + sizeof(kThunkMovR11), &target, sizeof(target));
    std::memcpy(entry + sizeof(kThunkMovR11) + sizeof(target), kThunkJmpR11, sizeof(kThunkJmpR11));
  }
  return address;
}

template <typename Slot> void Emulator::Redirect(Slot &slot, const char *name) {
  if (slot == nullptr) {
    return; // a member the firmware leaves empty stays empty: calling it is the image's fault
  }
  auto *service = reinterpret_cast<void (*)()>(slot);
  const uint64_t trap = TrapFor(name, service, &InvokeAs<Slot>, ArgumentCount(slot));
  slot = reinterpret_cast<Slot>(static_cast<uintptr_t>(trap));
}

// Every function the firmware offers the image, in its tables and its protocol interfaces.
void Emulator::InstallTraps() {
  EFI_BOOT_SERVICES &bs = *firmware_.boot_services();
  EFI_RUNTIME_SERVICES &rt = *firmware_.runtime_services();
  ForEachBootServiceSlot(
      bs, [this]<size_t Index>(auto &slot) { Redirect(slot, kBootServiceNames[Index]); });
  ForEachRuntimeServiceSlot(
      rt, [this]<size_t Index>(auto &slot) { Redirect(slot, kRuntimeServiceNames[Index]); });
  // The tables' checksums cover the members, as a DXE core computes them after filling them.
  bs.Hdr.CRC32 = 0;
  bs.Hdr.CRC32 = Crc32(&bs, sizeof(bs));
  rt.Hdr.CRC32 = 0;
  rt.Hdr.CRC32 = Crc32(&rt, sizeof(rt));

  // Each function member of a protocol record gets a trap named TRAP_PREFIX and the member.
#define TRAP_MEMBER(Member, Kind, Server) PROTOCOL_MEMBER_##Kind(TRAP_FUNCTION, Member, Server)
#define TRAP_FUNCTION(Member, Server) Redirect(TRAP_RECORD.Member, TRAP_PREFIX #Member);
  EFI_ACPI_SUPPORT_PROTOCOL &support = *firmware_.acpi_tables().support_protocol();
#define TRAP_RECORD support
#define TRAP_PREFIX ACPI_SUPPORT_TRAP_PREFIX
  ACPI_SUPPORT_PROTOCOL_MEMBERS(TRAP_MEMBER)
#undef TRAP_RECORD
#undef TRAP_PREFIX
  EFI_ACPI_TABLE_PROTOCOL &table = *firmware_.acpi_tables().table_protocol();
#define TRAP_RECORD table
#define TRAP_PREFIX ACPI_TABLE_TRAP_PREFIX
  ACPI_TABLE_PROTOCOL_MEMBERS(TRAP_MEMBER)
#undef TRAP_RECORD
#undef TRAP_PREFIX
  EFI_ACPI_SDT_PROTOCOL &sdt = *firmware_.acpi_tables().sdt_protocol();
#define TRAP_RECORD sdt
#define TRAP_PREFIX ACPI_SDT_TRAP_PREFIX
  ACPI_SDT_PROTOCOL_MEMBERS(TRAP_MEMBER)
#undef TRAP_RECORD
#undef TRAP_PREFIX
  for (const auto &volume : firmware_.volumes()) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL &fv = *volume->protocol();
#define TRAP_RECORD fv
#define TRAP_PREFIX FIRMWARE_VOLUME2_TRAP_PREFIX
    FIRMWARE_VOLUME2_PROTOCOL_MEMBERS(TRAP_MEMBER)
#undef TRAP_RECORD
#undef TRAP_PREFIX
  }
#undef TRAP_MEMBER
#undef TRAP_FUNCTION
}

// Where the CPU stops by itself: the traps and each rdmsr and wrmsr of the loaded images.
std::vector<uint64_t> Emulator::Stops() const {
  std::vector<uint64_t> stops;
  for (size_t i = 0; i < trap_list_.size(); i++) {
    stops.push_back(reinterpret_cast<uintptr_t>(traps_) + i * kTrapStride);
  }
  stops.insert(stops.end(), msr_sites_.begin(), msr_sites_.end());
  return stops;
}

// An image file and its map are read once for each version of the file, not once per boot.
struct ImageFiles {
  std::shared_ptr<const PeImage> pe;
  std::shared_ptr<const LinkMap> map;
};

static ImageFiles ReadImageFiles(const std::string &path) {
  struct Cached {
    std::filesystem::file_time_type time;
    uintmax_t size;
    ImageFiles files;
  };
  static std::map<std::string, Cached> cache;
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (auto it = cache.find(path);
      !error && it != cache.end() && it->second.time == time && it->second.size == size) {
    return it->second.files;
  }
  ImageFiles files{.pe = std::make_shared<const PeImage>(LoadPeFile(path))};
  if (auto map = LinkMap::Load(LinkMapPathFor(path))) {
    files.map = std::make_shared<const LinkMap>(std::move(*map));
  }
  if (!error) {
    cache[path] = {time, size, files};
  }
  return files;
}

uint64_t Emulator::MaxImageSize() {
  return Arena::kImageRegionSize - kImagesOffset;
}

std::unique_ptr<LoadedImage> Emulator::Load(const std::string &path) {
  auto mapping = std::make_unique<ImageMapping>();
  mapping->path = path;
  const ImageFiles files = ReadImageFiles(path);
  mapping->pe = files.pe;
  mapping->map = files.map;
  const uint64_t size = (uint64_t{mapping->pe->size_of_image} + kImageAlignment - 1) /
                        kImageAlignment * kImageAlignment;
  if (size > static_cast<uint64_t>(region_end_ - next_image_)) {
    throw PeImageError(Shortened(path, kShownNameChars) + ": SizeOfImage " +
                       Hex(mapping->pe->size_of_image) + " does not fit the " +
                       Hex(region_end_ - next_image_) + " bytes left for images");
  }
  uint8_t *memory = next_image_;
  mapping->base = reinterpret_cast<uintptr_t>(memory);
  mapping->size = mapping->pe->size_of_image;
  MapPeImage(*mapping->pe, memory, mapping->base);
  next_image_ += size;

  for (const PeSection &section : mapping->pe->sections) {
    if (!section.executable()) {
      continue;
    }
    // Every place an rdmsr or wrmsr could start; only those where an instruction does start
    // are ever reached.
    const uint8_t *code = memory + section.rva;
    for (uint32_t i = 0; i + 1 < section.virtual_size; i++) {
      if (code[i] == kTwoByteOpcode && (code[i + 1] == kRdmsr || code[i + 1] == kWrmsr)) {
        msr_sites_.push_back(mapping->base + section.rva + i);
      }
    }
  }
  std::vector<uint64_t> stops = Stops();
  if (core_ == nullptr) {
    core_ = TakeIdleCore(firmware_.arena(), memory, size, stops).release();
  }
  if (core_ != nullptr && core_->owner == nullptr) {
    // A core that ran this very image here: protections, stop hooks and translated code are set.
    core_->owner = this;
    uc_ = core_->uc;
  } else {
    if (core_ == nullptr) {
      core_ = NewCore(firmware_.arena(), traps_, kTrapAreaSize, guard_).release();
      core_->owner = this;
      uc_ = core_->uc;
      core_->image.assign(memory, memory + size);
      core_->table_base = mapping->base;
      core_->image_blocks.assign(size, 0);
    } else {
      core_->reusable = false; // a second image: its code is no longer one image's
    }
    // Headers and any gap between sections are read-only, each section as it asks.
    Check(Unicorn().mem_protect(uc_, mapping->base, size, UC_PROT_READ), "image headers");
    for (const PeSection &section : mapping->pe->sections) {
      uint32_t prot = UC_PROT_READ;
      prot |= section.writable() ? UC_PROT_WRITE : 0;
      prot |= section.executable() ? UC_PROT_EXEC : 0;
      const uint64_t length = (uint64_t{section.virtual_size} + kPage - 1) / kPage * kPage;
      if (length != 0) {
        Check(Unicorn().mem_protect(uc_, mapping->base + section.rva, length, prot),
              "image section");
      }
    }
    for (uint64_t site : msr_sites_) {
      if (std::find(core_->stops.begin(), core_->stops.end(), site) == core_->stops.end()) {
        uc_hook handle;
        Check(Unicorn().hook_add(uc_, &handle, UC_HOOK_CODE,
                                 reinterpret_cast<void *>(&Callbacks::Exit), core_, site, site),
              "MSR site hook");
      }
    }
    core_->stops = std::move(stops);
  }
  AddImageMemory(*mapping);
  images_.push_back(std::move(mapping));

  class Image : public LoadedImage {
  public:
    Image(Emulator &emulator, const ImageMapping &mapping)
        : LoadedImage(mapping.path), emulator_(emulator), mapping_(mapping) {}
    EFI_STATUS RunEntry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table) override {
      const uint64_t arguments[] = {ToRegister(image_handle), ToRegister(system_table)};
      return emulator_.Call(mapping_.base + mapping_.pe->entry_rva, arguments);
    }
    void *Symbol(const char *name) const override {
      const LinkMapSymbol *symbol = mapping_.map ? mapping_.map->Find(name) : nullptr;
      if (symbol == nullptr || symbol->rva >= mapping_.size) {
        return nullptr;
      }
      return reinterpret_cast<void *>(mapping_.base + symbol->rva);
    }
    bool ReadMemory(const void *address, void *out, size_t size, size_t alignment,
                    const std::string &what) const override {
      return emulator_.ReadGuest(reinterpret_cast<uintptr_t>(address), out, size, alignment, what);
    }
    bool IsCode(const void *function, const std::string &what) const override {
      return emulator_.CheckGuestCode(reinterpret_cast<uintptr_t>(function), what);
    }
    Emulator *emulator() const override { return &emulator_; }

  private:
    Emulator &emulator_;
    const ImageMapping &mapping_;
  };
  return std::make_unique<Image>(*this, *images_.back());
}

// A device the machine decodes below the MMIO hole (a scenario's low PMC or BAR, or a BAR the
// driver moved there) is reached as the hole is: the pages of an access that the machine
// decodes are mapped to it on the access's first miss. Returns false when none is a device's,
// and the access stays one to unmapped memory. A page stays mapped after its device moves on:
// what is left there is the machine's to refuse, as for the host build's primitives.
bool Emulator::MapDevicePages(uint64_t address, uint64_t size) {
  const uint64_t first = address & ~uint64_t{kPage - 1};
  const uint64_t last = (address + std::max<uint64_t>(size, 1) - 1) & ~uint64_t{kPage - 1};
  bool mapped = false;
  for (uint64_t page = first; page <= last && page < kMmioHoleBase; page += kPage) {
    if (!machine_.DecodesMmio(page, kPage)) {
      continue;
    }
    auto device_page = std::make_unique<Core::DevicePage>(Core::DevicePage{core_, page});
    void *user = device_page.get();
    if (Unicorn().mmio_map(uc_, page, kPage, &Callbacks::DevicePageRead, user,
                           &Callbacks::DevicePageWrite, user) != UC_ERR_OK) {
      continue; // something else is mapped there: the access is refused as before
    }
    core_->device_pages.push_back(std::move(device_page));
    mapped = true;
  }
  return mapped;
}

// The next owner of the core starts from the arena and the hole alone, as a new core does.
void Emulator::UnmapDevicePages() {
  for (const auto &page : core_->device_pages) {
    Unicorn().mem_unmap(uc_, page->base, kPage);
  }
  core_->device_pages.clear();
}

const ImageMapping *Emulator::ImageAt(uint64_t address) const {
  for (const auto &image : images_) {
    if (address >= image->base && address < image->base + image->size) {
      return image.get();
    }
  }
  return nullptr;
}

std::string Emulator::Locate(uint64_t address) const {
  const uint64_t traps = reinterpret_cast<uintptr_t>(traps_);
  if (address >= traps && address < traps + kTrapAreaSize) {
    const uint64_t index = (address - traps) / kTrapStride;
    return "trap area +" + Hex(address - traps) +
           (index < trap_list_.size() ? std::string(" (") + trap_list_[index].name + ")" : "");
  }
  const ImageMapping *image = ImageAt(address);
  if (image == nullptr) {
    return Hex(address);
  }
  const uint64_t rva = address - image->base;
  const size_t slash = image->path.find_last_of('/');
  std::string text =
      image->path.substr(slash == std::string::npos ? 0 : slash + 1) + "+" + Hex(rva);
  const PeSection *section = image->pe->SectionAt(rva);
  if (section == nullptr) {
    return text + " (headers)";
  }
  const auto number = static_cast<uint16_t>(section - image->pe->sections.data() + 1);
  const LinkMapSymbol *symbol = image->map ? image->map->Enclosing(rva, number) : nullptr;
  if (symbol != nullptr) {
    return text + " (" + symbol->name + "+" + Hex(rva - symbol->rva) + ")";
  }
  return text + " (section " + section->name + ")";
}

void Emulator::StopImage(const std::string &what, uint64_t pc) {
  stopped_ = true;
  machine_.RecordFault(FaultKind::ImageStopped, "image stopped: " + what + " at " + Locate(pc));
}

uint64_t Emulator::Call(uint64_t function, std::span<const uint64_t> arguments) {
  if (stopped_) {
    return 0; // a stopped image runs no more
  }
  if (core_ == nullptr) {
    throw std::logic_error("CPU emulator: a call before any image was loaded");
  }
  if (arguments.size() > kMaxArguments) {
    throw std::logic_error("CPU emulator: too many arguments for a guest call");
  }
  // A nested call (firmware calling back into the image from a service the image called)
  // runs below the interrupted frame and gives the CPU back as it found it.
  struct Frame {
    Emulator &emulator;
    uc_context *outer = nullptr;
    ~Frame() {
      emulator.depth_--;
      if (outer != nullptr) {
        Unicorn().context_restore(emulator.uc_, outer);
        Unicorn().context_free(outer);
      }
    }
  } frame{*this};
  uint64_t top = reinterpret_cast<uintptr_t>(stack_top_);
  if (depth_ > 0) {
    Check(Unicorn().context_alloc(uc_, &frame.outer), "context");
    Check(Unicorn().context_save(uc_, frame.outer), "context save");
    top = Reg(uc_, UC_X86_REG_RSP) - kNestedFrameGap;
  } else {
    executed_ = 0;
  }
  depth_++;
  const size_t stacked =
      arguments.size() > kRegisterArguments ? arguments.size() - kRegisterArguments : 0;
  uint64_t rsp = (top - kStackArgumentsOffset - 8 * stacked) & ~uint64_t{0xF};
  rsp -= 8; // the return address: RSP + 8 is aligned at entry
  const uint64_t return_address = reinterpret_cast<uintptr_t>(traps_);
  std::memcpy(reinterpret_cast<void *>(rsp), &return_address, sizeof(return_address));
  for (size_t i = 0; i < stacked; i++) {
    std::memcpy(reinterpret_cast<void *>(rsp + kStackArgumentsOffset + 8 * i),
                &arguments[kRegisterArguments + i], sizeof(uint64_t));
  }
  const int registers[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t i = 0; i < kRegisterArguments; i++) {
    SetReg(uc_, registers[i], i < arguments.size() ? arguments[i] : 0);
  }
  SetReg(uc_, UC_X86_REG_RSP, rsp);

  uint64_t rip = function;
  uint64_t result = 0;
  for (;;) {
    pending_stop_.reset();
    const uc_err error = Unicorn().emu_start(uc_, rip, return_address, 0, 0);
    rip = Reg(uc_, UC_X86_REG_RIP);
    if (pending_stop_) {
      if (pending_stop_->fault) {
        StopImage(pending_stop_->what, pending_stop_->pc);
      } else {
        stopped_ = true;
      }
      break;
    }
    if (error != UC_ERR_OK) {
      StopImage(std::string("the CPU stopped: ") + Unicorn().strerror(error), rip);
      break;
    }
    if (rip == return_address) {
      result = Reg(uc_, UC_X86_REG_RAX);
      break;
    }
    if (!HandleExit(rip)) {
      // A halt ends the CPU's run with RIP past the instruction.
      const bool halted =
          ImageAt(rip - 1) != nullptr && *reinterpret_cast<const uint8_t *>(rip - 1) == kHlt;
      StopImage(halted ? "unsupported instruction hlt" : "the CPU stopped for no known reason",
                halted ? rip - 1 : rip);
      break;
    }
    if (stopped_) {
      break; // a call back into the image, nested in this one, was stopped
    }
    rip = Reg(uc_, UC_X86_REG_RIP);
  }
  return stopped_ ? 0 : result;
}

// A stop at a trap or an MSR site: serves it and leaves RIP where the image goes on.
bool Emulator::HandleExit(uint64_t rip) {
  const uint64_t traps = reinterpret_cast<uintptr_t>(traps_);
  if (rip >= traps && rip < traps + kTrapAreaSize && (rip - traps) % kTrapStride == 0) {
    const size_t index = (rip - traps) / kTrapStride;
    if (index == 0 || index >= trap_list_.size()) {
      return false;
    }
    ServeTrap(trap_list_[index]);
    return true;
  }
  if (std::find(msr_sites_.begin(), msr_sites_.end(), rip) != msr_sites_.end()) {
    ServeMsr(rip);
    return true;
  }
  return false;
}

void Emulator::ServeTrap(const ServiceTrap &trap) {
  const uint64_t rsp = Reg(uc_, UC_X86_REG_RSP);
  // The return address, and the arguments past the fourth above the shadow space.
  const uint64_t stack_low = reinterpret_cast<uintptr_t>(guard_) + kPage;
  const uint64_t needed =
      trap.argument_count > kRegisterArguments
          ? kStackArgumentsOffset + 8 * uint64_t{trap.argument_count - kRegisterArguments}
          : 8;
  if (rsp < stack_low || rsp + needed > reinterpret_cast<uintptr_t>(stack_top_)) {
    StopImage(std::string("a call of ") + trap.name + " with RSP " + Hex(rsp) +
                  " outside the image's stack",
              block_pc_);
    return;
  }
  uint64_t arguments[kMaxArguments] = {Reg(uc_, UC_X86_REG_RCX), Reg(uc_, UC_X86_REG_RDX),
                                       Reg(uc_, UC_X86_REG_R8), Reg(uc_, UC_X86_REG_R9)};
  for (unsigned i = kRegisterArguments; i < trap.argument_count; i++) {
    std::memcpy(
        &arguments[i],
        reinterpret_cast<void *>(rsp + kStackArgumentsOffset + 8 * (i - kRegisterArguments)),
        sizeof(uint64_t));
  }
  uint64_t return_address = 0;
  std::memcpy(&return_address, reinterpret_cast<void *>(rsp), sizeof(return_address));
  if (!PointerArgumentsInGuestMemory(trap, arguments, return_address)) {
    return;
  }
  const uint64_t result = trap.invoke(trap.service, arguments);
  if (stopped_) {
    return;
  }
  SetReg(uc_, UC_X86_REG_RAX, result);
  SetReg(uc_, UC_X86_REG_RSP, rsp + 8);
  SetReg(uc_, UC_X86_REG_RIP, return_address);
}

// rdmsr: EDX:EAX := MSR[ECX]; wrmsr: MSR[ECX] := EDX:EAX. Both clear the upper halves.
void Emulator::ServeMsr(uint64_t rip) {
  const auto *code = reinterpret_cast<const uint8_t *>(rip);
  const auto index = static_cast<uint32_t>(Reg(uc_, UC_X86_REG_RCX));
  if (machine_.halted()) {
    stopped_ = true; // no access once the machine has halted the boot
    return;
  }
  try {
    if (code[1] == kRdmsr) {
      const uint64_t value = machine_.MsrRead(index);
      SetReg(uc_, UC_X86_REG_RAX, value & 0xFFFFFFFF);
      SetReg(uc_, UC_X86_REG_RDX, value >> 32);
    } else {
      const uint64_t value =
          (Reg(uc_, UC_X86_REG_RDX) << 32) | (Reg(uc_, UC_X86_REG_RAX) & 0xFFFFFFFF);
      machine_.MsrWrite(index, value);
    }
  } catch (const std::bad_alloc &) {
    machine_.HaltOutOfMemory("serving a hardware access");
  }
  SetReg(uc_, UC_X86_REG_RIP, rip + 2);
  if (machine_.halted()) {
    stopped_ = true; // the access that halted it is the image's last
  }
}

// The image's memory outside the images: the firmware's (below the image region), the scratch
// area for host arguments and the stack. The trap area and the guard page are left out.
void Emulator::AddFirmwareMemory() {
  uint8_t *arena = firmware_.arena().base();
  guest_.Add(reinterpret_cast<uintptr_t>(arena), static_cast<uint64_t>(region_ - arena), true,
             false);
  guest_.Add(reinterpret_cast<uintptr_t>(scratch_), kScratchSize, true, false);
  const uint8_t *stack_low = guard_ + kPage;
  guest_.Add(reinterpret_cast<uintptr_t>(stack_low), static_cast<uint64_t>(stack_top_ - stack_low),
             true, false);
}

// A loaded image as its CPU protections have it: headers and gaps read-only, each section to
// its page's end as it asks, where only its own bytes count as code.
void Emulator::AddImageMemory(const ImageMapping &image) {
  const uint64_t end = image.base + (image.size + kPage - 1) / kPage * kPage;
  uint64_t at = image.base;
  for (const PeSection &section : image.pe->sections) {
    const uint64_t start = image.base + section.rva;
    const uint64_t own_end = start + section.virtual_size;
    const uint64_t page_end = std::min(end, (own_end + kPage - 1) / kPage * kPage);
    if (section.virtual_size == 0) {
      continue;
    }
    guest_.Add(at, start - at, false, false);
    guest_.Add(start, own_end - start, section.writable(), section.executable());
    guest_.Add(own_end, page_end - own_end, section.writable(), false);
    at = page_end;
  }
  guest_.Add(at, end - at, false, false);
}

// Checks the call's pointer arguments before the service sees them; stops the image with the
// first that does not lie in guest memory as the service uses it, naming where the call was
// made from by the address it would have returned to.
bool Emulator::PointerArgumentsInGuestMemory(const ServiceTrap &trap, const uint64_t *arguments,
                                             uint64_t return_address) {
  if (trap.pointers == nullptr) {
    return true;
  }
  const std::string fault = CheckPointerArguments(*trap.pointers, arguments, guest_);
  if (fault.empty()) {
    return true;
  }
  RefuseGuestPointer(fault + ", in a call returning to " + Locate(return_address));
  return false;
}

// A host reader's refusal: the image runs no more, and the run has the fault.
void Emulator::RefuseGuestPointer(const std::string &fault) {
  stopped_ = true;
  machine_.RecordFault(FaultKind::ImageStopped, "image stopped: " + fault);
}

bool Emulator::ReadGuest(uint64_t address, void *out, size_t size, size_t alignment,
                         const std::string &what) {
  const std::string refusal = guest_.Refusal(address, size, alignment, GuestAccess::Read);
  if (!refusal.empty()) {
    RefuseGuestPointer(GuestPointerFault(what, address, size, refusal));
    return false;
  }
  GuestMemory::Copy(address, out, size);
  return true;
}

bool Emulator::CheckGuestCode(uint64_t address, const std::string &what) {
  const std::string refusal = guest_.Refusal(address, 1, 1, GuestAccess::Execute);
  if (!refusal.empty()) {
    RefuseGuestPointer(what + " " + Hex(address) + " " + refusal);
    return false;
  }
  return true;
}

} // namespace sim
