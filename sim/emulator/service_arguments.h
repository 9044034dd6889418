// What each firmware service the image can reach does with its pointer arguments: which it
// reads or writes, and how far each reaches. The trap dispatch checks every one of them against
// guest memory before the service runs, so that no service dereferences on the host a pointer
// the image itself could not have used. A service missing here touches no pointer of the image
// (the members the driver must not call only record that it did); a handle or event is looked
// up, never dereferenced, so it is no pointer argument either.
//
// The size and alignment of a typed argument come from its parameter's type in the table or
// protocol declaration, so they cannot drift from what the service is called with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class GuestMemory;

// How far a pointer argument reaches.
enum class Extent : uint8_t {
  Pointee,         // one object of its parameter's pointee type
  Utf16String,     // a NUL-terminated CHAR16 string
  BytesOfArgument, // as many bytes as the argument at `length` says
  BytesOfPointee,  // as many bytes as the UINTN the argument at `length` points to says
  BufferOfPointee, // *argument: null or a buffer of as many bytes as *arguments[length] says
  AcpiTable,       // an ACPI table: its header, then as many bytes as its Length says
};

struct PointerArgument {
  const char *name; // as the published declaration names it
  unsigned index;   // its place in the argument list
  Extent extent;
  uint32_t size = 0; // of one object (Pointee); alignment for the others
  uint32_t alignment = 1;
  bool written = false;
  unsigned length = 0; // the argument that gives the length, for the sized extents
};

struct ServicePointers {
  const char *service; // the name of its trap: "LocateProtocol", "FirmwareVolume2.ReadFile"
  std::vector<PointerArgument> pointers; // in the order they are checked
};

// Every service that dereferences a pointer argument.
std::span<const ServicePointers> AllServicePointers();

// The pointer arguments of the service behind the trap of that name, or null.
const ServicePointers *PointerArgumentsOf(std::string_view service);

// "" when every pointer argument of a call lies in guest memory as the service uses it;
// otherwise the fault, naming the first that does not: "LocateProtocol argument Interface
// 0x10 (8 bytes) lies outside guest memory". Null pointers are the service's to refuse.
std::string CheckPointerArguments(const ServicePointers &service, const uint64_t *arguments,
                                  const GuestMemory &memory);

} // namespace sim
