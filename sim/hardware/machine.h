// The simulated machine: virtual clock, physical address and port maps, MSRs, and the device
// models behind them. Every access of the driver enters here, costs its modelled time, is
// routed to the device that decodes it and lands in the trace. An access no device decodes
// is a fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../core/hex.h"
#include "../core/trace.h"
#include "../scenario.h"
#include "clock.h"
#include "device.h"
#include "fault.h"
#include "i2c_bus.h"

namespace sim {

class PciConfigSpace;
class HostBridge;
class PcuBridge;
class Pmc;
class AcpiIoBlock;
class ResetControl;
class MsrFile;
class PowerUnit;
class I2cController;
class Uart16550;
class ProgressPort;
class OpenBus;

// How much of a machine built from one scenario a platform reset to another can keep; what it
// keeps is put back to power-on in place, the rest is built again.
enum class MachineReuse : uint8_t {
  Nothing,      // the devices differ: a new machine
  AllButSlaves, // the devices are alike, the I2C slaves (the PMIC and the scenario's) differ
  Everything,   // every device and slave alike
};

class Machine {
public:
  // The machine refers to scenario, which must outlive it and may take another value between
  // power-ons (the platform owns both).
  Machine(const Scenario &scenario, Trace &trace);
  Machine(Scenario &&scenario, Trace &trace) = delete; // a temporary would not outlive it
  ~Machine();

  // What a machine built from `built` keeps when put back to power-on for `next`: it reads
  // only the hardware fields compared here (the time and trace budgets and the stalls it
  // reads when a boot runs, from whatever the scenario then holds).
  static MachineReuse ReuseBetween(const Scenario &built, const Scenario &next);
  // Every device back to its power-on state for the scenario as it stands now, as a new
  // machine built from it would be: the clock at 0, no fault, every window where the scenario
  // puts it, the trace given the same faults of the scenario. The scenario must be one that
  // ReuseBetween grants `reuse` (not Nothing) from the one the machine was built from; with
  // AllButSlaves the I2C slaves are built again.
  void PowerOn(MachineReuse reuse);

  // The machine the driver's primitives reach while a platform runs the driver.
  static Machine &Active();
  static void SetActive(Machine *machine);
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The driver's primitives.
  uint64_t MmioRead(uint64_t address, unsigned width);
  void MmioWrite(uint64_t address, unsigned width, uint64_t value);
  uint32_t PortIn(uint16_t port, unsigned width);
  void PortOut(uint16_t port, unsigned width, uint32_t value);
  uint64_t MsrRead(uint32_t index);
  void MsrWrite(uint32_t index, uint64_t value);

  // Address decoding, set up by the devices (and moved when firmware moves a BAR).
  void MapMmio(uint64_t base, uint64_t size, MmioDevice *device);
  void UnmapMmio(MmioDevice *device);
  void MapPorts(uint16_t base, uint16_t count, PortDevice *device);
  void UnmapPorts(PortDevice *device);

  // Whether a device decodes any address of [base, base + size).
  bool DecodesMmio(uint64_t base, uint64_t size) const;
  // Firmware memory (the arena), which no device may decode: the firmware image's own
  // accesses there reach the memory, never a device. A window moved onto it is a fault.
  void SetFirmwareMemory(uint64_t base, uint64_t size);
  // The first conflict in the address and port maps as they stand, naming both sides: two
  // devices on one range, or a device on the firmware memory at [base, base + size).
  std::optional<std::string> PlacementConflict(uint64_t firmware_base,
                                               uint64_t firmware_size) const;

  // Which device an access went to, for reports: "pci 00:1F.0 +0x44", "pmc +0xEC", ...
  std::string DescribeTarget(EventKind kind, uint64_t target) const;

  // Records a fault: something a real machine would not do silently (an access nothing
  // decodes, a width a register does not take) or a rule of the platform the driver broke.
  // The first kFaultCopiesKept of one text are kept, each with its trace event; later ones
  // are only counted on the last copy kept, so a spinning boot's memory stays bounded.
  void RecordFault(FaultKind kind, std::string text);
  static constexpr uint64_t kFaultCopiesKept = 8;
  const std::vector<Fault> &faults() const { return faults_; }
  // Faults recorded, counted ones included, and the entry of the latest one.
  uint64_t fault_count() const { return fault_count_; }
  const Fault &latest_fault() const { return faults_.at(latest_fault_); }
  void ClearFaults() {
    faults_.clear();
    fault_tallies_.clear();
    unclaimed_tallies_.clear(); // it points into the tallies
    latest_fault_ = 0;
  }

