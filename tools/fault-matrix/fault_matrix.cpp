#include "fault_matrix.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "sim/firmware/acpi_tables.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/platform.h"
#include "sim/pmic_slot_call.h"
#include "sim/scenario.h"

namespace fault_matrix {

namespace {

constexpr size_t kShownFaultChars = 90;
constexpr uint8_t kPmicBus = 6;
// A spin is stopped sooner here than by the default budget, to keep the matrix quick to make.
constexpr const char *kShortBudget = R"("time_budget_ns": 20000000)";

struct FaultCase {
  const char *group;
  const char *name;
  const char *json; // the scenario, as thermal-sim --scenario reads it
};

// Each modelled fault once, by what it breaks. The ready-to-boot rows of the table removal
// need the thermal framework disabled, so those faults come with it.
const FaultCase kFaults[] = {
    {"none", "the default machine", "{}"},
    {"controller", "bus-6 controller stays busy",
     R"({"i2c_controllers": {"6": {"stuck_busy": true}}})"},
    {"controller", "bus-6 controller never enables",
     R"({"i2c_controllers": {"6": {"never_enabled": true}}})"},
    {"controller", "bus-6 controller never reports a disable",
     R"({"i2c_controllers": {"6": {"never_disabled": true}}})"},
    {"controller", "bus-6 controller switched off",
     R"({"i2c_controllers": {"6": {"switched_off": true}}})"},
    {"controller", "bus-6 controller hidden, NVS copy elsewhere",
     R"({"i2c_controllers": {"6": {"hidden": true, "nvs_slot": "0xFE9F0000"}}})"},
    {"controller", "bus-6 controller decoding off",
     R"({"i2c_controllers": {"6": {"memory_decoding": false}}})"},
    {"slave", "PMIC absent", R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "absent": true}]})"},
    {"slave", "PMIC never returns data",
     R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "never_returns_data": true}]})"},
    {"slave", "PMIC refuses data bytes",
     R"({"i2c_slaves": [{"bus": 6, "address": "0x6E", "refuses_data": true}]})"},
    {"slave", "PMIC ID read fails",
     R"({"pmic": {"failing_reads": [{"bus": 6, "slave": "0x6E", "register": 0}]}})"},
    {"slave", "PMIC drops threshold writes",
     R"({"pmic": {"dropped_writes": [{"bus": 6, "slave": "0x6E", "register": "0x98"}, {"bus": 6, "slave": "0x6E", "register": "0x91"}]}})"},
    {"semaphore", "never granted", R"({"power_unit": {"never_granted": true}})"},
    {"semaphore", "granted after 20 ms", R"({"power_unit": {"grant_latency_ns": 20000000}})"},
    {"semaphore", "not required", R"({"power_unit": {"semaphore_required": false}})"},
    {"PMC", "busy for ever", R"({"pmc": {"busy_stuck": true}})"},
    {"PMC", "request never taken", R"({"pmc": {"request_stuck": true}})"},
    {"protocols", "no thermal policy (defaults)", R"({"thermal_policy": null})"},
    {"protocols", "no Global NVS", R"({"nvs": null})"},
    {"protocols", "Global NVS with a null interface",
     R"({"null_interfaces": ["GLOBAL_NVS_AREA_PROTOCOL"]})"},
    {"protocols", "no ACPI Support", R"({"acpi": {"support_protocol": false}})"},
    {"protocols", "no ACPI Table (framework off)",
     R"({"thermal_policy": {"ThermalFrameworkEnable": 0}, "acpi": {"table_protocol": false}})"},
    {"protocols", "no ACPI SDT (framework off)",
     R"({"thermal_policy": {"ThermalFrameworkEnable": 0}, "acpi": {"sdt_protocol": false}})"},
    {"protocols", "no platform config", R"({"platform_config_flag": null})"},
    {"services", "first AllocatePool fails",
     R"({"service_failures": [{"service": "AllocatePool", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}]})"},
    {"services", "every FreePool fails",
     R"({"service_failures": [{"service": "FreePool", "status": "EFI_INVALID_PARAMETER"}]})"},
    {"services", "LocateHandleBuffer fails",
     R"({"service_failures": [{"service": "LocateHandleBuffer", "status": "EFI_OUT_OF_RESOURCES"}]})"},
    {"services", "every LocateProtocol warns",
     R"({"service_failures": [{"service": "LocateProtocol", "status": "EFI_WARN_UNKNOWN_GLYPH"}]})"},
    {"services", "CreateEventEx fails",
     R"({"service_failures": [{"service": "CreateEventEx", "status": "EFI_OUT_OF_RESOURCES"}]})"},
    {"services", "CloseEvent fails",
     R"({"service_failures": [{"service": "CloseEvent", "status": "EFI_INVALID_PARAMETER"}]})"},
    {"services", "SetAcpiTable fails",
     R"({"service_failures": [{"service": "SetAcpiTable", "status": "EFI_OUT_OF_RESOURCES"}]})"},
    {"services", "PublishTables fails",
     R"({"service_failures": [{"service": "PublishTables", "status": "EFI_DEVICE_ERROR"}]})"},
    {"services", "GetAcpiTable fails (framework off)",
     R"({"thermal_policy": {"ThermalFrameworkEnable": 0}, "service_failures": [{"service": "GetAcpiTable", "status": "EFI_DEVICE_ERROR"}]})"},
    {"services", "UninstallAcpiTable fails (framework off)",
     R"({"thermal_policy": {"ThermalFrameworkEnable": 0}, "service_failures": [{"service": "UninstallAcpiTable", "status": "EFI_DEVICE_ERROR"}]})"},
    {"firmware volume", "no volumes", R"({"firmware_volumes": null})"},
    {"firmware volume", "ReadSection error on the second section",
     R"({"service_failures": [{"service": "ReadSection", "call": 2, "status": "EFI_DEVICE_ERROR"}]})"},
    {"firmware volume", "ReadSection warning on the second section",
     R"({"service_failures": [{"service": "ReadSection", "call": 2, "status": "EFI_WARN_WRITE_FAILURE"}]})"},
    {"firmware volume", "ReadFile fails",
     R"({"service_failures": [{"service": "ReadFile", "status": "EFI_VOLUME_CORRUPTED"}]})"},
    {"firmware volume", "KzonTab Length below 36",
     R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"table": "KzonTab", "header_length": 35}, {"table": "CpuKzon"}, {"table": "LowPwrM"}]}]}]})"},
    {"firmware volume", "KzonTab shorter than its header",
     R"({"firmware_volumes": [{"files": [{"name": "thermal_tables", "sections": [{"table": "KzonTab", "truncate": 30}, {"table": "CpuKzon"}, {"table": "LowPwrM"}]}]}]})"},
    {"HOBs", "no HOB list", R"({"hob_list": false})"},
    {"HOBs", "platform-info HOB length not a multiple of 8",
     R"({"hob_overrides": [{"index": 1, "length": 196}]})"},
    {"HOBs", "platform-info HOB length 0", R"({"hob_overrides": [{"index": 1, "length": 0}]})"},
    {"HOBs", "platform-info record shorter than its fields",
     R"({"platform_info": {"record_size": 168}})"},
    {"HOBs", "raw list without its end", R"({"hob_bytes": [4, 0, 24, 0, 0, 0, 0, 0]})"},
    {"time", "ACPI I/O base moved: the delay's timer port never counts", nullptr},
};

