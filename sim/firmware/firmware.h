// The simulated firmware the driver runs on: a real EFI_SYSTEM_TABLE with its boot- and
// runtime-services tables, a protocol database, the tracked pool, events and event groups,
// the task-priority level, the variable store and the HOB list, all in the platform's arena.
//
// Services the driver uses are implemented as a DXE core implements them, including their
// parameter checks and TPL restrictions; every other member of the tables is a trap that
// records a fault and returns EFI_UNSUPPORTED. Each call is one trace event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../../driver/uefi/UefiTables.h"
#include "../core/trace.h"
#include "../hardware/fault.h"
#include "../scenario.h"
#include "arena.h"
#include "variables.h"

namespace sim {

class Machine;
class AcpiTableStore;
class FirmwareVolume;

struct EventRecord {
  EFI_EVENT handle;
  uint32_t type;
  EFI_TPL notify_tpl;
  EFI_EVENT_NOTIFY notify;
  const void *context;
  bool has_group;
  EFI_GUID group;
  bool signaled = false;
  bool closed = false;
  unsigned notifications = 0; // times its notify function ran
};

class Firmware {
public:
  Firmware(const Scenario &scenario, Machine &machine, Trace &trace, VariableStore &variables);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware whose tables the running driver holds; services find their state here.
  static Firmware &Active();
  static void SetActive(Firmware *firmware);

  EFI_SYSTEM_TABLE *system_table() const { return system_table_; }
  EFI_BOOT_SERVICES *boot_services() const { return boot_services_; }
  EFI_RUNTIME_SERVICES *runtime_services() const { return runtime_services_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  Arena &arena() { return arena_; }
  Machine &machine() { return machine_; }
  Trace &trace() { return trace_; }
  VariableStore &variables() { return variables_; }

  // Set-up, before the driver runs.
  EFI_HANDLE NewHandle();
  EFI_HANDLE InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
  bool UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid);
  // True when some handle carries the protocol; its interface (null when it was installed
  // with none) goes to *interface.
  bool FindProtocol(const EFI_GUID &guid, void **interface) const;
  // Replaces the HOB list's contents; at most kMaxHobListBytes, followed by zeros.
  void SetHobList(const std::vector<uint8_t> &bytes);
  void *hob_list() const { return hob_list_; }
  void AddConfigurationTable(const EFI_GUID &guid, void *table);
  void InjectFailure(InjectedFailure failure) { failures_.push_back(std::move(failure)); }

  // What the driver's boot left behind.
  uint8_t *nvs_area() const { return nvs_area_; }
  size_t nvs_size() const { return nvs_size_; }
  const std::vector<EventRecord *> &events() const { return event_list_; }
  EFI_TPL tpl() const { return tpl_; }
  // Firmware volumes, in handle order, and the installed ACPI tables.
  const std::vector<std::unique_ptr<FirmwareVolume>> &volumes() const { return volumes_; }
  // The volume whose FV2 interface this is, or null.
  FirmwareVolume *VolumeOf(const void *protocol) const;
  AcpiTableStore &acpi_tables() { return *acpi_tables_; }

  // Signals every open event of a group, as the boot manager does for ready-to-boot, and runs
  // the notify functions at their TPL.
  void SignalEventGroup(const EFI_GUID &group);

  // How a notify function of the driver runs: called directly by default; a CPU emulator
  // running the firmware image sets its own, since the function is then the image's code.
  using NotifyRunner = std::function<void(EFI_EVENT_NOTIFY notify, EFI_EVENT event, VOID *context)>;
  void SetNotifyRunner(NotifyRunner runner) { notify_runner_ = std::move(runner); }

  // --- Used by the service implementations ---
  // One traced service call: records the call on entry, its status on return, and enforces the
  // service's TPL limit.
  class Call {
  public:
    Call(Firmware &firmware, const char *service, std::string detail, EFI_TPL max_tpl);
    EFI_STATUS Return(EFI_STATUS status);
    void Finish(); // for services that return no status
    // A failure the scenario injected into this call, or EFI_SUCCESS.
    EFI_STATUS injected() const { return injected_; }

