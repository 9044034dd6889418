/*
 * Stores the ACPI tables of the simulated firmware and implements the protocol members through
 * which the driver installs, replaces, removes, lists and publishes them. The AcpiTableStore
 * constructor fills three protocol records in the firmware's arena and installs the scenario's
 * tables. A member finds the store through the active Firmware, opens a Firmware::Call, checks
 * arguments, returns an injected error if there is one, and then works on the store. The store
 * copies table bytes into the arena and identifies an entry by its key, which is what
 * SetAcpiTable, UninstallAcpiTable and GetAcpiTable exchange with the driver.
 */
#include "acpi_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "../hardware/machine.h"
#include "firmware.h"
#include "protocol_members.h"
#include "service_boundary.h"

namespace sim {

constexpr uint32_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
// The version bits ValidVersions accepts; a bit outside this set makes the whole call invalid.
constexpr EFI_ACPI_TABLE_VERSION kKnownVersions =
    EFI_ACPI_TABLE_VERSION_NONE | EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 |
    EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0;
// Serves both as the version field of the SDT protocol and as the versions of the scenario's own
// tables.
constexpr EFI_ACPI_TABLE_VERSION kSdtVersions =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;

// The sum wraps modulo 256. A table is valid when all its bytes, the checksum byte included, add
// up to 0.
uint8_t AcpiByteSum(const uint8_t *bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; i++) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

// Takes the lowest byte first, which is the order in memory on a little-endian machine: 0x54445353
// gives "SSDT". Zeros are trimmed from the end alone, so one in the middle still shows as \x00.
// The backslash is escaped too, so that a real one cannot be mistaken for the start of an escape.
static std::string PrintableBytes(uint64_t value, size_t count, bool trim_zeros) {
  std::string text;
  for (size_t i = 0; i < count; i++) {
    text += static_cast<char>(value >> (8 * i));
  }
  while (trim_zeros && !text.empty() && text.back() == 0) {
    text.pop_back();
  }
  std::string out;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      // The cast keeps a negative char from being widened to eight hex digits; the result is four
      // characters and the terminator.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t>(c));
      out += escaped;
    }
  }
  return out;
}

std::string AcpiSignatureText(uint32_t signature) {
  return PrintableBytes(signature, 4, false);
}
std::string OemTableIdText(uint64_t oem_table_id) {
  return PrintableBytes(oem_table_id, 8, true);
}

uint32_t InstalledAcpiTable::signature() const {
  uint32_t value;
  // Copied out because a byte pointer promises no alignment for a wider read.
  std::memcpy(&value, bytes + ACPI_HEADER_SIGNATURE_OFFSET, sizeof value);
  return value;
}

uint64_t InstalledAcpiTable::oem_table_id() const {
  uint64_t value;
  std::memcpy(&value, bytes + ACPI_HEADER_OEM_TABLE_ID_OFFSET, sizeof value);
  return value;
}

// Sums the stored bytes afresh, so it tells the state of the copy now, whereas
// checksum_given_valid keeps what the caller's table summed to before any checksum was filled in.
bool InstalledAcpiTable::checksum_valid() const {
  return AcpiByteSum(bytes, length) == 0;
}

// The caller must have made sure that a whole header is readable at this address.
static uint32_t TableLength(const uint8_t *table) {
  uint32_t length;
  std::memcpy(&length, table + ACPI_HEADER_LENGTH_OFFSET, sizeof length);
  return length;
}

// "SSDT KzonTab, 411 bytes", from a header the caller handed in.
static std::string TableDetail(Firmware &fw, const void *table) {
  // The text is built before the member has checked its arguments, so null and foreign pointers
  // have to be handled here as well.
  if (table == nullptr) {
    return "no table";
  }
  if (!fw.arena().Contains(table, kHeaderSize)) {
    return "table outside the firmware's memory";
  }
  const auto *bytes = static_cast<const uint8_t *>(table);
  uint32_t signature;
  uint64_t id;
  std::memcpy(&signature, bytes, sizeof signature);
  std::memcpy(&id, bytes + ACPI_HEADER_OEM_TABLE_ID_OFFSET, sizeof id);
  return AcpiSignatureText(signature) + " " + OemTableIdText(id) + ", " +
         std::to_string(TableLength(bytes)) + " bytes";
}

AcpiTableStore &AcpiTableStore::Active() {
  return Firmware::Active().acpi_tables();
}

// The pointers lead to the store's own entries, so adding or removing a table may invalidate them.
// Several tables may share one ID.
std::vector<const InstalledAcpiTable *>
AcpiTableStore::WithOemTableId(uint64_t oem_table_id) const {
  std::vector<const InstalledAcpiTable *> found;
  for (const InstalledAcpiTable &table : tables_) {
    if (table.oem_table_id() == oem_table_id) {
      found.push_back(&table);
    }
  }
  return found;
}