struct Outcome {
  std::string result;
  std::string hardware;
  std::string tables;
  std::string faults;
  std::string pool;
  std::string time;
  std::string note;
  bool operator==(const Outcome &) const = default;
};

std::string Scenario(const FaultCase &c) {
  if (c.json != nullptr) {
    return c.json;
  }
  return std::string(R"({"acpi_base": "0x800", )") + kShortBudget + "}";
}

std::string Escape(const std::string &text) {
  std::string out;
  for (const char ch : text) {
    out += ch == '|' ? std::string("\\|") : std::string(1, ch);
  }
  return out;
}

std::string Duration(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

// Writes by kind, and the PMIC register writes on bus 6 that were kept and lost, in
// [first, last) of the trace; transfers [before, transfers.size()) belong to the phase.
std::string Hardware(const sim::Platform &platform, size_t first, size_t last,
                     const std::vector<sim::I2cTransfer> &transfers, size_t before, size_t *lost) {
  size_t mmio = 0;
  size_t ports = 0;
  size_t msrs = 0;
  const auto &events = platform.trace().events();
  for (size_t i = first; i < last; i++) {
    mmio += events[i].kind == sim::EventKind::MmioWrite;
    ports += events[i].kind == sim::EventKind::PortOut;
    msrs += events[i].kind == sim::EventKind::MsrWrite;
  }
  std::set<std::tuple<uint8_t, uint16_t, uint8_t>> dropped;
  for (const sim::PmicRegisterRef &ref : platform.scenario().pmic.dropped_writes) {
    dropped.insert({ref.bus, ref.slave, ref.reg});
  }
  size_t kept = 0;
  *lost = 0;
  for (size_t i = before; i < transfers.size(); i++) {
    const sim::I2cTransfer &t = transfers[i];
    if (t.bus != kPmicBus || t.dir != sim::I2cDir::Write) {
      continue;
    }
    const bool arrived =
        t.status == sim::I2cTransferStatus::Ok && !dropped.contains({t.bus, t.slave, t.reg});
    kept += arrived;
    *lost += !arrived;
  }
  return std::to_string(mmio) + " MMIO, " + std::to_string(ports) + " port, " +
         std::to_string(msrs) + " MSR writes; PMIC writes " + std::to_string(kept) + " kept, " +
         std::to_string(*lost) + " lost";
}

std::string Shown(const std::string &text) {
  return text.size() > kShownFaultChars ? text.substr(0, kShownFaultChars) + "..." : text;
}

// How many (the repeats the machine only counted included), the first and, when it differs,
// the last (a stopped boot's budget fault).
std::string Faults(const sim::Platform &platform, size_t before, uint64_t count_before) {
  const auto &faults = platform.faults();
  const uint64_t count = platform.machine().fault_count() - count_before;
  if (count == 0) {
    return "none";
  }
  // Only repeats of earlier texts, counted on their copies: the latest names them.
  const std::string &last = platform.machine().latest_fault().text;
  const std::string &first = faults.size() == before ? last : faults[before].text;
  std::string text = std::to_string(count) + ": " + Shown(first);
  if (last != first) {
    text += "; last: " + Shown(last);
  }
  return text;
}

std::string Tables(sim::Platform &platform) {
  size_t published = 0;
  const auto &tables = platform.firmware().acpi_tables().tables();
  for (const sim::InstalledAcpiTable &table : tables) {
    published += table.published;
  }
  return std::to_string(tables.size()) + " (" + std::to_string(published) + " published)";
}

std::string Pool(const sim::Platform &platform) {
  const auto &live = const_cast<sim::Platform &>(platform).firmware().arena().live_pool();
  if (live.empty()) {
    return "none";
  }
  uint64_t bytes = 0;
  for (const auto &[address, buffer] : live) {
    bytes += buffer.size;
  }
  return std::to_string(live.size()) + " (" + std::to_string(bytes) + " bytes)";
}

// What one phase did: the trace from first on, the faults from faults_before on.
Outcome Measure(sim::Platform &platform, const std::string &result, size_t first,
                size_t faults_before, uint64_t fault_count_before, size_t transfers_before,
                uint64_t ns) {
  const std::vector<sim::I2cTransfer> transfers =
      sim::DecodeI2cTransfers(platform.trace(), platform.machine());
  size_t lost = 0;
  Outcome out{.result = result,
              .hardware = Hardware(platform, first, platform.trace().size(), transfers,
                                   transfers_before, &lost),
              .tables = Tables(platform),
              .faults = Faults(platform, faults_before, fault_count_before),
              .pool = Pool(platform),
              .time = Duration(ns)};
  const bool reported_success =
      result == "EFI_SUCCESS" || result == "ran" || result.rfind("returned", 0) == 0;
  if (reported_success && lost != 0) {
    out.note = "success reported although " + std::to_string(lost) + " PMIC write" +
               (lost == 1 ? " was" : "s were") + " lost";
  }
  return out;
}

struct Row {
  std::string phase;
  Outcome outcome;
};

std::vector<Row> RunEntryAndReadyToBoot(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  std::vector<Row> rows;
  const EFI_STATUS status = platform.Boot();
  const std::string result = platform.image_stopped() ? "did not return" : sim::StatusName(status);
  rows.push_back({"entry point", Measure(platform, result, platform.entry_trace_start(), 0, 0, 0,
                                         platform.entry_ns())});
  if (platform.image_stopped() || status != EFI_SUCCESS) {
    return rows;
  }
  const size_t faults_before = platform.faults().size();
  const uint64_t fault_count_before = platform.machine().fault_count();
  const size_t transfers_before =
      sim::DecodeI2cTransfers(platform.trace(), platform.machine()).size();
  platform.SignalReadyToBoot();
  const bool ran = !platform.firmware().events().empty() &&
                   platform.firmware().events().front()->notifications != 0;
  rows.push_back(
      {"ready-to-boot",
       Measure(platform, ran ? (platform.image_stopped() ? "stopped" : "ran") : "not registered",
               platform.ready_to_boot_trace_start(), faults_before, fault_count_before,
               transfers_before, platform.ready_to_boot_ns())});
  return rows;
}

// A slot call after the entry point: ReadRegister 0x00, the PMIC ID, through the selected table.
Row RunSlotCall(const sim::Scenario &scenario) {
  sim::Platform platform(scenario);
  platform.Boot();
  const size_t faults_before = platform.faults().size();
  const uint64_t fault_count_before = platform.machine().fault_count();
  const size_t transfers_before =
      sim::DecodeI2cTransfers(platform.trace(), platform.machine()).size();
  try {
    const sim::PmicSlotCall call = sim::CallPmicSlot(platform, "ReadRegister", {"0x00"});
    const std::string result =
        !call.returned ? "did not return"
                       : (call.result ? "returned " + sim::HexString(*call.result) : "returned");
    return {"slot ReadRegister 0x00",
            Measure(platform, result, call.trace_start, faults_before, fault_count_before,
                    transfers_before, call.elapsed_ns)};
  } catch (const sim::PmicSlotError &error) {
    return {"slot ReadRegister 0x00",
            Outcome{.result = std::string("not callable: ") + error.what()}};
  }
}

std::string Cells(const Outcome &o) {
  return Escape(o.result) + " | " + o.hardware + " | " + o.tables + " | " + Escape(o.faults) +
         " | " + o.pool + " | " + o.time + " | " + o.note;
}

} // namespace