  // The virtual-time budget of a boot. A driver that spins past it (a wait on a register
  // that never changes, a timer that never runs) is stopped: the machine records the fault
  // with the access it was making and halts. From then on a host-build driver is unwound at
  // its next hardware access (native_run.h), and an emulated image stopped at its next one,
  // so both leave the same trace. The budget runs from the start of each boot.
  void StartTimeBudget() {
    deadline_ns_ = clock_.now_ns() + scenario_.time_budget_ns;
    halted_ = false;
    boot_accesses_ = 0;
  }
  // Hardware accesses the driver has made since its boot started; the next one has this index.
  uint64_t boot_accesses() const { return boot_accesses_; }
  bool halted() const { return halted_; }
  // Called where virtual time has advanced or the trace has grown: halts, naming the place,
  // once past the deadline or at the trace's limit (scenario key trace_limit_events).
  void CheckBudgets(const std::string &place);
  // An allocation failed in the platform while it served the driver (place: where). The
  // boot ends as a fault, never as an exception through the driver's frames; safe to call
  // with no memory left.
  void HaltOutOfMemory(const char *place) noexcept;

  VirtualClock &clock() { return clock_; }
  uint64_t now_ns() const { return clock_.now_ns(); }
  // The time a device on an I2C bus sees. A controller model catches up with its wire only
  // when it is next accessed, which can be long after a byte went out; while it hands that
  // byte (or condition) to a slave, the slave's "now" is the moment it completed on the wire.
  uint64_t device_now_ns() const { return wire_time_ns_ != kNoWireTime ? wire_time_ns_ : now_ns(); }
  // Holds the wire time while one bus phase is handed to the slaves.
  class WireTime {
  public:
    WireTime(Machine &machine, uint64_t time_ns)
        : machine_(machine), previous_(machine.wire_time_ns_) {
      machine_.wire_time_ns_ = time_ns;
    }
    ~WireTime() { machine_.wire_time_ns_ = previous_; }
    WireTime(const WireTime &) = delete;
    WireTime &operator=(const WireTime &) = delete;

  private:
    Machine &machine_;
    uint64_t previous_;
  };
  Trace &trace() { return trace_; }
  const Scenario &scenario() const { return scenario_; }

  // The SoC's I2C buses 0 to 6 and the slaves on them.
  I2cBus &i2c_bus(uint8_t number) { return *i2c_buses_.at(number); }
  // An I2C controller model reports the host's activity on its bus, from a START (at_ns, when
  // the controller began it) to the end of its STOP, so that the bus's other master (the power
  // unit on bus 6) can check the arbitration. Observers see each START.
  void NoteHostBusStart(uint8_t bus, uint64_t at_ns);
  void NoteHostBusStop(uint8_t bus, uint64_t at_ns);
  void AddI2cTransferObserver(std::function<void(uint8_t bus)> observer);
  // Whether another master's transfer is on the bus at at_ns: a START then loses arbitration.
  bool OtherMasterOnBus(uint8_t bus, uint64_t at_ns);
  // The host controller of bus n (PCI 0:0x18.(n + 1)).
  I2cController &i2c_controller(uint8_t bus) { return *i2c_controllers_.at(bus); }
  const I2cController &i2c_controller(uint8_t bus) const { return *i2c_controllers_.at(bus); }

