#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <sstream>

#include "acpi_io.h"
#include "host_bridge.h"
#include "i2c_controller.h"
#include "msr_file.h"
#include "pci.h"
#include "pcu_bridge.h"
#include "pmc.h"
#include "pmic/pmic_models.h"
#include "power_unit.h"
#include "reset_control.h"
#include "timing.h"
#include "uart16550.h"

namespace sim {

// The devices are built in the order PowerOn puts them back, each at its own power-on: the
// windows they map and the faults the scenario gives them come in one order either way.
Machine::Machine(const Scenario &scenario, Trace &trace) : scenario_(scenario), trace_(trace) {
  PowerOnOwnState();
  for (uint8_t bus = 0; bus < i2c_buses_.size(); bus++) {
    i2c_buses_[bus] = std::make_unique<I2cBus>(bus);
  }
  pci_ = std::make_unique<PciConfigSpace>(*this);
  host_bridge_ = std::make_unique<HostBridge>(*this);
  pcu_ = std::make_unique<PcuBridge>(*this);
  pmc_ = std::make_unique<Pmc>(*this);
  acpi_io_ = std::make_unique<AcpiIoBlock>(*this);
  reset_control_ = std::make_unique<ResetControl>(*this);
  msrs_ = std::make_unique<MsrFile>(*this);
  power_unit_ = std::make_unique<PowerUnit>(*this);
  pci_->Attach(0, 0, 0, host_bridge_.get());
  pci_->Attach(0, PcuBridge::kDevice, PcuBridge::kFunction, pcu_.get());
  pcu_->DecodeResources();
  AttachI2cControllersAndSlaves();
  AttachUart();
  progress_port_ = std::make_unique<ProgressPort>(*this);
}

namespace {

// The hardware a machine is built from, but for its I2C slaves.
bool SameDevices(const Scenario &a, const Scenario &b) {
  return a.soc_revision == b.soc_revision && a.acpi_base == b.acpi_base &&
         a.pm_timer_start == b.pm_timer_start && a.pmc == b.pmc && a.msrs == b.msrs &&
         a.power_unit == b.power_unit && a.i2c_controllers == b.i2c_controllers && a.uart == b.uart;
}

// What the I2C slaves are built from: the PMIC variant's devices and the scenario's slaves.
bool SameSlaves(const Scenario &a, const Scenario &b) {
  return PmicModelVariant(a) == PmicModelVariant(b) && a.pmic_id == b.pmic_id && a.pmic == b.pmic &&
         a.i2c_slaves == b.i2c_slaves;
}

} // namespace

MachineReuse Machine::ReuseBetween(const Scenario &built, const Scenario &next) {
  if (!SameDevices(built, next)) {
    return MachineReuse::Nothing;
  }
  return SameSlaves(built, next) ? MachineReuse::Everything : MachineReuse::AllButSlaves;
}

// The machine's own state at power-on: no time passed, no fault, nothing mapped, no boot.
void Machine::PowerOnOwnState() {
  clock_ = VirtualClock();
  wire_time_ns_ = kNoWireTime;
  ClearFaults();
  fault_count_ = 0;
  deadline_ns_ = UINT64_MAX;
  halted_ = false;
  boot_accesses_ = 0;
  timed_stalls_taken_.assign(scenario_.stalls.size(), false);
  mmio_.clear();
  ports_.clear();
  firmware_base_ = 0;
  firmware_size_ = 0;
  i2c_observers_.clear();
}

// In the constructor's order, so that windows map and the scenario's faults are recorded as a
// new machine's would be.
void Machine::PowerOn(MachineReuse reuse) {
  PowerOnOwnState();
  pci_->PowerOn();
  host_bridge_->PowerOn();
  pcu_->PowerOn();
  pmc_->PowerOn();
  acpi_io_->PowerOn();
  reset_control_->PowerOn();
  msrs_->PowerOn();
  power_unit_->PowerOn();
  pcu_->DecodeResources();
  for (const std::unique_ptr<I2cController> &controller : i2c_controllers_) {
    controller->PowerOn();
  }
  for (const std::unique_ptr<I2cBus> &bus : i2c_buses_) {
    if (reuse != MachineReuse::Everything) {
      bus->DetachAll();
    }
    bus->PowerOn();
  }
  if (reuse == MachineReuse::Everything) {
    ApplyPmicFaults(*this, scenario_);
    AttachScenarioSlaves();
  } else {
    AttachSlaves();
  }
  if (uart_ != nullptr) {
    uart_->PowerOn();
  } else {
    MapOpenBus();
  }
  progress_port_->PowerOn();
}

// The UART where the scenario puts it; without one, its registers are left to the open bus.
void Machine::AttachUart() {
  if (scenario_.uart.present) {
    uart_ = std::make_unique<Uart16550>(*this, scenario_.uart);
    return;
  }
  open_bus_ = std::make_unique<OpenBus>();
  MapOpenBus();
}

// The open bus where the scenario would put the UART.
void Machine::MapOpenBus() {
  const UartScenario &uart = scenario_.uart;
  if (uart.mmio_base) {
    MapMmio(*uart.mmio_base, uint64_t(Uart16550::kRegisterCount) * uart.stride, open_bus_.get());
  } else {
    MapPorts(uart.io_base, Uart16550::kRegisterCount, open_bus_.get());
  }
}

// The seven controllers at 0:0x18.1 to 0:0x18.7, the devices of the board's PMIC variant (the
// PMIC ID answers at bus 6, slave 0x6E, register 0x00) and the scenario's slaves; a scenario
// slave at an occupied address changes the register-file slave already there.
void Machine::AttachI2cControllersAndSlaves() {
  for (uint8_t bus = 0; bus < i2c_controllers_.size(); bus++) {
    i2c_controllers_[bus] =
        std::make_unique<I2cController>(*this, bus, scenario_.i2c_controllers[bus]);
    pci_->Attach(0, I2cController::kDevice, static_cast<uint8_t>(bus + 1),
                 i2c_controllers_[bus].get());
  }
  AttachSlaves();
}

// The PMIC variant's devices, then the scenario's slaves on them or beside them.
void Machine::AttachSlaves() {
  AttachPmicModels(*this, scenario_);
  AttachScenarioSlaves();
}

// The scenario's slaves, where a slave at their address is not there yet, and their faults and
// register contents.
void Machine::AttachScenarioSlaves() {
  for (const I2cSlaveScenario &entry : scenario_.i2c_slaves) {
    auto *existing = dynamic_cast<RegisterFileSlave *>(i2c_bus(entry.bus).Find(entry.address));
    RegisterFileSlave *slave = existing;
    if (slave == nullptr) {
      auto added = std::make_shared<RegisterFileSlave>(entry.name);
      slave = added.get();
      i2c_bus(entry.bus).Attach(entry.address, std::move(added));
    }
    slave->faults() = {.absent = entry.absent,
                       .never_returns_data = entry.never_returns_data,
                       .read_stretch_ns = entry.read_stretch_ns,
                       .refuses_data = entry.refuses_data};
    for (const auto &[reg, value] : entry.registers) {
      slave->Poke(reg, value);
    }
  }
}

Machine::~Machine() = default;

void Machine::NoteHostBusStart(uint8_t bus, uint64_t at_ns) {
  power_unit_->OnHostStart(bus, at_ns);
  for (const auto &observer : i2c_observers_) {
    observer(bus);
  }
}

void Machine::NoteHostBusStop(uint8_t bus, uint64_t at_ns) {
  power_unit_->OnHostStop(bus, at_ns);
}

bool Machine::OtherMasterOnBus(uint8_t bus, uint64_t at_ns) {
  return power_unit_->OwnTransferAt(bus, at_ns);
}

void Machine::AddI2cTransferObserver(std::function<void(uint8_t bus)> observer) {
  i2c_observers_.push_back(std::move(observer));
}

namespace {

bool Overlap(uint64_t base, uint64_t size, uint64_t other_base, uint64_t other_size) {
  return base < other_base + other_size && other_base < base + size;
}

std::string OnFirmwareMemory(const char *device, uint64_t base, uint64_t firmware_base,
                             uint64_t firmware_size) {
  return std::string("MMIO window of ") + device + " at " + HexString(base) +
         " lies on the firmware's memory at " + HexString(firmware_base) + " to " +
         HexString(firmware_base + firmware_size - 1);
}

} // namespace

void Machine::MapMmio(uint64_t base, uint64_t size, MmioDevice *device) {
  UnmapMmio(device);
  // Two decoders on one address answer together on a real fabric; here only the first would.
  for (const MmioRange &range : mmio_) {
    if (Overlap(base, size, range.base, range.size)) {
      RecordFault(FaultKind::GuestError, std::string("MMIO window of ") + device->name() + " at " +
                                             HexString(base) + " overlaps " + range.device->name() +
                                             " at " + HexString(range.base));
    }
  }
  if (Overlap(base, size, firmware_base_, firmware_size_)) {
    RecordFault(FaultKind::GuestError,
                OnFirmwareMemory(device->name(), base, firmware_base_, firmware_size_));
  }
  mmio_.push_back({base, size, device});
}

bool Machine::DecodesMmio(uint64_t base, uint64_t size) const {
  return std::any_of(mmio_.begin(), mmio_.end(), [&](const MmioRange &range) {
    return Overlap(base, size, range.base, range.size);
  });
}

void Machine::SetFirmwareMemory(uint64_t base, uint64_t size) {
  firmware_base_ = base;
  firmware_size_ = size;
}

std::optional<std::string> Machine::PlacementConflict(uint64_t firmware_base,
                                                      uint64_t firmware_size) const {
  for (size_t i = 0; i < mmio_.size(); i++) {
    const MmioRange &range = mmio_[i];
    if (Overlap(range.base, range.size, firmware_base, firmware_size)) {
      return OnFirmwareMemory(range.device->name(), range.base, firmware_base, firmware_size);
    }
    for (size_t j = 0; j < i; j++) {
      if (Overlap(range.base, range.size, mmio_[j].base, mmio_[j].size)) {
        return std::string("MMIO window of ") + range.device->name() + " at " +
               HexString(range.base) + " overlaps " + mmio_[j].device->name() + " at " +
               HexString(mmio_[j].base);
      }
    }
  }
  for (size_t i = 0; i < ports_.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (Overlap(ports_[i].base, ports_[i].count, ports_[j].base, ports_[j].count)) {
        return std::string("I/O ports of ") + ports_[i].device->name() + " at " +
               HexString(ports_[i].base) + " overlap " + ports_[j].device->name() + " at " +
               HexString(ports_[j].base);
      }
    }
  }
  return std::nullopt;
}

