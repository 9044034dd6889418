/*
 * Builds a simulated UEFI firmware from a scenario and keeps the state its services work on:
 * system and service tables, HOB list, handles with their protocols, events and the current TPL.
 * Construction goes from the tables through the platform protocols to ACPI and the volumes, and
 * only then applies null interfaces and takes over the injected failures. Handles and events are
 * addresses in the static area of one arena, where the tables lie too. At run time a Call object
 * stands for one service call and charges its time, traces it and looks up an injected failure,
 * while DispatchPending delivers signalled events by TPL.
 */
#include "firmware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "../../driver/acpi/ThermalTables.h"
#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/FirmwareVolume2.h"
#include "../../driver/uefi/PiHob.h"
#include "../../driver/uefi/PlatformProtocols.h"
#include "../hardware/machine.h"
#include "../hardware/native_run.h"
#include "../hardware/timing.h"
#include "acpi_tables.h"
#include "firmware_volume.h"
#include "guid_names.h"
#include "hob_builder.h"
#include "nvs_fields.h"

namespace sim {

// Another configuration-table entry ahead of the HOB list, as real firmware has several.
constexpr EFI_GUID kDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
constexpr size_t kPlatformConfigSize = 32;
constexpr size_t kI2cNvsSlotBase = 0x1F8; // bus 0 of the I2C controllers' Bar0 copies
constexpr size_t kI2cNvsSlotStride = 0x10;

// One pointer for the whole process, not owned, so only one platform can run the driver at a time.
static Firmware *g_active = nullptr;

Firmware &Firmware::Active() {
  if (g_active == nullptr) {
    throw std::logic_error("a firmware service was called with no platform running the driver");
  }
  return *g_active;
}

// Replaces whatever was active without a check; null leaves no platform active, after which
// Active() throws. The constructor does not call this, so a new platform must be made active
// separately.
void Firmware::SetActive(Firmware *firmware) {
  g_active = firmware;
}

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320; // reflected
constexpr size_t kByteValues = 256;
constexpr int kBitsPerByte = 8;
using Crc32ByteTable = std::array<uint32_t, kByteValues>;

// The CRC of each byte value, so that a byte costs one look-up rather than eight shifts.
constexpr Crc32ByteTable MakeCrc32Table() {
  Crc32ByteTable table{};
  for (uint32_t value = 0; value < table.size(); value++) {
    uint32_t crc = value;
    for (int bit = 0; bit < kBitsPerByte; bit++) {
      // 0U - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied without a branch. For value 128, seven steps only shift it down to 1 and the
      // eighth yields 0xEDB88320, which is entry 128.
      crc = (crc >> 1) ^ (kCrc32Polynomial & (0U - (crc & 1)));
    }
    table[value] = crc;
  }
  return table;
}

constexpr Crc32ByteTable kCrc32Table = MakeCrc32Table();

} // namespace

// Starts from all ones and inverts at the end, so zero bytes of input give 0. A table that holds
// its own CRC must have that field at zero while this runs.
uint32_t Crc32(const void *data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < length; i++) {
    // The cast keeps the low byte of the running CRC mixed with the data byte, which is the table
    // index; the shift then drops that consumed byte.
    crc = (crc >> kBitsPerByte) ^ kCrc32Table[static_cast<uint8_t>(crc ^ bytes[i])];
  }
  return ~crc;
}

// The statuses the platform names, with their names.
const std::pair<EFI_STATUS, const char *> kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
    {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
};

// A status missing from kStatusNames comes back as its hexadecimal number, which StatusText relies
// on to tell that it has no name.
std::string StatusName(EFI_STATUS status) {
  for (const auto &[value, name] : kStatusNames) {
    if (value == status) {
      return name;
    }
  }
  return HexString(status);
}

// The inverse of StatusName for named statuses only: the match is exact and case-sensitive, and a
// hexadecimal number gives nullopt.
std::optional<EFI_STATUS> StatusNamed(const std::string &name) {
  for (const auto &[value, known] : kStatusNames) {
    if (name == known) {
      return value;
    }
  }
  return std::nullopt;
}

std::string StatusText(EFI_STATUS status) {
  const std::string name = StatusName(status);
  const std::string number = HexString(status);
  // Equal strings mean that StatusName fell back to the number, which is then printed once instead
  // of twice.
  return name == number ? number : name + " (" + number + ")";
}

