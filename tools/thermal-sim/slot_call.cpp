/*
 * Runs one slot call on the simulated platform and records what it caused as a JSON document,
 * which a second step turns into text. The report compares the platform before and after the call:
 * counts of faults and decoded I2C transfers are taken first, so what the boot or earlier calls
 * left behind can be skipped afterwards. Sideband, hardware and firmware-call entries come from
 * the stretch of trace that the call itself marks. The text formatter works from the finished
 * document alone, so the keys and JSON types written here are the contract between the two.
 */
#include "slot_call.h"

#include <sstream>

#include "notation.h"
#include "sim/core/hex.h"
#include "sim/firmware/firmware.h"
#include "sim/hardware/host_bridge.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/pmic_slot_call.h"

namespace report {

namespace {

// Uppercase applies to the digits but not to the prefix, which is written as plain text: 2748
// gives 0xABC. There is no padding, so 0 gives 0x0.
std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

// The JSON type carries the kind of result: null for a slot without a result, a boolean, a status
// name as a string, or a plain number. ResultText picks its notation from that type, so a new kind
// needs a matching branch there.
nlohmann::ordered_json ResultJson(const sim::PmicSlotCall &call) {
  // This test comes first because a call that never came back has no result to interpret, whatever
  // its kind.
  if (!call.returned) {
    return "did not return";
  }
  if (!call.result.has_value()) {
    return nullptr;
  }
  switch (call.kind) {
  case sim::SlotResult::Status:
    return sim::StatusName(*call.result);
  case sim::SlotResult::Boolean:
    return *call.result != 0;
  default:
    return *call.result;
  }
}

// Both ends are inclusive: 0xD0 to 0xDB is twelve bytes, three registers of four bytes each.
constexpr uint64_t kMessageBusFirst = 0xE00000D0; // MCR, MDR and MCRX of 0:0.0
constexpr uint64_t kMessageBusLast = 0xE00000DB;
constexpr uint64_t kPmTimerPort = 0x408;

// Whether an access is shown in a decoded view instead: the I2C controllers' blocks (as
// register transfers), the message-bus registers (as sideband accesses) and the PM-timer
// reads of the delays (as the elapsed time).
bool ShownDecoded(const sim::Platform &platform, const sim::Event &event) {
  if (event.kind == sim::EventKind::PortIn && event.target == kPmTimerPort) {
    return true;
  }
  // Port accesses other than the timer read, and the other non-MMIO kinds, stay in the plain
  // hardware list. The address tests below make sense for memory addresses alone.
  if (event.kind != sim::EventKind::MmioRead && event.kind != sim::EventKind::MmioWrite) {
    return false;
  }
  if (event.target >= kMessageBusFirst && event.target <= kMessageBusLast) {
    return true;
  }
  // The match is on the start of the machine's description of the target, so this depends on I2C
  // controller blocks being described with a leading "i2c".
  return platform.machine().DescribeTarget(event.kind, event.target).rfind("i2c", 0) == 0;
}

} // namespace

nlohmann::ordered_json CallSlotReport(sim::Platform &platform,
                                      const std::vector<std::string> &call) {
  if (call.empty()) {
    throw sim::PmicSlotError("--call needs a slot name");
  }
  // Booting has to come before the counts below are taken. Otherwise the boot's own faults and
  // transfers would be reported as caused by the slot.
  if (!platform.image_loaded()) {
    platform.Boot();
  }
  const size_t faults_before = platform.faults().size();
  // An earlier fault the call repeats past the copies kept is only counted on that copy.
  std::vector<uint64_t> repeats_before;
  // Entry i here belongs to fault i on the platform. The comparison after the call relies on the
  // fault list growing at its end and keeping its earlier entries in place.
  for (const sim::Fault &fault : platform.faults()) {
    repeats_before.push_back(fault.repeats);
  }
  // The number of transfers decoded so far doubles as the index of the first one the call adds.
  // With 12 before and 15 after, entries 12, 13 and 14 are reported.
  const size_t transfers_before =
      sim::DecodeI2cTransfers(platform.trace(), platform.machine()).size();
  // Stepping past the first element is valid because an empty call was rejected above.
  const std::vector<std::string> args(call.begin() + 1, call.end());
  const sim::PmicSlotCall result = sim::CallPmicSlot(platform, call.front(), args);

  nlohmann::ordered_json out;
  out["slot"] = result.slot;
  out["arguments"] = args;
  out["result"] = ResultJson(result);
  nlohmann::ordered_json outputs = nlohmann::ordered_json::object();
  for (const auto &[name, value] : result.outputs) {
    outputs[name] = value;
  }
  out["outputs"] = outputs;
  out["elapsed_ns"] = result.elapsed_ns;

  nlohmann::ordered_json i2c = nlohmann::ordered_json::array();
  const auto transfers = sim::DecodeI2cTransfers(platform.trace(), platform.machine());
  for (size_t i = transfers_before; i < transfers.size(); i++) {
    i2c.push_back(I2cTransferJson(transfers[i]));
  }
  out["i2c"] = i2c;

  const auto &events = platform.trace().events();
  // The range is half open: the event at trace_end is not part of the call. It is a copy, so the
  // decoder below sees the call's own events and no earlier sideband traffic.
  const std::vector<sim::Event> slice(
      events.begin() + static_cast<std::ptrdiff_t>(result.trace_start),
      events.begin() + static_cast<std::ptrdiff_t>(result.trace_end));
  nlohmann::ordered_json sideband = nlohmann::ordered_json::array();
  for (const sim::SidebandAccess &access : sim::DecodeSideband(slice)) {
    // Numbers are stored as hex strings here, so the text formatter prints them as they are. The
    // slot's outputs stay numeric and are converted there.
    sideband.push_back(
        {{"access", access.opcode == sim::HostBridge::kOpcodeWrite ? "write" : "read"},
         {"port", Hex(access.port)},
         {"register", Hex(access.reg)},
         {"value", Hex(access.value)}});
  }
  out["sideband"] = sideband;

  nlohmann::ordered_json hardware = nlohmann::ordered_json::array();
  nlohmann::ordered_json services = nlohmann::ordered_json::array();
  for (const sim::Event &event : slice) {
    if (event.kind == sim::EventKind::Service) {
      services.push_back({{"service", event.name},
                          {"arguments", event.detail},
                          {"status", sim::ServiceResultName(event.name, event.value)}});
    } else if (sim::IsHardwareAccess(event.kind) && !ShownDecoded(platform, event)) {
      hardware.push_back({{"access", sim::EventKindName(event.kind)},
                          {"target", platform.machine().DescribeTarget(event.kind, event.target)},
                          {"width", event.width},
                          {"value", Hex(event.value)}});
    }
  }
  out["hardware"] = hardware;
  out["services"] = services;
  nlohmann::ordered_json faults = nlohmann::ordered_json::array();
  // Faults known before the call are listed again if their repeat count moved: one that stood at 3
  // and now stands at 5 recurred during the call. They come ahead of the new faults.
  for (size_t i = 0; i < faults_before; i++) {
    if (platform.faults()[i].repeats != repeats_before[i]) {
      faults.push_back(platform.faults()[i].text);
    }
  }
  for (size_t i = faults_before; i < platform.faults().size(); i++) {
    faults.push_back(platform.faults()[i].text);
  }
  out["faults"] = faults;
  return out;
}

// The result in the text's one notation: a status by name with its number, a number in hex
// as the outputs are, a BOOLEAN as TRUE or FALSE.
std::string ResultText(const nlohmann::ordered_json &result) {
  // The branches mirror the JSON types ResultJson produces. The formatter also uses this for the
  // status of each firmware call.
  if (result.is_null()) {
    return "none (VOID)";
  }
  if (result.is_boolean()) {
    return result.get<bool>() ? "TRUE" : "FALSE";
  }
  if (result.is_number()) {
    return Hex(result.get<uint64_t>());
  }
  return StatusWithNumber(result.get<std::string>());
}

// Expects a document from CallSlotReport. Its keys are read through a const reference, where
// indexing a missing key is undefined in the JSON library, so a key renamed there must be renamed
// here too.
std::string FormatSlotCallText(const nlohmann::ordered_json &document) {
  std::ostringstream out;
  out << "Slot " << document["slot"].get<std::string>();
  for (const auto &arg : document["arguments"]) {
    out << " " << arg.get<std::string>();
  }
  out << "\n  result: " << ResultText(document["result"]) << "\n";
  for (const auto &[name, value] : document["outputs"].items()) {
    out << "  output " << name << ": " << Hex(value.get<uint64_t>()) << "\n";
  }
  // Dividing by a floating-point constant keeps the fraction: 1500 ns prints as 1.5 us.
  out << "  time: " << document["elapsed_ns"].get<uint64_t>() / 1000.0 << " us\n";
  out << "  I2C transfers: " << document["i2c"].size() << "\n";
  for (const auto &t : document["i2c"]) {
    out << "    " << I2cTransferText(t) << "\n";
  }
  out << "  sideband accesses: " << document["sideband"].size() << "\n";
  for (const auto &a : document["sideband"]) {
    // The arrow shows the direction: "->" for a value read back, ":=" for a value written.
    out << "    " << a["access"].get<std::string>() << " port " << a["port"].get<std::string>()
        << " register " << a["register"].get<std::string>()
        << (a["access"] == "read" ? " -> " : " := ") << a["value"].get<std::string>() << "\n";
  }
  out << "  other hardware accesses: " << document["hardware"].size() << "\n";
  for (const auto &h : document["hardware"]) {
    out << "    " << h["access"].get<std::string>() << " " << h["target"].get<std::string>() << " w"
        << h["width"].get<int>() << " " << h["value"].get<std::string>() << "\n";
  }
  out << "  firmware calls: " << document["services"].size() << "\n";
  for (const auto &s : document["services"]) {
    out << "    " << s["service"].get<std::string>() << "(" << s["arguments"].get<std::string>()
        << ") -> " << ResultText(s["status"]) << "\n";
  }
  out << "  faults: " << document["faults"].size() << "\n";
  for (const auto &f : document["faults"]) {
    out << "    " << f.get<std::string>() << "\n";
  }
  return out.str();
}

} // namespace report