void Machine::UnmapMmio(MmioDevice *device) {
  std::erase_if(mmio_, [&](const MmioRange &range) { return range.device == device; });
}

void Machine::MapPorts(uint16_t base, uint16_t count, PortDevice *device) {
  UnmapPorts(device);
  for (const PortRange &range : ports_) {
    if (uint32_t(base) < uint32_t(range.base) + range.count &&
        uint32_t(range.base) < uint32_t(base) + count) {
      RecordFault(FaultKind::GuestError, std::string("I/O ports of ") + device->name() + " at " +
                                             HexString(base) + " overlap " + range.device->name() +
                                             " at " + HexString(range.base));
    }
  }
  ports_.push_back({base, count, device});
}

void Machine::UnmapPorts(PortDevice *device) {
  std::erase_if(ports_, [&](const PortRange &range) { return range.device == device; });
}

const Machine::MmioRange *Machine::FindMmio(uint64_t address, unsigned width) const {
  for (const MmioRange &range : mmio_) {
    if (address >= range.base && address + width <= range.base + range.size) {
      return &range;
    }
  }
  return nullptr;
}

const Machine::PortRange *Machine::FindPorts(uint16_t port, unsigned width) const {
  for (const PortRange &range : ports_) {
    if (port >= range.base && uint32_t(port) + width <= uint32_t(range.base) + range.count) {
      return &range;
    }
  }
  return nullptr;
}

