// Gathering: the report document built from a platform after its boot, from the trace and the
// models' final state.
#include "report.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "acpi_report.h"
#include "compare_log.h"
#include "driver/core/ProgressCodes.h"
#include "driver/thermal/ThermalPolicy.h"
#include "file_digest.h"
#include "notation.h"
#include "sim/core/hex.h"
#include "sim/emulator/link_map.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/loaded_image.h"
#include "sim/firmware/nvs_fields.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/msr_file.h"
#include "sim/hardware/pcu_bridge.h"
#include "sim/hardware/pmc.h"
#include "sim/hardware/power_unit.h"
#include "sim/hardware/reset_control.h"
#include "time_budget.h"

namespace report {

using json = nlohmann::ordered_json;

namespace {

// Callers pass a digit count where the value's size is known, such as 8 for a 32-bit register; 0
// leaves the width to sim::HexString.
std::string Hex(uint64_t value, int digits = 0) {
  return sim::HexString(value, digits);
}

// THERMAL_SETTINGS by field name, in declaration order.
#define SETTING(field)                                                                             \
  {                                                                                                \
#field, [](const THERMAL_SETTINGS &s) { return json(s.field); }                                \
  }
// One row of the settings table: the getter is a lambda without captures, so it converts to a
// plain function pointer, and it wraps the field in JSON as the type it has.
struct SettingsField {
  const char *name;
  json (*get)(const THERMAL_SETTINGS &);
};
// The macro makes both the key and the getter from one field name, so the two cannot differ and a
// renamed field stops compiling here. A field added to THERMAL_SETTINGS needs a row of its own to
// appear in the report.
const SettingsField kSettingsFields[] = {
    SETTING(ThermalFrameworkEnable), SETTING(PlatformTemp0),       SETTING(PlatformTemp1),
    SETTING(ThermistorTempA0),       SETTING(ThermistorTempB0),    SETTING(ThermistorTempA1),
    SETTING(ThermistorTempB1),       SETTING(ThermistorTempA2),    SETTING(ThermistorTempB2),
    SETTING(ThermistorTempA3),       SETTING(ThermistorTempB3),    SETTING(ThermistorTempA4),
    SETTING(ThermistorTempB4),       SETTING(ThermistorCode0),     SETTING(ThermistorCode1),
    SETTING(ThermistorCode2),        SETTING(ThermistorCode3),     SETTING(ThermistorCode4),
    SETTING(ThermalOption0),         SETTING(ThermalOption1),      SETTING(ThermalParam0),
    SETTING(ThermalParam1),          SETTING(ThermalParam2),       SETTING(ThermalParam3),
    SETTING(ThermalParam4),          SETTING(ThermalFlag),         SETTING(Msr674Bit0Enable),
    SETTING(ThermalMonitorMode),     SETTING(TccActivationOffset), SETTING(PmicThresholdTemp0),
    SETTING(PmicThresholdTemp1),     SETTING(PmicThresholdTemp2),
};
#undef SETTING

// The ordered JSON type keeps insertion order, so the order of the table is the order readers see.
json SettingsJson(const THERMAL_SETTINGS &settings) {
  json out = json::object();
  for (const SettingsField &field : kSettingsFields) {
    out[field.name] = field.get(settings);
  }
  return out;
}

// Every key is set whatever the scenario holds: the text's scenario section looks them up by name
// in a const document, where a key must exist to be read.
json ScenarioSummary(const sim::Scenario &scenario) {
  json out;
  out["firmware_revision"] = Hex(scenario.firmware_revision, 8);
  if (scenario.platform_info) {
    out["board_id"] = Hex(scenario.platform_info->board_id, 2);
    out["pmic_type"] = scenario.platform_info->pmic_type;
  } else {
    out["board_id"] = nullptr;
    out["pmic_type"] = nullptr;
  }
  out["thermal_policy"] = scenario.thermal_policy ? "installed" : "not installed (defaults)";
  out["soc_revision"] = Hex(scenario.soc_revision, 2);
  return out;
}

// The driver image that ran: which kind, where, and its bytes' digest, so that a report says
// exactly what it is a report of. The firmware image's globals come from the link map beside
// it, when there is one.
json DriverImageJson(const sim::Platform &platform) {
  // The path serves for the size, the digest and the link map alike, so all of them describe the
  // same file name.
  const std::string &path = platform.image_path();
  const bool emulated = platform.emulator() != nullptr;
  json out;
  out["kind"] = emulated ? "firmware image (CPU emulator)" : "host build";
  out["path"] = path;
  std::error_code error;
  // The error_code overload reports a missing or unreadable file without throwing, so the report
  // is still built and the size becomes null.
  const uintmax_t size = std::filesystem::file_size(path, error);
  out["size"] = error ? json(nullptr) : json(size);
  const std::optional<std::string> digest = Sha256OfFile(path);
  out["sha256"] = digest ? json(*digest) : json(nullptr);
  // The key is left out for a host build, and the text prints its link map part only when the key
  // is present. For an emulated image, null means that no regular file was found at the map's
  // path, which the text shows as "none beside it".
  if (emulated) {
    const std::string map = sim::LinkMapPathFor(path);
    out["link_map"] = std::filesystem::is_regular_file(map, error) ? json(map) : json(nullptr);
  }
  return out;
}

// Serves as the test EventsJson takes: reads, firmware calls, faults and stalls do not pass it.
bool IsWrite(sim::EventKind kind) {
  return kind == sim::EventKind::MmioWrite || kind == sim::EventKind::PortOut ||
         kind == sim::EventKind::MsrWrite;
}

// What each hardware target is, by access kind and address, as the machine describes it: a
// list names the same few registers over and over, and each is described once.
using TargetNames = std::map<std::pair<sim::EventKind, uint64_t>, std::string>;

// Looks the target up and asks the machine only on a miss. The kind is part of the key because the
// same number can mean different things: port 0x80 and MSR 0x80 are two targets. The returned
// reference stays good while names lives, since inserting into a std::map does not move its
// entries.
const std::string &TargetName(const sim::Platform &platform, TargetNames &names,
                              const sim::Event &event) {
  const std::pair<sim::EventKind, uint64_t> key{event.kind, event.target};
  auto found = names.find(key);
  if (found == names.end()) {
    found = names.emplace(key, platform.machine().DescribeTarget(event.kind, event.target)).first;
  }
  return found->second;
}

// One trace event as JSON, its target described from (and into) the names already made.
json EventJsonNamed(const sim::Platform &platform, const sim::Event &event, TargetNames &names) {
  // The largest case is a hardware access: time_ns, kind, target, device, width and value. A
  // member added to that branch should raise this number. The order of the members matters to the
  // text too, which searches for each one from just after the last and compares events side by
  // side.
  constexpr size_t kMostEventMembers = 6; // the time, the kind and a hardware access's four
  json out = ObjectWithRoom(kMostEventMembers);
  Append(out, "time_ns", event.time_ns);
  Append(out, "kind", sim::EventKindName(event.kind));
  if (event.kind == sim::EventKind::Service) {
    Append(out, "service", event.name);
    Append(out, "arguments", event.detail);
    Append(out, "status", sim::ServiceResultName(event.name, event.value));
  } else if (event.kind == sim::EventKind::Fault) {
    Append(out, "fault", event.name);
  } else if (event.kind == sim::EventKind::Stall) {
    // A stall uses the event's general fields in its own way: target goes out as a plain number
    // under before_access, not as a hexadecimal address, and value is a duration in nanoseconds.
    Append(out, "stall", event.name);
    Append(out, "before_access", event.target);
    Append(out, "stall_ns", event.value);
  } else {
    Append(out, "target", Hex(event.target));
    Append(out, "device", TargetName(platform, names, event));
    Append(out, "width", event.width);
    // Two hexadecimal digits for each byte of the access, so a 4-byte write of 1 is given 8 digits
    // and its width can be seen from the value.
    Append(out, "value", Hex(event.value, event.width * 2));
  }
  return out;
}

} // namespace

// The name cache lasts for this one call, so nothing is saved between calls; a list of events goes
// through EventsJson, which shares one cache.
json EventJson(const sim::Platform &platform, const sim::Event &event) {
  TargetNames names;
  return EventJsonNamed(platform, event, names);
}

namespace {

// An empty list with room for this many entries.
json ListWithRoom(size_t entries) {
  // The value must already be an array here: get_ref throws when the stored type is not the one
  // asked for.
  json list = json::array();
  list.get_ref<json::array_t &>().reserve(entries);
  return list;
}

// The trace's events of the kinds that pass the test, as JSON events.
template <typename Test> json EventsJson(const sim::Platform &platform, Test test) {
  const std::vector<sim::Event> &events = platform.trace().events();
  json out = ListWithRoom(static_cast<size_t>(std::count_if(
      events.begin(), events.end(), [&](const sim::Event &event) { return test(event.kind); })));
  TargetNames names;
  for (const sim::Event &event : events) {
    if (test(event.kind)) {
      out.push_back(EventJsonNamed(platform, event, names));
    }
  }
  return out;
}

json HardwareWrites(const sim::Platform &platform) {
  return EventsJson(platform, IsWrite);
}

json PmcHandshake(sim::Platform &platform) {
  sim::Pmc &pmc = platform.machine().pmc();
  json out;
  // The address is worked out after the boot, from the base the PCU model holds at that point, and
  // the whole trace is then matched against it.
  const uint64_t address = platform.machine().pcu().pmc_base() + sim::Pmc::kHandshake;
  out["register"] = Hex(address);
  uint64_t reads = 0;
  // Starts as an empty array, so a boot without writes gives [] and not null.
  json writes = json::array();
  for (const sim::Event &event : platform.trace().events()) {
    // Keeps events whose target lies in the register's four bytes: an access at offset 3 counts
    // and one at offset 4 does not. The target alone does not prove an MMIO access, so the kind is
    // tested below, and other kinds with a number in this range add nothing.
    if (event.target < address || event.target >= address + 4) {
      continue;
    }
    if (event.kind == sim::EventKind::MmioRead) {
      reads++;
    } else if (event.kind == sim::EventKind::MmioWrite) {
      writes.push_back({{"time_ns", event.time_ns},
                        {"width", event.width},
                        {"value", Hex(event.value, event.width * 2)}});
    }
  }
  out["reads"] = reads;
  out["writes"] = std::move(writes);
  out["requests_taken"] = pmc.requests().size();
  out["value_now"] = Hex(pmc.Peek(sim::Pmc::kHandshake), 8);
  return out;
}

// Goes through the MSRs that have an initial value and compares each with its value now. Unchanged
// ones are listed as well, with changed set to false, which the text marks as "(unchanged)".
json MsrChanges(sim::Platform &platform) {
  json out = json::array();
  const sim::MsrFile &msrs = platform.machine().msrs();
  for (const auto &[index, before] : msrs.initial()) {
    const uint64_t after = msrs.Peek(index);
    out.push_back({{"msr", Hex(index)},
                   {"before", Hex(before, 16)},
                   {"after", Hex(after, 16)},
                   {"changed", before != after}});
  }
  return out;
}

json Resets(sim::Platform &platform) {
  json out = json::array();
  for (const sim::ResetRequest &request : platform.machine().reset_control().requests()) {
    out.push_back({{"time_ns", request.time_ns}, {"value", Hex(request.value, 2)}});
  }
  return out;
}

json FirmwareCalls(const sim::Platform &platform) {
  return EventsJson(platform, [](sim::EventKind kind) { return kind == sim::EventKind::Service; });
}

// The transfers are rebuilt from the trace's controller accesses. PmicId searches this JSON form
// afterwards, so the keys and notation of I2cTransferJson matter to it as well.
json I2cTransfers(const sim::Platform &platform) {
  json out = json::array();
  for (const sim::I2cTransfer &transfer :
       sim::DecodeI2cTransfers(platform.trace(), platform.machine())) {
    out.push_back(I2cTransferJson(transfer));
  }
  return out;
}

// The PMIC ID as the entry point read it: the first read of register 0 of the PMIC on bus 6.
json PmicId(const json &transfers) {
  for (const json &transfer : transfers) {
    // Slave and register are compared as text, so these strings must match the digits and letter
    // case I2cTransferJson writes; another notation would match nothing and give null.
    if (transfer["bus"] == 6 && transfer["slave"] == "0x6E" && transfer["register"] == "0x00" &&
        transfer["direction"] == "read") {
      // The first matching read decides. If it failed, the result is "read failed" even when a
      // later read of the same register succeeded; null is left to mean that there was no such
      // read.
      return transfer["status"] == "ok" ? json(transfer["value"]) : json("read failed");
    }
  }
  return nullptr;
}

json PowerUnitWrites(sim::Platform &platform) {
  json out = json::array();
  for (const sim::PowerUnitWrite &write : platform.machine().power_unit().writes()) {
    out.push_back({{"time_ns", write.time_ns},
                   {"register", Hex(write.reg, 3)},
                   {"value", Hex(write.value, 8)}});
  }
  return out;
}

json ArbitrationViolations(sim::Platform &platform) {
  json out = json::array();
  for (const sim::ArbitrationViolation &violation : platform.machine().power_unit().violations()) {
    out.push_back({{"time_ns", violation.time_ns}, {"bus", violation.bus}});
  }
  return out;
}

json NvsFieldsWritten(sim::Platform &platform) {
  json out = json::array();
  for (const sim::NvsFieldValue &field :
       sim::ReadThermalNvsFields(platform.firmware(), platform.scenario())) {
    // Fields the driver did not write are left out, so the count in the text's title is the number
    // of fields written.
    if (field.written) {
      out.push_back({{"field", field.name},
                     {"offset", Hex(field.offset, 3)},
                     {"width", field.width},
                     {"value", field.value}});
    }
  }
  return out;
}

// Every line the UART sent, with the time its line end left the wire.
json SerialLogJson(const sim::Platform &platform) {
  json out = json::array();
  for (const LogLine &line : SimulatedSerialLog(platform).lines) {
    out.push_back({{"line", line.line_number},
                   {"ended_ns", line.at_ns},
                   {"text", ShownLogText(line.text)},
                   {"cut", line.cut}});
  }
  return out;
}

// Every write to port 0x80, by the driver's name for it.
json ProgressCodesJson(const sim::Platform &platform) {
  json out = json::array();
  for (const sim::ProgressCode &code : platform.progress_codes()) {
    // A value outside the driver's list is still reported, with null for its name and meaning; the
    // text tests the name for null and then says that the code is not in the list.
    const ProgressCodeInfo *info = FindProgressCode(code.value);
    out.push_back({{"time_ns", code.at_ns},
                   {"value", Hex(code.value, 2)},
                   {"name", info != nullptr ? json(info->name) : json(nullptr)},
                   {"meaning", info != nullptr ? json(info->meaning) : json(nullptr)}});
  }
  return out;
}

json Faults(const sim::Platform &platform) {
  json out = json::array();
  for (const sim::Fault &fault : platform.faults()) {
    json entry = {{"time_ns", fault.time_ns},
                  {"fault", fault.text},
                  {"kind", sim::FaultKindName(fault.kind)}};
    // Both keys are present only when there were repeats, and the text takes a missing count as 0.
    // It adds the count to the equal entries it folds: two equal faults in a row, the second with
    // 5 repeats, print one line and "6 more times" (2 - 1 + 5).
    if (fault.repeats != 0) {
      // Counted by the machine, not kept: the same fault again, this many more times.
      entry["repeated"] = fault.repeats;
      entry["last_repeat_ns"] = fault.last_repeat_ns;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Reads the arena as it stands when the report is built, so a buffer freed before then does not
// appear.
json PoolLeft(sim::Platform &platform) {
  json out = json::array();
  for (const auto &[address, buffer] : platform.firmware().arena().live_pool()) {
    out.push_back({{"address", Hex(address)},
                   {"size", buffer.size},
                   {"memory_type", buffer.memory_type},
                   {"allocated_by", buffer.owner}});
  }
  return out;
}

} // namespace

// Expands one entry of the driver's own progress code list into a table row, taking the name from
// the identifier itself. A code added to that list appears here without another edit.
#define PROGRESS_CODE_ROW(Name, Value, Meaning) {.value = Value, .name = #Name, .meaning = Meaning},
const ProgressCodeInfo kProgressCodes[] = {THERMAL_PROGRESS_CODES(PROGRESS_CODE_ROW)};
#undef PROGRESS_CODE_ROW

// Returns a pointer into the static table, which the caller must not free and may keep. Should two
// rows share a value, the first one is found.
const ProgressCodeInfo *FindProgressCode(uint8_t value) {
  for (const ProgressCodeInfo &code : kProgressCodes) {
    if (code.value == value) {
      return &code;
    }
  }
  return nullptr;
}

// The global the settings are read from.
constexpr char kSettingsSymbol[] = "mThermalSettings";

// Gives null in three cases: the platform has no image, the image does not know the symbol, or the
// read is refused. The entry section of the text tells a refused read from the others by looking
// for kSettingsReader in the fault texts.
json ThermalSettingsJson(const sim::Platform &platform) {
  const sim::LoadedImage *image = platform.image();
  // Without an image this stays null, so the test below stops at its first half and never uses the
  // image pointer.
  const void *settings = image != nullptr ? image->Symbol(kSettingsSymbol) : nullptr;
  THERMAL_SETTINGS copy;
  // A link map may place the symbol anywhere: it is read only where the image could read it.
  if (settings == nullptr || !image->Read(settings, &copy, kSettingsReader)) {
    return nullptr;
  }
  return SettingsJson(copy);
}

// Gathers the sections one after another, and the order of these lines is the order of the
// document's keys. The text looks the sections up by these names, so a renamed key must be changed
// there too.
json BuildReport(sim::Platform &platform, const RunResult &result) {
  Members out;
  out.emplace_back("scenario", ScenarioSummary(platform.scenario()));
  out.emplace_back("driver_image", DriverImageJson(platform));
  // The status means something only if the entry point returned; otherwise a fixed text takes its
  // place.
  out.emplace_back("entry_status",
                   result.entry_returned ? sim::StatusName(result.entry_status) : "did not return");
  out.emplace_back("ready_to_boot_signalled", result.ready_to_boot_signalled);
  // Must come before the faults are gathered further down: a fault recorded when this read is
  // refused is then in the list, where the text looks for the reason the settings are missing.
  out.emplace_back("thermal_settings", ThermalSettingsJson(platform));
  out.emplace_back("pmc_handshake", PmcHandshake(platform));
  out.emplace_back("msrs", MsrChanges(platform));
  out.emplace_back("i2c_transfers", I2cTransfers(platform));
  // out.back() is the i2c_transfers section just added, so no line may come between the two.
  // PmicId returns its own value before the new entry is added, so growth of the list cannot
  // disturb what it reads.
  out.emplace_back("PmicId", PmicId(out.back().second));
  out.emplace_back("power_unit_writes", PowerUnitWrites(platform));
  out.emplace_back("arbitration_violations", ArbitrationViolations(platform));
  out.emplace_back("global_nvs_written", NvsFieldsWritten(platform));
  out.emplace_back("acpi", AcpiTablesReport(platform));
  out.emplace_back("hardware_writes", HardwareWrites(platform));
  out.emplace_back("resets_requested", Resets(platform));
  out.emplace_back("firmware_calls", FirmwareCalls(platform));
  out.emplace_back("pool_left_allocated", PoolLeft(platform));
  out.emplace_back("serial_log", SerialLogJson(platform));
  out.emplace_back("progress_codes", ProgressCodesJson(platform));
  out.emplace_back("faults", Faults(platform));
  // A braced list of pairs that each begin with a string becomes a JSON object, here with three
  // keys that the text reads by name.
  out.emplace_back("virtual_time_ns", json{{"entry_point", platform.entry_ns()},
                                           {"ready_to_boot", platform.ready_to_boot_ns()},
                                           {"total", platform.machine().now_ns()}});
  out.emplace_back("time_budget", TimeBudget(platform));
  out.emplace_back("trace_events", platform.trace().size());
  // Room for the trace that the tools add beside the report.
  return ObjectOf(std::move(out), 1);
}

// The test accepts every kind, so the list has one entry for each event of the trace, in the same
// order.
json TraceJson(const sim::Platform &platform) {
  return EventsJson(platform, [](sim::EventKind) { return true; });
}

} // namespace report
