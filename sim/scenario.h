// One description of a simulated machine: the firmware it runs, the hand-off data and
// protocols it offers the driver, and how its devices behave, faults included. A scenario is
// built in code (Scenario::Default() and edits) or read from JSON; the platform is built from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../driver/uefi/UefiBase.h"

namespace sim {

// What a scenario may describe at most; a file beyond a limit is refused before anything is
// built. Each is well above what a real platform hands over.
constexpr size_t kMaxScenarioFileBytes = 4 << 20;
constexpr unsigned kMaxJsonDepth = 32;       // nesting of arrays and objects
constexpr size_t kMaxSectionBytes = 0x10000; // one firmware-volume section or ACPI table
constexpr size_t kMaxSectionsPerFile = 64;
constexpr size_t kMaxFilesPerVolume = 16;
constexpr size_t kMaxVolumes = 16;
constexpr size_t kMaxInstalledTables = 64;
constexpr size_t kMaxPolicyBytes = 0x1000;      // the thermal policy record
constexpr size_t kMaxHobListBytes = 0x4000;     // the HOB list, raw or built
constexpr size_t kMaxListEntries = 256;         // slaves, register references, failures, stalls
constexpr uint64_t kMaxStallNs = 1'000'000'000; // one stall: as long as a whole boot may take

// --- Firmware volumes and ACPI tables -------------------------------------------------------

// One leaf section of a firmware-volume file.
struct FvSectionScenario {
  uint8_t type = 0x19; // EFI_SECTION_RAW
  std::vector<uint8_t> data;
  // What ReadSection returns for this section: an error comes instead of the data, a warning
  // with it.
  uint64_t read_status = 0;
};

struct FvFileScenario {
  EFI_GUID name{};
  uint8_t type = 0x02; // EFI_FV_FILETYPE_FREEFORM
  std::vector<FvSectionScenario> sections;
};

// One firmware volume, on a handle of its own with its FV2 interface.
struct FirmwareVolumeScenario {
  std::vector<FvFileScenario> files;
};

struct AcpiScenario {
  bool support_protocol = true; // Framework ACPI Support protocol installed
  bool table_protocol = true;   // ACPI Table protocol installed
  bool sdt_protocol = true;     // ACPI SDT protocol installed
  // Complete tables other components installed before the driver runs, in this order.
  std::vector<std::vector<uint8_t>> installed_tables;
};

// The thermal-tables file as the platform's build lays it out, with the four compiled SSDTs
// as raw sections (and its user-interface name section first).
FvFileScenario ThermalTablesFile();
// Two volumes: one without the tables file, then the one that holds it.
std::vector<FirmwareVolumeScenario> DefaultFirmwareVolumes();
// A raw section carrying one of the compiled tables, by OEM table ID.
FvSectionScenario BuiltinTableSection(const std::string &oem_table_id);

// --- End of firmware volumes and ACPI tables ------------------------------------------------

struct PlatformInfoScenario {
  uint8_t board_id = 0x0A;
  uint32_t pmic_type = 0;
  uint16_t record_size = 0xC0; // bytes of PLATFORM_INFO in the HOB; fields that do not fit are
                               // left out
};

// Changes to one HOB of the built list (hand-off table, platform info if any, end), by its
// index in list order: its header's type or length rewritten, its bytes kept.
struct HobOverride {
  size_t index = 0;
  std::optional<uint16_t> type;
  std::optional<uint16_t> length;
};

// A status a service returns instead of doing its work, on its nth call (1-based; 0: every
// call). A warning from a lookup (LocateProtocol, HandleProtocol) comes with its result.
struct InjectedFailure {
  std::string service;
  unsigned call;
  EFI_STATUS status;
};

struct PmcScenario {
  uint64_t base = 0xFED03000;
  uint32_t handshake_reset = 0;        // value of the handshake register at power-on
  uint64_t busy_ns = 0;                // bit 31 reads set for this long after power-on
  bool busy_stuck = false;             // bit 31 never clears
  uint64_t request_latency_ns = 25000; // bits 15 and 6 clear this long after being set
  bool request_stuck = false;          // bits 15 and 6 never clear
  bool operator==(const PmcScenario &) const = default;
};

// --- Power unit (sideband port 0x04) and its bus-6 semaphore ---
struct PowerUnitScenario {
  bool semaphore_required = true;    // register 0x104 bit 8 at power-on
  uint64_t grant_latency_ns = 30000; // from a request to the grant: the unit ends its own
                                     // bus-6 transfer first
  bool never_granted = false;        // the unit never grants the semaphore
  // The unit's own bus-6 transfers while it holds the bus: the first length ns of every
  // period (0: none).
  uint64_t own_traffic_period_ns = 0;
  uint64_t own_traffic_length_ns = 0;
  std::map<uint32_t, uint32_t> registers; // power-on values of other registers, by number
  bool operator==(const PowerUnitScenario &) const = default;
};
// --- end of power unit ---

// ---- I2C controllers and slaves ----
// One of the seven I2C host controllers (PCI 0:0x18.1 to 0:0x18.7), as the platform left it.
struct I2cControllerScenario {
  uint32_t bar0 = 0;                 // BAR0 at power-on
  uint32_t bar1 = 0;                 // BAR1 at power-on
  bool memory_decoding = true;       // command bit 1 at power-on (the platform assigned the BARs)
  bool hidden = false;               // hidden from PCI, set up by the platform: decoding at bar0
                                     // and out of reset
  bool switched_off = false;         // function-disable bit set in the PMC; gone from PCI
  std::optional<uint64_t> nvs_slot;  // Global NVS copy of Bar0; none: bar0 (0: empty slot)
  uint64_t enable_latency_ns = 5000; // until EnableStatus follows Enable
  bool stuck_busy = false;           // master activity never clears, nothing moves on the bus
  bool never_enabled = false;        // EnableStatus never reports enabled; the controller stays off
  bool never_disabled = false;       // once enabled, EnableStatus never reports a disable
  bool operator==(const I2cControllerScenario &) const = default;
};

// A register-file slave added to a bus, or changes to the one already at that address.
struct I2cSlaveScenario {
  uint8_t bus = 6;
  uint16_t address = 0;
  std::string name = "slave";
  std::map<uint8_t, uint8_t> registers; // initial register contents
  bool absent = false;                  // never acknowledges its address
  bool never_returns_data = false;      // stretches the clock forever on a read
  uint64_t read_stretch_ns = 0;         // holds each read byte back this long
  bool refuses_data = false;            // NACKs every data byte written (not the register number)
  bool operator==(const I2cSlaveScenario &) const = default;
};

// Controllers at their default BARs: bus n at 0xFE910000 + n x 0x10000, BAR1 0x8000 above.
std::array<I2cControllerScenario, 7> DefaultI2cControllers();
// ---- end of I2C block ----

// ---- PMIC device models ----
// One register of one slave, for the PMIC faults.
struct PmicRegisterRef {
  uint8_t bus = 6;
  uint16_t slave = 0;
  uint8_t reg = 0;
  bool operator<(const PmicRegisterRef &other) const {
    return std::tie(bus, slave, reg) < std::tie(other.bus, other.slave, other.reg);
  }
  bool operator==(const PmicRegisterRef &) const = default;
};

// Which PMIC variant's devices sit on the buses, what their inputs convert to, and faults.
struct PmicScenario {
  std::optional<uint32_t> variant;       // none: the board's PMIC type (0 without a record)
  uint64_t conversion_ns = 100000;       // ADC conversions of variants 0 and 1, variant 3's meter
  uint64_t result_ready_ns = 50000;      // variant 1: from a conversion's end to its result
  uint64_t detection_ns = 30000;         // variant 2's type detection
  bool conversions_never_finish = false; // a conversion or detection never ends
  uint8_t sub_id = 0x02;                 // variant 0: register 0x01
  uint16_t adc_channel0 = 0x212;         // variant 0: 10-bit inputs
  uint16_t adc_channel1 = 0x0C8;
  uint16_t adc_sample = 0x200;                 // variant 1: sample input (10-bit)
  uint16_t adc_range = 0x1F4;                  // variant 1: range input (10-bit)
  uint8_t detector_result = 0x80;              // variant 1: bus-2 device register 0x08
  uint8_t detection_result = 0x20;             // variant 2: bits 7:5 of 0x2F after a detection
  uint8_t meter_high = 0x4C;                   // variant 3: meter result, range and bits 11:8
  uint8_t meter_low = 0x1C;                    // variant 3: bits 7:0
  uint64_t meter_ready_ns = 0;                 // variant 3: meter starts before this time are lost
  std::map<uint16_t, uint8_t> indirect;        // variant 3: indirect registers (high << 8 | low)
  std::vector<PmicRegisterRef> failing_reads;  // a read of the register is not acknowledged
  std::vector<PmicRegisterRef> dropped_writes; // the register does not keep what is written
  bool operator==(const PmicScenario &) const = default;
};
// ---- end of PMIC device models ----

// The debug UART, a 16550, as the platform set it up before the driver runs. Absent, nothing
// decodes its registers: reads float high and writes go nowhere, as on a board without one.
struct UartScenario {
  static constexpr uint8_t kMcrAtHandOver = 0x03; // DTR and RTS asserted, no loopback
  bool present = true;
  uint16_t io_base = 0x3F8;          // eight I/O ports, unless memory-mapped
  std::optional<uint64_t> mmio_base; // memory-mapped at this base instead
  uint8_t stride = 1;                // bytes from one register to the next when memory-mapped
  uint32_t baud = 115200;            // a rate that 115200 divides: the divisor latch
  uint8_t frame_lcr = 0x03;          // LCR's frame bits (word length, stop bits, parity): 8N1
  bool fifo = true;                  // FCR bit 0: the 16-byte transmit FIFO on
  bool operator==(const UartScenario &) const = default;
};

// How the firmware image runs when the platform emulates it (the host build ignores this).
struct ImageScenario {
  // Instructions one call into the image (its entry point, a notify function) may execute
  // before it is stopped as a runaway; well above the slowest boot of any fault.
  uint64_t instruction_budget = 50'000'000;
};

// The driver stalled as a firmware interrupt would stall it: the CPU is away for ns before one
// of its hardware accesses, while the devices and the power unit go on. The access is the
// boot's hardware access number before_access (MMIO, port and MSR accesses counted from 0 over
// the entry point and the ready-to-boot handler), or the first one at or after virtual time
// at_ns; exactly one of the two is given.
struct StallScenario {
  std::optional<uint64_t> before_access;
  std::optional<uint64_t> at_ns;
  uint64_t ns = 0;
};

struct Scenario {
  static constexpr uint64_t kDefaultTimeBudgetNs = 1'000'000'000; // 1 s
  static constexpr uint64_t kDefaultTraceLimitEvents = 2'000'000;
  // Firmware
  uint32_t firmware_revision = (2 << 16) | 70; // system table header revision
  uint32_t firmware_vendor_revision = 0x00010000;
  std::optional<PlatformInfoScenario> platform_info = PlatformInfoScenario{};
  bool hob_list = true; // the configuration table carries the HOB-list entry
  // The HOB list's bytes as given, in place of the built one (malformed lists).
  std::optional<std::vector<uint8_t>> hob_bytes;
  std::vector<HobOverride> hob_overrides; // applied to the built list
  // Protocols the firmware installs with a null interface, by name ("ACPI_SUPPORT_PROTOCOL").
  std::vector<std::string> null_interfaces;
  std::vector<InjectedFailure> service_failures;
  // Virtual time one boot (entry point and ready-to-boot) may take before the machine stops the
  // driver as spinning: five times the slowest boot of any single modelled fault.
  uint64_t time_budget_ns = kDefaultTimeBudgetNs;
  // Events the trace may hold before the machine stops the driver: a bound on the memory a
  // runaway boot takes. The longest boot of a modelled fault records about 570,000.
  uint64_t trace_limit_events = kDefaultTraceLimitEvents;
  // THERMAL_POLICY record bytes; none: the protocol is not installed.
  std::optional<std::vector<uint8_t>> thermal_policy;
  // Global NVS area bytes (zero-filled to nvs_size); none: the protocol is not installed.
  bool nvs_protocol = true;
  bool nvs_null_area = false; // the protocol is installed, its area pointer null
  uint32_t nvs_size = 0x1000;
  std::map<uint32_t, uint8_t> nvs_bytes;
  // Flag byte of the platform-config protocol; none: the protocol is not installed.
  std::optional<uint8_t> platform_config_flag = 0;
  // --- Firmware volumes and ACPI tables ---
  std::vector<FirmwareVolumeScenario> firmware_volumes = DefaultFirmwareVolumes();
  AcpiScenario acpi;
  // --- End of firmware volumes and ACPI tables ---