std::string Machine::DescribeTarget(EventKind kind, uint64_t target) const {
  char text[64];
  switch (kind) {
  case EventKind::MmioRead:
  case EventKind::MmioWrite: {
    if (target >= PciConfigSpace::kBase && target < PciConfigSpace::kBase + PciConfigSpace::kSize) {
      const uint64_t offset = target - PciConfigSpace::kBase;
      std::snprintf(text, sizeof text, "pci %02X:%02X.%X +0x%02X", unsigned(offset >> 20),
                    unsigned((offset >> 15) & 0x1F), unsigned((offset >> 12) & 7),
                    unsigned(offset & 0xFFF));
      return text;
    }
    const MmioRange *range = FindMmio(target, 1);
    if (range == nullptr) {
      return "unclaimed";
    }
    std::snprintf(text, sizeof text, "%s +0x%llX", range->device->name(),
                  static_cast<unsigned long long>(target - range->base));
    return text;
  }
  case EventKind::PortIn:
  case EventKind::PortOut: {
    const PortRange *range = FindPorts(static_cast<uint16_t>(target), 1);
    if (range == nullptr) {
      return "unclaimed";
    }
    std::snprintf(text, sizeof text, "%s +0x%X", range->device->name(),
                  unsigned(target - range->base));
    return text;
  }
  case EventKind::MsrRead:
  case EventKind::MsrWrite:
    std::snprintf(text, sizeof text, "MSR 0x%llX", static_cast<unsigned long long>(target));
    return text;
  default:
    return "";
  }
}

