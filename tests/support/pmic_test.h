// Shared helpers of the PMIC library tests: a platform booted with a chosen PMIC variant, and
// one slot call on it with the bus traffic and firmware calls it caused.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/hardware/i2c_bus.h"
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

// Variant 0 with PMIC ID pmic_id.
inline sim::Scenario Variant0(uint8_t pmic_id = 31) {
  sim::Scenario scenario = PmicScenario(0);
  scenario.pmic_id = pmic_id;
  return scenario;
}

// Variant 1 with the power unit's fuse register 0x137 holding fuses.
inline sim::Scenario Variant1(uint32_t fuses = 0x5F4B0000) {
  sim::Scenario scenario = PmicScenario(1);
  scenario.power_unit.registers[0x137] = fuses;
  return scenario;
}

// Variant 2 with trim_code in bits 31:24 of the power unit's register 0x137.
inline sim::Scenario Variant2(uint8_t trim_code = 171) {
  sim::Scenario scenario = PmicScenario(2);
  scenario.power_unit.registers[0x137] = static_cast<uint32_t>(trim_code) << 24;
  return scenario;
}

// One register access as the wire saw it, from its START to its STOP.
struct WireAccess {
  uint8_t bus;
  uint16_t slave;
  uint8_t reg;
  I2cDir dir;
  uint64_t start_ns;
  uint64_t stop_ns;
};

constexpr size_t kBusCount = 7;
using WireMarks = std::array<size_t, kBusCount>;

// How far each bus's wire log has got.
inline WireMarks WireLogSizes(sim::Machine &machine) {
  WireMarks marks{};
  for (uint8_t bus = 0; bus < kBusCount; bus++) {
    marks[bus] = machine.i2c_bus(bus).log().size();
  }
  return marks;
}