std::string Generate() {
  std::ostringstream out;
  out << "# Fault matrix\n\n"
         "<!-- Generated by scripts/fault-matrix from runs of the host build; do not edit. The\n"
         "     test FaultMatrix.DocumentIsCurrent fails when this file is out of date. -->\n\n"
         "Every modelled fault, run on the simulated platform, in each phase where it matters:\n"
         "the entry point, ready-to-boot, and a PMIC slot call (`ReadRegister 0x00` through the\n"
         "selected table, after the entry point). A phase is listed for a fault when its outcome\n"
         "differs from the default machine's; the entry point always is. Each row gives the\n"
         "phase's result, the writes that reached the hardware (a PMIC register write on bus 6\n"
         "counts as lost when the controller reported no success or the PMIC did not keep the\n"
         "value), the ACPI tables installed after the phase, the faults and arbitration\n"
         "violations the platform recorded (how many, the first and the last), the pool\n"
         "buffers left allocated after the phase, and the phase's virtual time. Where the driver\n"
         "reports success although writes were lost, the note says so: the driver does not act\n"
         "on the statuses of the threshold writes, by design.\n\n"
         "A spinning boot (the last row) runs with a virtual-time budget of 20 ms here, to keep\n"
         "the matrix quick to make; the default budget is 1 s.\n\n"
         "| group | fault | phase | result | reached the hardware | ACPI tables installed | "
         "faults and violations | pool left | virtual time | note |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n";
  std::vector<Row> baseline;
  for (const FaultCase &c : kFaults) {
    const sim::Scenario scenario = sim::ParseScenarioJson(Scenario(c));
    std::vector<Row> rows = RunEntryAndReadyToBoot(scenario);
    rows.push_back(RunSlotCall(scenario));
    const bool is_baseline = baseline.empty();
    if (is_baseline) {
      baseline = rows;
    }
    for (size_t i = 0; i < rows.size(); i++) {
      const bool first = i == 0;
      const bool as_baseline = std::any_of(baseline.begin(), baseline.end(), [&](const Row &b) {
        return b.phase == rows[i].phase && b.outcome == rows[i].outcome;
      });
      if (!first && !is_baseline && as_baseline) {
        continue; // this phase goes as on the default machine
      }
      out << "| " << (first ? c.group : "") << " | " << (first ? c.name : "") << " | "
          << rows[i].phase << " | " << Cells(rows[i].outcome) << " |\n";
    }
  }
  out << "\nThe scenarios, as `thermal-sim --scenario` reads them:\n\n";
  for (const FaultCase &c : kFaults) {
    out << "- " << c.group << ", " << c.name << ": `" << Scenario(c) << "`\n";
  }
  return out.str();
}

} // namespace fault_matrix