const char *FaultKindName(FaultKind kind) {
  switch (kind) {
  case FaultKind::GuestError:
    return "guest error";
  case FaultKind::NotModelled:
    return "not modelled";
  case FaultKind::ScenarioError:
    return "scenario error";
  case FaultKind::TimeBudget:
    return "time budget";
  case FaultKind::TraceLimit:
    return "trace limit";
  case FaultKind::OutOfMemory:
    return "out of memory";
  case FaultKind::ImageStopped:
    return "image stopped";
  }
  return "unknown";
}

void Machine::RecordFault(FaultKind kind, std::string text) {
  fault_count_++;
  // One text always comes with one kind, so the text alone tells repeats apart.
  FaultTally &tally = fault_tallies_[text];
  if (tally.copies == kFaultCopiesKept) {
    CountRepeat(tally);
    return;
  }
  tally.copies++;
  tally.last_copy = faults_.size();
  latest_fault_ = faults_.size();
  faults_.push_back({.time_ns = clock_.now_ns(), .kind = kind, .text = text});
  trace_.Record({.kind = EventKind::Fault, .time_ns = clock_.now_ns(), .name = std::move(text)});
}

// How a fault or a halt names a hardware access of this kind.
static const char *AccessName(EventKind kind) {
  static const std::map<EventKind, const char *> kAccessNames = {
      {EventKind::MmioRead, "MMIO read"}, {EventKind::MmioWrite, "MMIO write"},
      {EventKind::PortIn, "port read"},   {EventKind::PortOut, "port write"},
      {EventKind::MsrRead, "MSR read"},   {EventKind::MsrWrite, "MSR write"}};
  return kAccessNames.at(kind);
}

void Machine::CountRepeat(const FaultTally &tally) {
  Fault &last = faults_[tally.last_copy];
  last.repeats++;
  last.last_repeat_ns = clock_.now_ns();
  latest_fault_ = tally.last_copy;
}

