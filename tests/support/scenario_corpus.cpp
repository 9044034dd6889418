#include "scenario_corpus.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/thermal/ThermalPolicy.h"
#include "sim/acpi/builtin_tables.h"
#include "sim/firmware/arena.h"

namespace test {

uint64_t SplitMix64::Next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint64_t SplitMix64::Below(uint64_t bound) {
  // The high half of a 128-bit product: no modulo bias worth speaking of, and no loop.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * bound) >> 64);
}

int64_t SplitMix64::Between(int64_t low, int64_t high) {
  return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
}

namespace {

using Json = nlohmann::ordered_json;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

constexpr uint8_t kPmicBus = 6;
constexpr uint16_t kPmicIdSlave = 0x6E;
constexpr uint32_t kDefaultBus6Bar0 = 0xFE970000; // DefaultI2cControllers(), bus 6
// Below the arena's slots (sim/firmware/arena.h), which no device may share.
constexpr uint32_t kLowestArenaAddress = sim::Arena::kPreferredBase;
// The PMIC registers the boot writes: trip codes, alert set-up and thresholds, boot alert.
const std::vector<uint8_t> kBootWrittenRegisters = {0x98, 0x9D, 0xA2, 0xC3, 0xC4,
                                                    0xC7, 0xC8, 0xCB, 0xCC, 0x91};
const std::vector<std::string> kTableIds = {"KzonTab", "CpuKzon", "SoCKzon", "LowPwrM"};

// What the faults need to know of the machine drawn so far.
struct Draft {
  SplitMix64 &rng;
  Json root = Json::object();
  bool has_platform_info = true;
  uint32_t pmic_type = 0; // the record's, when there is one
  uint32_t model_variant = 0;
};

// The slave the selected PMIC table writes its registers to (the ID slave for types whose
// table writes nothing).
uint16_t PmicWriteSlave(const Draft &draft) {
  if (!draft.has_platform_info) {
    return kPmicIdSlave;
  }
  switch (draft.pmic_type & 0xFF) {
  case 1:
    return 0x5E;
  case 2:
    return 0x34;
  default:
    return kPmicIdSlave;
  }
}

// The i2c_slaves entry for one address, added on first use: several faults on one slave
// must land in one entry, since each entry sets all of that slave's fault flags.
Json &Slave(Draft &draft, uint8_t bus, uint16_t address) {
  Json &slaves = draft.root["i2c_slaves"];
  if (!slaves.is_array()) {
    slaves = Json::array();
  }
  for (Json &slave : slaves) {
    if (slave["bus"] == bus && slave["address"] == Hex(address)) {
      return slave;
    }
  }
  slaves.push_back({{"bus", bus}, {"address", Hex(address)}});
  return slaves.back();
}

Json &Controller(Draft &draft, uint8_t bus) {
  return draft.root["i2c_controllers"][std::to_string(bus)];
}

Json RegisterRef(uint8_t bus, uint16_t slave, uint8_t reg) {
  return {{"bus", bus}, {"slave", Hex(slave)}, {"register", Hex(reg)}};
}

void Append(Json &array, Json item) {
  if (!array.is_array()) {
    array = Json::array();
  }
  array.push_back(std::move(item));
}

// --- Firmware volumes ---

Json NameSection() {
  Json bytes = Json::array();
  for (char c : std::string("ThermalTables")) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return {{"type", 0x15}, {"bytes", bytes}};
}

Json TableSection(const std::string &id) {
  return {{"table", id}};
}

// Two volumes as the platform has them: one without the tables file, then the tables file
// with these sections.
Json TablesVolumes(Json sections) {
  Json file = {{"name", "thermal_tables"}, {"sections", std::move(sections)}};
  return Json::array({{{"files", Json::array()}}, {{"files", Json::array({file})}}});
}

Json DefaultTableSections() {
  Json sections = Json::array({NameSection()});
  for (const std::string &id : kTableIds) {
    sections.push_back(TableSection(id));
  }
  return sections;
}

Json RandomBytes(SplitMix64 &rng, size_t count) {
  Json bytes = Json::array();
  for (size_t i = 0; i < count; i++) {
    bytes.push_back(rng.Below(256));
  }
  return bytes;
}

// --- Fault kinds ---

// Weights are relative; the faults that make the driver poll its limits out (thousands of
// reads per access) are the rarest, as each such case costs as much as fifty others.
struct FaultKind {
  const char *name;
  unsigned weight;
  const char *group; // at most one fault of a non-empty group per case
  void (*apply)(Draft &);
};

const FaultKind kFaultKinds[] = {
    // PMC handshake.
    {"pmcbusy", 10, "",
     [](Draft &d) {
       // Mostly within the ~10 ms the handshake waits, sometimes past it.
       d.root["pmc"]["busy_ns"] =
           d.rng.Percent(80) ? d.rng.Between(1000, 5000000) : d.rng.Between(10500000, 15000000);
     }},
    {"pmcstuck", 4, "", [](Draft &d) { d.root["pmc"]["busy_stuck"] = true; }},
    {"pmcslow", 6, "",
     [](Draft &d) {
       d.root["pmc"]["request_latency_ns"] =
           d.rng.Percent(80) ? d.rng.Between(50000, 5000000) : d.rng.Between(10500000, 15000000);
     }},
    {"pmcreqstuck", 4, "", [](Draft &d) { d.root["pmc"]["request_stuck"] = true; }},
    {"pmcreset", 4, "",
     [](Draft &d) { d.root["pmc"]["handshake_reset"] = Hex(d.rng.Next() & 0xFFFFFFFF); }},
    // Below the MMIO hole, under the arena's first address: the image must reach the device
    // there as the host build does, not memory. The last ends where the arena begins.
    {"pmclow", 4, "",
     [](Draft &d) {
       d.root["pmc"]["base"] = Hex(d.rng.Pick(std::vector<uint32_t>{
           0x00100000, 0x0FED0200, 0x10000000, 0x3FFFF000, kLowestArenaAddress - 0x200}));
     }},
    // Bus-6 semaphore.
    {"semslow", 8, "",
     [](Draft &d) {
       // Past the ~30 ms the driver waits only rarely: every access then waits it out.
       d.root["power_unit"]["grant_latency_ns"] =
           d.rng.Percent(95) ? d.rng.Between(60000, 3000000) : d.rng.Between(31000000, 40000000);
     }},
    {"semnever", 1, "", [](Draft &d) { d.root["power_unit"]["never_granted"] = true; }},
    {"semoff", 8, "", [](Draft &d) { d.root["power_unit"]["semaphore_required"] = false; }},
    {"semheld", 4, "",
     [](Draft &d) {
       d.root["power_unit"]["registers"][Hex(0x10E)] = Hex(1 | (d.rng.Below(2) << 1));
     }},
    // The PMIC on bus 6.
    {"pmicabsent", 4, "", [](Draft &d) { Slave(d, kPmicBus, kPmicIdSlave)["absent"] = true; }},
    {"pmicsilent", 2, "",
     [](Draft &d) { Slave(d, kPmicBus, kPmicIdSlave)["never_returns_data"] = true; }},
    {"pmicslow", 6, "",
     [](Draft &d) {
       Slave(d, kPmicBus, kPmicIdSlave)["read_stretch_ns"] =
           d.rng.Percent(85) ? d.rng.Between(2000, 400000) : d.rng.Between(3000000, 4000000);
     }},
    {"pmicnack", 6, "",
     [](Draft &d) {
       const uint16_t slave = d.rng.Percent(50) ? kPmicIdSlave : PmicWriteSlave(d);
       Slave(d, kPmicBus, slave)["refuses_data"] = true;
     }},
    {"pmicreadfail", 6, "",
     [](Draft &d) {
       // The ID register ends the boot; another register only shows in slot calls.
       const uint8_t reg = d.rng.Percent(40) ? 0x00 : static_cast<uint8_t>(d.rng.Between(1, 255));
       Append(d.root["pmic"]["failing_reads"], RegisterRef(kPmicBus, kPmicIdSlave, reg));
     }},
    {"pmicdrop", 6, "",
     [](Draft &d) {
       const size_t count = 1 + d.rng.Below(3);
       for (size_t i = 0; i < count; i++) {
         Append(d.root["pmic"]["dropped_writes"],
                RegisterRef(kPmicBus, d.rng.Percent(70) ? PmicWriteSlave(d) : kPmicIdSlave,
                            d.rng.Pick(kBootWrittenRegisters)));
       }
     }},
    {"pmicmismatch", 6, "",
     [](Draft &d) {
       // Another variant's devices on the buses than the record's PMIC type selects.
       d.model_variant = (d.model_variant + 1 + d.rng.Below(4)) % 5;
       d.root["pmic"]["variant"] = d.model_variant;
     }},
    // The bus-6 I2C controller.
    {"i2chidden", 6, "i2cbase",
     [](Draft &d) {
       Json &controller = Controller(d, kPmicBus);
       controller["hidden"] = true;
       const uint64_t choice = d.rng.Below(8);
       if (choice == 4 || choice == 5) {
         controller["nvs_slot"] = 0; // empty slot: the driver's table base
       } else if (choice == 6) {
         // Moved, and the platform recorded where.
         controller["bar0"] = Hex(0xFEA60000);
         controller["bar1"] = Hex(0xFEA68000);
         controller["nvs_slot"] = Hex(0xFEA60000);
       } else if (choice == 7) {
         // Moved without a record: the driver talks to where nothing decodes.
         controller["bar0"] = Hex(0xFEA60000);
         controller["bar1"] = Hex(0xFEA68000);
         controller["nvs_slot"] = 0;
       }
     }},
    {"i2coff", 2, "", [](Draft &d) { Controller(d, kPmicBus)["switched_off"] = true; }},
    {"i2cbusy", 1, "", [](Draft &d) { Controller(d, kPmicBus)["stuck_busy"] = true; }},
    {"i2cnoenable", 1, "", [](Draft &d) { Controller(d, kPmicBus)["never_enabled"] = true; }},
    {"i2cnodisable", 4, "", [](Draft &d) { Controller(d, kPmicBus)["never_disabled"] = true; }},
    {"i2cundecoded", 6, "i2cbase",
     [](Draft &d) { Controller(d, kPmicBus)["memory_decoding"] = false; }},
    {"i2cmoved", 6, "i2cbase",
     [](Draft &d) {
       Json &controller = Controller(d, kPmicBus);
       const uint32_t bar0 = 0xFEB00000 + 0x10000 * static_cast<uint32_t>(d.rng.Below(8));
       controller["bar0"] = Hex(bar0);
       controller["bar1"] = Hex(bar0 + 0x8000);
       // A stale NVS copy sends the driver back to the old base on every access.
       controller["nvs_slot"] = Hex(d.rng.Percent(90) ? bar0 : kDefaultBus6Bar0);
     }},
    {"i2clow", 4, "i2cbase",
     [](Draft &d) {
       Json &controller = Controller(d, kPmicBus);
       const uint32_t bar0 =
           d.rng.Pick(std::vector<uint32_t>{0x00200000, 0x20000000, kLowestArenaAddress - 0x10000});
       controller["bar0"] = Hex(bar0);
       controller["bar1"] = Hex(bar0 + 0x8000);
       if (d.rng.Percent(30)) {
         // Not decoding: the driver moves the BAR up to its table's base while it runs.
         controller["memory_decoding"] = false;
       } else {
         controller["nvs_slot"] = Hex(bar0);
       }
     }},
    {"i2cslowenable", 4, "",
     [](Draft &d) {
       Controller(d, kPmicBus)["enable_latency_ns"] =
           d.rng.Percent(95) ? d.rng.Between(10000, 2000000) : d.rng.Between(101000000, 120000000);
     }},
    // Hand-off data and protocols.
    {"nohob", 4, "", [](Draft &d) { d.root["hob_list"] = false; }},
    {"noinfo", 6, "",
     [](Draft &d) {
       d.root["platform_info"] = nullptr;
       d.has_platform_info = false;
     }},
    {"nvsmissing", 8, "", [](Draft &d) { d.root["nvs"] = nullptr; }},
    {"noplatcfg", 4, "", [](Draft &d) { d.root["platform_config_flag"] = nullptr; }},
    {"noacpisupport", 4, "", [](Draft &d) { d.root["acpi"]["support_protocol"] = false; }},
    {"noacpitable", 4, "", [](Draft &d) { d.root["acpi"]["table_protocol"] = false; }},
    {"noacpisdt", 4, "", [](Draft &d) { d.root["acpi"]["sdt_protocol"] = false; }},
    {"acpipre", 6, "",
     [](Draft &d) {
       // Tables another component installed first, thermal ones among them.
       const size_t count = 1 + d.rng.Below(3);
       for (size_t i = 0; i < count; i++) {
         Append(d.root["acpi"]["installed_tables"], TableSection(d.rng.Pick(kTableIds)));
       }
     }},
    // Firmware volumes and the tables file.
    {"fvnone", 4, "fv", [](Draft &d) { d.root["firmware_volumes"] = nullptr; }},
    {"fvnofile", 4, "fv",
     [](Draft &d) {
       // The tables under another file name only.
       Json sections = DefaultTableSections();
       Json file = {{"name", "2B7E4C91-55A0-4D3E-9C61-0F8A3E6D2B14"}, {"sections", sections}};
       d.root["firmware_volumes"] = Json::array({{{"files", Json::array({file})}}});
     }},
    {"fvsecterr", 6, "fv",
     [](Draft &d) {
       Json sections = DefaultTableSections();
       const std::vector<std::string> errors = {"EFI_NOT_FOUND", "EFI_DEVICE_ERROR",
                                                "EFI_VOLUME_CORRUPTED", "EFI_OUT_OF_RESOURCES"};
       sections[d.rng.Below(sections.size())]["read_status"] = d.rng.Pick(errors);
       d.root["firmware_volumes"] = TablesVolumes(std::move(sections));
     }},
    {"fvsectwarn", 4, "fv",
     [](Draft &d) {
       Json sections = DefaultTableSections();
       const std::vector<std::string> warnings = {"EFI_WARN_BUFFER_TOO_SMALL",
                                                  "EFI_WARN_WRITE_FAILURE"};
       sections[d.rng.Below(sections.size())]["read_status"] = d.rng.Pick(warnings);
       d.root["firmware_volumes"] = TablesVolumes(std::move(sections));
     }},
    {"fvbadtable", 6, "fv",
     [](Draft &d) {
       Json sections = DefaultTableSections();
       const size_t which = d.rng.Below(kTableIds.size());
       const auto size = static_cast<int64_t>(sim::BuiltinAcpiTableBytes(kTableIds[which]).size());
       Json &table = sections[1 + which];
       switch (d.rng.Below(3)) {
       case 0:
         table["truncate"] = d.rng.Between(0, 35); // not even a header
         break;
       case 1:
         table["header_length"] =
             d.rng.Pick(std::vector<int64_t>{0, 35, 36, size - 1, size + 1, 0xFFFFFFFF});
         break;
       default:
         table["truncate"] = d.rng.Between(36, size - 1); // header intact, body cut short
       }
       d.root["firmware_volumes"] = TablesVolumes(std::move(sections));
     }},
    {"fvshuffled", 4, "fv",
     [](Draft &d) {
       // Tables missing, repeated, out of order, of another section type, or foreign bytes.
       Json sections = Json::array();
       const size_t count = d.rng.Below(7);
       for (size_t i = 0; i < count; i++) {
         const uint64_t choice = d.rng.Below(10);
         if (choice < 7) {
           sections.push_back(TableSection(d.rng.Pick(kTableIds)));
         } else if (choice == 7) {
           sections.push_back({{"type", 0x10}, {"table", d.rng.Pick(kTableIds)}});
         } else if (choice == 8) {
           sections.push_back(NameSection());
         } else {
           sections.push_back({{"bytes", RandomBytes(d.rng, d.rng.Between(1, 64))}});
         }
       }
       d.root["firmware_volumes"] = TablesVolumes(std::move(sections));
     }},
};

// --- The machine without faults ---

const std::vector<uint32_t> kUefi2Revisions = {0x00020000, 0x0002000A, 0x0002001E, 0x0002001F,
                                               0x00020028, 0x00020032, 0x0002003C, 0x00020046,
                                               0x00020050, 0x00020064};
const std::vector<uint32_t> kUefi1Revisions = {0x0001000A, 0x00010002, 0x00010000, 0x0001FFFF};
// Boards the AML patches single out, then others.
const std::vector<uint8_t> kNamedBoards = {0x01, 0x09, 0x0A};
const std::vector<uint8_t> kOtherBoards = {0x00, 0x02, 0x03, 0x05, 0x08, 0x0B,
                                           0x0C, 0x10, 0x20, 0x7F, 0xFF};
// Types past the five variants; 0x100 and up select a variant by their low byte only.
const std::vector<uint32_t> kUnknownPmicTypes = {5, 6, 0xFF, 0x100, 0x102, 0x80000003};
// Revision IDs by stepping: 0 and 1 (unguarded access), above 1, unknown (bit 6).
const std::vector<uint8_t> kEarlySteppings = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07};
const std::vector<uint8_t> kLaterSteppings = {0x08, 0x0C, 0x10, 0x13, 0x20,
                                              0x30, 0x80, 0x83, 0xB4, 0xBF};
const std::vector<uint8_t> kUnknownSteppings = {0x40, 0x43, 0x4C, 0x7F, 0xC0, 0xFF};

struct PolicyField {
  const char *name;
  int64_t low; // the usual range
  int64_t high;
  int64_t min; // the record field's whole range
  int64_t max;
};

const PolicyField kPolicyFields[] = {
    {"ThermalFrameworkEnable", 1, 1, 0, 255}, // both drawn apart, see FieldValue
    {"PmcHandshakeSkip", 0, 0, 0, 255},
    {"PlatformTemp0", 40, 130, 0, 0xFFFF},
    {"PlatformTemp1", 40, 130, 0, 0xFFFF},
    {"ThermistorTempA0", -20, 125, -32768, 32767},
    {"ThermistorTempB0", -20, 125, -32768, 32767},
    {"ThermistorTempA1", -20, 125, -32768, 32767},
    {"ThermistorTempB1", -20, 125, -32768, 32767},
    {"ThermistorTempA2", -20, 125, -32768, 32767},
    {"ThermistorTempB2", -20, 125, -32768, 32767},
    {"ThermistorTempA3", -20, 125, -32768, 32767},
    {"ThermistorTempB3", -20, 125, -32768, 32767},
    {"ThermistorTempA4", -20, 125, -32768, 32767},
    {"ThermistorTempB4", -20, 125, -32768, 32767},
    {"ThermalOption0", 0, 7, 0, 255},
    {"ThermalOption1", 0, 7, 0, 255},
    {"ThermalParam0", 0, 100, 0, 0xFFFFFFFF},
    {"ThermalParam1", 0, 100, 0, 0xFFFFFFFF},
    {"ThermalParam2", 0, 100, 0, 0xFFFFFFFF},
    {"ThermalParam3", 0, 100, 0, 0xFFFFFFFF},
    {"ThermalParam4", 0, 100, 0, 0xFFFFFFFF},
    {"ThermalFlag", 0, 1, 0, 255},
    {"Msr674Bit0Enable", 0, 1, 0, 255},
    {"ThermalMonitorMode", 0, 3, 0, 255},
    {"TccActivationOffset", 0, 63, 0, 255},
    {"PmicThresholdTemp0", 60, 125, 0, 255},
    {"PmicThresholdTemp1", 60, 125, 0, 255},
    {"PmicThresholdTemp2", 60, 125, 0, 255},
};

int64_t FieldValue(SplitMix64 &rng, const PolicyField &field) {
  const std::string name = field.name;
  if (name == "ThermalFrameworkEnable") {
    // 1 enables, anything else disables; with 0 the record counts only if PlatformTemp0 is set.
    const uint64_t choice = rng.Below(100);
    return choice < 75 ? 1 : choice < 92 ? 0 : rng.Between(2, 255);
  }
  if (name == "PmcHandshakeSkip") {
    const uint64_t choice = rng.Below(100);
    return choice < 70 ? 0 : choice < 95 ? 1 : rng.Between(2, 255);
  }
  return rng.Percent(96) ? rng.Between(field.low, field.high) : rng.Between(field.min, field.max);
}

// The thermal policy record, or null for no protocol.
void DrawPolicy(Draft &d) {
  if (d.rng.Percent(35)) {
    d.root["thermal_policy"] = nullptr;
    return;
  }
  Json policy = Json::object();
  const uint64_t shape = d.rng.Below(100);
  if (shape < 5) {
    // Raw bytes, the record's 60 or more, with some fields named over them.
    policy["bytes"] = RandomBytes(d.rng, d.rng.Between(60, 96));
  }
  if (shape >= 5 && shape < 10) {
    // Neither enabled nor a platform temperature: the record is not used.
    policy["ThermalFrameworkEnable"] = 0;
    policy["PlatformTemp0"] = 0;
  }
  const bool every_field = shape >= 10 && shape < 75;
  for (const PolicyField &field : kPolicyFields) {
    if (policy.contains(field.name) || (!every_field && !d.rng.Percent(40))) {
      continue;
    }
    policy[field.name] = FieldValue(d.rng, field);
  }
  d.root["thermal_policy"] = std::move(policy);
}

uint32_t DrawPmicType(SplitMix64 &rng) {
  return rng.Percent(90) ? static_cast<uint32_t>(rng.Below(5)) : rng.Pick(kUnknownPmicTypes);
}

uint8_t DrawBoard(SplitMix64 &rng) {
  return rng.Percent(65) ? rng.Pick(kNamedBoards) : rng.Pick(kOtherBoards);
}

uint8_t DrawSocRevision(SplitMix64 &rng) {
  const uint64_t choice = rng.Below(100);
  return choice < 40   ? rng.Pick(kEarlySteppings)
         : choice < 85 ? rng.Pick(kLaterSteppings)
                       : rng.Pick(kUnknownSteppings);
}

// The variant model's inputs and timings, each drawn or left at its default.
void DrawPmicModel(Draft &d) {
  Json &pmic = d.root["pmic"];
  auto maybe = [&](const char *key, auto draw) {
    if (d.rng.Percent(50)) {
      pmic[key] = draw();
    }
  };
  maybe("conversion_ns", [&] { return d.rng.Between(1000, 500000); });
  maybe("detection_ns", [&] { return d.rng.Between(1000, 200000); });
  maybe("sub_id", [&] { return Hex(d.rng.Below(256)); });
  maybe("adc_channel0", [&] { return d.rng.Below(1024); });
  maybe("adc_channel1", [&] { return d.rng.Below(1024); });
  maybe("adc_sample", [&] { return d.rng.Below(1024); });
  maybe("adc_range", [&] { return d.rng.Below(1024); });
  maybe("detector_result", [&] { return Hex(d.rng.Below(256)); });
  maybe("detection_result", [&] { return Hex(d.rng.Below(256)); });
  maybe("meter_high", [&] { return Hex(d.rng.Below(256)); });
  maybe("meter_low", [&] { return Hex(d.rng.Below(256)); });
  maybe("meter_ready_ns", [&] { return d.rng.Between(0, 2000000); });
  if (d.rng.Percent(10)) {
    pmic["conversions_never_finish"] = true;
  }
  if (d.rng.Percent(25)) {
    for (uint64_t i = d.rng.Between(1, 3); i > 0; i--) {
      pmic["indirect"][Hex(d.rng.Below(0x10000))] = Hex(d.rng.Below(256));
    }
  }
  if (pmic.empty()) {
    d.root.erase("pmic");
  }
}

void DrawHardware(Draft &d) {
  SplitMix64 &rng = d.rng;
  d.root["soc_revision"] = Hex(DrawSocRevision(rng));
  // The ACPI I/O base stays at 0x400: the driver's delays read the PM timer there whatever
  // the PCU says, and spin for ever on a timer that is not there.
  const uint64_t timer = rng.Below(100);
  if (timer < 70) {
    d.root["pm_timer_start"] = Hex(rng.Below(0x1000000));
  } else if (timer < 85) {
    d.root["pm_timer_start"] = Hex(0xFFFFFF - rng.Below(4000)); // wraps during the boot
  }
  if (rng.Percent(15)) {
    d.root["pmc"]["base"] = Hex(rng.Pick(std::vector<uint32_t>{0xFED08000, 0xFED0C000}));
  }
  if (rng.Percent(30)) {
    d.root["pmc"]["request_latency_ns"] = rng.Between(0, 200000);
  }
  if (rng.Percent(40)) {
    // Misc enable with the bits the monitor modes touch drawn, temperature target, feature bits.
    uint64_t misc = 0x0000000000850089;
    for (const uint64_t bit : {3, 8, 16}) {
      misc = rng.Percent(50) ? misc ^ (1ULL << bit) : misc;
    }
    d.root["msrs"][Hex(0x1A0)] = Hex(misc);
    d.root["msrs"][Hex(0x1A2)] = Hex(rng.Next() & 0x7FFFFFFFFFFFFFFF);
    d.root["msrs"][Hex(0x674)] = Hex(rng.Below(0x10000));
  }
  if (rng.Percent(20)) {
    const std::vector<uint8_t> others = {0x00, 0x1E, 0x20, 0x3F, 0x9F, 0xFF};
    d.root["pmic_id"] = rng.Percent(70) ? rng.Pick(others) : rng.Below(256);
  }
  if (rng.Percent(20)) {
    d.root["power_unit"]["semaphore_required"] = false;
  }
  if (rng.Percent(30)) {
    d.root["power_unit"]["grant_latency_ns"] = rng.Between(0, 50000);
  }
  if (rng.Percent(25)) {
    const std::vector<uint32_t> storage = {0x02, 0x03,  0x06,  0x80,  0x88, 0xB0,
                                           0xB8, 0x104, 0x105, 0x108, 0x10D};
    for (uint64_t i = rng.Between(1, 3); i > 0; i--) {
      d.root["power_unit"]["registers"][Hex(rng.Pick(storage))] = Hex(rng.Next() & 0xFFFFFFFF);
    }
  }
  if (rng.Percent(15)) {
    // Trouble on a bus the boot does not use.
    Json &controller = Controller(d, static_cast<uint8_t>(rng.Below(6)));
    const std::vector<std::string> flags = {"stuck_busy", "never_enabled", "hidden",
                                            "switched_off"};
    controller[rng.Pick(flags)] = true;
  }
  DrawPmicModel(d);
}

void DrawFirmware(Draft &d) {
  SplitMix64 &rng = d.rng;
  d.root["firmware_revision"] =
      Hex(rng.Percent(80) ? rng.Pick(kUefi2Revisions) : rng.Pick(kUefi1Revisions));
  if (rng.Percent(30)) {
    d.root["firmware_vendor_revision"] = Hex(rng.Next() & 0xFFFFFFFF);
  }
  d.pmic_type = DrawPmicType(rng);
  Json info = {{"board_id", Hex(DrawBoard(rng))}, {"pmic_type", Hex(d.pmic_type)}};
  const uint64_t size = rng.Below(100);
  if (size < 10) {
    info["record_size"] = 173; // just the fields the driver reads
  } else if (size < 20) {
    info["record_size"] = Hex(rng.Pick(std::vector<uint32_t>{0x100, 0x400, 0x3F00}));
  }
  d.root["platform_info"] = std::move(info);
  d.model_variant = d.pmic_type & 0xFF;
  if (rng.Percent(30)) {
    const uint32_t size_choice = rng.Pick(std::vector<uint32_t>{0x400, 0x2000, 0x10000});
    d.root["nvs"]["size"] = Hex(size_choice);
  }
  if (rng.Percent(30)) {
    // Stale bytes in the thermal fields the ready-to-boot handler overwrites (the I2C slots
    // at 0x1E8 to 0x267 are left alone).
    for (uint64_t i = rng.Between(1, 4); i > 0; i--) {
      const uint64_t offset =
          rng.Percent(50) ? rng.Between(0x10, 0x1E7) : rng.Between(0x268, 0x3FF);
      d.root["nvs"]["bytes"][Hex(offset)] = rng.Below(256);
    }
  }
  if (rng.Percent(30)) {
    d.root["platform_config_flag"] = Hex(rng.Below(256));
  }
}

size_t DrawFaultCount(SplitMix64 &rng) {
  const uint64_t choice = rng.Below(100);
  return choice < 40 ? 0 : choice < 75 ? 1 : choice < 92 ? 2 : 3;
}

std::vector<const FaultKind *> DrawFaults(SplitMix64 &rng, size_t count) {
  std::vector<const FaultKind *> remaining;
  for (const FaultKind &kind : kFaultKinds) {
    remaining.push_back(&kind);
  }
  std::vector<const FaultKind *> chosen;
  while (chosen.size() < count && !remaining.empty()) {
    unsigned total = 0;
    for (const FaultKind *kind : remaining) {
      total += kind->weight;
    }
    uint64_t ticket = rng.Below(total);
    size_t index = 0;
    while (ticket >= remaining[index]->weight) {
      ticket -= remaining[index]->weight;
      index++;
    }
    const FaultKind *kind = remaining[index];
    chosen.push_back(kind);
    std::erase_if(remaining, [&](const FaultKind *other) {
      return other == kind || (*kind->group != 0 && std::string(other->group) == kind->group);
    });
  }
  return chosen;
}

// What the record makes of the policy: none, used with the framework on or off, or not used
// (neither enabled nor a platform temperature, so the defaults apply).
std::string PolicyLabel(const sim::Scenario &scenario) {
  if (!scenario.thermal_policy) {
    return "nopolicy";
  }
  const std::vector<uint8_t> &record = *scenario.thermal_policy;
  const uint8_t enable = record[POLICY_THERMAL_FRAMEWORK_ENABLE];
  if (enable == 0 && record[POLICY_PLATFORM_TEMP0] == 0 && record[POLICY_PLATFORM_TEMP0 + 1] == 0) {
    return "policyunused";
  }
  return enable == 1 ? "policy" : "policyoff";
}

// The name says what the parsed scenario is, so it cannot drift from the JSON.
std::string CaseName(size_t index, const sim::Scenario &scenario,
                     const std::vector<std::string> &faults) {
  char text[64];
  std::snprintf(text, sizeof text, "%03zu", index);
  std::string name = text;
  if (scenario.platform_info) {
    std::snprintf(text, sizeof text, "-pmic%X-board%02X", scenario.platform_info->pmic_type,
                  scenario.platform_info->board_id);
    name += text;
  }
  name += "-" + PolicyLabel(scenario);
  if (scenario.firmware_revision >> 16 < 2) {
    name += "-uefi1";
  }
  for (const std::string &fault : faults) {
    name += "-" + fault;
  }
  return name;
}

CorpusCase GenerateCase(uint64_t seed, size_t index) {
  // Each case has a stream of its own, so that cases do not shift when the generator changes
  // how many draws one case takes.
  SplitMix64 rng(seed ^ (0xD1B54A32D192ED03ULL * (index + 1)));
  Draft draft{.rng = rng};
  DrawFirmware(draft);
  DrawPolicy(draft);
  DrawHardware(draft);
  std::vector<std::string> faults;
  for (const FaultKind *kind : DrawFaults(rng, DrawFaultCount(rng))) {
    kind->apply(draft);
    faults.push_back(kind->name);
  }
  CorpusCase out;
  out.json = draft.root.dump(2);
  out.scenario = sim::ParseScenarioJson(out.json);
  out.name = CaseName(index, out.scenario, faults);
  out.faults = std::move(faults);
  return out;
}

} // namespace

std::vector<CorpusCase> GenerateCorpus(uint64_t seed, size_t count) {
  std::vector<CorpusCase> corpus;
  corpus.reserve(count);
  for (size_t index = 0; index < count; index++) {
    corpus.push_back(GenerateCase(seed, index));
  }
  return corpus;
}

const std::vector<std::string> &CorpusFaultKinds() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const FaultKind &kind : kFaultKinds) {
      out.push_back(kind.name);
    }
    return out;
  }();
  return names;
}

} // namespace test