  PciConfigSpace &pci() { return *pci_; }
  HostBridge &host_bridge() { return *host_bridge_; }
  PcuBridge &pcu() { return *pcu_; }
  Pmc &pmc() { return *pmc_; }
  AcpiIoBlock &acpi_io() { return *acpi_io_; }
  ResetControl &reset_control() { return *reset_control_; }
  MsrFile &msrs() { return *msrs_; }
  PowerUnit &power_unit() { return *power_unit_; }
  // The debug UART, null when the scenario has none (an open bus is then in its place).
  Uart16550 *uart() { return uart_.get(); }
  const Uart16550 *uart() const { return uart_.get(); }
  const ProgressPort &progress_port() const { return *progress_port_; }

private:
  struct MmioRange {
    uint64_t base;
    uint64_t size;
    MmioDevice *device;
  };
  struct PortRange {
    uint16_t base;
    uint16_t count;
    PortDevice *device;
  };
  const MmioRange *FindMmio(uint64_t address, unsigned width) const;
  const PortRange *FindPorts(uint16_t port, unsigned width) const;
  void RecordAccess(EventKind kind, uint64_t target, unsigned width, uint64_t value);
  // The fault of an access no device decodes (kind: the access's event kind).
  void RecordUnclaimed(EventKind kind, uint64_t target, unsigned width);
  // After each access: halts, naming the access, once past a budget. The common case (within
  // both) is a test here; the halt is out of line.
  void CheckAccessBudget(EventKind kind, uint64_t target, unsigned width) {
    if (!halted_ && PastBudget()) {
      HaltAtAccess(kind, target, width);
    }
  }
  void HaltAtAccess(EventKind kind, uint64_t target, unsigned width);
  bool PastBudget() const {
    return clock_.now_ns() > deadline_ns_ || trace_.size() >= scenario_.trace_limit_events;
  }
  // Counts the access and takes the scenario's stalls due before it (most scenarios have none).
  void StallBeforeAccess() {
    const uint64_t index = boot_accesses_++;
    if (!scenario_.stalls.empty()) {
      TakeStallsDue(index);
    }
  }
  void TakeStallsDue(uint64_t index);
  void Halt(const std::string &place);
  // Whether the trace's last event repeats an access or call made just before it (a poll).
  bool RepeatsLastEvent() const;
  void PowerOnOwnState();
  void AttachI2cControllersAndSlaves();
  void AttachSlaves();
  void AttachScenarioSlaves();
  void AttachUart();
  void MapOpenBus();

  const Scenario &scenario_;
  Trace &trace_;
  VirtualClock clock_;
  static constexpr uint64_t kNoWireTime = UINT64_MAX;
  uint64_t wire_time_ns_;
  std::vector<Fault> faults_;
  struct FaultTally {
    uint64_t copies = 0;  // kept in faults_
    size_t last_copy = 0; // its index there
  };
  std::unordered_map<std::string, FaultTally> fault_tallies_;
  // The tally of each unclaimed access's text, found without building the text again: a
  // driver polling an address nothing decodes repeats one fault thousands of times.
  struct UnclaimedAccess {
    EventKind kind;
    uint64_t target;
    unsigned width;
    auto operator<=>(const UnclaimedAccess &) const = default;
  };
  std::map<UnclaimedAccess, FaultTally *> unclaimed_tallies_;
  // Counts a repeat of the fault whose last kept copy a full tally holds.
  void CountRepeat(const FaultTally &tally);
  uint64_t fault_count_;
  size_t latest_fault_;
  uint64_t deadline_ns_; // none until a boot starts
  bool halted_;
  uint64_t boot_accesses_;
  std::vector<bool> timed_stalls_taken_; // by scenario stall; a time comes once per machine
  std::vector<MmioRange> mmio_;
  uint64_t firmware_base_;
  uint64_t firmware_size_;
  std::vector<PortRange> ports_;

  std::array<std::unique_ptr<I2cBus>, 7> i2c_buses_;
  std::vector<std::function<void(uint8_t)>> i2c_observers_;
  std::array<std::unique_ptr<I2cController>, 7> i2c_controllers_;
  std::unique_ptr<PciConfigSpace> pci_;
  std::unique_ptr<HostBridge> host_bridge_;
  std::unique_ptr<PcuBridge> pcu_;
  std::unique_ptr<Pmc> pmc_;
  std::unique_ptr<AcpiIoBlock> acpi_io_;
  std::unique_ptr<ResetControl> reset_control_;
  std::unique_ptr<MsrFile> msrs_;
  std::unique_ptr<PowerUnit> power_unit_;
  std::unique_ptr<Uart16550> uart_;
  std::unique_ptr<OpenBus> open_bus_; // where the UART would be, on a board without one
  std::unique_ptr<ProgressPort> progress_port_;
};

} // namespace sim