// The text is the access's alone, so once its tally is full a repeat is counted without it.
void Machine::RecordUnclaimed(EventKind kind, uint64_t target, unsigned width) {
  const UnclaimedAccess access = {.kind = kind, .target = target, .width = width};
  if (const auto found = unclaimed_tallies_.find(access);
      found != unclaimed_tallies_.end() && found->second->copies == kFaultCopiesKept) {
    fault_count_++;
    CountRepeat(*found->second);
    return;
  }
  std::string text = "unclaimed " + std::string(AccessName(kind)) + " at " + HexString(target) +
                     " width " + std::to_string(width);
  FaultTally *tally = &fault_tallies_[text];
  RecordFault(FaultKind::NotModelled, std::move(text));
  unclaimed_tallies_[access] = tally;
}

void Machine::RecordAccess(EventKind kind, uint64_t target, unsigned width, uint64_t value) {
  trace_.RecordAccess(kind, target, static_cast<uint8_t>(width), value, clock_.now_ns());
}

// A driver spins on an access when the accesses and calls just before the stop repeat it: a
// poll reads the same register (or calls the same service) again and again, with at most a few
// timer reads between the tries. Faults and stalls in between are not the driver's doing.
constexpr size_t kSpinWindowEvents = 32;
constexpr size_t kSpinRepeats = 3;

bool Machine::RepeatsLastEvent() const {
  const std::vector<Event> &events = trace_.events();
  const Event *last = nullptr;
  size_t seen = 0, same = 0;
  for (auto it = events.rbegin(); it != events.rend() && seen < kSpinWindowEvents; ++it) {
    if (!IsHardwareAccess(it->kind) && it->kind != EventKind::Service) {
      continue;
    }
    last = last != nullptr ? last : &*it;
    ++seen;
    same += it->kind == last->kind && it->target == last->target && it->name == last->name;
  }
  return same >= kSpinRepeats;
}

// The time budget comes first: a boot at both limits at once has run out of time. The budget's
// fault names a spin only where the driver really repeated the access it was stopped at.
void Machine::Halt(const std::string &place) {
  halted_ = true;
  if (clock_.now_ns() > deadline_ns_) {
    const std::string budget = "the boot ran past its virtual-time budget of " +
                               std::to_string(scenario_.time_budget_ns) + " ns";
    RecordFault(FaultKind::TimeBudget,
                RepeatsLastEvent()
                    ? budget + ", spinning on " + place + "; the driver was stopped there"
                    : budget + " at " + place + "; the driver was stopped there");
  } else {
    RecordFault(FaultKind::TraceLimit, "the boot's trace reached its limit of " +
                                           std::to_string(scenario_.trace_limit_events) +
                                           " events at " + place +
                                           "; the driver was stopped there");
  }
}

void Machine::CheckBudgets(const std::string &place) {
  if (!halted_ && PastBudget()) {
    Halt(place);
  }
}

void Machine::HaltOutOfMemory(const char *place) noexcept {
  halted_ = true;
  try {
    RecordFault(FaultKind::OutOfMemory, std::string("the platform ran out of memory ") + place +
                                            "; the driver was stopped there");
  } catch (const std::bad_alloc &) {
    // Not even the fault's text fits: the halt alone ends the boot, which then reads as
    // stopped with no fault to name it.
  }
}

void Machine::HaltAtAccess(EventKind kind, uint64_t target, unsigned width) {
  Halt(std::string(AccessName(kind)) + " " + HexString(target) + " width " + std::to_string(width) +
       " (" + DescribeTarget(kind, target) + ")");
}

