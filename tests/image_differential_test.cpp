// The seeded scenario corpus, and the differential that boots each scenario on the host module
// and on the firmware image and wants the same trace, statuses, faults and memory from both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "driver/acpi/ThermalTables.h"
#include "driver/thermal/ThermalPolicy.h"
#include "driver/uefi/FirmwareVolume2.h"
#include "sim/hardware/host_bridge.h"
#include "sim/hardware/pmic/pmic_models.h"
#include "sim/hardware/power_unit.h"
#include "sim/platform.h"
#include "support/example_scenarios.h"
#include "support/image_differential.h"
#include "support/scenario_corpus.h"

namespace {

// Seed and size are fixed together, because the minimum counts asserted further down are checked
// against the one corpus they produce. A new seed gives different scenarios at every index, while
// a larger size keeps the existing ones and adds more after them.
constexpr uint64_t kCorpusSeed = 0x7E57C0DE;
constexpr size_t kCorpusSize = 500;

// Generated on first use and kept for the whole process, so the tests share one corpus instead of
// building 500 cases each. Callers get a reference to the static vector, and references to its
// cases stay valid between tests.
const std::vector<test::CorpusCase> &Corpus() {
  static const std::vector<test::CorpusCase> corpus =
      test::GenerateCorpus(kCorpusSeed, kCorpusSize);
  return corpus;
}

// Compares three short corpora of 40 index by index: the same seed must give equal cases, the next
// seed must give none equal at the same index, and the first 40 cases of the full corpus must
// match. Case i may therefore depend on the seed and i, but not on the requested size.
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
    // The name starts with the index padded to three digits, so case 7 begins with "007-" and case
    // 39 with "039-".
    EXPECT_TRUE(first[i].name.starts_with(std::to_string(i / 100) + std::to_string(i / 10 % 10) +
                                          std::to_string(i % 10) + "-"))
        << first[i].name;
    names.insert(first[i].name);
  }
  EXPECT_EQ(same_as_other, 0u);
  // The set drops duplicates, so equal sizes mean the names are distinct. JsonOf finds a case by
  // name alone and returns the first match.
  EXPECT_EQ(names.size(), first.size());
  // The draws themselves, pinned: a generator that changed would change every corpus.
  test::SplitMix64 rng(0);
  EXPECT_EQ(rng.Next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.Next(), 0x6E789E6AA1B965F4ULL);
}

// The tables file of the default machine, for telling a changed one apart.
const sim::FvFileScenario *TablesFile(const sim::Scenario &scenario) {
  // Returns the first match in volume order, then file order. The pointer leads into the scenario
  // passed in and must not outlive it.
  for (const sim::FirmwareVolumeScenario &volume : scenario.firmware_volumes) {
    for (const sim::FvFileScenario &file : volume.files) {
      if (GuidsEqual(file.name, THERMAL_TABLES_FILE_GUID)) {
        return &file;
      }
    }
  }
  return nullptr;
}

// False when the scenario has no tables file, so a section fault counts as present only if the
// file is still there to carry it.
bool AnySection(const sim::Scenario &scenario,
                const std::function<bool(const sim::FvSectionScenario &)> &test) {
  const sim::FvFileScenario *file = TablesFile(scenario);
  return file != nullptr && std::any_of(file->sections.begin(), file->sections.end(), test);
}

