// The firmware's installed ACPI tables: one list behind the Framework ACPI Support protocol,
// the ACPI Table protocol and the ACPI SDT protocol, as one firmware ACPI driver serves all
// three, so a Support handle, a Table-protocol key and an SDT key are the same number.
//
// Modelled: SetAcpiTable adding a copy of a table (handle 0), replacing it (a handle and a
// table) or removing it (a handle and no table), with the checksum recomputed when the caller
// asks for it and the version mask checked; PublishTables marking the tables of the given
// versions published; UninstallAcpiTable by key; GetAcpiTable of the SDT protocol walking the
// list by index in installation order. The firmware keeps its copies in memory of its own
// (ACPI reclaim pages on real firmware), outside the pool tracker, so that the tracker shows
// only what callers allocated. Each member call is one trace event; injected failures replace
// the member's work.
//
// Not modelled: the RSDT/XSDT/RSDP and their configuration-table entries (publishing only
// marks the tables), the special handling of FADT, FACS and DSDT, the AML navigation members
// of the SDT protocol, InstallAcpiTable and the Support protocol's GetAcpiTable: those members
// trap with a recorded fault, as the driver has no business calling them.
//
// Read this way where the published descriptions leave it open: SDT GetAcpiTable returns the
// installed copy itself, not a new one; an uninstall closes the gap, so later tables move
// down one index; a table that is replaced keeps its key and its place in the list. The
// memory of an uninstalled or replaced copy is not reused (page allocation is not modelled).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../driver/uefi/AcpiProtocols.h"
#include "../scenario.h"

namespace sim {

class Firmware;

struct InstalledAcpiTable {
  uint64_t key;
  uint8_t *bytes; // the firmware's copy
  uint32_t length;
  uint32_t versions;
  bool published = false;
  std::string installed_by;          // "SetAcpiTable" or "platform"
  bool checksum_given_valid = false; // whether the table summed to zero as the caller gave it

  uint32_t signature() const;
  uint64_t oem_table_id() const;
  bool checksum_valid() const;
};

class AcpiTableStore {
public:
  AcpiTableStore(Firmware &firmware, const AcpiScenario &scenario);
  AcpiTableStore(const AcpiTableStore &) = delete;
  AcpiTableStore &operator=(const AcpiTableStore &) = delete;

  const std::vector<InstalledAcpiTable> &tables() const { return tables_; }
  unsigned publish_count() const { return publish_count_; }
  // The tables with this OEM table ID, in list order.
  std::vector<const InstalledAcpiTable *> WithOemTableId(uint64_t oem_table_id) const;

  EFI_ACPI_SUPPORT_PROTOCOL *support_protocol() const { return support_; }
  EFI_ACPI_TABLE_PROTOCOL *table_protocol() const { return table_; }
  EFI_ACPI_SDT_PROTOCOL *sdt_protocol() const { return sdt_; }

  // --- Used by the member implementations ---
  static constexpr uint64_t kNoKey = 0; // keys start at 1
  // Adds a copy of a table of this length; returns its key, or kNoKey when the store has no
  // room for the copy.
  uint64_t Add(const uint8_t *table, uint32_t length, uint32_t versions, bool checksum,
               std::string installed_by);
  // False when the store has no room for the new copy (the old one stays).
  bool Replace(uint64_t key, const uint8_t *table, uint32_t length, uint32_t versions,
               bool checksum);
  bool Contains(uint64_t key) const;
  bool Remove(uint64_t key);
  void Publish(uint32_t versions);
  static AcpiTableStore &Active();

private:
  Firmware &firmware_;
  std::vector<InstalledAcpiTable> tables_;
  uint64_t next_key_ = 1;
  unsigned publish_count_ = 0;
  EFI_ACPI_SUPPORT_PROTOCOL *support_ = nullptr;
  EFI_ACPI_TABLE_PROTOCOL *table_ = nullptr;
  EFI_ACPI_SDT_PROTOCOL *sdt_ = nullptr;
};

// The sum of the bytes modulo 256: zero for a table with a valid checksum.
uint8_t AcpiByteSum(const uint8_t *bytes, size_t length);
// The four signature characters, or the eight OEM table ID bytes without trailing zeros, as
// text; other bytes as \xNN.
std::string AcpiSignatureText(uint32_t signature);
std::string OemTableIdText(uint64_t oem_table_id);

} // namespace sim
