// Every member of the boot- and runtime-services tables after the header, in table order: a
// Function, or Data (the boot services' Reserved pointer). The firmware fills the tables through
// these lists, and an emulator running the firmware image walks the same lists to point each
// function member at a trap of its own. The static_asserts below hold each list to the
// driver's record, which stays the plain struct of the published layout.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "../../driver/uefi/UefiTables.h"

// X(Member, Kind)
#define BOOT_SERVICES_MEMBERS(X)                                                                   \
  X(RaiseTPL, Function)                                                                            \
  X(RestoreTPL, Function)                                                                          \
  X(AllocatePages, Function)                                                                       \
  X(FreePages, Function)                                                                           \
  X(GetMemoryMap, Function)                                                                        \
  X(AllocatePool, Function)                                                                        \
  X(FreePool, Function)                                                                            \
  X(CreateEvent, Function)                                                                         \
  X(SetTimer, Function)                                                                            \
  X(WaitForEvent, Function)                                                                        \
  X(SignalEvent, Function)                                                                         \
  X(CloseEvent, Function)                                                                          \
  X(CheckEvent, Function)                                                                          \
  X(InstallProtocolInterface, Function)                                                            \
  X(ReinstallProtocolInterface, Function)                                                          \
  X(UninstallProtocolInterface, Function)                                                          \
  X(HandleProtocol, Function)                                                                      \
  X(Reserved, Data)                                                                                \
  X(RegisterProtocolNotify, Function)                                                              \
  X(LocateHandle, Function)                                                                        \
  X(LocateDevicePath, Function)                                                                    \
  X(InstallConfigurationTable, Function)                                                           \
  X(LoadImage, Function)                                                                           \
  X(StartImage, Function)                                                                          \
  X(Exit, Function)                                                                                \
  X(UnloadImage, Function)                                                                         \
  X(ExitBootServices, Function)                                                                    \
  X(GetNextMonotonicCount, Function)                                                               \
  X(Stall, Function)                                                                               \
  X(SetWatchdogTimer, Function)                                                                    \
  X(ConnectController, Function)                                                                   \
  X(DisconnectController, Function)                                                                \
  X(OpenProtocol, Function)                                                                        \
  X(CloseProtocol, Function)                                                                       \
  X(OpenProtocolInformation, Function)                                                             \
  X(ProtocolsPerHandle, Function)                                                                  \
  X(LocateHandleBuffer, Function)                                                                  \
  X(LocateProtocol, Function)                                                                      \
  X(InstallMultipleProtocolInterfaces, Function)                                                   \
  X(UninstallMultipleProtocolInterfaces, Function)                                                 \
  X(CalculateCrc32, Function)                                                                      \
  X(CopyMem, Function)                                                                             \
  X(SetMem, Function)                                                                              \
  X(CreateEventEx, Function)

// Row order is what gives each service its position, and so its place in the table: GetVariable is
// the seventh row, position 6, at 24 + 6 * 8 = 72 bytes with the 24-byte header and 8-byte
// pointers. A row that is moved, dropped or added without the same change in EFI_RUNTIME_SERVICES
// stops the build at the static_asserts below. There are no Data rows here, so walks over this
// list have no gaps.
#define RUNTIME_SERVICES_MEMBERS(X)                                                                \
  X(GetTime, Function)                                                                             \
  X(SetTime, Function)                                                                             \
  X(GetWakeupTime, Function)                                                                       \
  X(SetWakeupTime, Function)                                                                       \
  X(SetVirtualAddressMap, Function)                                                                \
  X(ConvertPointer, Function)                                                                      \
  X(GetVariable, Function)                                                                         \
  X(GetNextVariableName, Function)                                                                 \
  X(SetVariable, Function)                                                                         \
  X(GetNextHighMonotonicCount, Function)                                                           \
  X(ResetSystem, Function)                                                                         \
  X(UpdateCapsule, Function)                                                                       \
  X(QueryCapsuleCapabilities, Function)                                                            \
  X(QueryVariableInfo, Function)

// SERVICE_MEMBER_##Kind(...) keeps its arguments for a Function row and drops them for Data.
#define SERVICE_MEMBER_Function(...) __VA_ARGS__
// Both forms are variadic so that the kept text may contain commas. Callers put a statement's
// semicolon inside the parentheses, so a Data row leaves nothing behind. A new kind of row would
// need its own macro of this name pattern, since the kind is pasted onto SERVICE_MEMBER_.
#define SERVICE_MEMBER_Data(...)

