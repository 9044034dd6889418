// One notation for what the report shows in several places: an I2C transfer (the report's
// list, the time budget, a slot call and the timeline all write "bus 6 slave 0x6E reg 0x00
// read 0x1F ok") and a status ("EFI_NOT_FOUND (0x800000000000000E)").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sim/hardware/i2c_transfers.h"

namespace report {

// The transfer as a document holds it: bus, slave, register, direction, value and status.
nlohmann::ordered_json I2cTransferJson(const sim::I2cTransfer &transfer);

// The transfer in the one notation, from those fields of a document.
std::string I2cTransferText(const nlohmann::ordered_json &transfer);

// A status a document gives by name, with its number beside it; anything else (a TPL, a
// number) as it stands.
std::string StatusWithNumber(const std::string &result);

} // namespace report
