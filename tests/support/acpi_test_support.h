// Helpers shared by the ACPI thermal-table tests: the loader's and the removal's firmware
// calls as comparable text, the pool buffers a run left behind, synthetic tables; the driver's
// interface functions run on a platform's firmware in a sim::DriverScope of the linked copy.
#pragma once

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "driver/acpi/ThermalTables.h"
#include "driver/core/Startup.h"
#include "driver/platform/PlatformInfo.h"
#include "driver/uefi/Acpi.h"
#include "sim/acpi/builtin_tables.h"
#include "sim/firmware/acpi_tables.h"
#include "sim/firmware/firmware.h"
#include "sim/hardware/machine.h"
#include "sim/linked_driver.h"
#include "sim/platform.h"
#include "support/linked_driver.h"

namespace acpi_test {

// "Name(detail) = status", with pool and handle addresses (eight hex digits) as "@".
inline std::string CallText(const sim::Call &call) {
  static const std::regex kAddress("0x[0-9A-F]{8}");
  return call.name + "(" + std::regex_replace(call.detail, kAddress, "@") +
         ") = " + sim::StatusName(call.status);
}

// The firmware calls recorded from trace index `from` on, as text.
inline std::vector<std::string> CallsFrom(sim::Platform &platform, size_t from) {
  std::vector<std::string> out;
  const auto &events = platform.trace().events();
  for (size_t i = from; i < events.size(); i++) {
    if (events[i].kind == sim::EventKind::Service) {
      out.push_back(CallText({events[i].name, events[i].detail, events[i].value}));
    }
  }
  return out;
}

// The calls of the loader in the entry point: from its ACPI Support lookup to its last
// service of the table work.
inline std::vector<std::string> LoaderCalls(sim::Platform &platform) {
  static const std::vector<std::string> kLoaderServices = {
      "LocateHandleBuffer", "HandleProtocol", "ReadFile",     "ReadSection",
      "FreePool",           "AllocatePool",   "SetAcpiTable", "PublishTables"};
  std::vector<std::string> all = CallsFrom(platform, platform.entry_trace_start());
  std::vector<std::string> out;
  for (const std::string &text : all) {
    const std::string name = text.substr(0, text.find('('));
    if (out.empty()) {
      if (text.rfind("LocateProtocol(ACPI_SUPPORT_PROTOCOL)", 0) == 0) {
        out.push_back(text);
      }
      continue;
    }
    if (std::find(kLoaderServices.begin(), kLoaderServices.end(), name) == kLoaderServices.end()) {
      break;
    }
    out.push_back(text);
  }
  return out;
}

// Pool buffers still live: what a run of the driver left behind (the firmware keeps its own
// memory outside the pool tracker).
inline std::vector<sim::PoolBuffer> LeftoverPool(sim::Platform &platform) {
  std::vector<sim::PoolBuffer> out;
  for (const auto &[address, buffer] : platform.firmware().arena().live_pool()) {
    out.push_back(buffer);
  }
  return out;
}

inline std::string OemIdOf(const sim::InstalledAcpiTable &table) {
  return sim::OemTableIdText(table.oem_table_id());
}

// The OEM table IDs of the installed tables, in list order.
inline std::vector<std::string> InstalledIds(sim::Platform &platform) {
  std::vector<std::string> out;
  for (const sim::InstalledAcpiTable &table : platform.firmware().acpi_tables().tables()) {
    out.push_back(OemIdOf(table));
  }
  return out;
}

// A complete table: header with this signature and 8-byte OEM table ID field, then the body,
// with a valid checksum.
inline std::vector<uint8_t> MakeTable(const char (&signature)[5], const std::string &oem_table_id,
                                      const std::vector<uint8_t> &body = {0xA5, 0x5A}) {
  std::vector<uint8_t> table(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + body.size(), 0);
  std::memcpy(table.data(), signature, 4);
  const auto length = static_cast<uint32_t>(table.size());
  std::memcpy(table.data() + ACPI_HEADER_LENGTH_OFFSET, &length, 4);
  table[8] = 2;
  std::memcpy(table.data() + 10, "KZONPL", 6);
  std::memcpy(table.data() + ACPI_HEADER_OEM_TABLE_ID_OFFSET, oem_table_id.data(),
              std::min<size_t>(oem_table_id.size(), 8));
  if (!body.empty()) { // a header-only table has no body to copy (and no pointer to it)
    std::memcpy(table.data() + sizeof(EFI_ACPI_DESCRIPTION_HEADER), body.data(), body.size());
  }
  table[ACPI_HEADER_CHECKSUM_OFFSET] =
      static_cast<uint8_t>(0U - sim::AcpiByteSum(table.data(), table.size()));
  return table;
}

} // namespace acpi_test
