// The capture comparison as a function: decoded transfers in, findings out. No boot and no
// decoder: each case is a handful of records, and the expectation is read from a report
// document as thermal-sim writes one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_compare.h"

namespace {

using capture::Capture;
using capture::Departure;
using capture::Direction;
using capture::Expectation;
using capture::Findings;
using capture::Form;
using capture::Nack;
using capture::Transfer;

constexpr uint64_t kDriverPeriodNs = 2466; // the driver's fast-mode clock, 405 kHz
// The rate the period above gives in whole hertz: 1,000,000,000 / 2466 = 405,515, remainder
// dropped. The two must change together, or the unchanged boot would no longer run at its
// programmed rate.
constexpr uint64_t kDriverHz = 405515;
constexpr uint64_t kOtherMasterPeriodNs = 1000;

// A write the slave acknowledged, at the driver's clock. Fields not set here keep the defaults of
// Transfer, so a case alters just the one it is about.
Transfer Write(uint16_t slave, uint8_t reg, uint8_t value) {
  return {.slave = slave,
          .dir = Direction::Write,
          .reg = reg,
          .value = value,
          .form = Form::Write,
          .scl_period_ns = kDriverPeriodNs};
}

// The form matters: a read from a report is expected with a repeated START, so a STOP and START in
// its place is a difference.
Transfer Read(uint16_t slave, uint8_t reg, uint8_t value) {
  return {.slave = slave,
          .dir = Direction::Read,
          .reg = reg,
          .value = value,
          .form = Form::RepeatedStartRead,
          .scl_period_ns = kDriverPeriodNs};
}

// A short boot: the ID read, two threshold writes, a thermistor-code write.
std::vector<Transfer> Boot() {
  // The cases below change these by index, 0 to 3, and the step names in their findings follow
  // from the registers: 0xC3 is threshold write 1, 0xC4 is 2, 0x98 is thermistor code write 1.
  return {Read(0x6E, 0x00, 0x1F), Write(0x6E, 0xC3, 0xCC), Write(0x6E, 0xC4, 0x61),
          Write(0x6E, 0x98, 0x30)};
}

// Each finding as one line, in the order the findings list them.
std::vector<std::string> Summary(const Expectation &expected, const Capture &captured,
                                 const Findings &findings) {
  const std::vector<std::string> steps = capture::StepNames(expected.transfers);
  std::vector<std::string> out = {"matched " + std::to_string(findings.matched)};
  for (const Departure &departure : findings.departures) {
    // An extra transfer has no expected counterpart, so the optional is tested before it indexes
    // the step names.
    const std::string step = departure.expected ? steps[*departure.expected] : "-";
    switch (departure.kind) {
    case Departure::Kind::Differs:
      out.push_back("differs " + step + ": " + departure.what);
      break;
    case Departure::Kind::Missing:
      out.push_back("missing " + step);
      break;
    case Departure::Kind::Extra:
      // Needs a captured transfer with a register, which the one case with an extra has. The
      // number prints in decimal: 0x10 comes out as 16.
      out.push_back("extra reg " + std::to_string(*captured.transfers[*departure.captured].reg));
      break;
    }
  }
  // These indexes, like those of other masters and other slaves below, count in the capture after
  // the case has changed it, not in the expected boot.
  for (size_t index : findings.cut) {
    out.push_back("cut " + std::to_string(index));
  }
  // Expected transfers that fell before the capture began and after it ended. Left out when both
  // are zero, so an uncut case need not list it.
  if (findings.before_capture != 0 || findings.after_capture != 0) {
    out.push_back("outside " + std::to_string(findings.before_capture) + "+" +
                  std::to_string(findings.after_capture));
  }
  for (size_t index : findings.other_masters) {
    out.push_back("other master " + std::to_string(index));
  }
  for (size_t index : findings.other_slaves) {
    out.push_back("other slave " + std::to_string(index));
  }
  if (findings.rate_departs) {
    out.push_back("rate departs");
  }
  return out;
}

// Each case changes a fresh copy of the boot and lists the whole summary, so a second, unwanted
// finding fails it as surely as a missing one.
TEST(CaptureCompare, EachChangeGivesExactlyItsFinding) {
  struct Case {
    const char *name;
    void (*change)(Capture &);
    std::vector<std::string> findings;
    // Stays true for cuts and for transfers of other masters or to other slaves; a departure or a
    // wrong clock makes it false.
    bool holds; // the capture still holds the boot
  };
  const Case cases[] = {
      {"unchanged", [](Capture &) {}, {"matched 4"}, true},
      {"a value",
       [](Capture &c) { c.transfers[2].value = 0x65; },
       {"matched 3", "differs threshold write 2 of 6: value"},
       false},
      {"a register",
       [](Capture &c) { c.transfers[1].reg = 0xC5; },
       {"matched 3", "differs threshold write 1 of 6: register"},
       false},
      {"STOP then START",
       [](Capture &c) { c.transfers[0].form = Form::StopStartRead; },
       {"matched 3", "differs ID read: form"},
       false},
      {"a NACK where an ACK was due",
       [](Capture &c) { c.transfers[3].nack = Nack::Data; },
       {"matched 3", "differs thermistor code write 1 of 3: acknowledge"},
       false},
      {"the register NACKed",
       [](Capture &c) {
         c.transfers[1].nack = Nack::Register;
         // After a refused register no value byte follows, so the capture has none. The absent
         // value must not be reported as a second difference beside the acknowledge.
         c.transfers[1].value.reset();
       },
       {"matched 3", "differs threshold write 1 of 6: acknowledge"},
       false},
      {"a transfer removed",
       [](Capture &c) { c.transfers.erase(c.transfers.begin() + 2); },
       {"matched 3", "missing threshold write 2 of 6"},
       false},
      {"a transfer added",
       [](Capture &c) { c.transfers.insert(c.transfers.begin() + 2, Write(0x6E, 0x10, 1)); },
       {"matched 4", "extra reg 16"},
       false},
      {"another master's transfer",
       [](Capture &c) {
         Transfer other = Write(0x6E, 0x10, 1);
         // The slave is one the driver addresses, so the clock has to tell this transfer apart:
         // the same write at the driver's clock is an extra in the case above.
         other.scl_period_ns = kOtherMasterPeriodNs;
         c.transfers.insert(c.transfers.begin() + 1, other);
       },
       {"matched 4", "other master 1"},
       true},
      {"a slave the driver does not address",
       [](Capture &c) { c.transfers.push_back(Write(0x50, 0x00, 1)); },
       {"matched 4", "other slave 4"},
       true},
      {"a slower clock",
       [](Capture &c) {
         // All four transfers slow down together, to 4932 ns or about 203 kHz. They still match as
         // the driver's own, and the rate is reported once for the capture.
         for (Transfer &t : c.transfers) {
           t.scl_period_ns = 2 * kDriverPeriodNs;
         }
       },
       {"matched 4", "rate departs"},
       false},
      // The capture begins after the ID read's START and ends inside the third write.
      {"cut at both ends",
       [](Capture &c) {
         c.cut_at_start = true;
         c.transfers.erase(c.transfers.begin());
         // After the erase this is index 2, the 0x98 write broken off after its register. It
         // stands for the last expected transfer, so one lies before the capture and none after:
         // 1+0.
         c.transfers.back() = {.slave = 0x6E, .reg = 0x98, .form = Form::RegisterOnly, .cut = true};
       },
       {"matched 2", "cut 2", "outside 1+0"},
       true},
      {"cut at the end before the last two",
       [](Capture &c) {
         c.transfers.resize(2);
         // Index 1 broke off before its register was read. It still accounts for the second
         // expected transfer, which leaves two after the capture: 0+2.
         c.transfers.back() = {.slave = 0x6E, .form = Form::Other, .cut = true};
       },
       {"matched 1", "cut 1", "outside 0+2"},
       true},
      // Without a cut, a transfer lost at the start is missing, not outside the capture.
      {"the first transfer removed",
       [](Capture &c) { c.transfers.erase(c.transfers.begin()); },
       {"matched 3", "missing ID read"},
       false},
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    const Case &c = cases[index];
    SCOPED_TRACE("case " + std::to_string(index) + ": " + c.name);
    const Expectation expected{.bus = 6, .transfers = Boot(), .programmed_scl_hz = kDriverHz};
    Capture captured{.transfers = Boot(), .cut_at_start = false};
    c.change(captured);
    const Findings findings = capture::Compare(expected, captured);
    // Compares order as well as content, so the lists above must follow the order in which Summary
    // appends.
    EXPECT_THAT(Summary(expected, captured, findings), ::testing::ElementsAreArray(c.findings));
    EXPECT_EQ(capture::HoldsTheBoot(findings), c.holds);
  }
}

TEST(CaptureCompare, ARefusedTransferMatchesWhereverTheSlaveRefusedIt) {
  Transfer refused = Write(0x5E, 0xC3, 0xCC);
  // A report says that a transfer was refused but not at which byte, so the expectation cannot
  // name one.
  refused.nack = Nack::Somewhere;
  // With no programmed rate there is nothing to hold the clock against; the holding cases pass
  // although the transfer carries the driver's period.
  const Expectation expected{.bus = 6, .transfers = {refused}, .programmed_scl_hz = 0};
  struct Case {
    Nack nack;
    // Empty for a byte that never reached the wire: both after a refused address, the value alone
    // after a refused register.
    std::optional<uint8_t> reg, value;
    bool holds;
  };
  const Case cases[] = {
      {Nack::Address, std::nullopt, std::nullopt, true},
      {Nack::Register, 0xC3, std::nullopt, true},
      {Nack::Data, 0xC3, 0xCC, true},
      {Nack::Data, 0xC3, 0xCD, false}, // the byte went out, and it was the wrong one
      {Nack::None, 0xC3, 0xCC, false}, // acknowledged where the boot was refused
  };
  for (size_t index = 0; index < std::size(cases); index++) {
    SCOPED_TRACE("case " + std::to_string(index));
    Transfer seen = refused;
    seen.nack = cases[index].nack;
    seen.reg = cases[index].reg;
    seen.value = cases[index].value;
    const Findings findings = capture::Compare(expected, {.transfers = {seen}});
    EXPECT_EQ(capture::HoldsTheBoot(findings), cases[index].holds);
    EXPECT_EQ(findings.matched, cases[index].holds ? 1u : 0u);
  }
}

TEST(CaptureCompare, StepsFollowTheBootsMainFlow) {
  // The two ID reads are identical records, so only their place in the boot can tell them apart.
  const std::vector<Transfer> boot = {Read(0x6E, 0x00, 0x1F),  Write(0x5E, 0xC3, 0xCC),
                                      Write(0x5E, 0xCC, 0x61), Write(0x6E, 0x9D, 0x29),
                                      Read(0x6E, 0x00, 0x1F),  Write(0x6E, 0x91, 0x07),
                                      Write(0x6E, 0x42, 0x00)};
  // Threshold and code writes are numbered by register, not by count: 0xCC is the second threshold
  // write here yet 6 of 6. A register with no known step falls back to its position, counted from
  // 1.
  EXPECT_THAT(capture::StepNames(boot),
              ::testing::ElementsAre("ID read", "threshold write 1 of 6", "threshold write 6 of 6",
                                     "thermistor code write 2 of 3", "ready-to-boot ID read",
                                     "ready-to-boot write", "transfer 7 of 7"));
}

TEST(CaptureCompare, ExpectationFromAReportKeepsWhatReachedTheWiresAndTheProgrammedRate) {
  // Rows one, three and five should remain: the second is on another bus and the fourth lost
  // arbitration. The write to i2c3 comes last, so a rate taken without regard to the bus would
  // show.
  const auto report = nlohmann::ordered_json::parse(R"({
    "i2c_transfers": [
      {"bus": 6, "slave": "0x6E", "register": "0x00", "direction": "read", "value": "0x1F", "status": "ok"},
      {"bus": 3, "slave": "0x10", "register": "0x01", "direction": "write", "value": "0x02", "status": "ok"},
      {"bus": 6, "slave": "0x5E", "register": "0xC3", "direction": "write", "value": "0xCC", "status": "nack"},
      {"bus": 6, "slave": "0x6E", "register": "0x98", "direction": "write", "value": "0x30", "status": "lost arbitration"},
      {"bus": 6, "slave": "0x6E", "register": "0x00", "direction": "read", "value": "0x00", "status": "no-data"}
    ],
    "hardware_writes": [
      {"device": "i2c6 +0x0", "value": "0x00000065"},
      {"device": "i2c6 +0x1C", "value": "0x00000071"},
      {"device": "i2c6 +0x20", "value": "0x000000CE"},
      {"device": "i2c3 +0x20", "value": "0x00000001"}
    ]})");
  const Expectation expected = capture::ExpectationFromReport(report, 6);
  ASSERT_EQ(expected.transfers.size(), 3u) << "bus 6, without the transfer that lost its START";
  EXPECT_EQ(expected.transfers[0].form, Form::RepeatedStartRead);
  EXPECT_EQ(expected.transfers[1].nack, Nack::Somewhere);
  // The report gives 0x00 for the read that got no data; it must not become an expected byte.
  EXPECT_EQ(expected.transfers[2].value, std::nullopt);
  EXPECT_EQ(expected.programmed_scl_hz, kDriverHz);

  // Both a document without a transfer list and a row without its fields must end in
  // std::invalid_argument, not in the JSON library's own exception.
  EXPECT_THROW(capture::ExpectationFromReport(nlohmann::ordered_json::parse(R"({"x": 1})"), 6),
               std::invalid_argument);
  EXPECT_THROW(capture::ExpectationFromReport(
                   nlohmann::ordered_json::parse(R"({"i2c_transfers": [{"bus": 6}]})"), 6),
               std::invalid_argument);
}

} // namespace
