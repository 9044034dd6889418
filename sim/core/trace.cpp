/*
 * Stores events in the order they are recorded and derives the other views from that one list.
 * Filter copies out the events of the wanted kinds, and the access and call views reduce those
 * copies to the fields tests compare. Describe turns an event into one line of text. Event storage
 * passes from a finished trace to the next through one spare vector shared by the process.
 */
#include "trace.h"

#include "hex.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace sim {

constexpr size_t kReservedEvents = 4096; // a default boot records about 2,500

static std::vector<Event> &SpareEvents() {
  static std::vector<Event> spare;
  return spare;
}

Trace::Trace() {
  // The swap leaves the spare without storage, so a second trace alive at the same time reserves
  // its own. What arrives here is empty, because the destructor clears events before giving
  // storage back.
  events_.swap(SpareEvents());
  if (events_.capacity() < kReservedEvents) {
    events_.reserve(kReservedEvents);
  }
}

Trace::~Trace() {
  std::vector<Event> &spare = SpareEvents();
  // Only the larger storage is kept; the smaller one is freed with this trace.
  if (events_.capacity() > spare.capacity()) {
    events_.clear();
    spare.swap(events_);
  }
}

const char *EventKindName(EventKind kind) {
  switch (kind) {
  case EventKind::MmioRead:
    return "mmio-read";
  case EventKind::MmioWrite:
    return "mmio-write";
  case EventKind::PortIn:
    return "port-in";
  case EventKind::PortOut:
    return "port-out";
  case EventKind::MsrRead:
    return "msr-read";
  case EventKind::MsrWrite:
    return "msr-write";
  case EventKind::Service:
    return "service";
  case EventKind::Fault:
    return "fault";
  case EventKind::Stall:
    return "stall";
  }
  return "?";
}

static std::string Hex(uint64_t value, int digits = 0) {
  return HexString(value, digits);
}

std::string Describe(const Event &event) {
  return Describe(event, Hex(event.value));
}

std::string Describe(const Event &event, const std::string &service_result) {
  std::ostringstream out;
  // setw holds for one item only, but left stays in force until right resets it. The kind column
  // fits "mmio-write", the longest name at 10 characters.
  out << std::setw(12) << event.time_ns << " ns  " << std::left << std::setw(10)
      << EventKindName(event.kind) << std::right << "  ";
  switch (event.kind) {
  case EventKind::Service:
    out << event.name << "(" << event.detail << ") -> " << service_result;
    break;
  case EventKind::Fault:
  case EventKind::Stall:
    out << event.name;
    break;
  default:
    // The value is padded to the access width: 0x1F written with width 4 prints as "w4
    // 0x0000001F". Without int() the width would print as a character.
    out << Hex(event.target) << " w" << int(event.width) << " "
        << Hex(event.value, event.width * 2);
    break;
  }
  return out.str();
}

void PrintTo(const Event &event, std::ostream *os) {
  *os << Describe(event);
}

void PrintTo(const Access &access, std::ostream *os) {
  *os << "{" << EventKindName(access.kind) << " " << Hex(access.target) << " w" << int(access.width)
      << " " << Hex(access.value) << "}";
}

void PrintTo(const Call &call, std::ostream *os) {
  *os << "{" << call.name << "(" << call.detail << ") = " << Hex(call.status) << "}";
}

size_t Trace::Record(Event event) {
  // Callers get an index, not a reference, since a growing vector moves its events.
  events_.push_back(std::move(event));
  return events_.size() - 1;
}

std::vector<Event> Trace::Filter(std::initializer_list<EventKind> kinds) const {
  std::vector<Event> out;
  for (const Event &event : events_) {
    if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) {
      out.push_back(event);
    }
  }
  return out;
}

std::vector<Access> Trace::Accesses(std::initializer_list<EventKind> kinds, uint64_t first,
                                    uint64_t last) const {
  std::vector<Access> out;
  for (const Event &event : Filter(kinds)) {
    // Both bounds are inclusive. Ports, MSRs and addresses share the target field, so only kinds
    // separates port 0x70 from MSR 0x70.
    if (event.target >= first && event.target <= last) {
      out.push_back({event.kind, event.target, event.width, event.value});
    }
  }
  return out;
}

std::vector<Call> Trace::Calls() const {
  std::vector<Call> out;
  for (const Event &event : Filter({EventKind::Service})) {
    out.push_back({event.name, event.detail, event.value});
  }
  return out;
}

std::vector<std::string> Trace::CallNames() const {
  std::vector<std::string> out;
  for (const Event &event : Filter({EventKind::Service})) {
    out.push_back(event.name);
  }
  return out;
}

} // namespace sim
