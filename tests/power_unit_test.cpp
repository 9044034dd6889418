// The power-unit model behind the host bridge's message-bus registers: register file, the
// bus-6 semaphore on the virtual clock, and the arbitration check on bus 6.
#include "sim/hardware/host_bridge.h"
#include "sim/hardware/power_unit.h"
#include "support/platform_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint64_t kMcr = 0xE00000D0;
constexpr uint64_t kMdr = 0xE00000D4;
constexpr uint64_t kMcrx = 0xE00000D8;

// Drives the message bus as host code would, with the platform's machine active.
class PowerUnitModel : public ::testing::Test {
protected:
  void Build(const sim::Scenario &scenario) {
    platform_ = std::make_unique<sim::Platform>(scenario);
    sim::Machine::SetActive(&platform_->machine());
  }
  // A named default, not a temporary from {}: g++ -O2 cannot follow the temporary's map
  // through the copy and warns about it.
  void Build() { Build(sim::Scenario::Default()); }
  ~PowerUnitModel() override { sim::Machine::SetActive(nullptr); }
  sim::Machine &machine() { return platform_->machine(); }
  sim::PowerUnit &unit() { return machine().power_unit(); }

  uint32_t Read(uint32_t reg) {
    machine().MmioWrite(kMcrx, 4, reg & 0xFFFFFF00);
    machine().MmioWrite(kMcr, 4, 0x060400F0 | ((reg & 0xFF) << 8));
    return static_cast<uint32_t>(machine().MmioRead(kMdr, 4));
  }
  void Write(uint32_t reg, uint32_t value) {
    machine().MmioWrite(kMcrx, 4, reg & 0xFFFFFF00);
    machine().MmioWrite(kMdr, 4, value);
    machine().MmioWrite(kMcr, 4, 0x070400F0 | ((reg & 0xFF) << 8));
  }

  std::unique_ptr<sim::Platform> platform_;
};

TEST_F(PowerUnitModel, ExtensionIsLatchedAndDataHoldsTheReadResult) {
  sim::Scenario scenario;
  scenario.power_unit.registers = {{0x137, 0xA5A55A5A}, {0x07, 0x11}};
  Build(scenario);
  machine().MmioWrite(kMcrx, 4, 0x1FF); // bits 7:0 are not part of the extension
  EXPECT_EQ(machine().MmioRead(kMcrx, 4), 0x100u);
  machine().MmioWrite(kMcr, 4, 0x060437F0);
  EXPECT_EQ(machine().MmioRead(kMdr, 4), 0xA5A55A5Au);
  // Without a new MCRX the next command still reaches 0x1xx: 0x104 holds bit 8 by default.
  machine().MmioWrite(kMcr, 4, 0x060404F0);
  EXPECT_EQ(machine().MmioRead(kMdr, 4), 0x100u);
  machine().MmioWrite(kMcrx, 4, 0);
  machine().MmioWrite(kMcr, 4, 0x060407F0);
  EXPECT_EQ(machine().MmioRead(kMdr, 4), 0x11u);
  test::ExpectNoFaults(*platform_);
}

TEST_F(PowerUnitModel, WritingMcrPerformsTheWriteWithTheDataInMdr) {
  Build();
  machine().MmioWrite(kMcrx, 4, 0);
  machine().MmioWrite(kMdr, 4, 0x00030708);
  EXPECT_EQ(unit().Peek(0x80), 0u); // MDR alone does nothing
  machine().MmioWrite(kMcr, 4, 0x070480F0);
  EXPECT_EQ(unit().Peek(0x80), 0x00030708u);
  ASSERT_EQ(unit().writes().size(), 1u);
  EXPECT_EQ(unit().writes()[0].reg, 0x80u);
  EXPECT_EQ(Read(0x80), 0x00030708u);
  const auto decoded = sim::DecodeSideband(platform_->trace().events());
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].opcode, 0x07);
  EXPECT_EQ(decoded[0].value, 0x00030708u);
  EXPECT_EQ(decoded[1].opcode, 0x06);
  EXPECT_EQ(decoded[1].reg, 0x80u);
  EXPECT_EQ(decoded[1].value, 0x00030708u);
  test::ExpectNoFaults(*platform_);
}