// The accesses logged on every bus from marks on, in the order they began. An access is a
// START, the address, the register byte, then a data byte or a repeated START and a read, up
// to its STOP.
inline std::vector<WireAccess> WireAccessesSince(sim::Machine &machine, const WireMarks &marks) {
  using Kind = sim::I2cBusEvent::Kind;
  std::vector<WireAccess> out;
  for (uint8_t bus = 0; bus < kBusCount; bus++) {
    const auto &log = machine.i2c_bus(bus).log();
    std::optional<WireAccess> open;
    bool register_byte = false;
    for (size_t i = marks[bus]; i < log.size(); i++) {
      const sim::I2cBusEvent &event = log[i];
      if (event.kind == Kind::Start) {
        open = WireAccess{.bus = bus,
                          .slave = 0,
                          .reg = 0,
                          .dir = I2cDir::Write,
                          .start_ns = event.time_ns,
                          .stop_ns = 0};
        register_byte = true;
      } else if (open && event.kind == Kind::Address) {
        open->slave = event.address;
        open->dir = event.read ? I2cDir::Read : open->dir;
      } else if (open && event.kind == Kind::Write && register_byte) {
        open->reg = event.byte;
        register_byte = false;
      } else if (open && event.kind == Kind::Stop) {
        open->stop_ns = event.time_ns;
        out.push_back(*open);
        open.reset();
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const WireAccess &a, const WireAccess &b) {
    return a.start_ns < b.start_ns;
  });
  return out;
}

struct SlotRun {
  sim::PmicSlotCall call;
  std::vector<I2cTransfer> i2c;     // the call's register transfers, in order
  std::vector<sim::Call> calls;     // the call's firmware calls
  std::vector<sim::Event> sideband; // the call's accesses outside the I2C controllers
  std::vector<WireAccess> wire;     // the call's accesses as the wire saw them
  uint64_t start_ns = 0;            // virtual time at the call and at its return
  uint64_t end_ns = 0;
};

// The names of the call's firmware calls, in order.
inline std::vector<std::string> CallNames(const SlotRun &run) {
  std::vector<std::string> names;
  for (const sim::Call &call : run.calls) {
    names.push_back(call.name);
  }
  return names;
}

// All register transfers of the trace so far.
inline std::vector<I2cTransfer> AllTransfers(const sim::Platform &platform) {
  return sim::DecodeI2cTransfers(platform.trace(), platform.machine());
}

constexpr uint64_t kWireSettleNs = 1000000;

inline SlotRun CallSlot(sim::Platform &platform, const std::string &name,
                        const std::vector<std::string> &args = {}) {
  const size_t before = AllTransfers(platform).size();
  const WireMarks marks = WireLogSizes(platform.machine());
  const uint64_t start_ns = platform.machine().now_ns();
  SlotRun run{.call = sim::CallPmicSlot(platform, name, args)};
  run.start_ns = start_ns;
  run.end_ns = platform.machine().now_ns();
  // A write returns once its bytes are queued; the controllers hand them to the slaves as the
  // bus clocks them. Let the wire finish (a millisecond covers a byte and STOP at the slowest
  // speed) so the devices' state includes the call's last byte.
  platform.machine().clock().Advance(kWireSettleNs);
  for (uint8_t bus = 0; bus < 7; bus++) {
    platform.machine().i2c_controller(bus).enabled();
  }
  std::vector<I2cTransfer> all = AllTransfers(platform);
  run.i2c.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  run.wire = WireAccessesSince(platform.machine(), marks);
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

// One access of a paced sequence and the pause the device needs before it: from the STOP of
// the access before it (from the call's start for the first).
struct Paced {
  uint16_t slave;
  uint8_t reg;
  I2cDir dir;
  uint64_t pause_before_us = 0;
};

// Checks a call's accesses on the wire against a paced sequence, in order, each one beginning
// at least its pause after the one before ended, and the call returning at least trailing_us
// after the last one ended.
inline void ExpectPacedAccesses(const SlotRun &run, const std::vector<Paced> &expected,
                                uint64_t trailing_us = 0) {
  ASSERT_EQ(run.wire.size(), expected.size()) << "accesses on the wire";
  for (size_t i = 0; i < expected.size(); i++) {
    const WireAccess &access = run.wire[i];
    EXPECT_EQ(access.slave, expected[i].slave) << "access " << i;
    EXPECT_EQ(access.reg, expected[i].reg) << "access " << i;
    EXPECT_EQ(access.dir, expected[i].dir) << "access " << i;
    const uint64_t after = i == 0 ? run.start_ns : run.wire[i - 1].stop_ns;
    EXPECT_GE(access.start_ns - after, expected[i].pause_before_us * 1000)
        << "access " << i << std::hex << " (0x" << access.slave << ":0x" << int(access.reg)
        << ") too soon";
  }
  if (!run.wire.empty()) {
    EXPECT_GE(run.end_ns - run.wire.back().stop_ns, trailing_us * 1000) << "trailing pause";
  }
}

// Whether every register access of a call lies, by trace position, after its RaiseTPL and
// before its RestoreTPL; false as well when the call has no such pair or no access.
inline bool AccessesInsideRaisedTpl(const sim::Platform &platform, const SlotRun &run) {
  const auto &events = platform.trace().events();
  size_t raise = SIZE_MAX;
  size_t restore = SIZE_MAX;
  for (size_t i = run.call.trace_start; i < run.call.trace_end; i++) {
    if (events[i].kind != sim::EventKind::Service) {
      continue;
    }
    if (events[i].name == "RaiseTPL" && raise == SIZE_MAX) {
      raise = i;
    } else if (events[i].name == "RestoreTPL") {
      restore = i;
    }
  }
  std::vector<sim::I2cTransferSpan> spans;
  sim::DecodeI2cTransfers(platform.trace(), platform.machine(), &spans);
  size_t inside = 0;
  for (const sim::I2cTransferSpan &span : spans) {
    if (span.first < run.call.trace_start || span.last >= run.call.trace_end) {
      continue;
    }
    if (raise == SIZE_MAX || restore == SIZE_MAX || span.first < raise || span.last > restore) {
      return false;
    }
    inside++;
  }
  return inside > 0;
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
