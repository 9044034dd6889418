/*
 * Describes which arguments of the firmware services are pointers and how far each reaches, and
 * checks them against guest memory before a service uses them. The table takes sizes, alignments
 * and access from the declared member types at compile time. For a call, PointerArgumentsOf finds
 * the entry by name, and CheckPointerArguments walks its pointers in order: ReachOf turns each
 * into an address and a size, and GuestMemory decides. The order matters, because a later
 * pointer's length may be read through an earlier one that has just been checked. The first
 * refusal becomes the returned text.
 */
#include "service_arguments.h"

#include <tuple>
#include <type_traits>

#include "../../driver/uefi/Acpi.h"
#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/FirmwareVolume2.h"
#include "../../driver/uefi/UefiTables.h"
#include "../core/hex.h"
#include "../firmware/protocol_members.h"
#include "guest_memory.h"

namespace sim {

namespace {

// The parameter types of a table or protocol member: Parameter<&EFI_BOOT_SERVICES::Stall, 0>.
template <typename T> struct MemberOf;
// Strips the class from a pointer to member: &EFI_BOOT_SERVICES::Stall gives the type of the Stall
// function pointer.
template <typename Class, typename Member> struct MemberOf<Member Class::*> {
  using type = Member;
};
// Left undefined, so a member that is not an EFIAPI function pointer fails to compile instead of
// giving wrong parameters.
template <typename Fn> struct ParametersOf;
template <typename R, typename... A> struct ParametersOf<R(EFIAPI *)(A...)> {
  using type = std::tuple<A...>;
};
// Index counts declared parameters from 0, the protocol's own This pointer included, which is why
// NameGuid of ReadFile is argument 1.
template <auto Member, unsigned Index>
using Parameter =
    std::tuple_element_t<Index,
                         typename ParametersOf<typename MemberOf<decltype(Member)>::type>::type>;
template <auto Member, unsigned Index>
using Target = std::remove_pointer_t<Parameter<Member, Index>>;

// One object of the parameter's pointee type, written unless it is const.
template <auto Member, unsigned Index> PointerArgument Pointee(const char *name) {
  static_assert(std::is_pointer_v<Parameter<Member, Index>>);
  using T = Target<Member, Index>;
  // Void has no size to check; such a parameter needs one of the helpers below, which say where
  // its length comes from.
  static_assert(!std::is_void_v<T>, "an untyped pointer needs its reach said");
  // Size, alignment and access follow the declaration: a VOID ** parameter has the pointee VOID *,
  // so one pointer's bytes are checked for writing, while a const pointee is checked for reading
  // only.
  return {.name = name,
          .index = Index,
          .extent = Extent::Pointee,
          .size = sizeof(T),
          .alignment = alignof(T),
          .written = !std::is_const_v<T>};
}

// A NUL-terminated CHAR16 string the service reads.
template <auto Member, unsigned Index> PointerArgument String(const char *name) {
  static_assert(std::is_same_v<Parameter<Member, Index>, const CHAR16 *>);
  // No size is given, as it is known only once ReachOf has looked for the terminator.
  return {
      .name = name, .index = Index, .extent = Extent::Utf16String, .alignment = alignof(CHAR16)};
}

// Untyped data of as many bytes as the UINTN argument at Length says.
template <auto Member, unsigned Index, unsigned Length> PointerArgument Bytes(const char *name) {
  static_assert(std::is_void_v<Target<Member, Index>>);
  // Makes sure that Length names the byte count itself and not a pointer to it; FilledBytes is for
  // the latter.
  static_assert(std::is_same_v<Parameter<Member, Length>, UINTN>);
  return {.name = name,
          .index = Index,
          .extent = Extent::BytesOfArgument,
          .written = !std::is_const_v<Target<Member, Index>>,
          .length = Length};
}

// An untyped buffer the service fills, of as many bytes as *arguments[Length] says.
template <auto Member, unsigned Index, unsigned Length>
PointerArgument FilledBytes(const char *name) {
  static_assert(std::is_same_v<Parameter<Member, Index>, VOID *>);
  // ReachOf reads a whole UINTN through this argument, so its pointee must be exactly that type.
  static_assert(std::is_same_v<Parameter<Member, Length>, UINTN *>);
  return {.name = name,
          .index = Index,
          .extent = Extent::BytesOfPointee,
          .written = true,
          .length = Length};
}

// The caller's buffer *arguments[Index] that the service fills, of *arguments[Length] bytes.
template <auto Member, unsigned Index, unsigned Length>
PointerArgument CallerBuffer(const char *name) {
  static_assert(std::is_same_v<Parameter<Member, Index>, VOID **>);
  static_assert(std::is_same_v<Parameter<Member, Length>, UINTN *>);
  // Index names the argument that holds the buffer's address, not the buffer. That argument needs
  // a Pointee entry of its own earlier in the list, as ReachOf reads through it.
  return {.name = name,
          .index = Index,
          .extent = Extent::BufferOfPointee,
          .written = true,
          .length = Length};
}

// An ACPI table the service reads (and copies).
template <auto Member, unsigned Index> PointerArgument Table(const char *name) {
  static_assert(std::is_void_v<Target<Member, Index>>);
  // The size comes from the table's own header, which ReachOf checks before it reads the length
  // there.
  return {.name = name, .index = Index, .extent = Extent::AcpiTable};
}

using Bs = EFI_BOOT_SERVICES;
using Rt = EFI_RUNTIME_SERVICES;
using Fv = EFI_FIRMWARE_VOLUME2_PROTOCOL;

// A sized argument comes after the argument that gives its length, which is checked first.
const ServicePointers kServices[] = {
    {"AllocatePool", {Pointee<&Bs::AllocatePool, 2>("Buffer")}},
    {"CreateEventEx",
     {Pointee<&Bs::CreateEventEx, 4>("EventGroup"), Pointee<&Bs::CreateEventEx, 5>("Event")}},
    {"HandleProtocol",
     {Pointee<&Bs::HandleProtocol, 1>("Protocol"), Pointee<&Bs::HandleProtocol, 2>("Interface")}},
    {"LocateHandleBuffer",
     {Pointee<&Bs::LocateHandleBuffer, 1>("Protocol"),
      Pointee<&Bs::LocateHandleBuffer, 3>("NoHandles"),
      Pointee<&Bs::LocateHandleBuffer, 4>("Buffer")}},
    {"LocateProtocol",
     {Pointee<&Bs::LocateProtocol, 0>("Protocol"), Pointee<&Bs::LocateProtocol, 2>("Interface")}},
    {"GetVariable",
     {String<&Rt::GetVariable, 0>("VariableName"), Pointee<&Rt::GetVariable, 1>("VendorGuid"),
      Pointee<&Rt::GetVariable, 2>("Attributes"), Pointee<&Rt::GetVariable, 3>("DataSize"),
      FilledBytes<&Rt::GetVariable, 4, 3>("Data")}},
    {"SetVariable",
     {String<&Rt::SetVariable, 0>("VariableName"), Pointee<&Rt::SetVariable, 1>("VendorGuid"),
      Bytes<&Rt::SetVariable, 4, 3>("Data")}},
    {FIRMWARE_VOLUME2_TRAP_PREFIX "ReadFile",
     {Pointee<&Fv::ReadFile, 1>("NameGuid"), Pointee<&Fv::ReadFile, 2>("Buffer"),
      Pointee<&Fv::ReadFile, 3>("BufferSize"), CallerBuffer<&Fv::ReadFile, 2, 3>("*Buffer"),
      Pointee<&Fv::ReadFile, 4>("FoundType"), Pointee<&Fv::ReadFile, 5>("FileAttributes"),
      Pointee<&Fv::ReadFile, 6>("AuthenticationStatus")}},
    {FIRMWARE_VOLUME2_TRAP_PREFIX "ReadSection",
     {Pointee<&Fv::ReadSection, 1>("NameGuid"), Pointee<&Fv::ReadSection, 4>("Buffer"),
      Pointee<&Fv::ReadSection, 5>("BufferSize"), CallerBuffer<&Fv::ReadSection, 4, 5>("*Buffer"),
      Pointee<&Fv::ReadSection, 6>("AuthenticationStatus")}},
    {ACPI_SUPPORT_TRAP_PREFIX "SetAcpiTable",
     {Table<&EFI_ACPI_SUPPORT_PROTOCOL::SetAcpiTable, 1>("Table"),
      Pointee<&EFI_ACPI_SUPPORT_PROTOCOL::SetAcpiTable, 4>("Handle")}},
    {ACPI_SDT_TRAP_PREFIX "GetAcpiTable",
     {Pointee<&EFI_ACPI_SDT_PROTOCOL::GetAcpiTable, 1>("Table"),
      Pointee<&EFI_ACPI_SDT_PROTOCOL::GetAcpiTable, 2>("Version"),
      Pointee<&EFI_ACPI_SDT_PROTOCOL::GetAcpiTable, 3>("TableKey")}},
};

// A UINTN the image passed by a pointer that was checked before.
uint64_t CheckedUintn(uint64_t address) {
  // Copied without a check here, so the pointer must have its own entry earlier in the service's
  // list, as DataSize has before Data in GetVariable.
  UINTN value = 0;
  GuestMemory::Copy(address, &value, sizeof(value));
  return value;
}

// Where a pointer argument points and how many bytes it reaches there; address 0 when there is
// nothing to check (a null pointer, or a length the service refuses for itself).
struct Reach {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string refusal; // set when the reach itself cannot be found
};

// How far one pointer argument of a call reaches, its length read from arguments checked
// before it.
Reach ReachOf(const PointerArgument &pointer, const uint64_t *arguments,
              const GuestMemory &memory) {
  const uint64_t address = arguments[pointer.index];
  switch (pointer.extent) {
  case Extent::Pointee:
    return {.address = address, .size = pointer.size};
  case Extent::Utf16String: {
    if (address % alignof(CHAR16) != 0) {
      // One character is enough to reach the alignment test in Refusal, which then words the
      // fault; the string is not searched.
      return {.address = address, .size = sizeof(CHAR16)}; // refused as misaligned
    }
    const uint64_t size = memory.Utf16StringSize(address);
    // A null string needs no case of its own: whatever size comes back, address 0 makes
    // CheckPointerArguments skip it.
    if (size == 0) {
      return {.address = address, .refusal = "does not end inside guest memory"};
    }
    return {.address = address, .size = size};
  }
  case Extent::BytesOfArgument:
    // The length is the argument's value, so nothing is read from memory. A length of 0 gives an
    // empty range, which Refusal allows at any address.
    return {.address = address, .size = arguments[pointer.length]};
  case Extent::BytesOfPointee:
    // A null length pointer was skipped by its own check, so it must not be read here; the empty
    // reach leaves the null to the service.
    if (arguments[pointer.length] == 0) {
      return {};
    }
    // With DataSize pointing at 16, the 16 bytes from Data on are checked for writing. A null Data
    // keeps address 0 and is skipped, so a call that only asks for the size passes.
    return {.address = address, .size = CheckedUintn(arguments[pointer.length])};
  case Extent::BufferOfPointee: {
    // Either pointer may be null, and a null one was skipped rather than checked, so neither is
    // read before this test.
    if (address == 0 || arguments[pointer.length] == 0) {
      return {};
    }
    uint64_t buffer = 0;
    GuestMemory::Copy(address, &buffer, sizeof(buffer));
    // When *Buffer is null the caller has given no buffer, and address 0 leaves nothing to check.
    return {.address = buffer, .size = CheckedUintn(arguments[pointer.length])};
  }
  case Extent::AcpiTable: {
    constexpr uint64_t kHeader = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
    // The length lies inside the header, so the header must be readable first. When it is not, the
    // header's range is returned and CheckPointerArguments meets the same refusal and reports it.
    if (address == 0 ||
        !memory.Refusal(address, kHeader, pointer.alignment, GuestAccess::Read).empty()) {
      return {.address = address, .size = kHeader};
    }
    uint32_t length = 0;
    GuestMemory::Copy(address + ACPI_HEADER_LENGTH_OFFSET, &length, sizeof(length));
    // A table that claims less than its header, say 8 bytes, is still checked for the whole
    // header; a longer one is checked to its full length.
    return {.address = address, .size = length < kHeader ? kHeader : length};
  }
  }
  return {};
}

} // namespace

// The span views the static table, so it stays valid while the program runs.
std::span<const ServicePointers> AllServicePointers() {
  return kServices;
}

// Matches the full name, so a protocol's service must be asked for with its trap prefix. Null
// means that no pointer arguments are listed under that name.
const ServicePointers *PointerArgumentsOf(std::string_view service) {
  for (const ServicePointers &entry : kServices) {
    if (service == entry.service) {
      return &entry;
    }
  }
  return nullptr;
}

// The arguments array must reach the highest index or length the entry names. Returning at the
// first refusal is needed, not just shorter: a later pointer may be measured through the one
// refused.
std::string CheckPointerArguments(const ServicePointers &service, const uint64_t *arguments,
                                  const GuestMemory &memory) {
  for (const PointerArgument &pointer : service.pointers) {
    const Reach reach = ReachOf(pointer, arguments, memory);
    if (reach.address == 0) {
      continue;
    }
    const std::string what = std::string(service.service) + " argument " + pointer.name;
    // Here the string has no known size, so the text is built without one; the other faults go
    // through GuestPointerFault, which states the byte count.
    if (!reach.refusal.empty()) {
      return what + " " + HexString(reach.address) + " (a CHAR16 string) " + reach.refusal;
    }
    const std::string refusal =
        memory.Refusal(reach.address, reach.size, pointer.alignment,
                       pointer.written ? GuestAccess::Write : GuestAccess::Read);
    if (!refusal.empty()) {
      return GuestPointerFault(what, reach.address, reach.size, refusal);
    }
  }
  return "";
}

} // namespace sim
