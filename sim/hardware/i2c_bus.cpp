/*
 * Models the slave end of an I2C transfer as a file of registers, and the bus that maps addresses
 * to slaves and logs traffic. A controller looks up a slave with Find, then calls Address, Write
 * or Read per byte, and Stop. The register pointer outlives a transaction, so a write can select
 * the register that a following read returns.
 */
#include "i2c_bus.h"

namespace sim {

RegisterFileSlave::RegisterFileSlave(std::string name, SlaveFaults faults)
    : name_(std::move(name)), power_on_faults_(faults) {
  RegisterFileSlave::PowerOn();
}

// Hooks and any changes made through faults() are dropped here, so attach or set them after
// power-on.
void RegisterFileSlave::PowerOn() {
  registers_.fill(0);
  faults_ = power_on_faults_;
  pointer_ = 0;
  pointer_pending_ = false;
  read_hooks_.clear();
  write_hooks_.clear();
  writes_.clear();
}

bool RegisterFileSlave::Address(bool read) {
  if (faults_.absent) {
    return false;
  }
  // A read address leaves the pointer alone; only a write address makes the next byte a register
  // number.
  pointer_pending_ = !read;
  return true;
}

bool RegisterFileSlave::Write(uint8_t byte) {
  if (pointer_pending_) {
    pointer_ = byte;
    pointer_pending_ = false;
    return true;
  }
  if (faults_.refuses_data) {
    return false;
  }
  // Recorded before Keeps is asked, so writes() also lists bytes that were acknowledged but lost.
  writes_.push_back({pointer_, byte});
  if (Keeps(pointer_)) {
    OnWrite(pointer_, byte);
  }
  // The 8-bit pointer wraps: after register 0xFF comes 0x00.
  pointer_++;
  return true;
}

uint8_t RegisterFileSlave::Read(uint64_t *stretch_ns) {
  *stretch_ns = faults_.never_returns_data ? UINT64_MAX : faults_.read_stretch_ns;
  // Side effects of the read and the pointer advance happen even when the clock is never released.
  const uint8_t value = OnRead(pointer_);
  pointer_++;
  return value;
}

void RegisterFileSlave::Stop() {
  pointer_pending_ = false;
}

uint8_t RegisterFileSlave::OnRead(uint8_t reg) {
  auto hook = read_hooks_.find(reg);
  return hook != read_hooks_.end() ? hook->second(registers_[reg]) : registers_[reg];
}

void RegisterFileSlave::OnWrite(uint8_t reg, uint8_t value) {
  // Stored before the hook runs, so a hook that peeks sees the new value and may replace it.
  registers_[reg] = value;
  auto hook = write_hooks_.find(reg);
  if (hook != write_hooks_.end()) {
    hook->second(value);
  }
}

const char *I2cBusEventKindName(I2cBusEvent::Kind kind) {
  switch (kind) {
  case I2cBusEvent::Kind::Start:
    return "start";
  case I2cBusEvent::Kind::Restart:
    return "restart";
  case I2cBusEvent::Kind::Address:
    return "address";
  case I2cBusEvent::Kind::Write:
    return "write";
  case I2cBusEvent::Kind::Read:
    return "read";
  case I2cBusEvent::Kind::Stop:
    return "stop";
  }
  return "?";
}

void PrintTo(const I2cBusEvent &event, std::ostream *os) {
  *os << "{" << I2cBusEventKindName(event.kind) << " @" << event.time_ns << " ns";
  if (event.kind == I2cBusEvent::Kind::Address) {
    *os << " 0x" << std::hex << event.address << std::dec << (event.read ? " R" : " W");
  } else if (event.kind == I2cBusEvent::Kind::Write || event.kind == I2cBusEvent::Kind::Read) {
    *os << " 0x" << std::hex << int(event.byte) << std::dec;
  }
  if (event.kind != I2cBusEvent::Kind::Start && event.kind != I2cBusEvent::Kind::Restart &&
      event.kind != I2cBusEvent::Kind::Stop) {
    *os << (event.ack ? " ack" : " nack");
  }
  *os << "}";
}

void I2cBus::PowerOn() {
  log_.clear();
  wire_.clear();
  for (const auto &[address, slave] : slaves_) {
    slave->PowerOn();
  }
}

// Null when no slave has the address, which the controller logs as an address NACK.
I2cSlave *I2cBus::Find(uint16_t address) const {
  auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : it->second.get();
}

} // namespace sim
