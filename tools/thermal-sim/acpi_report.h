// The ACPI part of the thermal-sim report: every table in the firmware's table store, and
// which patches the driver made to it, worked out against the section it came from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "output_file.h"
#include "sim/platform.h"

namespace report {

// {"publish_count": n, "tables": [{index, key, signature, oem_table_id, length,
//  checksum_valid, published, installed_by, source, patches}]}. "source" names the volume
// section the table was copied from (null for a table no section of the tables file matches),
// "patches" lists each change against it ("HCRS -> _CRS", "CPSS limit 0x64 -> 0x20 at 0xD7").
nlohmann::ordered_json AcpiTablesReport(sim::Platform &platform);

// The tables part of the text report, from AcpiTablesReport's result.
std::string FormatAcpiTables(const nlohmann::ordered_json &acpi);

// Writes each installed table to DIR/<index>-<signature>-<OEM table ID>.aml, creating DIR;
// throws OutputError naming the path when a directory or file cannot be written whole.
void DumpAcpiTables(sim::Platform &platform, const std::string &dir);

} // namespace report
