// Every member of the ACPI and firmware-volume protocols the firmware offers, in record order,
// with what stands there: Served by the named function of the protocol's unit, Forbidden (the
// driver must not call it: a trap records the fault), or Data. The protocols' units fill the
// records through these lists, and an emulator running the firmware image walks the same lists
// to point each function member at a trap of its own. The static_asserts below hold each list
// to the driver's record, which stays the plain struct of the published layout.
#pragma once

#include <cstddef>
#include <type_traits>

#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/FirmwareVolume2.h"

// X(Member, Kind, Server); Server is None where no function serves the member.
#define ACPI_SUPPORT_PROTOCOL_MEMBERS(X)                                                           \
  X(GetAcpiTable, Forbidden, None)                                                                 \
  X(SetAcpiTable, Served, SetAcpiTableMember)                                                      \
  X(PublishTables, Served, PublishTablesMember)

#define ACPI_TABLE_PROTOCOL_MEMBERS(X)                                                             \
  X(InstallAcpiTable, Forbidden, None)                                                             \
  X(UninstallAcpiTable, Served, UninstallAcpiTableMember)

#define ACPI_SDT_PROTOCOL_MEMBERS(X)                                                               \
  X(AcpiVersion, Data, None)                                                                       \
  X(GetAcpiTable, Served, GetAcpiTableSdtMember)                                                   \
  X(RegisterNotify, Forbidden, None)                                                               \
  X(Open, Forbidden, None)                                                                         \
  X(OpenSdt, Forbidden, None)                                                                      \
  X(Close, Forbidden, None)                                                                        \
  X(GetChild, Forbidden, None)                                                                     \
  X(GetOption, Forbidden, None)                                                                    \
  X(SetOption, Forbidden, None)                                                                    \
  X(FindPath, Forbidden, None)

#define FIRMWARE_VOLUME2_PROTOCOL_MEMBERS(X)                                                       \
  X(GetVolumeAttributes, Forbidden, None)                                                          \
  X(SetVolumeAttributes, Forbidden, None)                                                          \
  X(ReadFile, Served, ReadFileMember)                                                              \
  X(ReadSection, Served, ReadSectionMember)                                                        \
  X(WriteFile, Forbidden, None)                                                                    \
  X(GetNextFile, Forbidden, None)                                                                  \
  X(KeySize, Data, None)                                                                           \
  X(ParentHandle, Data, None)                                                                      \
  X(GetInfo, Forbidden, None)                                                                      \
  X(SetInfo, Forbidden, None)

// What the trace calls a member M: the emulator's trap "<protocol>_TRAP_PREFIX M", the
// firmware's forbidden-call trap "<protocol>_FORBIDDEN_PREFIX M".
#define ACPI_SUPPORT_TRAP_PREFIX "AcpiSupport."
#define ACPI_SUPPORT_FORBIDDEN_PREFIX "ACPI Support "
#define ACPI_TABLE_TRAP_PREFIX "AcpiTable."
#define ACPI_TABLE_FORBIDDEN_PREFIX ""
#define ACPI_SDT_TRAP_PREFIX "AcpiSdt."
#define ACPI_SDT_FORBIDDEN_PREFIX "ACPI SDT "
#define FIRMWARE_VOLUME2_TRAP_PREFIX "FirmwareVolume2."
#define FIRMWARE_VOLUME2_FORBIDDEN_PREFIX ""

// PROTOCOL_MEMBER_##Kind(Function, Member, Server) expands Function(Member, Server) for a
// function member (Served or Forbidden) and nothing for a Data row.
#define PROTOCOL_MEMBER_Served(Function, Member, Server) Function(Member, Server)
#define PROTOCOL_MEMBER_Forbidden(Function, Member, Server) Function(Member, Server)
#define PROTOCOL_MEMBER_Data(Function, Member, Server)