// The services whose result is no status: what their trace event's value holds instead.
static std::optional<std::string> NonStatusResult(const std::string &service, uint64_t value) {
  // RaiseTPL returns the previous TPL and RestoreTPL returns nothing, so reading either value as a
  // status would mislead: a previous TPL of 0 would read as EFI_SUCCESS.
  if (service == "RaiseTPL") {
    return "TPL " + std::to_string(value);
  }
  if (service == "RestoreTPL") {
    return "-";
  }
  return std::nullopt;
}

std::string ServiceResultName(const std::string &service, uint64_t value) {
  return NonStatusResult(service, value).value_or(StatusName(value));
}

std::string ServiceResultText(const std::string &service, uint64_t value) {
  return NonStatusResult(service, value).value_or(StatusText(value));
}

Firmware::Firmware(const Scenario &scenario, Machine &machine, Trace &trace,
                   VariableStore &variables)
    : machine_(machine), trace_(trace), variables_(variables) {
  // The tables come first because the later steps allocate from the same arena and the HOB list
  // needs its address early. The order also fixes the addresses and the handle order that a run
  // sees.
  BuildSystemTable(scenario);
  InstallPlatformProtocols(scenario);
  InstallVolumesAndAcpi(scenario);
  // Runs after every installation, since it can only clear what is already in handles_. A name
  // that matches nothing is ignored.
  for (const std::string &name : scenario.null_interfaces) {
    ClearInterfaces(name);
  }
  // Set last, so a service call counted during construction would not meet one of the scenario's
  // failures.
  failures_ = scenario.service_failures;
}

// Every installation of the named protocol keeps its handle and loses its interface, as a
// protocol installed with a null interface.
void Firmware::ClearInterfaces(const std::string &protocol_name) {
  for (auto &[handle, record] : handles_) {
    for (auto &[guid, interface] : record.protocols) {
      // The match is by registered name, not by GUID, so InstallVolumesAndAcpi has to register its
      // names before the constructor gets here. The entry itself stays, and FindProtocol then
      // reports success with a null interface.
      if (GuidName(guid) == protocol_name) {
        interface = nullptr;
      }
    }
  }
}

Firmware::~Firmware() {
  // Only the active platform clears the pointer, so destroying an older one leaves its successor
  // active.
  if (g_active == this) {
    g_active = nullptr;
  }
}

static CHAR16 *CopyString16(Arena &arena, const std::u16string &text) {
  // The extra unit is the terminator, which c_str() supplies: two characters take 6 bytes.
  auto *out = static_cast<CHAR16 *>(arena.AllocateStatic((text.size() + 1) * sizeof(CHAR16)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(CHAR16));
  return out;
}

void Firmware::BuildSystemTable(const Scenario &scenario) {
  system_table_ = arena_.New<EFI_SYSTEM_TABLE>();
  boot_services_ = arena_.New<EFI_BOOT_SERVICES>();
  runtime_services_ = arena_.New<EFI_RUNTIME_SERVICES>();
  config_tables_ = static_cast<EFI_CONFIGURATION_TABLE *>(
      arena_.AllocateStatic(config_capacity_ * sizeof(EFI_CONFIGURATION_TABLE)));
  std::memset(config_tables_, 0, config_capacity_ * sizeof(EFI_CONFIGURATION_TABLE));

  // The service pointers must be in place before the CRCs below are taken, as each CRC covers its
  // whole table. The header initialisers leave the CRC32 field at zero for that computation; a
  // later change to either table would need its CRC taken again.
  FillServiceTables(boot_services_, runtime_services_);
  boot_services_->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, scenario.firmware_revision,
                         sizeof(EFI_BOOT_SERVICES), 0, 0};
  boot_services_->Hdr.CRC32 = Crc32(boot_services_, sizeof(EFI_BOOT_SERVICES));
  runtime_services_->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, scenario.firmware_revision,
                            sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  runtime_services_->Hdr.CRC32 = Crc32(runtime_services_, sizeof(EFI_RUNTIME_SERVICES));

  // No CRC is computed here: AddConfigurationTable does it, and its first call below comes after
  // all these fields are filled in.
  std::memset(system_table_, 0, sizeof(EFI_SYSTEM_TABLE));
  system_table_->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, scenario.firmware_revision,
                        sizeof(EFI_SYSTEM_TABLE), 0, 0};
  system_table_->FirmwareVendor = CopyString16(arena_, u"Simulated Platform Firmware");
  system_table_->FirmwareRevision = scenario.firmware_vendor_revision;
  system_table_->RuntimeServices = runtime_services_;
  system_table_->BootServices = boot_services_;
  system_table_->ConfigurationTable = config_tables_;
  system_table_->NumberOfTableEntries = 0;

  RegisterGuidName(kDxeServicesTableGuid, "DXE_SERVICES_TABLE");
  AddConfigurationTable(kDxeServicesTableGuid, arena_.AllocateStatic(64));
  // Allocated before the list is built, because BuiltHobList places its HOBs at this address.
  hob_list_ = arena_.AllocateStatic(hob_capacity_, 8);
  // Raw bytes from the scenario replace the built list entirely, so the platform info and the HOB
  // overrides have no effect with them.
  SetHobList(scenario.hob_bytes ? *scenario.hob_bytes : BuiltHobList(scenario));
  // Without this entry the list still lies in memory, but the driver cannot find it through the
  // configuration table.
  if (scenario.hob_list) {
    AddConfigurationTable(EFI_HOB_LIST_GUID, hob_list_);
  }
  image_handle_ = NewHandle();
}

