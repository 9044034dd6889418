/*
 * Splits the driver's time during a boot into phases and sets each against a lower bound worked
 * out from the scenario's latencies and the I2C bit rate. The trace is decoded once and then cut
 * into two windows, the entry point and the ready-to-boot handler, which are budgeted in the same
 * way. Within a window, phases are measured from event times, PMIC accesses one by one, and
 * whatever is left over goes to a closing phase. The totals of both windows are then added for the
 * whole boot. Formatting is a separate step that reads the finished JSON.
 */
#include "time_budget.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "notation.h"
#include "sim/firmware/guid_names.h"
#include "sim/hardware/host_bridge.h"
#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/hardware/power_unit.h"

namespace report {

namespace {

using json = nlohmann::ordered_json;

constexpr uint64_t kPmcHandshakeOffset = 0xEC;
// Bits 15 and 6 together make 0x8040. A write with either one set counts as a request.
constexpr uint64_t kPmcRequestBits = (1u << 15) | (1u << 6);
constexpr uint32_t kEnableBit = 0x1;
constexpr uint8_t kSidebandWrite = 0x07;
constexpr uint8_t kSidebandRead = 0x06;
constexpr uint8_t kPowerUnitPort = 0x04;
// SCL periods on the wire: START and STOP one each, a byte nine (eight bits and the
// acknowledge). A register write: address, register, value. A register read: address and
// register, a repeated START, address and the byte read.
constexpr uint64_t kWritePeriods = 1 + 3 * 9 + 1;
// The sums come to 29 periods for a write, 39 for a read and 11 for a refused address.
constexpr uint64_t kReadPeriods = 1 + 2 * 9 + 1 + 2 * 9 + 1;
constexpr uint64_t kRefusedPeriods = 1 + 9 + 1; // an address nobody acknowledged

// begin and end are indexes into the trace's events, not times. The total is supplied by the
// platform and not derived from the events, so it can cover time before the first event or after
// the last.
struct Window {
  size_t begin;
  size_t end; // one past
  uint64_t total_ns;
};

// There is no range check, so callers make sure the index exists before asking.
uint64_t TimeAt(const std::vector<sim::Event> &events, size_t index) {
  return events[index].time_ns;
}

// The first and last event of the window that pass the test, as times; nothing when none do.
template <typename Test>
std::optional<std::pair<uint64_t, uint64_t>> SpanOf(const std::vector<sim::Event> &events,
                                                    const Window &window, Test test) {
  std::optional<std::pair<uint64_t, uint64_t>> span;
  for (size_t i = window.begin; i < window.end; i++) {
    if (test(events[i])) {
      const uint64_t t = events[i].time_ns;
      // The first match sets both ends and later ones move just the second. A single matching
      // event therefore gives a span of zero length, which is still different from no span.
      span = span ? std::make_pair(span->first, t) : std::make_pair(t, t);
    }
  }
  return span;
}

json Phase(const char *name, std::optional<std::pair<uint64_t, uint64_t>> span,
           uint64_t lower_bound_ns) {
  // A phase whose events never occurred is reported with 0 ns and not left out, so each window has
  // the same list of phases.
  const uint64_t ns = span ? span->second - span->first : 0;
  return {{"phase", name}, {"ns", ns}, {"lower_bound_ns", lower_bound_ns}};
}

// Zero in the grant or release time means not seen yet. SemaphoreAround hands out a value only
// when both have been filled in.
struct Semaphore {
  uint64_t request_ns;
  uint64_t grant_ns;
  uint64_t release_ns;
};

// The semaphore's request, grant and release around a transfer, from the power unit's register
// 0x10E as the sideband accesses show it, looking no earlier than after_ns and no later than
// until_ns (the end of the transfer's window).
std::optional<Semaphore> SemaphoreAround(const std::vector<sim::SidebandAccess> &sideband,
                                         uint64_t after_ns, uint64_t until_ns, uint64_t command_ns,
                                         uint64_t last_ns) {
  // For example, with requests at 100 and 200, granting reads at 250 and 260, a transfer from 300
  // to 400 and a write at 420, the result is request 200, grant 250, release 420.
  std::optional<Semaphore> found;
  for (const sim::SidebandAccess &access : sideband) {
    // Stopping here relies on the sideband accesses being in time order.
    if (access.time_ns > until_ns) {
      break;
    }
    // The lower limit is exclusive. The caller passes the end of the previous access, which may be
    // the time of its releasing write, and that write must not be taken for part of this one.
    if (access.port != kPowerUnitPort || access.reg != sim::PowerUnit::kSemaphore ||
        access.time_ns <= after_ns) {
      continue;
    }
    const bool write = access.opcode == kSidebandWrite;
    // A newer request replaces the whole record, including any grant already found, so the grant
    // kept belongs to the request that preceded the transfer.
    if (access.time_ns < command_ns && write && (access.value & sim::PowerUnit::kRequest) != 0) {
      found = Semaphore{access.time_ns, 0, 0}; // the last request before the transfer
    } else if (found && access.time_ns < command_ns && access.opcode == kSidebandRead &&
               found->grant_ns == 0 && (access.value & sim::PowerUnit::kGrant) != 0) {
      // The grant time is when a read first showed the grant bit, so it includes any delay between
      // polls.
      found->grant_ns = access.time_ns;
    } else if (found && access.time_ns > last_ns && write) {
      found->release_ns = access.time_ns;
      break;
    }
  }
  // An incomplete sequence counts as no semaphore at all. The caller then times the access from
  // its first command, and no difference is taken from a zero timestamp.
  if (found && (found->grant_ns == 0 || found->release_ns == 0)) {
    return std::nullopt;
  }
  return found;
}

// At a period of 2500 ns, a write takes 72500 ns, a read 97500 ns and a transfer that did not
// succeed 27500 ns.
uint64_t BusNs(const sim::I2cTransfer &transfer, uint64_t period_ns) {
  if (transfer.status != sim::I2cTransferStatus::Ok) {
    return kRefusedPeriods * period_ns;
  }
  return (transfer.dir == sim::I2cDir::Read ? kReadPeriods : kWritePeriods) * period_ns;
}

// What both windows read from the whole trace, decoded once.
struct Decoded {
  std::vector<sim::SidebandAccess> sideband;
  std::vector<sim::I2cTransfer> transfers;
  // Filled in the same decoding pass as the transfers: spans[t] holds the trace indexes of the
  // first and last event of transfers[t].
  std::vector<sim::I2cTransferSpan> spans;
};

// Time taken per unit of the lower bound; 0 when there is no bound.
double Ratio(uint64_t total_ns, uint64_t lower_bound_ns) {
  return lower_bound_ns != 0 ? static_cast<double>(total_ns) / static_cast<double>(lower_bound_ns)
                             : 0.0;
}

json WindowBudget(const sim::Platform &platform, const Decoded &decoded, const Window &window) {
  const auto &events = platform.trace().events();
  const sim::Scenario &scenario = platform.scenario();
  const sim::Machine &machine = platform.machine();
  const std::vector<sim::SidebandAccess> &sideband = decoded.sideband;
  // An empty window has no last event to take a time from, and it has no transfers that would use
  // this value.
  const uint64_t window_end_ns = window.end > window.begin ? TimeAt(events, window.end - 1) : 0;

  // PMC handshake: each request the PMC takes costs its latency.
  const uint64_t handshake = scenario.pmc.base + kPmcHandshakeOffset;
  uint64_t pmc_requests = 0;
  for (size_t i = window.begin; i < window.end; i++) {
    const sim::Event &e = events[i];
    // The condition adds 1 or 0. Reads of the register are polls and do not count towards the
    // bound.
    pmc_requests += e.kind == sim::EventKind::MmioWrite && e.target == handshake &&
                    (e.value & kPmcRequestBits) != 0;
  }
  // With a stuck request there is no completion whose latency could be charged, so the bound is 0
  // while the measured time still appears in the phase.
  const uint64_t pmc_bound =
      scenario.pmc.request_stuck ? 0 : pmc_requests * scenario.pmc.request_latency_ns;
  json phases = json::array();
  // The measured time runs from the first to the last access of the handshake register, polls
  // included, and so also covers anything else done between them.
  phases.push_back(Phase("PMC handshake",
                         SpanOf(events, window,
                                [&](const sim::Event &e) {
                                  return (e.kind == sim::EventKind::MmioRead ||
                                          e.kind == sim::EventKind::MmioWrite) &&
                                         e.target == handshake;
                                }),
                         pmc_bound));
  // Runs from looking up the ACPI support protocol to the last publishing call. No modelled
  // latency applies, so the bound is 0.
  phases.push_back(
      Phase("table load",
            SpanOf(events, window,
                   [](const sim::Event &e) {
                     return e.kind == sim::EventKind::Service &&
                            ((e.name == "LocateProtocol" && e.detail == "ACPI_SUPPORT_PROTOCOL") ||
                             e.name == "PublishTables");
                   }),
            0));

  // Controller enables: each waits for the enable latency before the controller takes work.
  uint64_t enable_bound = 0;
  for (uint8_t bus = 0; bus < scenario.i2c_controllers.size(); bus++) {
    const uint64_t base = machine.i2c_controller(bus).decoded_base();
    // A controller whose base is 0 is skipped, since there is no register address to match
    // against.
    for (size_t i = window.begin; base != 0 && i < window.end; i++) {
      const sim::Event &e = events[i];
      if (e.kind == sim::EventKind::MmioWrite && e.target == base + sim::I2cController::kEnable &&
          (e.value & kEnableBit) != 0) {
        // Each write that sets the enable bit is charged, also when the controller was enabled
        // before. Two such writes on one bus cost twice its latency.
        enable_bound += scenario.i2c_controllers[bus].enable_latency_ns;
      }
    }
  }

  const std::vector<sim::I2cTransfer> &transfers = decoded.transfers;
  const std::vector<sim::I2cTransferSpan> &spans = decoded.spans;
  json accesses = json::array();
  uint64_t accesses_ns = 0;
  uint64_t bus_bound = 0;
  uint64_t grant_bound = 0;
  // The semaphore search for the first access starts after the last event before the window, which
  // keeps sideband traffic of the earlier window out of it.
  uint64_t previous_end_ns = window.begin > 0 ? TimeAt(events, window.begin - 1) : 0;
  for (size_t t = 0; t < transfers.size(); t++) {
    // A transfer belongs to the window that holds its first event, so one that crosses the
    // boundary is counted once.
    if (spans[t].first < window.begin || spans[t].first >= window.end) {
      continue;
    }
    const sim::I2cTransfer &transfer = transfers[t];
    const uint64_t command_ns = TimeAt(events, spans[t].first);
    const uint64_t last_ns = TimeAt(events, spans[t].last);
    const uint64_t bus_ns = BusNs(transfer, machine.i2c_controller(transfer.bus).scl_period_ns());
    const std::optional<Semaphore> semaphore =
        SemaphoreAround(sideband, previous_end_ns, window_end_ns, command_ns, last_ns);
    // Without a semaphore both times fall back to the first command, which makes the wait and the
    // set-up 0.
    const uint64_t start_ns = semaphore ? semaphore->request_ns : command_ns;
    const uint64_t ready_ns = semaphore ? semaphore->grant_ns : command_ns;
    const uint64_t on_wire_end = command_ns + bus_ns;
    // Without the semaphore the access ends when its transfer has left the wire, which is
    // after the driver queued its last command.
    const uint64_t end_ns = semaphore ? semaphore->release_ns : std::max(last_ns, on_wire_end);
    // Waiting for the grant latency and moving the bits cannot be avoided. Controller set-up and
    // the tail are not part of the bound.
    const uint64_t lower = bus_ns + (semaphore ? scenario.power_unit.grant_latency_ns : 0);
    json access = I2cTransferJson(transfer);
    access.erase("value");
    access.erase("status");
    // The four parts add up to the total when the access ends after its bits have left the wire.
    // With request 1000, grant 1400, command 2000, 72500 on the bus and release 80000, the wait is
    // 400, the set-up 600, the tail 5500 and the total 79000.
    access.update(json{{"semaphore_wait_ns", ready_ns - start_ns},
                       {"controller_setup_ns", command_ns - ready_ns},
                       {"bus_ns", bus_ns},
                       {"tail_ns", end_ns > on_wire_end ? end_ns - on_wire_end : 0},
                       {"total_ns", end_ns - start_ns},
                       {"lower_bound_ns", lower}});
    accesses.push_back(std::move(access));
    accesses_ns += end_ns - start_ns;
    bus_bound += bus_ns;
    grant_bound += semaphore ? scenario.power_unit.grant_latency_ns : 0;
    // Moves the search limit forward, so the next transfer cannot pick up this one's semaphore
    // request.
    previous_end_ns = end_ns;
  }
  phases.push_back({{"phase", "PMIC accesses"},
                    {"ns", accesses_ns},
                    {"lower_bound_ns", bus_bound + grant_bound}});
  // Summed before the closing phase is added, because that phase is the remainder of this sum.
  uint64_t accounted = 0;
  for (const json &phase : phases) {
    accounted += phase["ns"].get<uint64_t>();
  }
  // Phases are measured independently and may overlap, so their sum can exceed the window's total;
  // the remainder is then 0 and does not wrap. The controller enables have no phase of their own,
  // so their bound is shown here.
  phases.push_back({{"phase", "other"},
                    {"ns", window.total_ns > accounted ? window.total_ns - accounted : 0},
                    {"lower_bound_ns", enable_bound}});
  // Equals the sum of the bounds shown in the phases. A new bound must be added both here and to
  // one phase, or the two will disagree.
  const uint64_t lower_bound = pmc_bound + bus_bound + grant_bound + enable_bound;
  return {{"total_ns", window.total_ns},
          {"lower_bound_ns", lower_bound},
          {"ratio", Ratio(window.total_ns, lower_bound)},
          {"phases", std::move(phases)},
          {"pmic_accesses", std::move(accesses)}};
}

// The entry point and the ready-to-boot handler together: the boot's whole driver time.
json WholeBoot(const json &entry, const json &ready) {
  uint64_t total = entry["total_ns"].get<uint64_t>();
  uint64_t lower = entry["lower_bound_ns"].get<uint64_t>();
  // The ready-to-boot part is null when that event was not signalled, and the entry point then
  // stands for the whole boot.
  if (!ready.is_null()) {
    total += ready["total_ns"].get<uint64_t>();
    lower += ready["lower_bound_ns"].get<uint64_t>();
  }
  // The ratio is computed again from the sums, not averaged. Windows of 1200 against 1000 and 300
  // against 100 give 1500 / 1100, about 1.36, and not 2.1.
  return {{"total_ns", total}, {"lower_bound_ns", lower}, {"ratio", Ratio(total, lower)}};
}

std::string Micro(uint64_t ns) {
  // Even the largest 64-bit count needs 17 digits before the point once divided by 1000, so the
  // text fits with room to spare.
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f us", static_cast<double>(ns) / 1000.0);
  return text;
}

// "entry point: 1282.4 us against a lower bound of 1069.8 us (1.20)", with its line end.
std::string TotalAgainstBound(const std::string &what, const json &window) {
  char ratio[16];
  std::snprintf(ratio, sizeof(ratio), "%.2f", window["ratio"].get<double>());
  return what + ": " + Micro(window["total_ns"]) + " against a lower bound of " +
         Micro(window["lower_bound_ns"]) + " (" + ratio + ")\n";
}

} // namespace

json TimeBudget(const sim::Platform &platform) {
  const size_t size = platform.trace().size();
  const size_t entry = platform.entry_trace_start();
  const size_t ready = platform.ready_to_boot_trace_start();
  // Ready-to-boot counts as signalled when its part of the trace starts later than the entry
  // point's.
  const bool signalled = ready > entry;
  Decoded decoded{.sideband = sim::DecodeSideband(platform.trace().events())};
  // Passing the address of the spans fills them in step with the transfers, which WindowBudget
  // depends on when it indexes both with one counter.
  decoded.transfers = sim::DecodeI2cTransfers(platform.trace(), platform.machine(), &decoded.spans);
  Members out;
  // The entry window stops where the ready-to-boot window begins, or at the end of the trace when
  // there is none, so no event falls into both.
  out.emplace_back(
      "entry_point",
      WindowBudget(platform, decoded, {entry, signalled ? ready : size, platform.entry_ns()}));
  out.emplace_back("ready_to_boot",
                   signalled
                       ? WindowBudget(platform, decoded, {ready, size, platform.ready_to_boot_ns()})
                       : json());
  // Reads the two windows by position, so they must have been added first and in this order.
  out.emplace_back("whole_boot", WholeBoot(out[0].second, out[1].second));
  return ObjectOf(std::move(out));
}

std::string FormatTimeBudget(const json &budget) {
  std::ostringstream out;
  // The combined line comes first although its member is the last in the document; the two windows
  // follow with their details.
  out << "  " << TotalAgainstBound("whole boot", budget["whole_boot"]);
  for (const char *part : {"entry_point", "ready_to_boot"}) {
    const json &window = budget[part];
    // A boot that never signalled ready-to-boot has null here and gets no section.
    if (window.is_null()) {
      continue;
    }
    out << "  "
        << TotalAgainstBound(std::string(part) == "entry_point" ? "entry point" : "ready-to-boot",
                             window);
    for (const json &phase : window["phases"]) {
      out << "    " << phase["phase"].get<std::string>() << ": " << Micro(phase["ns"]) << " (bound "
          << Micro(phase["lower_bound_ns"]) << ")\n";
    }
    for (const json &access : window["pmic_accesses"]) {
      out << "      " << I2cTransferText(access) << ": semaphore "
          << Micro(access["semaphore_wait_ns"]) << ", set-up "
          << Micro(access["controller_setup_ns"]) << ", bus " << Micro(access["bus_ns"])
          << ", tail " << Micro(access["tail_ns"]) << "; " << Micro(access["total_ns"])
          << " (bound " << Micro(access["lower_bound_ns"]) << ")\n";
    }
  }
  return out.str();
}

} // namespace report
