// The seeded scenario corpus: fixed by its seed, spread over what changes the driver's path, and
// mostly booting far.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "driver/acpi/ThermalTables.h"
#include "driver/thermal/ThermalPolicy.h"
#include "driver/uefi/FirmwareVolume2.h"
#include "sim/hardware/pmic/pmic_models.h"
#include "sim/platform.h"
#include "support/scenario_corpus.h"

namespace {

constexpr uint64_t kCorpusSeed = 0x7E57C0DE;
constexpr size_t kCorpusSize = 500;

const std::vector<test::CorpusCase> &Corpus() {
  static const std::vector<test::CorpusCase> corpus =
      test::GenerateCorpus(kCorpusSeed, kCorpusSize);
  return corpus;
}

TEST(ScenarioCorpus, IsFixedBySeedAndALongerCorpusExtendsAShorterOne) {
  const std::vector<test::CorpusCase> first = test::GenerateCorpus(kCorpusSeed, 40);
  const std::vector<test::CorpusCase> again = test::GenerateCorpus(kCorpusSeed, 40);
  const std::vector<test::CorpusCase> other = test::GenerateCorpus(kCorpusSeed + 1, 40);
  size_t same_as_other = 0;
  std::set<std::string> names;
  for (size_t i = 0; i < first.size(); i++) {
    EXPECT_EQ(first[i].json, again[i].json);
    EXPECT_EQ(first[i].name, again[i].name);
    EXPECT_EQ(first[i].json, Corpus()[i].json);
    same_as_other += first[i].json == other[i].json;
    EXPECT_TRUE(first[i].name.starts_with(std::to_string(i / 100) + std::to_string(i / 10 % 10) +
                                          std::to_string(i % 10) + "-"))
        << first[i].name;
    names.insert(first[i].name);
  }
  EXPECT_EQ(same_as_other, 0u);
  EXPECT_EQ(names.size(), first.size());
  // The draws themselves, pinned: a generator that changed would change every corpus.
  test::SplitMix64 rng(0);
  EXPECT_EQ(rng.Next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.Next(), 0x6E789E6AA1B965F4ULL);
}

// The tables file of the default machine, for telling a changed one apart.
const sim::FvFileScenario *TablesFile(const sim::Scenario &scenario) {
  for (const sim::FirmwareVolumeScenario &volume : scenario.firmware_volumes) {
    for (const sim::FvFileScenario &file : volume.files) {
      if (GuidsEqual(file.name, THERMAL_TABLES_FILE_GUID)) {
        return &file;
      }
    }
  }
  return nullptr;
}

bool AnySection(const sim::Scenario &scenario,
                const std::function<bool(const sim::FvSectionScenario &)> &test) {
  const sim::FvFileScenario *file = TablesFile(scenario);
  return file != nullptr && std::any_of(file->sections.begin(), file->sections.end(), test);
}

const sim::I2cSlaveScenario *Slave(const sim::Scenario &scenario, uint16_t address) {
  for (const sim::I2cSlaveScenario &slave : scenario.i2c_slaves) {
    if (slave.bus == 6 && slave.address == address) {
      return &slave;
    }
  }
  return nullptr;
}

// What each fault kind must have changed in the parsed scenario.
const std::map<std::string, std::function<bool(const sim::Scenario &)>> &FaultChecks() {
  using S = const sim::Scenario &;
  static const std::map<std::string, std::function<bool(S)>> checks = {
      {"pmcbusy", [](S s) { return s.pmc.busy_ns > 0; }},
      {"pmcstuck", [](S s) { return s.pmc.busy_stuck; }},
      {"pmcslow", [](S s) { return s.pmc.request_latency_ns >= 50000; }},
      {"pmcreqstuck", [](S s) { return s.pmc.request_stuck; }},
      {"pmcreset", [](S s) { return s.pmc.handshake_reset != 0; }},
      {"semslow", [](S s) { return s.power_unit.grant_latency_ns >= 60000; }},
      {"semnever", [](S s) { return s.power_unit.never_granted; }},
      {"semoff", [](S s) { return !s.power_unit.semaphore_required; }},
      {"semheld",
       [](S s) {
         const auto reg = s.power_unit.registers.find(0x10E);
         return reg != s.power_unit.registers.end() && (reg->second & 1) != 0;
       }},
      {"pmicabsent", [](S s) { return Slave(s, 0x6E) != nullptr && Slave(s, 0x6E)->absent; }},
      {"pmicsilent",
       [](S s) { return Slave(s, 0x6E) != nullptr && Slave(s, 0x6E)->never_returns_data; }},
      {"pmicslow",
       [](S s) { return Slave(s, 0x6E) != nullptr && Slave(s, 0x6E)->read_stretch_ns > 0; }},
      {"pmicnack",
       [](S s) {
         return std::any_of(s.i2c_slaves.begin(), s.i2c_slaves.end(),
                            [](const sim::I2cSlaveScenario &slave) { return slave.refuses_data; });
       }},
      {"pmicreadfail", [](S s) { return !s.pmic.failing_reads.empty(); }},
      {"pmicdrop", [](S s) { return !s.pmic.dropped_writes.empty(); }},
      {"pmicmismatch",
       [](S s) {
         const uint32_t board_type = s.platform_info ? s.platform_info->pmic_type & 0xFF : 0;
         return s.pmic.variant.has_value() && *s.pmic.variant != board_type;
       }},
      {"i2chidden", [](S s) { return s.i2c_controllers[6].hidden; }},
      {"i2coff", [](S s) { return s.i2c_controllers[6].switched_off; }},
      {"i2cbusy", [](S s) { return s.i2c_controllers[6].stuck_busy; }},
      {"i2cnoenable", [](S s) { return s.i2c_controllers[6].never_enabled; }},
      {"i2cnodisable", [](S s) { return s.i2c_controllers[6].never_disabled; }},
      {"i2cundecoded", [](S s) { return !s.i2c_controllers[6].memory_decoding; }},
      {"i2cmoved", [](S s) { return s.i2c_controllers[6].bar0 != 0xFE970000; }},
      {"i2cslowenable", [](S s) { return s.i2c_controllers[6].enable_latency_ns >= 10000; }},
      {"nohob", [](S s) { return !s.hob_list; }},
      {"noinfo", [](S s) { return !s.platform_info; }},
      {"nvsmissing", [](S s) { return !s.nvs_protocol; }},
      {"noplatcfg", [](S s) { return !s.platform_config_flag; }},
      {"noacpisupport", [](S s) { return !s.acpi.support_protocol; }},
      {"noacpitable", [](S s) { return !s.acpi.table_protocol; }},
      {"noacpisdt", [](S s) { return !s.acpi.sdt_protocol; }},
      {"acpipre", [](S s) { return !s.acpi.installed_tables.empty(); }},
      {"fvnone", [](S s) { return s.firmware_volumes.empty(); }},
      {"fvnofile", [](S s) { return !s.firmware_volumes.empty() && TablesFile(s) == nullptr; }},
      {"fvsecterr",
       [](S s) {
         return AnySection(s, [](const sim::FvSectionScenario &section) {
           return EFI_ERROR(section.read_status);
         });
       }},
      {"fvsectwarn",
       [](S s) {
         return AnySection(s, [](const sim::FvSectionScenario &section) {
           return section.read_status != 0 && !EFI_ERROR(section.read_status);
         });
       }},
      {"fvbadtable",
       [](S s) {
         return AnySection(s, [](const sim::FvSectionScenario &section) {
           const std::vector<uint8_t> &data = section.data;
           return section.type == EFI_SECTION_RAW &&
                  (data.size() < 36 || (data[4] | data[5] << 8 | data[6] << 16 |
                                        uint32_t(data[7]) << 24) != data.size());
         });
       }},
      {"fvshuffled",
       [](S s) {
         const sim::FvFileScenario *file = TablesFile(s);
         const sim::FvFileScenario standard = sim::ThermalTablesFile();
         if (file == nullptr || file->sections.size() != standard.sections.size()) {
           return file != nullptr;
         }
         for (size_t i = 0; i < standard.sections.size(); i++) {
           if (file->sections[i].type != standard.sections[i].type ||
               file->sections[i].data != standard.sections[i].data) {
             return true;
           }
         }
         return false;
       }},
  };
  return checks;
}

// Stepping classes as the driver reads the revision ID: 0 and 1, above 1, unknown (bit 6).
std::string SteppingClass(uint8_t revision) {
  if ((revision & 0x40) != 0) {
    return "unknown";
  }
  const unsigned stepping = 8 * ((revision >> 4) & 3) + 4 * (revision >> 7) + ((revision >> 2) & 3);
  return stepping <= 1 ? "early" : "later";
}

TEST(ScenarioCorpus, SpreadsOverPolicyBoardsPmicsFirmwareSteppingsAndFaults) {
  std::map<uint32_t, size_t> pmic_types;
  std::map<uint32_t, size_t> model_variants;
  std::map<uint8_t, size_t> boards;
  std::map<std::string, size_t> policies;
  std::map<std::string, size_t> steppings;
  std::map<std::string, size_t> faults;
  size_t uefi1 = 0;
  size_t no_info = 0;
  size_t clean = 0;
  for (const test::CorpusCase &c : Corpus()) {
    const sim::Scenario &s = c.scenario;
    if (s.platform_info) {
      pmic_types[s.platform_info->pmic_type < 5 ? s.platform_info->pmic_type : 5]++;
      boards[s.platform_info->board_id]++;
    } else {
      no_info++;
    }
    model_variants[sim::PmicModelVariant(s)]++;
    policies[!s.thermal_policy                                           ? "none"
             : (*s.thermal_policy)[POLICY_THERMAL_FRAMEWORK_ENABLE] == 1 ? "enabled"
                                                                         : "other"]++;
    steppings[SteppingClass(s.soc_revision)]++;
    uefi1 += s.firmware_revision >> 16 < 2;
    clean += c.faults.empty();
    for (const std::string &fault : c.faults) {
      faults[fault]++;
      ASSERT_TRUE(FaultChecks().contains(fault)) << fault;
      EXPECT_TRUE(FaultChecks().at(fault)(s)) << c.name << " lacks " << fault << ":\n" << c.json;
    }
  }
  const size_t n = Corpus().size();
  for (uint32_t type = 0; type <= 5; type++) { // 5: any type past the five variants
    EXPECT_GE(pmic_types[type], n / 20) << "PMIC type " << type;
  }
  for (uint32_t variant = 0; variant < 5; variant++) {
    EXPECT_GE(model_variants[variant], n / 20) << "variant model " << variant;
  }
  for (uint8_t board : {0x01, 0x09, 0x0A}) {
    EXPECT_GE(boards[board], n / 10) << "board " << int(board);
  }
  EXPECT_GE(boards.size(), 10u);
  EXPECT_GE(no_info, 1u);
  EXPECT_GE(uefi1, n / 10);
  EXPECT_LE(uefi1, n / 3);
  EXPECT_GE(policies["none"], n / 5);
  EXPECT_GE(policies["enabled"], n / 5);
  EXPECT_GE(policies["other"], n / 20);
  for (const char *stepping : {"early", "later", "unknown"}) {
    EXPECT_GE(steppings[stepping], n / 20) << stepping;
  }
  EXPECT_GE(clean, n / 4);
  EXPECT_LE(clean, n / 2);
  for (const std::string &kind : test::CorpusFaultKinds()) {
    EXPECT_GE(faults[kind], 1u) << kind;
    EXPECT_TRUE(FaultChecks().contains(kind)) << kind << " has no check here";
  }
}

TEST(ScenarioCorpus, MostCasesGetThroughReadyToBootOnTheHostBuild) {
  size_t entry_success = 0;
  size_t handler_ran = 0;
  for (const test::CorpusCase &c : Corpus()) {
    sim::Platform platform(c.scenario, sim::Platform::HostImagePath());
    const EFI_STATUS status = platform.Boot();
    if (status != EFI_SUCCESS) {
      EXPECT_FALSE(c.faults.empty()) << c.name << " fails without a fault:\n" << c.json;
      continue;
    }
    entry_success++;
    platform.SignalReadyToBoot();
    handler_ran += platform.trace().size() > platform.ready_to_boot_trace_start();
    if (c.faults.empty()) {
      EXPECT_TRUE(platform.faults().empty())
          << c.name << ": " << platform.faults().front().text << "\n"
          << c.json;
    }
  }
  const size_t n = Corpus().size();
  EXPECT_GE(entry_success, n * 85 / 100);
  EXPECT_GE(handler_ran, n * 60 / 100);
}

} // namespace
