/*
 * Runs the driver copy linked into the test on a simulated platform and picks what it did out of
 * that platform's trace. Start has to come before the trace queries, which dereference platform_.
 * A test takes an index with Mark, calls the driver, and passes the index on to see only the later
 * events.
 */
#include "linked_driver.h"

#include "sim/linked_driver.h"

namespace test {

void LinkedDriverTest::Start(const sim::Scenario &scenario) {
  driver_.reset(); // a second start in one test: the scope goes before its platform
  platform_ = std::make_unique<sim::Platform>(scenario);
  driver_.emplace(*platform_, sim::kLinkedDriver);
}

void LinkedDriverTest::TearDown() {
  // Ends the scope while platform_ still exists; the platform itself goes with the fixture.
  driver_.reset();
}

std::vector<sim::Access> LinkedDriverTest::MmioFrom(size_t first, uint64_t low,
                                                    uint64_t high) const {
  std::vector<sim::Access> out;
  const auto &events = platform_->trace().events();
  for (size_t i = first; i < events.size(); i++) {
    const sim::Event &event = events[i];
    // Both bounds are inclusive, so equal bounds select a single address.
    if ((event.kind == sim::EventKind::MmioRead || event.kind == sim::EventKind::MmioWrite) &&
        event.target >= low && event.target <= high) {
      out.push_back({event.kind, event.target, event.width, event.value});
    }
  }
  return out;
}

std::vector<std::string> LinkedDriverTest::CallsFrom(size_t first) const {
  std::vector<std::string> out;
  const auto &events = platform_->trace().events();
  for (size_t i = first; i < events.size(); i++) {
    if (events[i].kind == sim::EventKind::Service) {
      out.push_back(events[i].name);
    }
  }
  return out;
}

std::vector<std::string> FaultTexts(const sim::Machine &machine) {
  std::vector<std::string> out;
  for (const sim::Fault &fault : machine.faults()) {
    out.push_back(fault.text);
  }
  return out;
}

} // namespace test
