// The boot and runtime services the driver is allowed to use, implemented with the parameter
// checks of a DXE core, and a trap for every other member.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "../hardware/machine.h"
#include "firmware.h"
#include "guid_names.h"
#include "service_boundary.h"
#include "service_slots.h"

namespace sim {

namespace {

std::string Hex(uint64_t value) {
  return HexString(value);
}

// ---- Task priority ----

EFI_TPL EFIAPI RaiseTplService(EFI_TPL new_tpl) {
  Firmware &fw = Firmware::Active();
  // The last argument matches the highest TPL at which UEFI allows the service: TPL_HIGH_LEVEL
  // here, TPL_NOTIFY for pool memory, TPL_CALLBACK for variables.
  Firmware::Call call(fw, "RaiseTPL", std::to_string(new_tpl), TPL_HIGH_LEVEL);
  const EFI_TPL old = fw.tpl();
  if (new_tpl < old) {
    fw.RecordFault(FaultKind::GuestError, "RaiseTPL(" + std::to_string(new_tpl) +
                                              ") below the current TPL " + std::to_string(old));
  } else if (new_tpl > TPL_HIGH_LEVEL) {
    fw.RecordFault(FaultKind::GuestError,
                   "RaiseTPL(" + std::to_string(new_tpl) + ") above TPL_HIGH_LEVEL");
  } else {
    fw.SetTpl(new_tpl);
  }
  call.Return(old);
  return old;
}

// A refused restore leaves the TPL alone and returns before DispatchPending, so no notification
// runs because of it. Restoring to the current level is accepted.
VOID EFIAPI RestoreTplService(EFI_TPL old_tpl) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "RestoreTPL", std::to_string(old_tpl), TPL_HIGH_LEVEL);
  if (old_tpl > fw.tpl()) {
    fw.RecordFault(FaultKind::GuestError, "RestoreTPL(" + std::to_string(old_tpl) +
                                              ") above the current TPL " +
                                              std::to_string(fw.tpl()));
    return;
  }
  // The order matters: the dispatch has to see the lowered TPL, and the RestoreTPL call is
  // finished before any notification function runs.
  fw.SetTpl(old_tpl);
  call.Finish();
  fw.DispatchPending();
}

// ---- Memory ----

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "AllocatePool",
                      "type " + std::to_string(type) + ", " + std::to_string(size), TPL_NOTIFY);
  // Types from EfiMaxMemoryType up to 0x6FFFFFFF are refused, since the OEM and OS loader ranges
  // begin at 0x70000000. Conventional and persistent memory lie below EfiMaxMemoryType, so they
  // have to be refused by name.
  if (buffer == nullptr || (type >= EfiMaxMemoryType && type < 0x70000000) ||
      type == EfiConventionalMemory || type == EfiPersistentMemory) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // Injection comes after the parameter checks, so a bad call reports its own error and not the
  // injected one. Comparing with EFI_SUCCESS makes an injected warning stop the allocation too.
  if (call.injected() != EFI_SUCCESS) {
    return call.Return(call.injected());
  }
  void *p = fw.arena().AllocatePool(size, type, "AllocatePool");
  if (p == nullptr) {
    return call.Return(EFI_OUT_OF_RESOURCES);
  }
  *buffer = p;
  return call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FreePoolService(VOID *buffer) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "FreePool", Hex(reinterpret_cast<uintptr_t>(buffer)), TPL_NOTIFY);
  // EFI_ERROR is false for warning codes, so only an injected error ends the call here; with a
  // warning the buffer is still freed.
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected()); // the buffer stays allocated
  }
  // An overrun is recorded but does not stop the free below. at() throws for an address missing
  // from live_pool(), so this branch depends on GuardIntact returning false only for live buffers.
  // The size for the message has to be read before the buffer is freed.
  if (!fw.arena().GuardIntact(buffer)) {
    const auto &live = fw.arena().live_pool().at(reinterpret_cast<uintptr_t>(buffer));
    fw.RecordFault(FaultKind::GuestError,
                   "FreePool of " + Hex(reinterpret_cast<uintptr_t>(buffer)) +
                       ", which was written past its " + std::to_string(live.size) + " bytes");
  }
  if (!fw.arena().FreePool(buffer)) {
    fw.RecordFault(FaultKind::GuestError, "FreePool of " +
                                              Hex(reinterpret_cast<uintptr_t>(buffer)) +
                                              ", which is not a live pool buffer");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  return call.Return(EFI_SUCCESS);
}

