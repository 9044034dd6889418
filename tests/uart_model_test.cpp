// The debug UART and port-0x80 models: transmit timing from divisor and frame, the FIFO and the
// holding register, what LSR says, the divisor latch, MMIO placement, and a board without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/hardware/machine.h"
#include "sim/hardware/uart16550.h"
#include "sim/scenario.h"

namespace {

using sim::Uart16550;
using ::testing::HasSubstr;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kThr = kCom1 + Uart16550::kRbrThr;
constexpr uint16_t kLcr = kCom1 + Uart16550::kLcr;
constexpr uint16_t kLsr = kCom1 + Uart16550::kLsr;
constexpr uint8_t kEmpty = Uart16550::kLsrThre | Uart16550::kLsrTemt;

// A machine of the scenario given as JSON, with its trace.
struct Board {
  explicit Board(const std::string &json) : scenario(sim::ParseScenarioJson(json)) {}
  sim::Trace trace;
  const sim::Scenario scenario; // the machine refers to it
  sim::Machine machine{scenario, trace};
  const std::vector<sim::SerialByte> &sent() { return machine.uart()->output(); }
  std::vector<std::string> faults() const {
    std::vector<std::string> texts;
    for (const sim::Fault &fault : machine.faults()) {
      texts.push_back(fault.text);
    }
    return texts;
  }
};

TEST(UartModel, ByteLeavesTheWireAfterItsFrameAtTheProgrammedRate) {
  struct Case {
    const char *uart;
    uint64_t byte_ns; // start bit, data, parity, stop bits at the divided 1.8432 MHz clock
  };
  const Case cases[] = {
      {R"({})", 86806},                                                // 115200 8N1: 10 bits
      {R"({"baud": 9600, "frame": "7E2"})", 1145834},                  // 11 bits
      {R"({"baud": 57600, "frame": "5O1.5", "fifo": false})", 147570}, // 8.5 bits
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].uart);
    Board board(std::string(R"({"uart": )") + cases[i].uart + "}");
    board.machine.PortOut(kThr, 1, 'O');
    const uint64_t written = board.machine.now_ns();
    board.machine.PortOut(kThr, 1, 'K');
    ASSERT_EQ(board.sent().size(), 2u);
    EXPECT_EQ(board.sent()[0].value, 'O');
    EXPECT_EQ(board.sent()[0].at_ns, written + cases[i].byte_ns);
    EXPECT_EQ(board.sent()[1].at_ns, written + 2 * cases[i].byte_ns); // straight after
    EXPECT_TRUE(board.faults().empty());
  }
}

TEST(UartModel, WriteWithNoRoomLosesTheByteAsAGuestError) {
  struct Case {
    const char *uart;
    size_t kept; // the shift register plus the FIFO or the holding register
  };
  const Case cases[] = {{R"({})", 1 + Uart16550::kFifoDepth}, {R"({"fifo": false})", 2}};
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].uart);
    Board board(std::string(R"({"uart": )") + cases[i].uart + "}");
    for (size_t n = 0; n <= cases[i].kept; n++) {
      board.machine.PortOut(kThr, 1, static_cast<uint32_t>('a' + n));
    }
    ASSERT_EQ(board.sent().size(), cases[i].kept);
    EXPECT_EQ(board.sent().back().value, 'a' + cases[i].kept - 1);
    ASSERT_EQ(board.faults().size(), 1u);
    EXPECT_THAT(board.faults()[0], HasSubstr("UART transmitter full"));
    // Once the shift register has passed a byte on, there is room for one more.
    board.machine.clock().Advance(board.sent()[0].at_ns - board.machine.now_ns());
    board.machine.PortOut(kThr, 1, 'z');
    EXPECT_EQ(board.sent().size(), cases[i].kept + 1);
    EXPECT_EQ(board.faults().size(), 1u);
  }
}

TEST(UartModel, ThreSetsWhenNothingWaitsAndTemtWhenTheLastBitHasGone) {
  Board board(R"({})");
  EXPECT_EQ(board.machine.PortIn(kLsr, 1), kEmpty);
  board.machine.PortOut(kThr, 1, '1'); // straight into the shift register
  EXPECT_EQ(board.machine.PortIn(kLsr, 1), Uart16550::kLsrThre);
  board.machine.PortOut(kThr, 1, '2'); // waits in the FIFO
  EXPECT_EQ(board.machine.PortIn(kLsr, 1), 0u);
  ASSERT_EQ(board.sent().size(), 2u);
  board.machine.clock().Advance(board.sent()[0].at_ns - board.machine.now_ns());
  EXPECT_EQ(board.machine.PortIn(kLsr, 1), Uart16550::kLsrThre); // '2' on the wire now
  board.machine.clock().Advance(board.sent()[1].at_ns - board.machine.now_ns() - 1);
  EXPECT_EQ(board.machine.PortIn(kLsr, 1), kEmpty); // the read ends past '2''s last bit
}

