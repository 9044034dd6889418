// Model of PMIC variant 4: on bus 6 its PMIC at slaves 0x6E and 0x5E, both storage (0x6E with
// the PMIC ID at 0x00); variant 4's own operation reaches no PMIC register.
// Not modelled: what the programmed settings do electrically, interrupts.
#pragma once

#include <cstdint>
#include <memory>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

constexpr uint8_t kPmic4PrimarySlave = 0x6E;
constexpr uint8_t kPmic4SecondarySlave = 0x5E;

// The primary slave: the PMIC ID at 0x00, every other register storage.
std::shared_ptr<PmicDevice> MakePmic4Primary(Machine &machine, const Scenario &scenario);
// The secondary slave: storage only.
std::shared_ptr<PmicDevice> MakePmic4Secondary(Machine &machine);

} // namespace sim