// Looks only at bus 6, so a device with the same address on another bus is not found. The result
// is null when there is none, and the checks below test for that before reading a field.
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
  // Keyed by the fault names that corpus cases carry. Each predicate looks only for the effect of
  // its own fault, since one case may list several faults. A new kind in the generator needs an
  // entry here, or the spread test fails.
  static const std::map<std::string, std::function<bool(S)>> checks = {
      {"pmcbusy", [](S s) { return s.pmc.busy_ns > 0; }},
      {"pmcstuck", [](S s) { return s.pmc.busy_stuck; }},
      {"pmcslow", [](S s) { return s.pmc.request_latency_ns >= 50000; }},
      {"pmcreqstuck", [](S s) { return s.pmc.request_stuck; }},
      {"pmcreset", [](S s) { return s.pmc.handshake_reset != 0; }},
      {"pmclow", [](S s) { return s.pmc.base < 0x80000000; }},
      {"semslow", [](S s) { return s.power_unit.grant_latency_ns >= 60000; }},
      {"semnever", [](S s) { return s.power_unit.never_granted; }},
      {"semoff", [](S s) { return !s.power_unit.semaphore_required; }},
      {"semheld",
       [](S s) {
         // Bit 0 must be set in the scenario's initial value for register 0x10E. A scenario that
         // gives no value for that register does not count as held.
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
         // Unlike the other slave checks, this accepts the refusal from a slave at any address on
         // any bus.
         return std::any_of(s.i2c_slaves.begin(), s.i2c_slaves.end(),
                            [](const sim::I2cSlaveScenario &slave) { return slave.refuses_data; });
       }},
      {"pmicreadfail", [](S s) { return !s.pmic.failing_reads.empty(); }},
      {"pmicdrop", [](S s) { return !s.pmic.dropped_writes.empty(); }},
      {"pmicmismatch",
       [](S s) {
         // Only the low byte names the board's type, so 0x104 compares as 4. Without platform info
         // the type is taken as 0, and a variant of 0 is then no mismatch.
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
      {"i2clow", [](S s) { return s.i2c_controllers[6].bar0 < 0x80000000; }},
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
         // A warning is a nonzero status without the error bit, so this check and the one for
         // fvsecterr cannot both accept the same section.
         return AnySection(s, [](const sim::FvSectionScenario &section) {
           return section.read_status != 0 && !EFI_ERROR(section.read_status);
         });
       }},
      {"fvbadtable",
       [](S s) {
         // An ACPI table starts with a 36-byte header that holds the total length, little-endian,
         // in bytes 4 to 7. A raw section is bad when it is shorter than the header or when that
         // length is not its size: 24 00 00 00 reads as 36 and is wrong for 40 bytes. The size
         // test comes first so the four bytes exist before they are read, and the cast keeps the
         // top byte from being shifted into the sign bit of an int.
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
         // A section count other than the standard one already counts as shuffled. A missing file
         // does not, because then there is nothing to be out of order.
         if (file == nullptr || file->sections.size() != standard.sections.size()) {
           return file != nullptr;
         }
         // With equal counts, sections are compared position by position on type and contents, so
         // one swapped, altered or retyped section is enough.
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
  // Bit 6 is tested first because it overrides the stepping bits, whatever they hold.
  if ((revision & 0x40) != 0) {
    return "unknown";
  }
  // Bits 5:4 weigh 8, bit 7 weighs 4 and bits 3:2 weigh 1, while bits 1:0 are ignored. So 0x04
  // gives 1 and is early, 0x08 gives 2, 0x80 gives 4 and 0x10 gives 8, all later.
  const unsigned stepping = 8 * ((revision >> 4) & 3) + 4 * (revision >> 7) + ((revision >> 2) & 3);
  return stepping <= 1 ? "early" : "later";
}

// Makes one pass over the corpus to tally each dimension and to prove each listed fault against
// the parsed scenario, then holds the tallies to bounds that are fractions of the corpus size.
// This catches a generator that stops reaching some kind of machine even though its output is
// still reproducible.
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
      // Types of 5 and above share bucket 5, so type 7 is counted there. Cases without platform
      // info are in neither this tally nor the board tally.
      pmic_types[s.platform_info->pmic_type < 5 ? s.platform_info->pmic_type : 5]++;
      boards[s.platform_info->board_id]++;
    } else {
      no_info++;
    }
    model_variants[sim::PmicModelVariant(s)]++;
    // A policy whose enable byte is anything but 1, including 0, counts as "other", while "none"
    // means the scenario has no policy at all.
    policies[!s.thermal_policy                                           ? "none"
             : (*s.thermal_policy)[POLICY_THERMAL_FRAMEWORK_ENABLE] == 1 ? "enabled"
                                                                         : "other"]++;
    steppings[SteppingClass(s.soc_revision)]++;
    // The shift binds tighter than the comparison, so the major number in the upper 16 bits is
    // tested: 0x0001000A gives 1 and is counted, 0x00020000 gives 2 and is not.
    uefi1 += s.firmware_revision >> 16 < 2;
    clean += c.faults.empty();
    for (const std::string &fault : c.faults) {
      faults[fault]++;
      // An unknown fault ends the test here, since the at() call on the next line would throw for
      // it.
      ASSERT_TRUE(FaultChecks().contains(fault)) << fault;
      EXPECT_TRUE(FaultChecks().at(fault)(s)) << c.name << " lacks " << fault << ":\n" << c.json;
    }
  }
  // Integer division sets the bounds: with 500 cases, n / 20 is 25, n / 10 is 50, n / 5 is 100 and
  // n / 3 is 166.
  const size_t n = Corpus().size();
  for (uint32_t type = 0; type <= 5; type++) { // 5: any type past the five variants
    // Indexing a map with a key that was never tallied yields 0, so a value the corpus never
    // reaches fails its bound instead of throwing.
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
  // Bounded on both sides, from 125 to 250 of 500 cases: enough clean machines to test ordinary
  // boots, and at least half of the corpus left with faults.
  EXPECT_GE(clean, n / 4);
  EXPECT_LE(clean, n / 2);
  // The reverse of the check in the loop above: each kind the generator offers must turn up in at
  // least one case and must have a predicate in FaultChecks.
  for (const std::string &kind : test::CorpusFaultKinds()) {
    EXPECT_GE(faults[kind], 1u) << kind;
    EXPECT_TRUE(FaultChecks().contains(kind)) << kind << " has no check here";
  }
}

