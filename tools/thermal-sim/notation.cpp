/*
 * Builds the JSON objects of the reports and turns transfer objects back into text.
 * I2cTransferText reads the member names that I2cTransferJson writes, so a name changed in one
 * must change in the other. The object helpers work on the vector beneath ordered_json to reserve
 * room and to append.
 */
#include "notation.h"

#include "sim/core/hex.h"
#include "sim/firmware/firmware.h"

namespace report {

nlohmann::ordered_json I2cTransferJson(const sim::I2cTransfer &transfer) {
  // Matches the Appends below; were it too small, the object would still be right but would copy
  // its members as it grew.
  constexpr size_t kTransferMembers = 6;
  nlohmann::ordered_json out = ObjectWithRoom(kTransferMembers);
  Append(out, "bus", transfer.bus);
  Append(out, "slave", sim::HexString(transfer.slave, 2));
  Append(out, "register", sim::HexString(transfer.reg, 2));
  Append(out, "direction", transfer.dir == sim::I2cDir::Read ? "read" : "write");
  Append(out, "value", sim::HexString(transfer.value, 2));
  Append(out, "status", sim::I2cTransferStatusName(transfer.status));
  return out;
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

nlohmann::ordered_json ObjectWithRoom(size_t members) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object.get_ref<nlohmann::ordered_json::object_t &>().reserve(members);
  return object;
}

void Append(nlohmann::ordered_json &object, const char *name, nlohmann::ordered_json value) {
  // Nothing checks for the name: one already held would be stored twice, and a lookup would find
  // the first.
  object.get_ref<nlohmann::ordered_json::object_t &>().emplace_back(name, std::move(value));
}

nlohmann::ordered_json ObjectOf(Members members, size_t spare) {
  // Three members with a spare of 2 reserve room for 5, so two later Appends copy nothing.
  nlohmann::ordered_json object = ObjectWithRoom(members.size() + spare);
  for (auto &[name, value] : members) {
    object[name] = std::move(value); // looked for: a name given twice keeps its last value
  }
  return object;
}

} // namespace report