namespace sim {

// The position of each member in its list, which is its place in the table after the header.
namespace boot_service {
// Macros ignore namespaces, so this one definition also serves the runtime list below and is
// undefined only after that. Its trailing comma lets kCount follow the last row directly.
#define SERVICE_MEMBER_INDEX(Member, Kind) k##Member,
// Numbering starts at 0 with kRaiseTPL. Data rows take a number too: kReserved is 17 and
// kRegisterProtocolNotify is 18. Skipping Reserved would shift every later member off its real
// offset. kCount comes out as 44.
enum : size_t { BOOT_SERVICES_MEMBERS(SERVICE_MEMBER_INDEX) kCount };
} // namespace boot_service
namespace runtime_service {
// These are unscoped enumerators, so the separate namespace is what lets both lists have a kCount;
// here it is 14.
enum : size_t { RUNTIME_SERVICES_MEMBERS(SERVICE_MEMBER_INDEX) kCount };
#undef SERVICE_MEMBER_INDEX
} // namespace runtime_service

// Member names by position.
#define SERVICE_MEMBER_NAME(Member, Kind) #Member,
// Built from the same rows as the enum, so a position indexes both: entry 37 is "LocateProtocol",
// as boot_service::kLocateProtocol is 37. Reserved has a name here as well, which keeps the later
// entries in step.
inline constexpr const char *kBootServiceNames[] = {BOOT_SERVICES_MEMBERS(SERVICE_MEMBER_NAME)};
// Indexed by the runtime_service positions, which start again at 0, so an index from one table
// must not be used with the other table's names.
inline constexpr const char *kRuntimeServiceNames[] = {
    RUNTIME_SERVICES_MEMBERS(SERVICE_MEMBER_NAME)};
#undef SERVICE_MEMBER_NAME

// Each list names every member of its table, at the member's offset, and says which are
// functions.
#define SERVICE_MEMBERS_MATCH_TABLE(Table, Indices, LIST)                                          \
  static_assert(sizeof(Table) == sizeof(EFI_TABLE_HEADER) + Indices::kCount * sizeof(VOID *),      \
                #LIST " names every member of " #Table);                                           \
  LIST(SERVICE_MEMBER_AT_INDEX_OF_##Table)
// Checks one row in two ways. The offset check catches two members swapped in the list, which
// leaves the size of the table unchanged. The kind check compares a bool with a small sum: a
// Function row expands to (0 +1), which is 1, and a Data row to (0). A function pointer marked
// Data would otherwise be skipped silently by the walks below, and Reserved marked Function would
// be handed to a visitor as if it could be called.
#define SERVICE_MEMBER_AT_INDEX(Table, Indices, Member, Kind)                                      \
  static_assert(offsetof(Table, Member) ==                                                         \
                    sizeof(EFI_TABLE_HEADER) + Indices::k##Member * sizeof(VOID *),                \
                #Member " stands at its place in " #Table);                                        \
  static_assert(std::is_function_v<std::remove_pointer_t<decltype(Table::Member)>> ==              \
                    (0 SERVICE_MEMBER_##Kind(+1)),                                                 \
                #Member " is a function member exactly when the list says so");
// A list passes only Member and Kind to its macro, so this adapter supplies the table and the
// namespace of its positions. Its name must end in the exact table type, because
// SERVICE_MEMBERS_MATCH_TABLE pastes that type on to find it.
#define SERVICE_MEMBER_AT_INDEX_OF_EFI_BOOT_SERVICES(Member, Kind)                                 \
  SERVICE_MEMBER_AT_INDEX(EFI_BOOT_SERVICES, boot_service, Member, Kind)
// The runtime counterpart; it has to name runtime_service, since the boot positions belong to
// other members.
#define SERVICE_MEMBER_AT_INDEX_OF_EFI_RUNTIME_SERVICES(Member, Kind)                              \
  SERVICE_MEMBER_AT_INDEX(EFI_RUNTIME_SERVICES, runtime_service, Member, Kind)
// The size check finds a member missing at the end of a list, which the per-row checks cannot see
// because they visit only listed members. With 8-byte pointers the boot table must be 24 + 44 * 8
// = 376 bytes and the runtime table 24 + 14 * 8 = 136.
SERVICE_MEMBERS_MATCH_TABLE(EFI_BOOT_SERVICES, boot_service, BOOT_SERVICES_MEMBERS)
SERVICE_MEMBERS_MATCH_TABLE(EFI_RUNTIME_SERVICES, runtime_service, RUNTIME_SERVICES_MEMBERS)
#undef SERVICE_MEMBER_AT_INDEX_OF_EFI_BOOT_SERVICES
#undef SERVICE_MEMBER_AT_INDEX_OF_EFI_RUNTIME_SERVICES
#undef SERVICE_MEMBER_AT_INDEX
#undef SERVICE_MEMBERS_MATCH_TABLE

// Calls visit.template operator()<Index>(member) for each function member of the
// boot-services table, Index being its position in kBootServiceNames.
template <typename Visit> void ForEachBootServiceSlot(EFI_BOOT_SERVICES &bs, Visit &&visit) {
// The position is passed as a template argument, so a visitor can use it at compile time, for
// instance to instantiate a separate function for each slot. bs.Member is passed as an lvalue of
// its own pointer type, so a visitor that takes it by reference can replace the entry in the
// table.
#define VISIT_BOOT_SERVICE(Member, Kind)                                                           \
  SERVICE_MEMBER_##Kind(visit.template operator()<boot_service::k##Member>(bs.Member);)
  // Expands to one call per function row, in table order and on the same visitor object, so state
  // kept in the visitor carries over between calls. Reserved produces no call: the index goes from
  // 16 straight to 18, and that field keeps whatever value it had.
  BOOT_SERVICES_MEMBERS(VISIT_BOOT_SERVICE)
#undef VISIT_BOOT_SERVICE
}

// The same for the runtime-services table, Index into kRuntimeServiceNames.
template <typename Visit> void ForEachRuntimeServiceSlot(EFI_RUNTIME_SERVICES &rt, Visit &&visit) {
// Differs from the boot version only in the record and the position namespace. Each member has its
// own function type, so the visitor's call operator has to be a template that accepts them all.
#define VISIT_RUNTIME_SERVICE(Member, Kind)                                                        \
  SERVICE_MEMBER_##Kind(visit.template operator()<runtime_service::k##Member>(rt.Member);)
  // Makes 14 calls, with indexes 0 to 13 and no gaps.
  RUNTIME_SERVICES_MEMBERS(VISIT_RUNTIME_SERVICE)
#undef VISIT_RUNTIME_SERVICE
}

} // namespace sim
