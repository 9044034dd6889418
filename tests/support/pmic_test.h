// Shared helpers of the PMIC library tests: a platform booted with a chosen PMIC variant, and
// one slot call on it with the bus traffic and firmware calls it caused.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/hardware/i2c_controller.h"
#include "sim/hardware/i2c_transfers.h"
#include "sim/pmic_slot_call.h"
#include "support/platform_test.h"
#include "support/sideband.h"

namespace test {

using sim::I2cDir;
using sim::I2cTransfer;
using sim::I2cTransferStatus;

// A scenario whose board has PMIC type `variant`, with that variant's devices on the buses.
inline sim::Scenario PmicScenario(uint32_t variant) {
  sim::Scenario scenario = sim::Scenario::Default();
  scenario.platform_info->pmic_type = variant;
  return scenario;
}

struct SlotRun {
  sim::PmicSlotCall call;
  std::vector<I2cTransfer> i2c;     // the call's register transfers, in order
  std::vector<sim::Call> calls;     // the call's firmware calls
  std::vector<sim::Event> sideband; // the call's accesses outside the I2C controllers
};

// All register transfers of the trace so far.
inline std::vector<I2cTransfer> AllTransfers(const sim::Platform &platform) {
  return sim::DecodeI2cTransfers(platform.trace(), platform.machine());
}

constexpr uint64_t kWireSettleNs = 1000000;

inline SlotRun CallSlot(sim::Platform &platform, const std::string &name,
                        const std::vector<std::string> &args = {}) {
  const size_t before = AllTransfers(platform).size();
  SlotRun run{.call = sim::CallPmicSlot(platform, name, args)};
  // A write returns once its bytes are queued; the controllers hand them to the slaves as the
  // bus clocks them. Let the wire finish (a millisecond covers a byte and STOP at the slowest
  // speed) so the devices' state includes the call's last byte.
  platform.machine().clock().Advance(kWireSettleNs);
  for (uint8_t bus = 0; bus < 7; bus++) {
    platform.machine().i2c_controller(bus).enabled();
  }
  std::vector<I2cTransfer> all = AllTransfers(platform);
  run.i2c.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  for (size_t i = run.call.trace_start; i < run.call.trace_end; i++) {
    const sim::Event &event = platform.trace().events()[i];
    if (event.kind == sim::EventKind::Service) {
      run.calls.push_back({event.name, event.detail, event.value});
    }
  }
  return run;
}

// The register transfers made within trace events [first, last).
inline std::vector<I2cTransfer> TransfersIn(const sim::Platform &platform, size_t first,
                                            size_t last) {
  sim::Trace slice;
  for (size_t i = first; i < last; i++) {
    slice.Record(platform.trace().events()[i]);
  }
  return sim::DecodeI2cTransfers(slice, platform.machine());
}

// A call's register transfers, each with the bus-semaphore hold it ran in: the writes of the
// power unit's semaphore register 0x10E alternate between a request and a give-back, and
// window n is the span from the n-th request to its give-back (-1: outside every hold).
struct HeldTransfer {
  I2cTransfer transfer;
  int window;
};
inline std::vector<HeldTransfer> TransfersByHold(const sim::Platform &platform,
                                                 const SlotRun &run) {
  constexpr uint32_t kSemaphore = 0x10E;
  std::vector<size_t> bounds{run.call.trace_start};
  for (size_t at = run.call.trace_start;;) {
    const size_t next = FirstSidebandWrite(platform, kSemaphore, at);
    if (next >= run.call.trace_end) {
      break;
    }
    bounds.push_back(next);
    at = next + 1;
  }
  bounds.push_back(run.call.trace_end);
  std::vector<HeldTransfer> out;
  for (size_t span = 0; span + 1 < bounds.size(); span++) {
    const int window = span % 2 == 1 ? static_cast<int>(span / 2) : -1;
    for (const I2cTransfer &transfer : TransfersIn(platform, bounds[span], bounds[span + 1])) {
      out.push_back({transfer, window});
    }
  }
  return out;
}

// Virtual time at which each of a call's register transfers was complete: the time of the
// last trace event of the shortest stretch of the call that holds it.
inline std::vector<uint64_t> TransferEndTimes(const sim::Platform &platform, const SlotRun &run) {
  const size_t first = run.call.trace_start;
  const size_t count = TransfersIn(platform, first, run.call.trace_end).size();
  std::vector<uint64_t> ends;
  for (size_t n = 1; n <= count; n++) {
    size_t low = first + 1;
    size_t high = run.call.trace_end;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (TransfersIn(platform, first, middle).size() >= n) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    ends.push_back(platform.trace().events()[low - 1].time_ns);
  }
  return ends;
}

// Only the writes among transfers, as (slave, register, value).
struct Written {
  uint16_t slave;
  uint8_t reg;
  uint8_t value;
  bool operator==(const Written &) const = default;
};
inline void PrintTo(const Written &w, std::ostream *os) {
  *os << std::hex << "{0x" << w.slave << ":0x" << int(w.reg) << " := 0x" << int(w.value) << "}";
}
inline std::vector<Written> Writes(const std::vector<I2cTransfer> &transfers) {
  std::vector<Written> out;
  for (const I2cTransfer &t : transfers) {
    if (t.dir == I2cDir::Write) {
      out.push_back({t.slave, t.reg, t.value});
    }
  }
  return out;
}

// The registers read, in order, as (slave, register).
inline std::vector<std::pair<uint16_t, uint8_t>> Reads(const std::vector<I2cTransfer> &transfers) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  for (const I2cTransfer &t : transfers) {
    if (t.dir == I2cDir::Read) {
      out.push_back({t.slave, t.reg});
    }
  }
  return out;
}

// A booted platform of one PMIC variant, its trace cleared of the boot's own sequence is not
// needed: CallSlot reports only the call's part.
class PmicPlatform {
public:
  explicit PmicPlatform(const sim::Scenario &scenario) : platform(scenario) { platform.Boot(); }
  sim::Platform platform;
  template <typename Device> Device &Slave(uint8_t bus, uint16_t address) {
    auto *device = dynamic_cast<Device *>(platform.machine().i2c_bus(bus).Find(address));
    EXPECT_NE(device, nullptr) << "no such device at " << int(bus) << ":" << address;
    return *device;
  }
};

} // namespace test
