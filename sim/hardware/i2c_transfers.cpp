#include "i2c_transfers.h"

#include <array>
#include <optional>

#include "i2c_controller.h"
#include "machine.h"

namespace sim {

namespace {

constexpr uint32_t kAddress7BitMask = 0x7F;
constexpr uint32_t kAddress10BitMask = 0x3FF;
constexpr uint32_t kDataMask = 0xFF;

struct BusState {
  uint64_t base = 0;
  uint32_t target = 0;
  std::optional<size_t> latest; // index of the bus's latest transfer
  bool awaiting_data = false;   // the register byte went out, the data phase did not yet
  bool awaiting_read = false;   // a read command went out, its byte was not collected yet
};

uint16_t SlaveOf(uint32_t target) {
  const bool ten_bit = (target & I2cController::kTarget10Bit) != 0;
  return static_cast<uint16_t>(target & (ten_bit ? kAddress10BitMask : kAddress7BitMask));
}

void OnDataCommandWrite(BusState &state, uint8_t bus, uint32_t word,
                        std::vector<I2cTransfer> &transfers) {
  const bool read = (word & I2cController::kCommandRead) != 0;
  const bool restart = (word & I2cController::kCommandRestart) != 0;
  if (!state.awaiting_data || (restart && !read)) {
    // A new transfer: without a register byte, a read takes whatever the slave's pointer is.
    transfers.push_back({.bus = bus,
                         .slave = SlaveOf(state.target),
                         .reg = static_cast<uint8_t>(read ? 0 : word & kDataMask),
                         .dir = read ? I2cDir::Read : I2cDir::Write,
                         .status = I2cTransferStatus::NoData});
    state.latest = transfers.size() - 1;
    state.awaiting_data = !read;
    state.awaiting_read = read;
    return;
  }
  I2cTransfer &transfer = transfers[*state.latest];
  state.awaiting_data = false;
  if (read) {
    transfer.dir = I2cDir::Read;
    state.awaiting_read = true;
    return;
  }
  transfer.dir = I2cDir::Write;
  transfer.value = static_cast<uint8_t>(word & kDataMask);
  if (transfer.status == I2cTransferStatus::NoData) {
    transfer.status = I2cTransferStatus::Ok;
  }
}

void OnDataCommandRead(BusState &state, uint64_t value, std::vector<I2cTransfer> &transfers) {
  if (!state.awaiting_read) {
    return; // a stale byte being discarded
  }
  state.awaiting_read = false;
  I2cTransfer &transfer = transfers[*state.latest];
  transfer.value = static_cast<uint8_t>(value & kDataMask);
  if (transfer.status == I2cTransferStatus::NoData) {
    transfer.status = I2cTransferStatus::Ok;
  }
}

// The status of the abort a RawInterruptStatus read at time_ns reports: the controller's
// latest abort by then.
I2cTransferStatus AbortStatus(const I2cController &controller, uint64_t time_ns) {
  const I2cController::AbortRecord *latest = nullptr;
  for (const I2cController::AbortRecord &abort : controller.aborts()) {
    if (abort.time_ns <= time_ns) {
      latest = &abort;
    }
  }
  if (latest == nullptr) {
    return I2cTransferStatus::Nack;
  }
  switch (latest->cause) {
  case I2cController::AbortCause::AddressNack:
  case I2cController::AbortCause::DataNack:
    return I2cTransferStatus::Nack;
  case I2cController::AbortCause::ArbitrationLost:
    return I2cTransferStatus::LostArbitration;
  case I2cController::AbortCause::RestartDisabled:
    return I2cTransferStatus::Aborted;
  }
  return I2cTransferStatus::Nack;
}

} // namespace

const char *I2cTransferStatusName(I2cTransferStatus status) {
  switch (status) {
  case I2cTransferStatus::Ok:
    return "ok";
  case I2cTransferStatus::Nack:
    return "nack";
  case I2cTransferStatus::LostArbitration:
    return "lost arbitration";
  case I2cTransferStatus::Aborted:
    return "aborted";
  case I2cTransferStatus::NoData:
    return "no-data";
  }
  return "?";
}

void PrintTo(const I2cTransfer &transfer, std::ostream *os) {
  *os << "{bus " << int(transfer.bus) << " slave 0x" << std::hex << transfer.slave << " reg 0x"
      << int(transfer.reg) << (transfer.dir == I2cDir::Read ? " read 0x" : " write 0x")
      << int(transfer.value) << std::dec << " " << I2cTransferStatusName(transfer.status) << "}";
}

std::vector<I2cTransfer> DecodeI2cTransfers(const Trace &trace, const Machine &machine,
                                            std::vector<I2cTransferSpan> *spans) {
  std::array<BusState, 7> buses{};
  for (uint8_t bus = 0; bus < buses.size(); bus++) {
    buses[bus].base = machine.i2c_controller(bus).decoded_base();
  }
  std::vector<I2cTransfer> transfers;
  const std::vector<Event> &events = trace.events();
  for (size_t index = 0; index < events.size(); index++) {
    const Event &event = events[index];
    if (event.kind != EventKind::MmioRead && event.kind != EventKind::MmioWrite) {
      continue;
    }
    for (uint8_t bus = 0; bus < buses.size(); bus++) {
      BusState &state = buses[bus];
      if (state.base == 0 || event.target < state.base ||
          event.target >= state.base + I2cController::kBlockSize) {
        continue;
      }
      const uint64_t offset = event.target - state.base;
      const bool write = event.kind == EventKind::MmioWrite;
      const size_t before = transfers.size();
      if (write && offset == I2cController::kTargetAddress) {
        state.target = static_cast<uint32_t>(event.value);
      } else if (write && offset == I2cController::kDataCommand) {
        OnDataCommandWrite(state, bus, static_cast<uint32_t>(event.value), transfers);
      } else if (!write && offset == I2cController::kDataCommand) {
        OnDataCommandRead(state, event.value, transfers);
      } else if (!write && offset == I2cController::kRawInterruptStatus &&
                 (event.value & I2cController::kTxAbort) != 0 && state.latest) {
        transfers[*state.latest].status = AbortStatus(machine.i2c_controller(bus), event.time_ns);
        state.awaiting_data = false;
        state.awaiting_read = false;
      }
      if (spans != nullptr && transfers.size() != before) {
        spans->push_back({index, index});
      } else if (spans != nullptr && state.latest && offset == I2cController::kDataCommand) {
        (*spans)[*state.latest].last = index; // its data byte went out or came back
      }
    }
  }
  return transfers;
}

} // namespace sim