// Hand-off table, the platform-info HOB when the board has one, end of list; placed where the
// list lies and with the scenario's header overrides.
std::vector<uint8_t> Firmware::BuiltHobList(const Scenario &scenario) const {
  HobBuilder hobs;
  hobs.AddHandoff();
  if (scenario.platform_info) {
    const PlatformInfoScenario &info = *scenario.platform_info;
    hobs.AddGuid(PLATFORM_INFO_HOB_GUID,
                 BuildPlatformInfo(info.board_id, info.pmic_type, info.record_size));
  }
  hobs.AddEnd();
  // Overrides go over the complete list, end HOB included. One that cannot be applied is an error
  // in the scenario and throws, rather than leaving a run that tests something else.
  for (const HobOverride &change : scenario.hob_overrides) {
    if (!hobs.Override(change.index, change.type, change.length)) {
      throw std::invalid_argument("HOB override of index " + std::to_string(change.index) +
                                  ": the list has " + std::to_string(hobs.hob_count()) + " HOBs");
    }
  }
  return hobs.PlacedAt(reinterpret_cast<uintptr_t>(hob_list_));
}

// A fixed list that does not depend on the scenario: a name here need not be installed in a given
// run.
const std::vector<std::string> &InstalledProtocolNames() {
  static const std::vector<std::string> kNames = {
      "THERMAL_POLICY_PROTOCOL",  "GLOBAL_NVS_AREA_PROTOCOL", "PLATFORM_CONFIG_PROTOCOL",
      "ACPI_SUPPORT_PROTOCOL",    "ACPI_TABLE_PROTOCOL",      "ACPI_SDT_PROTOCOL",
      "FIRMWARE_VOLUME2_PROTOCOL"};
  return kNames;
}

void Firmware::AddConfigurationTable(const EFI_GUID &guid, void *table) {
  if (system_table_->NumberOfTableEntries == config_capacity_) {
    throw std::logic_error("configuration table full");
  }
  config_tables_[system_table_->NumberOfTableEntries++] = {guid, table};
  // The CRC32 field lies inside the bytes being summed, so the old value must be cleared first.
  // The CRC covers the entry count and the pointer to the entries, not the entries themselves.
  system_table_->Hdr.CRC32 = 0;
  system_table_->Hdr.CRC32 = Crc32(system_table_, sizeof(EFI_SYSTEM_TABLE));
}

void Firmware::SetHobList(const std::vector<uint8_t> &bytes) {
  if (bytes.size() > kMaxHobListBytes) {
    throw std::logic_error("HOB list larger than its space");
  }
  // Clearing the whole space keeps the tail of a longer earlier list from showing after a shorter
  // one. The address does not change, so an existing configuration-table entry stays valid.
  std::memset(hob_list_, 0, hob_capacity_);
  std::copy(bytes.begin(), bytes.end(),
            static_cast<uint8_t *>(hob_list_)); // an empty list has no data() to copy from
}