  private:
    Firmware &firmware_;
    size_t event_;
    EFI_STATUS injected_ = EFI_SUCCESS;
  };
  void RecordFault(FaultKind kind, std::string text);
  EFI_STATUS NextInjected(std::string_view service);

  struct HandleRecord {
    std::vector<std::pair<EFI_GUID, void *>> protocols; // in installation order
  };
  std::vector<std::pair<EFI_HANDLE, HandleRecord>> &handles() { return handles_; }
  HandleRecord *FindHandle(EFI_HANDLE handle);
  EventRecord *FindEvent(EFI_EVENT event);
  EFI_EVENT NewEvent(EventRecord record); // null when the arena has no room for it
  void SetTpl(EFI_TPL tpl) { tpl_ = tpl; }
  void DispatchPending();

private:
  void BuildSystemTable(const Scenario &scenario);
  std::vector<uint8_t> BuiltHobList(const Scenario &scenario) const;
  void ClearInterfaces(const std::string &protocol_name);
  void InstallPlatformProtocols(const Scenario &scenario);
  void InstallVolumesAndAcpi(const Scenario &scenario);

  Machine &machine_;
  Trace &trace_;
  VariableStore &variables_;
  Arena arena_;
  EFI_SYSTEM_TABLE *system_table_ = nullptr;
  EFI_BOOT_SERVICES *boot_services_ = nullptr;
  EFI_RUNTIME_SERVICES *runtime_services_ = nullptr;
  EFI_CONFIGURATION_TABLE *config_tables_ = nullptr;
  size_t config_capacity_ = 8;
  EFI_HANDLE image_handle_ = nullptr;
  void *hob_list_ = nullptr;
  // The list, then zeros as far as any 16-bit HOB length from inside it can reach, so that a
  // walk without a recorded end stays in the list's own space.
  static constexpr size_t kHobZeroGuard = 0x10000 + 0x20;
  size_t hob_capacity_ = kMaxHobListBytes + kHobZeroGuard;
  uint8_t *nvs_area_ = nullptr;
  size_t nvs_size_ = 0;
  std::vector<std::pair<EFI_HANDLE, HandleRecord>> handles_;
  std::unordered_map<EFI_HANDLE, size_t> handle_index_; // into handles_, which only grows
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> events_;
  std::vector<EventRecord *> event_list_;
  std::vector<InjectedFailure> failures_;
  // Calls so far of each service by name (a literal's, so the view stays valid), in first-call
  // order: a handful of services, so a list is quicker than a map.
  std::vector<std::pair<std::string_view, unsigned>> call_counts_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<FirmwareVolume>> volumes_;
  std::unordered_map<const void *, FirmwareVolume *> volume_by_protocol_;
  std::unique_ptr<AcpiTableStore> acpi_tables_;
  NotifyRunner notify_runner_;
};

// Fills every member of the service tables: the implemented services with their
// implementations, every other member with a trap of its own signature. The one place the
// tables' function pointers are set, so that an emulator can later point them at traps.
void FillServiceTables(EFI_BOOT_SERVICES *boot, EFI_RUNTIME_SERVICES *runtime);

// The services and protocol members a scenario can make fail by call ordinal: every one the
// driver calls that returns a status (RaiseTPL and RestoreTPL return none).
const std::vector<std::string> &InjectableServices();

// The protocols the firmware installs, by the names a scenario gives them.
const std::vector<std::string> &InstalledProtocolNames();

uint32_t Crc32(const void *data, size_t length);
std::string StatusName(EFI_STATUS status);
// The status a name names ("EFI_NOT_FOUND"), or none.
std::optional<EFI_STATUS> StatusNamed(const std::string &name);
// A status as an engineer reads it beside the code a debugger shows: "EFI_NOT_FOUND
// (0x800000000000000E)"; a status without a name is its number alone.
std::string StatusText(EFI_STATUS status);
// What a traced service returned, as text: the previous TPL for RaiseTPL, nothing for the
// services that return no status, the status name otherwise.
std::string ServiceResultName(const std::string &service, uint64_t value);
// The same with a status in StatusText's notation.
std::string ServiceResultText(const std::string &service, uint64_t value);

} // namespace sim