// Guards the value of the corpus as a differential input: if most boots stopped early, the two
// builds would agree on very little code. Only the host module runs here, so this test needs no
// firmware image.
TEST(ScenarioCorpus, MostCasesGetThroughReadyToBootOnTheHostBuild) {
  size_t entry_success = 0;
  size_t handler_ran = 0;
  for (const test::CorpusCase &c : Corpus()) {
    sim::Platform platform(c.scenario, sim::Platform::HostImagePath());
    const EFI_STATUS status = platform.Boot();
    // A failed boot is acceptable only in a case that carries a fault. Such a case skips the
    // ready-to-boot step and counts toward neither total.
    if (status != EFI_SUCCESS) {
      EXPECT_FALSE(c.faults.empty()) << c.name << " fails without a fault:\n" << c.json;
      continue;
    }
    entry_success++;
    platform.SignalReadyToBoot();
    // The handler is taken to have run if the trace grew past the index where the ready-to-boot
    // part begins.
    handler_ran += platform.trace().size() > platform.ready_to_boot_trace_start();
    if (c.faults.empty()) {
      // The streamed text is evaluated only when the expectation fails, so front() is called only
      // on a list that has a fault in it.
      EXPECT_TRUE(platform.faults().empty())
          << c.name << ": " << platform.faults().front().text << "\n"
          << c.json;
    }
  }
  const size_t n = Corpus().size();
  // Both bars are shares of the whole corpus, failed boots included: 425 successful entries and
  // 300 handler runs out of 500.
  EXPECT_GE(entry_success, n * 85 / 100);
  EXPECT_GE(handler_ran, n * 60 / 100);
}

// --- The differential ---

std::vector<std::pair<std::string, sim::Scenario>> DifferentialScenarios() {
  // The default machine comes first, then the example files, then the corpus. Each name is only a
  // label for failure reports, so the example files go by their file name without the directory.
  std::vector<std::pair<std::string, sim::Scenario>> scenarios = {
      {"default", sim::Scenario::Default()}};
  for (const std::filesystem::path &path : test::ExampleScenarioFiles()) {
    scenarios.emplace_back(path.filename().string(), sim::LoadScenarioFile(path.string()));
  }
  for (const test::CorpusCase &c : Corpus()) {
    scenarios.emplace_back(c.name, c.scenario);
  }
  return scenarios;
}

// Only corpus cases carry generated JSON. The default machine and the example files match no name
// and add nothing to the report.
std::string JsonOf(const std::string &name) {
  for (const test::CorpusCase &c : Corpus()) {
    if (c.name == name) {
      return "\nscenario (for thermal-sim --scenario):\n" + c.json;
    }
  }
  return "";
}

