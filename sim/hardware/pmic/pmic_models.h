// The PMIC devices of the machine: the scenario picks one variant (scenario.pmic.variant, by
// default the board's PMIC type) and AttachPmicModels puts its devices on the I2C buses. Each
// variant's devices are modelled in a unit of their own (pmic0_model.h to pmic4_model.h, over
// the common frame of pmic_device.h), whose header says what it models and how.
//
// Every board answers its PMIC ID at bus 6, slave 0x6E, register 0x00 (the driver reads it
//   there on every board and stops without it); on variants 1, 2 and 4, and on a PMIC type the
//   library does not know, that slave is an identification register and storage only. This
//   is how the fixed ID read of the main flow was read for boards whose PMIC sits elsewhere.
#pragma once

#include <cstdint>

namespace sim {

class Machine;
struct Scenario;

// The variant whose devices the scenario puts on the buses.
uint32_t PmicModelVariant(const Scenario &scenario);

// Attaches the selected variant's devices to the machine's buses and applies the scenario's
// PMIC faults.
void AttachPmicModels(Machine &machine, const Scenario &scenario);
// Gives the attached devices the scenario's PMIC faults (failing reads, dropped writes); at
// power-on, after the devices have lost them.
void ApplyPmicFaults(Machine &machine, const Scenario &scenario);

} // namespace sim
