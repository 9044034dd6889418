/*
 * Puts the PMIC variant that the scenario selects on the simulated machine's I2C buses.
 * AttachPmicModels builds the devices, connects those that depend on each other, attaches them and
 * then calls ApplyPmicFaults. The faults come last because they are given to devices looked up by
 * bus and slave address, which must be attached by then.
 */
#include "pmic_models.h"

#include <memory>
#include <vector>

#include "../../scenario.h"
#include "../machine.h"
#include "pmic0_model.h"
#include "pmic1_model.h"
#include "pmic2_model.h"
#include "pmic3_model.h"
#include "pmic4_model.h"
#include "pmic_device.h"

namespace sim {

namespace {

constexpr uint8_t kPmicBus = 6;
constexpr uint8_t kPmicIdSlave = 0x6E; // where every board answers its PMIC ID

} // namespace

// The board's PMIC identification at bus 6, slave 0x6E: register 0x00 holds the PMIC ID.
static std::shared_ptr<PmicDevice> IdentificationSlave(Machine &machine, const Scenario &scenario) {
  return std::make_shared<PmicDevice>("pmic id 0x6E", machine, PmicIdOnlyMap(scenario));
}

// An explicit variant wins over the board's type. Without one, a type of 0x0103 gives variant 3,
// and a scenario without platform info gives 0.
uint32_t PmicModelVariant(const Scenario &scenario) {
  if (scenario.pmic.variant.has_value()) {
    return *scenario.pmic.variant;
  }
  // The driver selects its table by the low byte of the type; the board carries that PMIC.
  return scenario.platform_info.has_value() ? (scenario.platform_info->pmic_type & 0xFF) : 0;
}

void AttachPmicModels(Machine &machine, const Scenario &scenario) {
  I2cBus &bus6 = machine.i2c_bus(kPmicBus);
  switch (PmicModelVariant(scenario)) {
  case 0: {
    // The secondary is built first because the primary's constructor takes a reference to it.
    auto secondary = std::make_shared<Pmic0Secondary>(machine);
    bus6.Attach(kPmic0PrimarySlave, std::make_shared<Pmic0Primary>(machine, scenario, *secondary));
    bus6.Attach(kPmic0SecondarySlave, secondary);
    break;
  }
  case 1:
    bus6.Attach(kPmicIdSlave, IdentificationSlave(machine, scenario));
    bus6.Attach(kPmic1Slave, std::make_shared<Pmic1Device>(machine, scenario));
    machine.i2c_bus(kPmic1DetectorBus)
        .Attach(kPmic1DetectorSlave, std::make_shared<Pmic1Detector>(machine, scenario));
    break;
  case 2:
    bus6.Attach(kPmicIdSlave, IdentificationSlave(machine, scenario));
    bus6.Attach(kPmic2Slave, std::make_shared<Pmic2Device>(machine, scenario));
    break;
  case 3: {
    auto primary = std::make_shared<Pmic3Primary>(machine, scenario);
    auto meter = std::make_shared<Pmic3Meter>(machine, scenario, *primary);
    // The meter holds a reference to the primary and the primary a raw pointer to the meter.
    // Neither owns the other, so both devices must stay alive together.
    primary->ConnectMeter(meter.get());
    bus6.Attach(kPmic3MeterSlave, meter);
    bus6.Attach(kPmic3PrimarySlave, primary);
    bus6.Attach(kPmic3SecondarySlave, std::make_shared<Pmic3Secondary>(machine));
    // Each regulator is an object of its own with an empty map, so its registers are separate
    // storage that resets to 0.
    for (uint8_t slave : kPmic3RegulatorSlaves) {
      bus6.Attach(slave, std::make_shared<PmicDevice>("regulator " + HexString(slave), machine,
                                                      std::vector<PmicRegisterSpec>{}));
    }
    break;
  }
  case 4:
    bus6.Attach(kPmic4PrimarySlave, MakePmic4Primary(machine, scenario));
    bus6.Attach(kPmic4SecondarySlave, MakePmic4Secondary(machine));
    break;
  default:
    bus6.Attach(kPmicIdSlave,
                IdentificationSlave(machine, scenario)); // a PMIC the library does not know
  }
  // Reached for an unknown variant too, so faults can also be set on its identification slave.
  ApplyPmicFaults(machine, scenario);
}

void ApplyPmicFaults(Machine &machine, const Scenario &scenario) {
  for (const PmicRegisterRef &ref : scenario.pmic.failing_reads) {
    // The cast gives null for a slave that is not a PmicDevice; such an entry is skipped without a
    // fault being recorded.
    if (auto *device = dynamic_cast<PmicDevice *>(machine.i2c_bus(ref.bus).Find(ref.slave))) {
      device->FailReadsOf(ref.reg);
    }
  }
  for (const PmicRegisterRef &ref : scenario.pmic.dropped_writes) {
    if (auto *device = dynamic_cast<PmicDevice *>(machine.i2c_bus(ref.bus).Find(ref.slave))) {
      device->DropWritesTo(ref.reg);
    }
  }
}

} // namespace sim