// ---- Events ----

// Notification functions run with interrupts enabled, so TPL_HIGH_LEVEL is no notify level.
bool ValidNotifyTpl(EFI_TPL tpl) {
  // Both ends are excluded: with TPL_APPLICATION at 4 and TPL_HIGH_LEVEL at 31, levels 5 to 30
  // pass.
  return tpl > TPL_APPLICATION && tpl < TPL_HIGH_LEVEL;
}

// The event types a DXE core creates; any other combination, a reserved bit included, is refused.
bool DefinedEventType(UINT32 type) {
  // Types are matched as whole values, not bit by bit. EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL is made
  // of known bits and is still refused, because the pair is not listed.
  constexpr UINT32 kTypes[] = {
      0,
      EVT_TIMER,
      EVT_TIMER | EVT_NOTIFY_SIGNAL,
      EVT_TIMER | EVT_NOTIFY_WAIT,
      EVT_NOTIFY_WAIT,
      EVT_NOTIFY_SIGNAL,
      EVT_SIGNAL_EXIT_BOOT_SERVICES,
      EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
  };
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Runs the checks, then injection, then NewEvent, so *event is written only once the event exists.
// It ends the caller's call record itself, with the status it returns.
EFI_STATUS CreateEventCommon(Firmware &fw, Firmware::Call &call, UINT32 type, EFI_TPL notify_tpl,
                             EFI_EVENT_NOTIFY notify, const VOID *context, const EFI_GUID *group,
                             EFI_EVENT *event) {
  if (event == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // The two EVT_SIGNAL_ types count as notify types as well, because their values contain
  // EVT_NOTIFY_SIGNAL: 0x201 & 0x300 gives 0x200. They therefore need a function and a valid TPL
  // too.
  const bool notify_type = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if (!DefinedEventType(type)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // For a type without a notify bit, such as a plain EVT_TIMER, neither the function nor the TPL
  // is checked.
  if (notify_type && (notify == nullptr || !ValidNotifyTpl(notify_tpl))) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // These two types already say what signals them, so UEFI does not let a group be given with
  // them.
  if (group != nullptr &&
      (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (call.injected() != EFI_SUCCESS) {
    return call.Return(call.injected());
  }
  // The group GUID is copied, so the caller's copy need not outlive the call, while context is
  // kept as a bare pointer. has_group is needed because group holds a default GUID when none was
  // given.
  EventRecord record{.handle = nullptr,
                     .type = type,
                     .notify_tpl = notify_tpl,
                     .notify = notify,
                     .context = context,
                     .has_group = group != nullptr,
                     .group = group != nullptr ? *group : EFI_GUID{}};
  EFI_EVENT created = fw.NewEvent(record);
  if (created == nullptr) {
    return call.Return(EFI_OUT_OF_RESOURCES);
  }
  *event = created;
  return call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI CreateEventExService(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                       const VOID *context, const EFI_GUID *group,
                                       EFI_EVENT *event) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "CreateEventEx",
                      Hex(type) + ", TPL " + std::to_string(notify_tpl) + ", " +
                          (group != nullptr ? GuidName(*group) : std::string("no group")),
                      TPL_NOTIFY);
  return CreateEventCommon(fw, call, type, notify_tpl, notify, context, group, event);
}

EFI_STATUS EFIAPI CloseEventService(EFI_EVENT event) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "CloseEvent", Hex(reinterpret_cast<uintptr_t>(event)), TPL_NOTIFY);
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected()); // the event stays open
  }
  EventRecord *record = fw.FindEvent(event);
  if (record == nullptr) {
    fw.RecordFault(FaultKind::GuestError, "CloseEvent of an event that is not open");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // The record is marked and not removed here, and clearing signaled withdraws a signal it may
  // still carry.
  record->closed = true;
  record->signaled = false;
  return call.Return(EFI_SUCCESS);
}

// ---- Protocols ----

EFI_STATUS EFIAPI HandleProtocolService(EFI_HANDLE handle, const EFI_GUID *protocol,
                                        VOID **interface) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "HandleProtocol",
                      Hex(reinterpret_cast<uintptr_t>(handle)) + ", " +
                          (protocol != nullptr ? GuidName(*protocol) : "null"),
                      TPL_NOTIFY);
  if (protocol == nullptr || interface == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  *interface = nullptr;
  // *interface is already null here, so each failure from this point leaves the caller without a
  // stale pointer. The handle is looked up before injection, so an unknown handle is reported as
  // such even when an error is injected.
  Firmware::HandleRecord *record = fw.FindHandle(handle);
  if (record == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  // The first entry with an equal GUID wins. A known handle that lacks the protocol falls through
  // to EFI_UNSUPPORTED, which sets it apart from the EFI_INVALID_PARAMETER of an unknown handle.
  for (const auto &[guid, found] : record->protocols) {
    if (GuidsEqual(guid, *protocol)) {
      *interface = found;
      return call.Return(call.injected()); // EFI_SUCCESS, or an injected warning with it
    }
  }
  return call.Return(EFI_UNSUPPORTED);
}

// Gathers matches in a local vector, then copies them into a pool array that the caller owns and
// releases with FreePool. Once the null checks pass, *count and *buffer are cleared, and they are
// filled again only on success.
EFI_STATUS EFIAPI LocateHandleBufferService(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID *protocol,
                                            VOID *key, UINTN *count, EFI_HANDLE **buffer) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "LocateHandleBuffer",
                      std::to_string(search) + ", " +
                          (protocol != nullptr ? GuidName(*protocol) : "null"),
                      TPL_NOTIFY);
  if (count == nullptr || buffer == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  *count = 0;
  *buffer = nullptr;
  // ByProtocol is the highest search type, so the last test catches values out of range. Only
  // ByRegisterNotify also records a fault, since it is a gap in the simulation and not a plain
  // parameter error.
  if (search == ByRegisterNotify || (search == ByProtocol && protocol == nullptr) ||
      search > ByProtocol) {
    if (search == ByRegisterNotify) {
      fw.RecordFault(FaultKind::NotModelled,
                     "LocateHandleBuffer ByRegisterNotify is not supported by this firmware");
    }
    return call.Return(EFI_INVALID_PARAMETER);
  }
  (void)key;
  if (call.injected() != EFI_SUCCESS) {
    return call.Return(call.injected());
  }
  std::vector<EFI_HANDLE> found;
  for (auto &[handle, record] : fw.handles()) {
    // For AllHandles the answer is settled here, and a handle with no protocols is left out. For
    // ByProtocol it starts false and turns true on an equal GUID; the || below keeps later
    // protocols from undoing that.
    bool match = search == AllHandles && !record.protocols.empty();
    for (const auto &[guid, interface] : record.protocols) {
      match = match || (search == ByProtocol && GuidsEqual(guid, *protocol));
    }
    if (match) {
      found.push_back(handle);
    }
  }
  // Returning here keeps the allocation and the memcpy below from running with zero bytes.
  if (found.empty()) {
    return call.Return(EFI_NOT_FOUND);
  }
  // Three matches take 3 * 8 = 24 bytes on a 64-bit build. The array comes from the arena that
  // FreePoolService frees from, which is what lets the driver release it.
  void *array = fw.arena().AllocatePool(found.size() * sizeof(EFI_HANDLE), EfiBootServicesData,
                                        "LocateHandleBuffer");
  if (array == nullptr) {
    return call.Return(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(array, found.data(), found.size() * sizeof(EFI_HANDLE));
  *count = found.size();
  *buffer = static_cast<EFI_HANDLE *>(array);
  return call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateProtocolService(const EFI_GUID *protocol, VOID *registration,
                                        VOID **interface) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, "LocateProtocol", protocol != nullptr ? GuidName(*protocol) : "null",
                      TPL_NOTIFY);
  if (protocol == nullptr || interface == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  *interface = nullptr;
  // A key could only come from RegisterProtocolNotify, which is not among the services implemented
  // here, so no key can be valid and no search is made.
  if (registration != nullptr) {
    fw.RecordFault(FaultKind::GuestError,
                   "LocateProtocol with a registration key: no notify was ever registered");
    return call.Return(EFI_NOT_FOUND);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  if (!fw.FindProtocol(*protocol, interface)) {
    return call.Return(EFI_NOT_FOUND);
  }
  return call.Return(call.injected()); // EFI_SUCCESS, or an injected warning with the interface
}

// ---- Variables ----

std::u16string VariableName(const CHAR16 *name) {
  std::u16string out;
  // The terminating zero must be present, as nothing else bounds the loop. name must not be null;
  // both callers test that first.
  for (size_t i = 0; name[i] != 0; i++) {
    out += name[i];
  }
  return out;
}

// Supports the usual two-step read. For a 4-byte variable, a call with *size 0 sets *size to 4 and
// returns EFI_BUFFER_TOO_SMALL, and a second call with room copies the data. A *size of 16 also
// works and comes back as 4.
EFI_STATUS EFIAPI GetVariableService(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                     UINTN *size, VOID *data) {
  Firmware &fw = Firmware::Active();
  // Built ahead of the null check because the call record needs a text for the name. A null name
  // becomes an empty key here and is refused below.
  const std::u16string key = name != nullptr ? VariableName(name) : u"";
  Firmware::Call call(fw, "GetVariable",
                      Utf16ToUtf8(key) + ", " + (guid != nullptr ? GuidName(*guid) : "null"),
                      TPL_CALLBACK);
  if (name == nullptr || guid == nullptr || size == nullptr || key.empty()) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (call.injected() != EFI_SUCCESS) {
    return call.Return(call.injected());
  }
  const StoredVariable *variable = fw.variables().Find(key, *guid);
  if (variable == nullptr) {
    return call.Return(EFI_NOT_FOUND);
  }
  // The attributes are reported on this path too, so a size query learns them without reading the
  // data.
  if (*size < variable->data.size()) {
    *size = variable->data.size();
    if (attributes != nullptr) {
      *attributes = variable->attributes;
    }
    return call.Return(EFI_BUFFER_TOO_SMALL);
  }
  // Tested only after the size, so that a size query may pass null data.
  if (data == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  std::memcpy(data, variable->data.data(), variable->data.size());
  *size = variable->data.size();
  if (attributes != nullptr) {
    *attributes = variable->attributes;
  }
  return call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetVariableService(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                     UINTN size, const VOID *data) {
  Firmware &fw = Firmware::Active();
  const std::u16string key = name != nullptr ? VariableName(name) : u"";
  Firmware::Call call(fw, "SetVariable",
                      Utf16ToUtf8(key) + ", " + (guid != nullptr ? GuidName(*guid) : "null") +
                          ", " + Hex(attributes) + ", " + std::to_string(size),
                      TPL_CALLBACK);
  constexpr UINT32 kKnown =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // The known bits add up to 0x7, so an append write (0x40), for instance, is refused. Null data
  // is accepted with size 0, which is a form of delete.
  if (name == nullptr || guid == nullptr || key.empty() || (attributes & ~kKnown) != 0 ||
      (size != 0 && data == nullptr)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // Runtime access without boot-service access is not a valid combination.
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (call.injected() != EFI_SUCCESS) {
    return call.Return(call.injected());
  }
  // The lookup and every change to the store come after injection, so an injected status leaves
  // the variables as they were.
  const StoredVariable *existing = fw.variables().Find(key, *guid);
  // A variable keeps its attributes; only attributes 0 may delete it without naming them.
  if (existing != nullptr && attributes != 0 && existing->attributes != attributes) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // No data, or no access attributes, means delete.
  constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // With attributes 0x1 (non-volatile alone), 0x1 & 0x6 is 0, so the call is a delete even if it
  // brings data. An existing variable with attributes 0x7 never gets here that way, as the
  // mismatch was refused above.
  if (size == 0 || (attributes & kAccess) == 0) {
    if (existing == nullptr) {
      return call.Return(EFI_NOT_FOUND);
    }
    fw.variables().Erase(key, *guid);
    return call.Return(EFI_SUCCESS);
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  // The bytes are copied, so the caller may reuse its buffer, and they replace the old value as a
  // whole.
  fw.variables().Set(key, *guid, attributes, std::vector<uint8_t>(bytes, bytes + size));
  return call.Return(EFI_SUCCESS);
}

// ---- Traps for every member the driver has no business calling ----

template <typename Result> Result Refuse(const char *name) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, name, "forbidden", TPL_HIGH_LEVEL);
  fw.RecordFault(FaultKind::GuestError,
                 std::string("the driver called ") + name + ", which it must not use");
  // Slots differ in return type. A status is cast to Result, while a void service such as CopyMem
  // has nothing to hand back.
  if constexpr (!std::is_void_v<Result>) {
    return static_cast<Result>(call.Return(EFI_UNSUPPORTED));
  }
}

// A table slot is a plain function pointer with no room for context, so the slot's identity is put
// in the template arguments. Each index gets its own function, which can then look up its own
// name.
template <bool Runtime, size_t Index, typename Result, typename... Arguments>
Result EFIAPI Trap(Arguments...) {
  return Refuse<Result>(Runtime ? kRuntimeServiceNames[Index] : kBootServiceNames[Index]);
}

// Same as Trap, for slots whose type ends in an ellipsis, such as
// InstallMultipleProtocolInterfaces; a function without the ellipsis would not match the slot's
// type.
template <bool Runtime, size_t Index, typename Result, typename... Arguments>
Result EFIAPI VariadicTrap(Arguments..., ...) {
  return Refuse<Result>(Runtime ? kRuntimeServiceNames[Index] : kBootServiceNames[Index]);
}

// Result and Arguments are deduced from the slot itself, so the trap put there has exactly the
// signature of the member it stands in for. Overload resolution picks between this form and the
// variadic one.
template <bool Runtime, size_t Index, typename Result, typename... Arguments>
void SetTrap(Result(EFIAPI *&slot)(Arguments...)) {
  slot = Bounded<&Trap<Runtime, Index, Result, Arguments...>>;
}

template <bool Runtime, size_t Index, typename Result, typename... Arguments>
void SetTrap(Result(EFIAPI *&slot)(Arguments..., ...)) {
  slot = Bounded<&VariadicTrap<Runtime, Index, Result, Arguments...>>;
}

} // namespace

// The first nine names equal the strings given to Firmware::Call above and have to stay in step
// with them. RaiseTPL and RestoreTPL are absent because they never look at an injected status.
const std::vector<std::string> &InjectableServices() {
  static const std::vector<std::string> kServices = {
      "AllocatePool",   "FreePool",           "CreateEventEx",     "CloseEvent",
      "HandleProtocol", "LocateHandleBuffer", "LocateProtocol",    "GetVariable",
      "SetVariable",    "ReadFile",           "ReadSection",       "SetAcpiTable",
      "PublishTables",  "GetAcpiTable",       "UninstallAcpiTable"};
  return kServices;
}

void FillServiceTables(EFI_BOOT_SERVICES *bs, EFI_RUNTIME_SERVICES *rt) {
  // Clearing comes first, then the traps, then the implemented services. Setting the traps last
  // would overwrite the real services.
  std::memset(bs, 0, sizeof(*bs));
  std::memset(rt, 0, sizeof(*rt));
  // The flag selects the name table: false for boot services, true for runtime services. Index
  // must belong to the same table, or a trap would report another service's name.
  ForEachBootServiceSlot(*bs, []<size_t Index>(auto &slot) { SetTrap<false, Index>(slot); });
  ForEachRuntimeServiceSlot(*rt, []<size_t Index>(auto &slot) { SetTrap<true, Index>(slot); });

  // The services the driver uses.
  bs->RaiseTPL = Bounded<&RaiseTplService>;
  bs->RestoreTPL = Bounded<&RestoreTplService>;
  bs->AllocatePool = Bounded<&AllocatePoolService>;
  bs->FreePool = Bounded<&FreePoolService>;
  bs->CloseEvent = Bounded<&CloseEventService>;
  bs->HandleProtocol = Bounded<&HandleProtocolService>;
  bs->LocateHandleBuffer = Bounded<&LocateHandleBufferService>;
  bs->LocateProtocol = Bounded<&LocateProtocolService>;
  // Only the Ex form is implemented; CreateEvent is not assigned here.
  bs->CreateEventEx = Bounded<&CreateEventExService>;
  rt->GetVariable = Bounded<&GetVariableService>;
  rt->SetVariable = Bounded<&SetVariableService>;
}

} // namespace sim