void Firmware::InstallPlatformProtocols(const Scenario &scenario) {
  if (scenario.thermal_policy) {
    const std::vector<uint8_t> &record = *scenario.thermal_policy;
    // The extra byte gives an empty record an address of its own; a static allocation of size 0
    // would not advance the arena, and the next one could return the same address.
    auto *bytes = static_cast<uint8_t *>(arena_.AllocateStatic(record.size() + 1));
    std::memcpy(bytes, record.data(), record.size());
    InstallProtocol(nullptr, THERMAL_POLICY_PROTOCOL_GUID, bytes);
  }
  nvs_size_ = scenario.nvs_size;
  nvs_area_ = static_cast<uint8_t *>(arena_.AllocateStatic(nvs_size_));
  // Three layers, each overwriting the one before: the fill pattern, the I2C slots, then the
  // scenario's single bytes. The area is built even when its protocol is not installed.
  for (uint32_t offset = 0; offset < nvs_size_; offset++) {
    nvs_area_[offset] = NvsFillByte(offset);
  }
  // The platform's copies of the I2C controllers' Bar0, bus n at 0x1F8 + 0x10 x n.
  for (size_t bus = 0; bus < scenario.i2c_controllers.size(); bus++) {
    const I2cControllerScenario &controller = scenario.i2c_controllers[bus];
    const uint64_t slot = controller.nvs_slot.value_or(controller.bar0);
    const size_t offset = kI2cNvsSlotBase + kI2cNvsSlotStride * bus;
    // A slot is written whole or not at all. Bus 2 starts at 0x218 and takes 8 bytes, so it needs
    // an area of at least 0x220 bytes.
    if (offset + sizeof(slot) <= nvs_size_) {
      std::memcpy(nvs_area_ + offset, &slot, sizeof(slot));
    }
  }
  for (const auto &[offset, value] : scenario.nvs_bytes) {
    if (offset < nvs_size_) {
      nvs_area_[offset] = value;
    }
  }
  if (scenario.nvs_protocol) {
    auto *nvs = arena_.New<GLOBAL_NVS_AREA_PROTOCOL>();
    // This models a protocol that is present but points nowhere, as opposed to one that is
    // missing.
    nvs->Area = scenario.nvs_null_area ? nullptr : nvs_area_;
    InstallProtocol(nullptr, GLOBAL_NVS_AREA_PROTOCOL_GUID, nvs);
  }
  if (scenario.platform_config_flag) {
    auto *config = static_cast<uint8_t *>(arena_.AllocateStatic(kPlatformConfigSize));
    std::memset(config, 0, kPlatformConfigSize);
    config[PLATFORM_CONFIG_FLAG_OFFSET] = *scenario.platform_config_flag;
    InstallProtocol(nullptr, PLATFORM_CONFIG_PROTOCOL_GUID, config);
  }
}

// The ACPI table driver's three protocols share one handle and one table list; each volume
// has a handle of its own, in scenario order.
void Firmware::InstallVolumesAndAcpi(const Scenario &scenario) {
  RegisterGuidName(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "FIRMWARE_VOLUME2_PROTOCOL");
  RegisterGuidName(EFI_ACPI_SUPPORT_PROTOCOL_GUID, "ACPI_SUPPORT_PROTOCOL");
  RegisterGuidName(EFI_ACPI_TABLE_PROTOCOL_GUID, "ACPI_TABLE_PROTOCOL");
  RegisterGuidName(EFI_ACPI_SDT_PROTOCOL_GUID, "ACPI_SDT_PROTOCOL");
  RegisterGuidName(THERMAL_TABLES_FILE_GUID, "THERMAL_TABLES_FILE");
  acpi_tables_ = std::make_unique<AcpiTableStore>(*this, scenario.acpi);
  EFI_HANDLE acpi_handle = nullptr;
  const std::pair<bool, std::pair<const EFI_GUID *, void *>> acpi_protocols[] = {
      {scenario.acpi.support_protocol,
       {&EFI_ACPI_SUPPORT_PROTOCOL_GUID, acpi_tables_->support_protocol()}},
      {scenario.acpi.table_protocol,
       {&EFI_ACPI_TABLE_PROTOCOL_GUID, acpi_tables_->table_protocol()}},
      {scenario.acpi.sdt_protocol, {&EFI_ACPI_SDT_PROTOCOL_GUID, acpi_tables_->sdt_protocol()}},
  };
  for (const auto &[present, protocol] : acpi_protocols) {
    if (present) {
      // The first protocol present passes null and gets a new handle; the later ones reuse it.
      // With none present, no handle is created, though the table store still exists.
      acpi_handle = InstallProtocol(acpi_handle, *protocol.first, protocol.second);
    }
  }
  for (size_t i = 0; i < scenario.firmware_volumes.size(); i++) {
    volumes_.push_back(std::make_unique<FirmwareVolume>(*this, i, scenario.firmware_volumes[i]));
    // The map holds a plain pointer to a volume owned by volumes_; growing that list moves only
    // the owning pointers, not the volume. VolumeOf uses it to get from a protocol address back to
    // its volume.
    volume_by_protocol_[volumes_.back()->protocol()] = volumes_.back().get();
    InstallProtocol(nullptr, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volumes_.back()->protocol());
  }
}