  // Hardware
  uint8_t soc_revision = 0x03;
  uint16_t acpi_base = 0x400;
  uint32_t pm_timer_start = 0x0012C4A0; // counter value at power-on
  std::vector<StallScenario> stalls;
  PmcScenario pmc;
  std::map<uint32_t, uint64_t> msrs = {
      {0x1A0, 0x0000000000850089}, // misc enable: automatic thermal control on
      {0x1A2, 0x0000000000690A00}, // temperature target: TjMax 105 C
      {0x674, 0x0000000000000000},
  };
  uint8_t pmic_id = 31;
  // Power unit
  PowerUnitScenario power_unit;

  // ---- I2C controllers and slaves ----
  // Bus 6 carries the PMIC at 0x6E, whose register 0x00 reads pmic_id.
  std::array<I2cControllerScenario, 7> i2c_controllers = DefaultI2cControllers();
  std::vector<I2cSlaveScenario> i2c_slaves;
  // ---- end of I2C block ----
  PmicScenario pmic; // PMIC device models
  UartScenario uart;
  ImageScenario image;

  static Scenario Default() { return Scenario{}; }
};

// A scenario file that cannot be used: names the key and what was expected there.
class ScenarioError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The kinds of JSON object a scenario holds. The parser refuses any key of one of them that is
// not in its list below, so the lists are the format's keys and a schema is held to them.
enum class ScenarioObject : size_t {
  Root,
  PlatformInfo,
  HobOverride,
  Stall,
  ServiceFailure,
  ThermalPolicy,
  Nvs,
  Pmc,
  PowerUnit,
  I2cController,
  I2cSlave,
  Pmic,
  PmicRegisterRef,
  FirmwareVolume,
  FvFile,
  FvSection,
  Acpi,
  InstalledTable,
  Uart,
  Image,
  Count,
};

// Where objects of one kind stand, as paths from the top level: names separated by '/', "[]"
// for every entry of an array, "*" for every member of an object keyed by number.
// Beside each key, its default as the JSON text of the value the parser starts from (a
// default-constructed record, or the field of Scenario{} it reads into), where the key fills one
// plain field.
struct ScenarioObjectSpec {
  ScenarioObject kind;
  std::vector<std::string> paths;
  std::vector<std::string> keys;
  std::vector<std::optional<std::string>> defaults;
};

// Indexed by ScenarioObject.
const std::vector<ScenarioObjectSpec> &ScenarioObjectKeys();

Scenario ParseScenarioJson(const std::string &text);
Scenario LoadScenarioFile(const std::string &path);

// Builds a THERMAL_POLICY record from named field values (the record's own field names);
// unnamed bytes are zero.
std::vector<uint8_t> BuildThermalPolicy(const std::map<std::string, int64_t> &fields);

} // namespace sim
