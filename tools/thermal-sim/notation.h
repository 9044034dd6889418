// One notation for what the report shows in several places: an I2C transfer (the report's
// list, the time budget, a slot call and the timeline all write "bus 6 slave 0x6E reg 0x00
// read 0x1F ok") and a status ("EFI_NOT_FOUND (0x800000000000000E)").
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/hardware/i2c_transfers.h"

namespace report {

// The transfer as a document holds it: bus, slave, register, direction, value and status.
nlohmann::ordered_json I2cTransferJson(const sim::I2cTransfer &transfer);

// The transfer in the one notation, from those fields of a document.
std::string I2cTransferText(const nlohmann::ordered_json &transfer);

// A status a document gives by name, with its number beside it; anything else (a TPL, a
// number) as it stands.
std::string StatusWithNumber(const std::string &result);

// An ordered object keeps its members in a vector whose keys are const: a member cannot be
// moved, so each time an object outgrows its room every member it holds, lists and all, is
// copied. Objects made often, or holding long lists, are given room for their members first.

// An empty object with room for this many members.
nlohmann::ordered_json ObjectWithRoom(size_t members);

// Adds a member the object does not hold yet, after the others, without looking for it first.
void Append(nlohmann::ordered_json &object, const char *name, nlohmann::ordered_json value);

// An object's members, gathered in order before the object is made.
using Members = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// The object of these members, in their order, with room for `spare` more.
nlohmann::ordered_json ObjectOf(Members members, size_t spare = 0);

} // namespace report