// Needs length readable bytes and at least a whole header, since the checksum byte inside it may
// be written. When the arena has no room, kNoKey comes back and the store is unchanged.
uint64_t AcpiTableStore::Add(const uint8_t *table, uint32_t length, uint32_t versions,
                             bool checksum, std::string installed_by) {
  auto *copy = static_cast<uint8_t *>(firmware_.arena().TryAllocateStatic(length));
  if (copy == nullptr) {
    return kNoKey;
  }
  std::memcpy(copy, table, length);
  // Has to be taken before the checksum is rewritten, or it would always be true for callers that
  // ask for one.
  const bool given_valid = AcpiByteSum(copy, length) == 0;
  if (checksum) {
    // The old checksum must not take part in the sum, so it is cleared first. If the other bytes
    // add up to 0xF0, the new checksum is 0x10 and the total wraps to 0.
    copy[ACPI_HEADER_CHECKSUM_OFFSET] = 0;
    copy[ACPI_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(0U - AcpiByteSum(copy, length));
  }
  const uint64_t key = next_key_++;
  tables_.push_back({.key = key,
                     .bytes = copy,
                     .length = length,
                     .versions = versions,
                     .installed_by = std::move(installed_by),
                     .checksum_given_valid = given_valid});
  return key;
}

// Keeps the key and installed_by and swaps in a new copy. It returns false both for an unknown key
// and for a full arena, which is why SetAcpiTable asks Contains first and can then read false as
// lack of memory.
bool AcpiTableStore::Replace(uint64_t key, const uint8_t *table, uint32_t length, uint32_t versions,
                             bool checksum) {
  for (InstalledAcpiTable &entry : tables_) {
    if (entry.key != key) {
      continue;
    }
    // Allocated before the entry is touched, so a failure leaves the old table in place. The old
    // bytes are not overwritten, and a pointer obtained earlier from GetAcpiTable still shows the
    // former table.
    auto *copy = static_cast<uint8_t *>(firmware_.arena().TryAllocateStatic(length));
    if (copy == nullptr) {
      return false;
    }
    std::memcpy(copy, table, length);
    entry.checksum_given_valid = AcpiByteSum(copy, length) == 0;
    if (checksum) {
      copy[ACPI_HEADER_CHECKSUM_OFFSET] = 0;
      copy[ACPI_HEADER_CHECKSUM_OFFSET] = static_cast<uint8_t>(0U - AcpiByteSum(copy, length));
    }
    entry.bytes = copy;
    entry.length = length;
    entry.versions = versions;
    // The new contents count as unpublished until a later Publish with a matching version.
    entry.published = false;
    return true;
  }
  return false;
}

bool AcpiTableStore::Contains(uint64_t key) const {
  return std::any_of(tables_.begin(), tables_.end(),
                     [&](const InstalledAcpiTable &table) { return table.key == key; });
}

bool AcpiTableStore::Remove(uint64_t key) {
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->key == key) {
      // Erasing invalidates the iterator, hence the immediate return. Later entries move down by
      // one, which changes the index GetAcpiTable knows them by but not their keys.
      tables_.erase(it);
      return true;
    }
  }
  return false;
}

// One shared version bit is enough: a table for 1.0B and 2.0 is published by a call for 2.0 alone.
// Tables published before stay so, and the count rises even when nothing matches.
void AcpiTableStore::Publish(uint32_t versions) {
  publish_count_++;
  for (InstalledAcpiTable &table : tables_) {
    if ((table.versions & versions) != 0) {
      table.published = true;
    }
  }
}