TEST_F(PowerUnitModel, CommandsTheBusDoesNotCarryAreFaults) {
  struct Case {
    const char *what;
    uint32_t mcrx;
    unsigned width;
    uint32_t command;
    const char *fault;
  };
  const Case cases[] = {
      {"byte enables 0x3", 0x100, 4, 0x06040430, "byte enables"},
      {"bits 3:0 set", 0x100, 4, 0x060404F1, "byte enables"},
      {"port 0x05", 0x100, 4, 0x060504F0, "no unit answers"},
      {"opcode 0x10", 0x100, 4, 0x100404F0, "opcode"},
      {"16-bit MCR write", 0x100, 2, 0x04F0, "width 2"},
      {"register 0x55", 0, 4, 0x070455F0, "does not decode register 0x55"},
      {"write to read-only 0x137", 0x100, 4, 0x070437F0, "read-only"},
  };
  for (const Case &c : cases) {
    Build();
    machine().MmioWrite(kMcrx, 4, c.mcrx);
    machine().MmioWrite(kMcr, c.width, c.command);
    ASSERT_EQ(platform_->faults().size(), 1u) << c.what;
    EXPECT_THAT(platform_->faults()[0].text, HasSubstr(c.fault)) << c.what;
    EXPECT_TRUE(unit().writes().size() <= 1u) << c.what;
  }
}

TEST_F(PowerUnitModel, RequestIsGrantedAfterTheLatencyAndGivenBack) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 40000;
  Build(scenario);
  Write(0x10E, 0x2);
  const uint64_t requested = machine().now_ns();
  machine().clock().Advance(39000);
  EXPECT_EQ(Read(0x10E), 0x2u);
  machine().clock().Advance(1000);
  EXPECT_EQ(Read(0x10E), 0x3u);
  ASSERT_EQ(unit().grants().size(), 1u);
  EXPECT_EQ(unit().grants()[0], requested + 40000);
  // Giving back leaves bit 1 set, and that is no new request.
  Write(0x10E, 0x2);
  machine().clock().Advance(1000000);
  EXPECT_EQ(Read(0x10E), 0x2u);
  // A later request is granted again.
  Write(0x10E, 0x2);
  machine().clock().Advance(40000);
  EXPECT_EQ(Read(0x10E), 0x3u);
  // The host cannot take the grant by writing bit 0.
  Write(0x10E, 0x0);
  Write(0x10E, 0x1);
  EXPECT_EQ(Read(0x10E), 0x0u);
  test::ExpectNoFaults(*platform_);
}

// Clearing the request bit before the grant (as a write of 0 to the whole register does)
// withdraws the request: no grant follows, and a new request waits its full latency.
TEST_F(PowerUnitModel, WithdrawnRequestIsNotGranted) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 40000;
  Build(scenario);
  Write(0x10E, 0x2);
  machine().clock().Advance(10000);
  Write(0x10E, 0x0);
  machine().clock().Advance(1000000);
  EXPECT_EQ(Read(0x10E), 0x0u);
  EXPECT_TRUE(unit().grants().empty());
  Write(0x10E, 0x2);
  const uint64_t requested = machine().now_ns();
  machine().clock().Advance(39000);
  EXPECT_EQ(Read(0x10E), 0x2u);
  machine().clock().Advance(1000);
  EXPECT_EQ(Read(0x10E), 0x3u);
  ASSERT_EQ(unit().grants().size(), 1u);
  EXPECT_EQ(unit().grants()[0], requested + 40000);
  test::ExpectNoFaults(*platform_);
}

TEST_F(PowerUnitModel, NeverGrantingUnitKeepsTheRequestPending) {
  sim::Scenario scenario;
  scenario.power_unit.never_granted = true;
  Build(scenario);
  Write(0x10E, 0x2);
  machine().clock().Advance(1000000000);
  EXPECT_EQ(Read(0x10E), 0x2u);
  EXPECT_TRUE(unit().grants().empty());
  test::ExpectNoFaults(*platform_);
}