TEST(UartModel, DivisorLatchBehindDlabSetsTheRate) {
  Board board(R"({})");
  EXPECT_EQ(board.machine.PortIn(kLcr, 1), 0x03u); // the platform's 8N1
  board.machine.PortOut(kCom1 + Uart16550::kIer, 1, 0x05);
  board.machine.PortOut(kLcr, 1, Uart16550::kLcrDlab | 0x03);
  EXPECT_EQ(board.machine.PortIn(kCom1 + 0, 1), 1u); // DLL: 115200 baud
  board.machine.PortOut(kCom1 + 0, 1, 12);           // DLL: 9600 baud
  board.machine.PortOut(kCom1 + 1, 1, 0);            // DLM
  board.machine.PortOut(kLcr, 1, 0x03);
  EXPECT_EQ(board.machine.uart()->divisor(), 12u);
  EXPECT_EQ(board.machine.PortIn(kCom1 + Uart16550::kIer, 1), 0x05u); // IER was never touched
  board.machine.PortOut(kThr, 1, 'x');
  const uint64_t written = board.machine.now_ns();
  ASSERT_EQ(board.sent().size(), 1u);
  EXPECT_EQ(board.sent()[0].at_ns, written + 1041667); // 10 bits at 9600 baud
}

TEST(UartModel, MemoryMappedWithAStrideDecodesEveryStrideBytes) {
  Board board(R"({"uart": {"mmio_base": "0xFED10000", "stride": 4}})");
  constexpr uint64_t kBase = 0xFED10000;
  EXPECT_EQ(board.machine.MmioRead(kBase + 4 * Uart16550::kLsr, 4), kEmpty);
  board.machine.MmioWrite(kBase + 4 * Uart16550::kRbrThr, 1, 'm');
  EXPECT_EQ(board.machine.MmioRead(kBase + 4 * Uart16550::kLsr, 1), Uart16550::kLsrThre);
  ASSERT_EQ(board.sent().size(), 1u);
  EXPECT_EQ(board.sent()[0].value, 'm');
  EXPECT_TRUE(board.faults().empty());
  board.machine.MmioRead(kBase + 1, 1); // between registers
  board.machine.PortIn(kLsr, 1);        // nothing at COM1 now
  const std::vector<std::string> faults = board.faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_THAT(faults[0], HasSubstr("UART read at offset 0x1 width 1 matches no register"));
  EXPECT_THAT(faults[1], HasSubstr("unclaimed port read at 0x3FD"));
}

TEST(UartModel, WithoutAUartItsRegistersFloatAndTakeWritesWithoutAFault) {
  const char *const cases[] = {R"({"present": false})",
                               R"({"present": false, "mmio_base": "0xFED10000", "stride": 4})"};
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i]);
    Board board(std::string(R"({"uart": )") + cases[i] + "}");
    EXPECT_EQ(board.machine.uart(), nullptr);
    if (i == 0) {
      EXPECT_EQ(board.machine.PortIn(kLsr, 1), 0xFFu);
      board.machine.PortOut(kThr, 1, 'x');
      EXPECT_EQ(board.machine.DescribeTarget(sim::EventKind::PortIn, kLsr), "open-bus +0x5");
    } else {
      EXPECT_EQ(board.machine.MmioRead(0xFED10014, 1), 0xFFu);
      board.machine.MmioWrite(0xFED10000, 4, 'x');
    }
    EXPECT_TRUE(board.faults().empty());
    // Only the UART's own range is open: the port past it still decodes nothing.
    board.machine.PortIn(kCom1 + Uart16550::kRegisterCount, 1);
    EXPECT_EQ(board.faults().size(), 1u);
  }
}

TEST(ProgressPortModel, EachByteWrittenIsKeptWithItsTimeAndStaysInTheTrace) {
  Board board(R"({})");
  board.machine.PortOut(sim::ProgressPort::kPort, 1, 0x11);
  board.machine.PortOut(sim::ProgressPort::kPort, 1, 0x22);
  const auto &codes = board.machine.progress_port().codes();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[1].value, 0x22);
  EXPECT_EQ(codes[1].at_ns, board.machine.now_ns());
  EXPECT_EQ(codes[1].at_ns - codes[0].at_ns, 900u); // one port write apart
  ASSERT_EQ(board.trace.size(), 2u);
  EXPECT_EQ(board.trace.events()[0].kind, sim::EventKind::PortOut);
  EXPECT_TRUE(board.faults().empty());
}

} // namespace
