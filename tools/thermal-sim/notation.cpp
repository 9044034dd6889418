#include "notation.h"

#include "sim/core/hex.h"
#include "sim/firmware/firmware.h"

namespace report {

nlohmann::ordered_json I2cTransferJson(const sim::I2cTransfer &transfer) {
  return {{"bus", transfer.bus},
          {"slave", sim::HexString(transfer.slave, 2)},
          {"register", sim::HexString(transfer.reg, 2)},
          {"direction", transfer.dir == sim::I2cDir::Read ? "read" : "write"},
          {"value", sim::HexString(transfer.value, 2)},
          {"status", sim::I2cTransferStatusName(transfer.status)}};
}

std::string I2cTransferText(const nlohmann::ordered_json &transfer) {
  std::string text = "bus " + std::to_string(transfer["bus"].get<int>()) + " slave " +
                     transfer["slave"].get<std::string>() + " reg " +
                     transfer["register"].get<std::string>() + " " +
                     transfer["direction"].get<std::string>();
  // The time budget's accesses carry no value: their transfers are listed in full elsewhere.
  if (transfer.contains("value")) {
    text += " " + transfer["value"].get<std::string>();
  }
  if (transfer.contains("status")) {
    text += " " + transfer["status"].get<std::string>();
  }
  return text;
}

std::string StatusWithNumber(const std::string &result) {
  const std::optional<EFI_STATUS> status = sim::StatusNamed(result);
  return status ? sim::StatusText(*status) : result;
}

} // namespace report