// A stretch of host activity on bus 6, START to the end of STOP, must lie wholly inside one
// grant while the semaphore is required: a START without it, and a give-back before the STOP,
// are violations.
TEST_F(PowerUnitModel, HostActivityOnBusSixOutsideOneGrantIsAnArbitrationViolation) {
  struct Case {
    const char *what;
    bool required;
    uint8_t bus;
    bool grant_before;  // granted before the START
    bool give_back_mid; // given back between START and STOP
    const char *violation;
  };
  const Case cases[] = {
      {"granted throughout", true, 6, true, false, nullptr},
      {"START without the grant", true, 6, false, false,
       "arbitration violation: transfer on I2C bus 6 without the power unit's semaphore"},
      {"given back before the STOP", true, 6, true, true,
       "arbitration violation: semaphore given back while the host's transfer on I2C bus 6 is "
       "still on the wire"},
      {"another bus", true, 2, false, true, nullptr},
      {"not required", false, 6, false, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Scenario scenario;
    scenario.power_unit.semaphore_required = c.required;
    scenario.power_unit.grant_latency_ns = 0;
    Build(scenario);
    if (c.grant_before) {
      Write(0x10E, 0x2);
      ASSERT_TRUE(unit().granted());
    }
    machine().NoteHostBusStart(c.bus, machine().now_ns());
    machine().clock().Advance(20000);
    if (c.give_back_mid) {
      Write(0x10E, 0x2);
    }
    machine().clock().Advance(20000);
    machine().NoteHostBusStop(c.bus, machine().now_ns());
    if (c.violation != nullptr) {
      EXPECT_THAT(test::FaultTexts(*platform_), ElementsAre(c.violation));
      EXPECT_EQ(unit().violations().size(), 1u);
    } else {
      test::ExpectNoFaults(*platform_);
    }
  }
}

// The bus-6 controller catches up with its wire when the grant is given back: a transfer
// whose STOP is on the wire by then was inside the grant, one that still holds the bus is not.
TEST_F(PowerUnitModel, GiveBackJudgesTheTransferTheControllerHasOnTheWire) {
  constexpr uint64_t kBus6 = 0xFE970000;
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "register byte with STOP" : "register byte, bus held");
    sim::Scenario scenario;
    scenario.power_unit.grant_latency_ns = 0;
    Build(scenario);
    machine().MmioWrite(kBus6 + 0x804, 4, 3);   // out of reset
    machine().MmioWrite(kBus6 + 0x04, 4, 0x6E); // target
    machine().MmioWrite(kBus6 + 0x6C, 4, 1);    // enable
    machine().clock().Advance(10000);
    Write(0x10E, 0x2);
    ASSERT_TRUE(unit().granted());
    machine().MmioWrite(kBus6 + 0x10, 4, stop ? 0x200 : 0x000);
    machine().clock().Advance(1000000);
    Write(0x10E, 0x2); // given back, with no access to the controller in between
    if (stop) {
      test::ExpectNoFaults(*platform_);
    } else {
      EXPECT_THAT(test::FaultTexts(*platform_),
                  ElementsAre("arbitration violation: semaphore given back while the host's "
                              "transfer on I2C bus 6 is still on the wire"));
    }
  }
}

// A grant the host still holds when the driver returns starves the unit.
TEST_F(PowerUnitModel, GrantStillHeldWhenTheDriverReturnsIsAFault) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 0;
  Build(scenario);
  unit().CheckGivenBack("the entry point");
  test::ExpectNoFaults(*platform_);
  Write(0x10E, 0x2);
  unit().CheckGivenBack("the ready-to-boot handler");
  EXPECT_THAT(test::FaultTexts(*platform_),
              ElementsAre("bus-6 semaphore still held when the ready-to-boot handler returned"));
}

// The unit's own traffic: the first length ns of each period, only while it holds the bus
// and the semaphore is in use.
TEST_F(PowerUnitModel, OwnTrafficOccupiesTheBusInBurstsWhileTheUnitHoldsIt) {
  sim::Scenario scenario;
  scenario.power_unit.grant_latency_ns = 0;
  scenario.power_unit.own_traffic_period_ns = 100000;
  scenario.power_unit.own_traffic_length_ns = 30000;
  Build(scenario);
  EXPECT_TRUE(unit().OwnTransferAt(6, 200000));
  EXPECT_TRUE(unit().OwnTransferAt(6, 229999));
  EXPECT_FALSE(unit().OwnTransferAt(6, 230000));
  EXPECT_FALSE(unit().OwnTransferAt(6, 299999));
  EXPECT_FALSE(unit().OwnTransferAt(2, 200000));
  machine().clock().Advance(1000000);
  Write(0x10E, 0x2); // granted to the host: the unit stays off the bus
  machine().clock().Advance(1000000);
  EXPECT_FALSE(unit().OwnTransferAt(6, machine().now_ns() - machine().now_ns() % 100000));
  scenario.power_unit.semaphore_required = false;
  Build(scenario);
  EXPECT_FALSE(unit().OwnTransferAt(6, 200000));
}

TEST(PowerUnitScenario, JsonSetsTheSemaphoreAndRegisters) {
  const sim::Scenario scenario = sim::ParseScenarioJson(R"({"power_unit": {
      "semaphore_required": false, "grant_latency_ns": 5000, "never_granted": true,
      "own_traffic_period_ns": 200000, "own_traffic_length_ns": 40000,
      "registers": {"0x137": "0x12345678", "0x10E": 3}}})");
  EXPECT_EQ(scenario.power_unit.own_traffic_period_ns, 200000u);
  EXPECT_EQ(scenario.power_unit.own_traffic_length_ns, 40000u);
  EXPECT_FALSE(scenario.power_unit.semaphore_required);
  EXPECT_EQ(scenario.power_unit.grant_latency_ns, 5000u);
  EXPECT_TRUE(scenario.power_unit.never_granted);
  EXPECT_EQ(scenario.power_unit.registers.at(0x137), 0x12345678u);
  EXPECT_EQ(scenario.power_unit.registers.at(0x10E), 3u);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"power_unit": {"registers": {"0x200": 1}}})"),
               sim::ScenarioError);
  EXPECT_THROW(sim::ParseScenarioJson(R"({"power_unit": {"grant_latency": 1}})"),
               sim::ScenarioError);
}

} // namespace
