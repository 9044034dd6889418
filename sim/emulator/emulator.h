// The CPU that runs the shipped firmware image ThermalDxe.efi on the simulated platform: an
// x86-64 core in flat long mode at CPL 0 (unicorn), sharing the firmware arena with the host so
// that guest and host addresses are the same numbers.
//
// - Firmware calls: every member of the boot- and runtime-services tables and of the protocol
//   interfaces the firmware installs points at a trap address of its own. Reaching one stops
//   the CPU; the Microsoft x64 arguments (RCX, RDX, R8, R9, then the stack from RSP+0x28) go to
//   the same simulated service the host build calls, and its result returns in RAX. Firmware
//   calls back into the image (a notify function) by running the CPU again, nested. For a
//   native caller on the host (a test calling through the tables) each trap address holds a
//   jump to its service, so the tables stay callable from both sides.
// - Hardware: the MMIO hole below 4 GiB is served by the machine's address map, and so is
//   each page below it where the machine decodes a device (mapped at its first access, also
//   when the driver moved a BAR there), `in`/`out` by its port map, `rdmsr`/`wrmsr` (which the CPU
//   core would execute itself) are stopped at each site in the image's code and served by the MSR
//   file. Each access costs the machine's time.
// - Guards: an unsupported instruction (hlt, cpuid, syscall, an undefined opcode, an exception),
//   an access to unmapped memory, a write to a read-only section, a jump outside the image and
//   the traps, a stack overflow into the guard page, or the instruction budget running out each
//   stop the image: a fault names the instruction as image offset and, with the link map, the
//   function; the image then runs no more.
// - Sandbox: every pointer argument of a firmware call is checked against the memory the image
//   can address (guest_memory.h), as the service uses it (service_arguments.h), before the
//   service runs; one that is not there, whole and aligned, stops the image with a fault naming
//   the service, the argument and the address. Readers of the image's memory (a report, a
//   debugger's slot call) go through the same checks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../../driver/uefi/UefiTables.h"
#include "../firmware/loaded_image.h"
#include "guest_memory.h"
#include "link_map.h"
#include "pe_image.h"

struct uc_struct;

namespace sim {

struct ServicePointers;

class Machine;
class Firmware;

// A firmware function the image can reach, behind its trap address.
struct ServiceTrap {
  const char *name;
  void (*service)(); // the simulated service, as a generic function pointer
  uint64_t (*invoke)(void (*service)(), const uint64_t *arguments);
  unsigned argument_count;
  const ServicePointers *pointers; // its pointer arguments; null when it dereferences none
};

// One image the emulator loaded, where it lies and what its map says.
struct ImageMapping {
  std::string path;
  uint64_t base = 0;
  uint64_t size = 0;
  std::shared_ptr<const PeImage> pe;
  std::shared_ptr<const LinkMap> map; // null without a map beside the image
};

class Emulator {
public:
  Emulator(Machine &machine, Firmware &firmware, uint64_t instruction_budget);
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  // Loads a PE32+ boot-service driver into the arena's image region, relocated, its sections
  // mapped with their protections; throws PeImageError for a file that cannot be loaded.
  std::unique_ptr<LoadedImage> Load(const std::string &path);

  // Runs guest code at function with the Microsoft x64 arguments until it returns; returns
  // RAX. When a guard stops the image, records the fault and returns 0; stopped() then holds
  // and no further call runs.
  uint64_t Call(uint64_t function, std::span<const uint64_t> arguments);
  bool stopped() const { return stopped_; }

  // Memory the image can address, for arguments a host caller passes by pointer.
  uint8_t *scratch() const { return scratch_; }
  static constexpr size_t kScratchSize = 0x1000;
  // The largest SizeOfImage the first image of a boot may have: the arena's room for images.
  static uint64_t MaxImageSize();

  const std::vector<std::unique_ptr<ImageMapping>> &images() const { return images_; }
  // Instructions the last call from firmware into the image executed.
  uint64_t instructions() const { return executed_; }
  // Where an address lies, for a reader: "ThermalDxe.efi+0x1C0C (ThermalDriverMain+0x12)".
  std::string Locate(uint64_t address) const;
  // Every firmware function the image can reach, trap 0 (the return from a guest call) first.
  const std::vector<ServiceTrap> &traps() const { return trap_list_; }

  // Guest memory as a host reader takes it from the image (a global, a table it points to):
  // copies size bytes at address into out when they lie there, aligned; otherwise stops the
  // image with a fault "<what> 0x... (N bytes) lies outside guest memory" and returns false.
  bool ReadGuest(uint64_t address, void *out, size_t size, size_t alignment,
                 const std::string &what);
  // Whether a function pointer read from guest memory points into a loaded image's code;
  // otherwise stops the image with a fault naming it, as ReadGuest does.
  bool CheckGuestCode(uint64_t address, const std::string &what);
  const GuestMemory &guest_memory() const { return guest_; }

  // A CPU core, kept when its emulator goes and handed to the next one on an arena at the same
  // address, with its translated code (valid while the code bytes are the same).
  struct Core;
  struct Callbacks; // the core's hooks

private:
  void InstallTraps();
  uint64_t TrapFor(const char *name, void (*service)(),
                   uint64_t (*invoke)(void (*)(), const uint64_t *), unsigned argument_count);
  template <typename Slot> void Redirect(Slot &slot, const char *name);
  std::vector<uint64_t> Stops() const;
  void StopImage(const std::string &what, uint64_t pc);
  bool HandleExit(uint64_t rip);
  void ServeTrap(const ServiceTrap &trap);
  void ServeMsr(uint64_t rip);
  const ImageMapping *ImageAt(uint64_t address) const;
  bool MapDevicePages(uint64_t address, uint64_t size);
  void UnmapDevicePages();
  void AddFirmwareMemory();
  void AddImageMemory(const ImageMapping &image);
  bool PointerArgumentsInGuestMemory(const ServiceTrap &trap, const uint64_t *arguments,
                                     uint64_t return_address);
  void RefuseGuestPointer(const std::string &fault);

  Machine &machine_;
  Firmware &firmware_;
  uint64_t budget_;
  Core *core_ = nullptr;
  uc_struct *uc_ = nullptr;
  uint8_t *region_ = nullptr;    // the arena's image region
  uint8_t *traps_ = nullptr;     // trap addresses; the first is the return from a guest call
  uint8_t *scratch_ = nullptr;   // host-provided call arguments
  uint8_t *guard_ = nullptr;     // stack guard page
  uint8_t *stack_top_ = nullptr; // one past the stack
  uint8_t *next_image_ = nullptr;
  uint8_t *region_end_ = nullptr;
  std::vector<ServiceTrap> trap_list_;
  std::map<void (*)(), uint64_t> trap_by_service_;
  std::vector<uint64_t> msr_sites_;
  std::vector<std::unique_ptr<ImageMapping>> images_;
  GuestMemory guest_;
  bool stopped_ = false;
  unsigned depth_ = 0;
  uint64_t executed_ = 0;
  uint64_t block_pc_ = 0; // start of the block the CPU last entered
  struct PendingStop {
    std::string what;
    uint64_t pc;
    bool fault = true; // false when the machine halted the boot and has said why
  };
  std::optional<PendingStop> pending_stop_; // set by a hook, reported by the run loop
};

} // namespace sim
