/*
 * Builds this variant's two slaves as bare PmicDevice objects, since their register maps alone
 * describe them and no access has a side effect.
 */
#include "pmic4_model.h"

#include <vector>

namespace sim {

std::shared_ptr<PmicDevice> MakePmic4Primary(Machine &machine, const Scenario &scenario) {
  return std::make_shared<PmicDevice>("pmic4 primary 0x6E", machine, PmicIdOnlyMap(scenario));
}

std::shared_ptr<PmicDevice> MakePmic4Secondary(Machine &machine) {
  return std::make_shared<PmicDevice>("pmic4 secondary 0x5E", machine,
                                      std::vector<PmicRegisterSpec>{});
}

} // namespace sim