FirmwareVolume *Firmware::VolumeOf(const void *protocol) const {
  const auto it = volume_by_protocol_.find(protocol);
  return it != volume_by_protocol_.end() ? it->second : nullptr;
}

EFI_HANDLE Firmware::NewHandle() {
  EFI_HANDLE handle = arena_.AllocateStatic(16);
  // The index is taken before the append, so it equals the position the new record gets. It stays
  // right only while handles_ is neither reordered nor erased from. The 16 bytes serve just as a
  // unique address.
  handle_index_[handle] = handles_.size();
  handles_.push_back({handle, {}});
  return handle;
}

Firmware::HandleRecord *Firmware::FindHandle(EFI_HANDLE handle) {
  const auto it = handle_index_.find(handle);
  return it != handle_index_.end() ? &handles_[it->second].second : nullptr;
}

EFI_HANDLE Firmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  if (handle == nullptr) {
    handle = NewHandle();
  }
  // A handle made just above is always found, so the exception can only concern one passed in by
  // the caller. A GUID already on the handle is appended again, and FindProtocol returns the
  // earlier entry.
  HandleRecord *record = FindHandle(handle);
  if (record == nullptr) {
    throw std::logic_error("InstallProtocol on a handle the firmware does not have");
  }
  record->protocols.push_back({guid, interface});
  return handle;
}

bool Firmware::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  HandleRecord *record = FindHandle(handle);
  if (record == nullptr) {
    return false;
  }
  // Removes every entry with this GUID, whatever its interface. The handle stays even when it has
  // no protocols left, which keeps the positions in handle_index_ valid.
  return std::erase_if(record->protocols,
                       [&](const auto &entry) { return GuidsEqual(entry.first, guid); }) != 0;
}

// Searches handles in creation order and takes the first match. The interface is left untouched
// when nothing is found.
bool Firmware::FindProtocol(const EFI_GUID &guid, void **interface) const {
  for (const auto &[handle, record] : handles_) {
    for (const auto &[protocol, found] : record.protocols) {
      if (GuidsEqual(protocol, guid)) {
        *interface = found;
        return true;
      }
    }
  }
  return false;
}

EventRecord *Firmware::FindEvent(EFI_EVENT event) {
  auto it = events_.find(event);
  // A closed event keeps its record in the map, so its handle is treated here like one that never
  // existed.
  if (it == events_.end() || it->second->closed) {
    return nullptr;
  }
  return it->second.get();
}

EFI_EVENT Firmware::NewEvent(EventRecord record) {
  // The driver can cause this allocation, so running out gives null for the caller to report,
  // where NewHandle would throw.
  EFI_EVENT event = arena_.TryAllocateStatic(16);
  if (event == nullptr) {
    return nullptr;
  }
  record.handle = event;
  // The record needs a fixed heap address: events_ owns it, while event_list_ points to it and
  // keeps the creation order that DispatchPending uses to settle ties.
  auto owned = std::make_unique<EventRecord>(record);
  event_list_.push_back(owned.get());
  events_[event] = std::move(owned);
  return event;
}

void Firmware::RecordFault(FaultKind kind, std::string text) {
  machine_.RecordFault(kind, std::move(text));
}

