// One ordered record of everything the driver did: every hardware access and every firmware
// call, stamped with virtual time. Higher-level views are decoded from it, never recorded
// separately, so a test that states the expected sequence sees exactly what the driver did.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

enum class EventKind : uint8_t {
  MmioRead,
  MmioWrite,
  PortIn,
  PortOut,
  MsrRead,
  MsrWrite,
  Service, // a firmware service or protocol member; value is the status it returned
  Fault,   // something the platform refused or could not decode
  Stall,   // the driver held up before a hardware access (target: its index; value: ns)
};

const char *EventKindName(EventKind kind);

// MMIO, port and MSR accesses: the events the driver's own instructions make on the hardware.
constexpr bool IsHardwareAccess(EventKind kind) {
  return kind <= EventKind::MsrWrite;
}

struct Event {
  EventKind kind = EventKind::MmioRead;
  uint64_t target = 0; // address, port or MSR index; 0 for services and faults
  uint8_t width = 0;   // access width in bytes; 0 for services and faults
  uint64_t value = 0;  // value read or written, or the returned status
  uint64_t time_ns = 0;
  std::string name;   // service name, or the fault's text
  std::string detail; // service arguments, as text

  bool operator==(const Event &) const = default;
};

void PrintTo(const Event &event, std::ostream *os);
std::string Describe(const Event &event);
// The same with a service's result given as text (its status by name, for example).
std::string Describe(const Event &event, const std::string &service_result);

// A register access as tests write it: kind, target, width, value (time not compared).
struct Access {
  EventKind kind;
  uint64_t target;
  uint8_t width;
  uint64_t value;
  bool operator==(const Access &) const = default;
};
void PrintTo(const Access &access, std::ostream *os);

// A firmware call as tests write it: name and argument text (status compared separately).
struct Call {
  std::string name;
  std::string detail;
  uint64_t status;
  bool operator==(const Call &) const = default;
};
void PrintTo(const Call &call, std::ostream *os);

class Trace {
public:
  // Its storage comes from (and goes back to) the last finished trace's, so a run of boots does
  // not grow a fresh vector page by page each time.
  Trace();
  ~Trace();
  Trace(const Trace &) = default;
  Trace &operator=(const Trace &) = default;
  size_t Record(Event event);
  // An event with no texts (a hardware access), built in place: nothing to move or free.
  size_t RecordAccess(EventKind kind, uint64_t target, uint8_t width, uint64_t value,
                      uint64_t time_ns) {
    Event &event = events_.emplace_back();
    event.kind = kind;
    event.target = target;
    event.width = width;
    event.value = value;
    event.time_ns = time_ns;
    return events_.size() - 1;
  }
  Event &at(size_t index) { return events_.at(index); }
  const std::vector<Event> &events() const { return events_; }
  size_t size() const { return events_.size(); }
  void Clear() { events_.clear(); }

  // Events of one kind or a set of kinds, in order.
  std::vector<Event> Filter(std::initializer_list<EventKind> kinds) const;
  // Hardware accesses within [first, last] of targets, of the given kinds.
  std::vector<Access> Accesses(std::initializer_list<EventKind> kinds, uint64_t first = 0,
                               uint64_t last = UINT64_MAX) const;
  std::vector<Call> Calls() const;
  std::vector<std::string> CallNames() const;

private:
  std::vector<Event> events_;
};

} // namespace sim