// Filling a record from its list: with PROTOCOL_FILL_RECORD (a pointer to the record),
// PROTOCOL_FILL_PREFIX (its forbidden-call prefix) and PROTOCOL_FILL_SET_TRAP (a template
// SetTrap<Name>(member) of the unit) defined, LIST(PROTOCOL_MEMBER_FILL) points each Served
// member at its server and each Forbidden one at a trap named the prefix and the member. Data
// members are the unit's to set.
#define PROTOCOL_MEMBER_FILL(Member, Kind, Server) PROTOCOL_MEMBER_FILL_##Kind(Member, Server)
#define PROTOCOL_MEMBER_FILL_Served(Member, Server) PROTOCOL_FILL_RECORD->Member = Bounded<&Server>;
#define PROTOCOL_MEMBER_FILL_Forbidden(Member, Server)                                             \
  {                                                                                                \
    static constexpr char kName[] = PROTOCOL_FILL_PREFIX #Member;                                  \
    PROTOCOL_FILL_SET_TRAP<kName>(PROTOCOL_FILL_RECORD->Member);                                   \
  }
#define PROTOCOL_MEMBER_FILL_Data(Member, Server)

namespace sim::protocol_members {

// Each list names every member of its record, at the member's offset: every member of these
// records is 8 bytes wide or padded to 8.
template <typename Record> constexpr size_t kSlotSize = sizeof(VOID *);

#define PROTOCOL_MEMBER_COUNT(Member, Kind, Server) +1
#define PROTOCOL_MEMBERS_MATCH_RECORD(Record, LIST)                                                \
  static_assert(sizeof(Record) == (0 LIST(PROTOCOL_MEMBER_COUNT)) * kSlotSize<Record>,             \
                #LIST " names every member of " #Record);                                          \
  namespace Record##_order {                                                                       \
    enum : size_t { LIST(PROTOCOL_MEMBER_INDEX) };                                                 \
    LIST(PROTOCOL_MEMBER_AT_INDEX_OF_##Record)                                                     \
  }
#define PROTOCOL_MEMBER_INDEX(Member, Kind, Server) k##Member,

#define PROTOCOL_MEMBER_AT_INDEX(Record, Member, Kind)                                             \
  static_assert(offsetof(Record, Member) == k##Member * kSlotSize<Record>,                         \
                #Member " stands at its place in " #Record);                                       \
  static_assert(std::is_function_v<std::remove_pointer_t<decltype(Record::Member)>> ==             \
                    !std::is_same_v<Kind, Data>,                                                   \
                #Member " is a function member exactly when the list says so");

// The kinds of a row, as types the checks compare.
struct Data {};
struct Served {};
struct Forbidden {};

#define PROTOCOL_MEMBER_AT_INDEX_OF_EFI_ACPI_SUPPORT_PROTOCOL(Member, Kind, Server)                \
  PROTOCOL_MEMBER_AT_INDEX(EFI_ACPI_SUPPORT_PROTOCOL, Member, Kind)
#define PROTOCOL_MEMBER_AT_INDEX_OF_EFI_ACPI_TABLE_PROTOCOL(Member, Kind, Server)                  \
  PROTOCOL_MEMBER_AT_INDEX(EFI_ACPI_TABLE_PROTOCOL, Member, Kind)
#define PROTOCOL_MEMBER_AT_INDEX_OF_EFI_ACPI_SDT_PROTOCOL(Member, Kind, Server)                    \
  PROTOCOL_MEMBER_AT_INDEX(EFI_ACPI_SDT_PROTOCOL, Member, Kind)
#define PROTOCOL_MEMBER_AT_INDEX_OF_EFI_FIRMWARE_VOLUME2_PROTOCOL(Member, Kind, Server)            \
  PROTOCOL_MEMBER_AT_INDEX(EFI_FIRMWARE_VOLUME2_PROTOCOL, Member, Kind)

PROTOCOL_MEMBERS_MATCH_RECORD(EFI_ACPI_SUPPORT_PROTOCOL, ACPI_SUPPORT_PROTOCOL_MEMBERS)
PROTOCOL_MEMBERS_MATCH_RECORD(EFI_ACPI_TABLE_PROTOCOL, ACPI_TABLE_PROTOCOL_MEMBERS)
PROTOCOL_MEMBERS_MATCH_RECORD(EFI_ACPI_SDT_PROTOCOL, ACPI_SDT_PROTOCOL_MEMBERS)
PROTOCOL_MEMBERS_MATCH_RECORD(EFI_FIRMWARE_VOLUME2_PROTOCOL, FIRMWARE_VOLUME2_PROTOCOL_MEMBERS)

} // namespace sim::protocol_members