// The count of the named service, a new one at zero when it has not been called yet.
static unsigned &CallCount(std::vector<std::pair<std::string_view, unsigned>> &counts,
                           std::string_view service) {
  for (auto &[name, count] : counts) {
    if (name == service) {
      return count;
    }
  }
  // The view is stored, not the text, so the service name must outlive the counts, as a string
  // literal does.
  return counts.emplace_back(service, 0).second;
}

EFI_STATUS Firmware::NextInjected(std::string_view service) {
  // Every call counts, whether or not it fails, and numbering starts at 1. A failure with call 2
  // lets the first call through, hits the second and spares the third; call 0 hits them all. The
  // first matching entry wins, and EFI_SUCCESS means no failure.
  const unsigned call = ++CallCount(call_counts_, service);
  for (const InjectedFailure &failure : failures_) {
    if (failure.service == service && (failure.call == 0 || failure.call == call)) {
      return failure.status;
    }
  }
  return EFI_SUCCESS;
}

Firmware::Call::Call(Firmware &firmware, const char *service, std::string detail, EFI_TPL max_tpl)
    : firmware_(firmware) {
  // Time is charged before the event is recorded, so the event's timestamp includes the cost of
  // the call. The event also precedes the TPL and budget checks, so anything they report follows
  // the call it belongs to in the trace.
  firmware_.machine_.clock().Advance(timing::kServiceCallNs);
  event_ = firmware_.trace_.Record({.kind = EventKind::Service,
                                    .time_ns = firmware_.machine_.now_ns(),
                                    .name = service,
                                    .detail = std::move(detail)});
  if (firmware_.tpl_ > max_tpl) {
    firmware_.RecordFault(FaultKind::GuestError, std::string(service) + " called at TPL " +
                                                     std::to_string(firmware_.tpl_) +
                                                     ", above its limit " +
                                                     std::to_string(max_tpl));
  }
  // Only looked up and kept here. The count goes up even when the call came at too high a TPL.
  injected_ = firmware_.NextInjected(service);
  firmware_.machine_.CheckBudgets(service);
}

EFI_STATUS Firmware::Call::Return(EFI_STATUS status) {
  // Fills in the event recorded at construction and passes the status through, so a service can
  // return the result of this call directly.
  firmware_.trace_.at(event_).value = status;
  return status;
}

void Firmware::Call::Finish() {}

void Firmware::DispatchPending() {
  // The list is searched afresh each time, because a notification may signal, create or close
  // events. Only events above the current TPL qualify: raised to 8, an event at 8 stays pending
  // while one at 16 runs, until a dispatch at a lower TPL.
  for (;;) {
    // Highest notify TPL first; creation order among equals. A signal queues notifications of
    // notify-signal events only: a wait event's function runs when it is waited on or checked.
    EventRecord *next = nullptr;
    for (EventRecord *record : event_list_) {
      if (record->signaled && !record->closed && (record->type & EVT_NOTIFY_SIGNAL) != 0 &&
          record->notify_tpl > tpl_ && (next == nullptr || record->notify_tpl > next->notify_tpl)) {
        next = record;
      }
    }
    if (next == nullptr) {
      return;
    }
    // A notify-signal event is reset when its notification is queued for delivery.
    next->signaled = false;
    // With signaled already cleared, a notification that signals its own event queues it again
    // instead of losing the signal. Running at the event's own TPL means a nested dispatch can
    // only deliver events above it.
    const EFI_TPL previous = tpl_;
    tpl_ = next->notify_tpl;
    next->notifications++;
    // A runner, when set, makes the call in place of the host, so both ways of running the driver
    // share this ordering.
    if (notify_runner_) {
      notify_runner_(next->notify, next->handle, const_cast<void *>(next->context));
    } else {
      RunNative([&] { next->notify(next->handle, const_cast<void *>(next->context)); });
    }
    // Restores the saved level whatever the notification left in tpl_, so the next search uses the
    // caller's TPL.
    tpl_ = previous;
  }
}

void Firmware::SignalEventGroup(const EFI_GUID &group) {
  // All members are marked before any notification runs, so TPL decides the order rather than list
  // position: a member at 16 runs before an earlier one at 8. It also means event_list_ cannot
  // grow during this loop.
  for (EventRecord *record : event_list_) {
    if (!record->closed && record->has_group && GuidsEqual(record->group, group)) {
      record->signaled = true;
    }
  }
  DispatchPending();
}

} // namespace sim