// The scenario's stalls due before hardware access number index: the CPU is away, the clock
// runs on, and the devices catch up with it when next accessed, as they would after an
// interrupt.
void Machine::TakeStallsDue(uint64_t index) {
  for (size_t i = 0; i < scenario_.stalls.size(); i++) {
    const StallScenario &stall = scenario_.stalls[i];
    const bool due = stall.before_access ? *stall.before_access == index
                                         : !timed_stalls_taken_[i] && now_ns() >= *stall.at_ns;
    if (!due) {
      continue;
    }
    if (stall.at_ns) {
      timed_stalls_taken_[i] = true;
    }
    trace_.Record({.kind = EventKind::Stall,
                   .target = index,
                   .value = stall.ns,
                   .time_ns = now_ns(),
                   .name = "stalled " + std::to_string(stall.ns) + " ns before hardware access " +
                           std::to_string(index)});
    clock_.Advance(stall.ns);
  }
}

// Reads complete when the data is back, so the device sees the time at the access's end.
uint64_t Machine::MmioRead(uint64_t address, unsigned width) {
  StallBeforeAccess();
  clock_.Advance(timing::kMmioReadNs);
  const MmioRange *range = FindMmio(address, width);
  uint64_t value = ~0ULL >> (64 - 8 * width); // an undecoded read floats high
  if (range == nullptr) {
    RecordAccess(EventKind::MmioRead, address, width, value);
    RecordUnclaimed(EventKind::MmioRead, address, width);
    CheckAccessBudget(EventKind::MmioRead, address, width);
    return value;
  }
  value = range->device->Read(address - range->base, width);
  RecordAccess(EventKind::MmioRead, address, width, value);
  CheckAccessBudget(EventKind::MmioRead, address, width);
  return value;
}

void Machine::MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  StallBeforeAccess();
  clock_.Advance(timing::kMmioWriteNs);
  RecordAccess(EventKind::MmioWrite, address, width, value);
  const MmioRange *range = FindMmio(address, width);
  if (range == nullptr) {
    RecordUnclaimed(EventKind::MmioWrite, address, width);
    CheckAccessBudget(EventKind::MmioWrite, address, width);
    return;
  }
  range->device->Write(address - range->base, width, value);
  CheckAccessBudget(EventKind::MmioWrite, address, width);
}

uint32_t Machine::PortIn(uint16_t port, unsigned width) {
  StallBeforeAccess();
  clock_.Advance(timing::kPortInNs);
  const PortRange *range = FindPorts(port, width);
  uint32_t value = static_cast<uint32_t>(~0ULL >> (64 - 8 * width));
  if (range == nullptr) {
    RecordAccess(EventKind::PortIn, port, width, value);
    RecordUnclaimed(EventKind::PortIn, port, width);
    CheckAccessBudget(EventKind::PortIn, port, width);
    return value;
  }
  value = range->device->In(static_cast<uint16_t>(port - range->base), width);
  RecordAccess(EventKind::PortIn, port, width, value);
  CheckAccessBudget(EventKind::PortIn, port, width);
  return value;
}

void Machine::PortOut(uint16_t port, unsigned width, uint32_t value) {
  StallBeforeAccess();
  clock_.Advance(timing::kPortOutNs);
  RecordAccess(EventKind::PortOut, port, width, value);
  const PortRange *range = FindPorts(port, width);
  if (range == nullptr) {
    RecordUnclaimed(EventKind::PortOut, port, width);
    CheckAccessBudget(EventKind::PortOut, port, width);
    return;
  }
  range->device->Out(static_cast<uint16_t>(port - range->base), width, value);
  CheckAccessBudget(EventKind::PortOut, port, width);
}

uint64_t Machine::MsrRead(uint32_t index) {
  StallBeforeAccess();
  clock_.Advance(timing::kMsrReadNs);
  const uint64_t value = msrs_->Read(index);
  RecordAccess(EventKind::MsrRead, index, 8, value);
  CheckAccessBudget(EventKind::MsrRead, index, 8);
  return value;
}

void Machine::MsrWrite(uint32_t index, uint64_t value) {
  StallBeforeAccess();
  clock_.Advance(timing::kMsrWriteNs);
  RecordAccess(EventKind::MsrWrite, index, 8, value);
  msrs_->Write(index, value);
  CheckAccessBudget(EventKind::MsrWrite, index, 8);
}

} // namespace sim