TEST(ImageDifferential, HostModuleAndFirmwareImageBootAlike) {
  const std::string firmware = sim::Platform::FirmwareImagePath();
  if (firmware.empty()) {
    GTEST_SKIP() << "no firmware image configured: set THERMAL_FIRMWARE_IMAGE to "
                    "ThermalDxe.efi to compare it with the host module";
  }
  const std::vector<std::pair<std::string, sim::Scenario>> scenarios = DifferentialScenarios();
  // One default, at least five example files and 500 corpus cases make 506. Without this check,
  // example files that were not found would silently shrink the comparison.
  ASSERT_GE(scenarios.size(), kCorpusSize + 6);
  size_t differing = 0;
  for (const auto &[name, scenario] : scenarios) {
    const test::BootComparison result =
        test::RunDifferential(scenario, sim::Platform::HostImagePath(), firmware);
    // The increment sits behind the short circuit, so only differing scenarios are counted. All of
    // them are counted, but from the sixth on no report is added.
    if (!result.same() && ++differing <= 5) { // the first few in full; the count says the rest
      ADD_FAILURE() << name << ": host module and " << firmware << " differ\n"
                    << result.Report() << JsonOf(name);
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << scenarios.size() << " scenarios";
}

// The comparison on records made by hand: where it says the runs part, and what it prints.
TEST(ImageDifferential, NamesTheFirstDivergingEventOrTheFirstExtraOne) {
  auto read = [](uint64_t target, uint64_t value, uint64_t time) {
    return sim::Event{.kind = sim::EventKind::MmioRead,
                      .target = target,
                      .width = 4,
                      .value = value,
                      .time_ns = time};
  };
  // b is the pivot: c differs from it only in value and late only in time, so those cases show
  // that either field alone is enough to part two traces.
  const sim::Event a = read(0xFE970070, 0x6, 100);
  const sim::Event b = read(0xFE970010, 0x1F, 200);
  const sim::Event c = read(0xFE970010, 0x1E, 200);
  const sim::Event late = read(0xFE970010, 0x1F, 250);
  // index is the expected first divergence, empty for equal traces. An event pointer is null where
  // that side's trace has already ended or nothing differs. line need only be a part of the
  // report, so some cases leave out the lengths.
  struct Case {
    const char *what;
    std::vector<sim::Event> reference;
    std::vector<sim::Event> candidate;
    std::optional<size_t> index;
    const sim::Event *reference_event;
    const sim::Event *candidate_event;
    const char *line;
  };
  const Case cases[] = {
      {"equal", {a, b}, {a, b}, std::nullopt, nullptr, nullptr, ""},
      {"value",
       {a, b, a},
       {a, c, a},
       1,
       &b,
       &c,
       "first difference at event 1 (lengths: reference 3, candidate 3)"},
      {"time", {a, b}, {a, late}, 1, &b, &late, "first difference at event 1"},
      {"first", {b}, {c}, 0, &b, &c, "first difference at event 0"},
      {"candidate longer",
       {a},
       {a, b},
       1,
       nullptr,
       &b,
       "the reference's trace ends after 1 events (lengths: reference 1, candidate 2)"},
      {"reference longer", {a, b}, {a}, 1, &b, nullptr, "the candidate's trace ends after 1"},
      {"candidate empty", {a}, {}, 0, &a, nullptr, "the candidate's trace ends after 0"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    test::BootRecord reference{.events = k.reference};
    test::BootRecord candidate{.events = k.candidate};
    const test::BootComparison result = test::CompareBoots(reference, candidate);
    EXPECT_EQ(result.first_divergence, k.index);
    EXPECT_EQ(result.same(), !k.index.has_value());
    // A side with no event at the divergence must give an empty description, not that of its last
    // event.
    EXPECT_EQ(result.reference_event, k.reference_event ? sim::Describe(*k.reference_event) : "");
    EXPECT_EQ(result.candidate_event, k.candidate_event ? sim::Describe(*k.candidate_event) : "");
    EXPECT_THAT(result.Report(), ::testing::HasSubstr(k.line));
    if (k.reference_event != nullptr) {
      EXPECT_THAT(result.Report(),
                  ::testing::HasSubstr("reference: " + sim::Describe(*k.reference_event)));
    }
  }

  // Equal traces, different outcomes.
  test::BootRecord reference{.entry_status = EFI_SUCCESS,
                             .ready_to_boot_signalled = true,
                             .events = {a},
                             .faults = {{.time_ns = 5, .text = "unclaimed MMIO read"}},
                             .nvs_area = {1, 2, 3}};
  // Starts as a full copy, so the four changes below are the only differences. ElementsAre then
  // demands exactly four entries in this order, with none for the equal traces.
  test::BootRecord candidate = reference;
  candidate.entry_status = EFI_ABORTED;
  candidate.ready_to_boot_signalled = false;
  candidate.faults.push_back({.time_ns = 9, .text = "arbitration violation"});
  candidate.nvs_area[2] = 7;
  const test::BootComparison result = test::CompareBoots(reference, candidate);
  EXPECT_FALSE(result.first_divergence.has_value());
  EXPECT_THAT(result.differences,
              ::testing::ElementsAre(
                  "entry status: reference EFI_SUCCESS, candidate EFI_ABORTED",
                  "ready-to-boot signalled: reference yes, candidate no",
                  "faults: reference 1, candidate 2, first difference at fault 1\n"
                  "  reference: (no fault)\n  candidate: 9 ns: arbitration violation",
                  "Global NVS area: first difference at offset 0x2: reference 0x3, candidate 0x7"));

  // Drops the four earlier changes. The tables are set on the reference after this copy, so they
  // have to be copied across separately before one byte is altered.
  candidate = reference;
  reference.acpi_tables = {
      {.key = 1, .bytes = {'S', 'S', 'D', 'T'}, .versions = 0xE, .published = true}};
  candidate.acpi_tables = reference.acpi_tables;
  // Changes 'T' (0x54) to 'X' (0x58) at index 3, which is where the offset and both values in the
  // expected text come from.
  candidate.acpi_tables[0].bytes[3] = 'X';
  EXPECT_THAT(test::CompareBoots(reference, candidate).differences,
              ::testing::ElementsAre(
                  "ACPI table 0: first difference at offset 0x3: reference 0x54, candidate 0x58"));
}

// Each run has its arena elsewhere: a pointer into it is the same pointer when its offset is.
TEST(ImageDifferential, TakesArenaAddressesAsOffsetsFromEachRunsArena) {
  auto call = [](const char *detail) {
    return sim::Event{
        .kind = sim::EventKind::Service, .time_ns = 10, .name = "HandleProtocol", .detail = detail};
  };
  // Both addresses lie 0x5500 into their own arena: 0x40205500 - 0x40200000 here and 0x40A05500 -
  // 0x40A00000 in the other run.
  test::BootRecord low{.events = {call("0x40205500, FIRMWARE_VOLUME2_PROTOCOL")},
                       .arena_base = 0x40200000,
                       .arena_size = 0x4000000};
  test::BootRecord high{.events = {call("0x40A05500, FIRMWARE_VOLUME2_PROTOCOL")},
                        .arena_base = 0x40A00000,
                        .arena_size = 0x4000000};
  EXPECT_TRUE(test::CompareBoots(low, high).same()) << test::CompareBoots(low, high).Report();
  // Now 0x5510 into its arena against 0x5500 in the low run, so taking offsets must not hide a
  // pointer to a different place.
  high.events[0].detail = "0x40A05510, FIRMWARE_VOLUME2_PROTOCOL";
  EXPECT_EQ(test::CompareBoots(low, high).first_divergence, 0u);
  // The same number outside both arenas is not an offset: it is compared as it is.
  low.events[0].detail = "0xFE970000";
  high.events[0].detail = "0xFE970000";
  EXPECT_TRUE(test::CompareBoots(low, high).same());
  high.events[0].detail = "0x44A05500"; // past the end of the high run's arena
  // The low arena ends at 0x44200000 and the high one at 0x44A00000, so both addresses are
  // outside. They are equally far from their bases, 0x4005500, yet must differ, because outside an
  // arena the number itself is compared.
  low.events[0].detail = "0x44205500";
  EXPECT_FALSE(test::CompareBoots(low, high).same());
}

// Trace index of the MDR read that first returns the bus-6 semaphore granted.
size_t FirstGrantedSemaphoreRead(const std::vector<sim::Event> &events) {
  // Follows the indirect register access through the trace: a write to kMcrx sets the upper
  // register bits, a write to kMcr issues the command, and a read of kMdr fetches the result.
  // extension and semaphore_read carry that state from event to event.
  constexpr uint64_t kConfigBase = 0xE0000000;
  uint32_t extension = 0;
  bool semaphore_read = false;
  for (size_t i = 0; i < events.size(); i++) {
    const sim::Event &event = events[i];
    if (event.kind == sim::EventKind::MmioWrite &&
        event.target == kConfigBase + sim::HostBridge::kMcrx) {
      // The extension stays in force for later commands until it is written again, so this branch
      // leaves semaphore_read alone.
      extension = static_cast<uint32_t>(event.value) & sim::HostBridge::kExtensionMask;
    } else if (event.kind == sim::EventKind::MmioWrite &&
               event.target == kConfigBase + sim::HostBridge::kMcr) {
      // The command word holds the opcode in bits 31:24, the port in bits 23:16 and the low
      // register byte in bits 15:8. An extension of 0x100 with a low byte of 0x0E addresses
      // register 0x10E. Any other command sets the flag to false, so its data is not mistaken for
      // the semaphore.
      semaphore_read = (event.value >> 24) == sim::HostBridge::kOpcodeRead &&
                       ((event.value >> 16) & 0xFF) == sim::PowerUnit::kPort &&
                       (extension | ((event.value >> 8) & 0xFF)) == sim::PowerUnit::kSemaphore;
    } else if (semaphore_read && event.kind == sim::EventKind::MmioRead &&
               event.target == kConfigBase + sim::HostBridge::kMdr) {
      if ((event.value & sim::PowerUnit::kGrant) != 0) {
        return i;
      }
      // This poll came back without the grant. The next data read counts only after another
      // semaphore command.
      semaphore_read = false;
    }
  }
  return SIZE_MAX;
}

// Trace index of the first read of the bus-6 controller's data register that delivers value.
size_t FirstDataRead(const std::vector<sim::Event> &events, uint64_t value) {
  // Compares the low byte only, so other bits set in the register do not prevent a match. SIZE_MAX
  // means the value was never delivered, and callers must rule that out before using the result as
  // an index.
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind == sim::EventKind::MmioRead && events[i].target == 0xFE970010 &&
        (events[i].value & 0xFF) == value) {
      return i;
    }
  }
  return SIZE_MAX;
}

// Two real boots that differ in one register value, then in one latency: the comparison
// parts them where the difference first reaches the driver.
TEST(ImageDifferential, FindsWhereARegisterValueOrALatencyFirstShows) {
  const std::string host = sim::Platform::HostImagePath();
  {
    // The other boot uses an ID of 30 where the default machine reports 31. The test relies on the
    // two scenarios being alike in everything else that reaches the trace.
    sim::Scenario other_id;
    other_id.pmic_id = 30;
    const test::BootRecord reference = test::BootScenario(sim::Scenario::Default(), host);
    const test::BootRecord candidate = test::BootScenario(other_id, host);
    const size_t id_read = FirstDataRead(reference.events, 31);
    ASSERT_NE(id_read, SIZE_MAX);
    // The same index in both runs means the change added or removed no event before the ID was
    // read.
    ASSERT_EQ(FirstDataRead(candidate.events, 30), id_read);
    const test::BootComparison result = test::CompareBoots(reference, candidate);
    EXPECT_EQ(result.first_divergence, id_read);
    EXPECT_EQ(result.reference_event, sim::Describe(reference.events[id_read]));
    EXPECT_EQ(result.candidate_event, sim::Describe(candidate.events[id_read]));
    // 31 is 0x1F and 30 is 0x1E, so the described events must end in the very values the two
    // machines delivered.
    EXPECT_THAT(result.reference_event, ::testing::EndsWith("0x0000001F"));
    EXPECT_THAT(result.candidate_event, ::testing::EndsWith("0x0000001E"));
  }
  {
    sim::Scenario slower;
    slower.power_unit.grant_latency_ns = 60000;
    const test::BootRecord reference = test::BootScenario(sim::Scenario::Default(), host);
    const test::BootRecord candidate = test::BootScenario(slower, host);
    // The default unit grants after 30 us: the slower one is still polled without a grant.
    const size_t grant = FirstGrantedSemaphoreRead(reference.events);
    ASSERT_NE(grant, SIZE_MAX);
    // The candidate's event at this index is read below, so its trace has to reach that far.
    ASSERT_LT(grant, candidate.events.size());
    EXPECT_LT(grant, FirstGrantedSemaphoreRead(candidate.events));
    const test::BootComparison result = test::CompareBoots(reference, candidate);
    // Up to this read both runs poll alike and see no grant. It is the first one where the default
    // machine answers with the grant bit and the slower one does not.
    EXPECT_EQ(result.first_divergence, grant);
    EXPECT_EQ(result.reference_event, sim::Describe(reference.events[grant]));
    EXPECT_EQ(result.candidate_event, sim::Describe(candidate.events[grant]));
    // The slower unit is polled for longer, so the traces also end up with different lengths.
    EXPECT_NE(result.reference_length, result.candidate_length);
  }
}

} // namespace