namespace {

bool ValidVersions(EFI_ACPI_TABLE_VERSION versions) {
  if (versions == 0 || (versions & ~kKnownVersions) != 0) {
    return false;
  }
  // "No version" excludes every other one.
  return (versions & EFI_ACPI_TABLE_VERSION_NONE) == 0 || versions == EFI_ACPI_TABLE_VERSION_NONE;
}

// A table the caller hands in: inside the firmware's memory, with a Length that covers at
// least the header. Records a fault for memory the firmware cannot see.
bool CheckTable(Firmware &fw, const VOID *table, uint32_t *length) {
  // The header must lie in the arena before its Length can be read; Length comes from the caller,
  // so the full range is checked again further down.
  if (!fw.arena().Contains(table, kHeaderSize)) {
    fw.RecordFault(FaultKind::GuestError,
                   "SetAcpiTable with a table outside the firmware's memory");
    return false;
  }
  *length = TableLength(static_cast<const uint8_t *>(table));
  // Refused without a fault, as the memory itself is readable and just the contents are wrong.
  if (*length < kHeaderSize) {
    return false;
  }
  if (!fw.arena().Contains(table, *length)) {
    fw.RecordFault(FaultKind::GuestError,
                   "SetAcpiTable with a table whose Length runs outside the firmware's memory");
    return false;
  }
  return true;
}

// Table and handle together choose the operation: no table with a key removes, a table with key 0
// adds and writes the new key back, and a table with another key replaces that entry.
EFI_STATUS EFIAPI SetAcpiTableMember(EFI_ACPI_SUPPORT_PROTOCOL *self, VOID *table, BOOLEAN checksum,
                                     EFI_ACPI_TABLE_VERSION versions, UINTN *handle) {
  Firmware &fw = Firmware::Active();
  AcpiTableStore &store = fw.acpi_tables();
  // Worked out early because it goes into the call's text. The order of the conditions matters:
  // header range, then the range Length gives, and the sum last.
  const bool given_valid =
      table != nullptr && fw.arena().Contains(table, kHeaderSize) &&
      fw.arena().Contains(table, TableLength(static_cast<uint8_t *>(table))) &&
      AcpiByteSum(static_cast<uint8_t *>(table), TableLength(static_cast<uint8_t *>(table))) == 0;
  Firmware::Call call(fw, "SetAcpiTable",
                      TableDetail(fw, table) +
                          (table != nullptr && given_valid ? ", sums to 0" : "") + ", checksum " +
                          (checksum ? "TRUE" : "FALSE") + ", versions " + HexString(versions) +
                          ", handle " + (handle != nullptr ? std::to_string(*handle) : "null"),
                      TPL_NOTIFY);
  if (self != store.support_protocol()) {
    fw.RecordFault(FaultKind::GuestError,
                   "SetAcpiTable called with a This that is not the ACPI Support protocol");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // The null test on handle comes first so that the last condition may read it. No table and key 0
  // would name nothing to remove.
  if (handle == nullptr || !ValidVersions(versions) || (table == nullptr && *handle == 0)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // An injected error comes after these argument checks but before the store is searched or the
  // table examined, so it hides an unknown key or a bad Length.
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  if (table == nullptr) {
    return call.Return(store.Remove(*handle) ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
  uint32_t length = 0;
  if (!CheckTable(fw, table, &length)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  const auto *bytes = static_cast<const uint8_t *>(table);
  if (*handle != 0) {
    // Tells an unknown key apart from a failed allocation, which Replace does not.
    if (!store.Contains(*handle)) {
      return call.Return(EFI_NOT_FOUND);
    }
    return call.Return(store.Replace(*handle, bytes, length, versions, checksum)
                           ? EFI_SUCCESS
                           : EFI_OUT_OF_RESOURCES);
  }
  const uint64_t key = store.Add(bytes, length, versions, checksum, "SetAcpiTable");
  if (key == AcpiTableStore::kNoKey) {
    return call.Return(EFI_OUT_OF_RESOURCES); // the table store has no room for the copy
  }
  *handle = key;
  return call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI PublishTablesMember(EFI_ACPI_SUPPORT_PROTOCOL *self,
                                      EFI_ACPI_TABLE_VERSION versions) {
  Firmware &fw = Firmware::Active();
  AcpiTableStore &store = fw.acpi_tables();
  Firmware::Call call(fw, "PublishTables", "versions " + HexString(versions), TPL_NOTIFY);
  if (self != store.support_protocol()) {
    fw.RecordFault(FaultKind::GuestError,
                   "PublishTables called with a This that is not the ACPI Support protocol");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  // "No version" alone passes here and publishes the tables installed with it.
  if (!ValidVersions(versions)) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  store.Publish(versions);
  return call.Return(EFI_SUCCESS);
}

// Takes keys from the same store as SetAcpiTable, so a table installed through one protocol can be
// removed through the other, published or not.
EFI_STATUS EFIAPI UninstallAcpiTableMember(EFI_ACPI_TABLE_PROTOCOL *self, UINTN key) {
  Firmware &fw = Firmware::Active();
  AcpiTableStore &store = fw.acpi_tables();
  Firmware::Call call(fw, "UninstallAcpiTable", "key " + std::to_string(key), TPL_NOTIFY);
  if (self != store.table_protocol()) {
    fw.RecordFault(FaultKind::GuestError,
                   "UninstallAcpiTable called with a This that is not the ACPI Table protocol");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  return call.Return(store.Remove(key) ? EFI_SUCCESS : EFI_NOT_FOUND);
}

// Has no This to check. A caller can walk the tables by raising index from 0 until EFI_NOT_FOUND;
// unpublished ones are listed too.
EFI_STATUS EFIAPI GetAcpiTableSdtMember(UINTN index, EFI_ACPI_SDT_HEADER **table,
                                        EFI_ACPI_TABLE_VERSION *version, UINTN *key) {
  Firmware &fw = Firmware::Active();
  AcpiTableStore &store = fw.acpi_tables();
  Firmware::Call call(fw, "GetAcpiTable", "index " + std::to_string(index), TPL_NOTIFY);
  if (table == nullptr || version == nullptr || key == nullptr) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  if (EFI_ERROR(call.injected())) {
    return call.Return(call.injected());
  }
  if (index >= store.tables().size()) {
    return call.Return(EFI_NOT_FOUND);
  }
  // The driver receives the address of the stored bytes, not a copy, so what it writes there
  // changes the installed table.
  const InstalledAcpiTable &entry = store.tables()[index];
  *table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(entry.bytes);
  *version = entry.versions;
  *key = entry.key;
  return call.Return(EFI_SUCCESS);
}

// Name is a template argument so that each forbidden member gets a function of its own that can
// say which one was called. The arguments are ignored and serve just to match the member's
// signature.
template <const char *Name, typename... Arguments> EFI_STATUS EFIAPI AcpiTrap(Arguments...) {
  Firmware &fw = Firmware::Active();
  Firmware::Call call(fw, Name, "forbidden", TPL_HIGH_LEVEL);
  fw.RecordFault(FaultKind::GuestError,
                 std::string("the driver called ") + Name + ", which it must not use");
  return call.Return(EFI_UNSUPPORTED);
}

// Arguments is deduced from the slot, so the trap always has the signature of the member it fills.
template <const char *Name, typename... Arguments>
void SetAcpiTrap(EFI_STATUS(EFIAPI *&slot)(Arguments...)) {
  slot = Bounded<&AcpiTrap<Name, Arguments...>>;
}

} // namespace

AcpiTableStore::AcpiTableStore(Firmware &firmware, const AcpiScenario &scenario)
    : firmware_(firmware) {
  Arena &arena = firmware_.arena();
// The fill macros below take the record, the prefix and this setter from the definitions in force
// where a member list is expanded, so these are set before each list and redefined for the next
// record.
#define PROTOCOL_FILL_SET_TRAP SetAcpiTrap
  support_ = arena.New<EFI_ACPI_SUPPORT_PROTOCOL>();
#define PROTOCOL_FILL_RECORD support_
#define PROTOCOL_FILL_PREFIX ACPI_SUPPORT_FORBIDDEN_PREFIX
  ACPI_SUPPORT_PROTOCOL_MEMBERS(PROTOCOL_MEMBER_FILL)
#undef PROTOCOL_FILL_RECORD
#undef PROTOCOL_FILL_PREFIX

  table_ = arena.New<EFI_ACPI_TABLE_PROTOCOL>();
#define PROTOCOL_FILL_RECORD table_
#define PROTOCOL_FILL_PREFIX ACPI_TABLE_FORBIDDEN_PREFIX
  ACPI_TABLE_PROTOCOL_MEMBERS(PROTOCOL_MEMBER_FILL)
#undef PROTOCOL_FILL_RECORD
#undef PROTOCOL_FILL_PREFIX

  sdt_ = arena.New<EFI_ACPI_SDT_PROTOCOL>();
  sdt_->AcpiVersion = kSdtVersions;
#define PROTOCOL_FILL_RECORD sdt_
#define PROTOCOL_FILL_PREFIX ACPI_SDT_FORBIDDEN_PREFIX
  ACPI_SDT_PROTOCOL_MEMBERS(PROTOCOL_MEMBER_FILL)
#undef PROTOCOL_FILL_RECORD
#undef PROTOCOL_FILL_PREFIX
#undef PROTOCOL_FILL_SET_TRAP

  for (const std::vector<uint8_t> &table : scenario.installed_tables) {
    // The size test must come first, since TableLength reads inside the header. Length may be
    // smaller than the vector, in which case the bytes past it are not installed; a Length beyond
    // the vector throws.
    if (table.size() < kHeaderSize || TableLength(table.data()) < kHeaderSize ||
        TableLength(table.data()) > table.size()) {
      throw std::invalid_argument("an installed ACPI table of the scenario has no complete header");
    }
    // Other components install through the same firmware and ask for the checksum as well.
    if (Add(table.data(), TableLength(table.data()), kSdtVersions, true, "platform") == kNoKey) {
      throw std::invalid_argument("the installed ACPI tables of the scenario do not fit");
    }
    // Marks the entry just added as published without a Publish call, so the publish count does
    // not include the platform's tables.
    tables_.back().published = true;
  }
}

} // namespace sim
