// Register transfers on the I2C buses, decoded from the trace's accesses to the controllers'
// register blocks: what the driver asked each controller to do, and what came back.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "../core/trace.h"

namespace sim {

class Machine;

enum class I2cDir : uint8_t { Write, Read };
enum class I2cTransferStatus : uint8_t {
  Ok,              // the data byte went out, or a byte came back
  Nack,            // a transmit abort: the slave did not acknowledge
  LostArbitration, // a transmit abort: the START lost to the bus's other master
  Aborted,         // a transmit abort for another cause (a refused repeated START)
  NoData,          // no data byte was sent, or no byte was collected for a read
};

// One register access: the register-number byte, then one data byte written or read.
struct I2cTransfer {
  uint8_t bus = 0;
  uint16_t slave = 0;
  uint8_t reg = 0;
  I2cDir dir = I2cDir::Write;
  uint8_t value = 0;
  I2cTransferStatus status = I2cTransferStatus::Ok;
  bool operator==(const I2cTransfer &) const = default;
};
void PrintTo(const I2cTransfer &transfer, std::ostream *os);
const char *I2cTransferStatusName(I2cTransferStatus status);

// Where a transfer lies in the trace: its first and its last DataCommand access (indices into
// the trace's events).
struct I2cTransferSpan {
  size_t first;
  size_t last;
};

// Decodes the transfers from the MMIO accesses to each controller's block, located where the
// machine's controllers decode now; with spans, also where each transfer lies in the trace.
std::vector<I2cTransfer> DecodeI2cTransfers(const Trace &trace, const Machine &machine,
                                            std::vector<I2cTransferSpan> *spans = nullptr);

} // namespace sim
