// Register-level model of PMIC variant 0: a primary slave 0x6E and a secondary slave 0x5E on
// bus 6.
//
// - 0x00 reads the scenario's PMIC ID, 0x01 its sub-ID; 0x20 to 0x22 are write-one-to-clear.
// - 0x72 conversion control: writing 1 to bit 0 (bit 1) starts channel 0 (1); the bit reads 1
//   until the conversion is done, conversion_ns later, when the channel's 10-bit input is
//   latched into 0x80/0x81 (0x82/0x83), bits 9:8 in bits 1:0 of the first.
// - Protected registers: 0xF5 of the primary takes a write only after the opening key
//   sequence 5A A5 96 on register 0xFC of the secondary and until the closing sequence
//   96 A5 5A; registers 0x20 to 0x22 of the secondary only after 4D 2A B1 6C on its register
//   0x09 and until a 00 there. A write outside is acknowledged and dropped, as the part does.
//   The key registers remember the last bytes written; any other byte breaks a sequence.
// - The part settles for 50 us after every write of a sequence that it takes: each key byte
//   (also the closing ones, and the first of a new opening after a closing) and each
//   protected write while its key is open. A write of the same sequence in a transaction
//   addressed sooner after it, or a second byte in the transaction of the first, is refused:
//   its data byte is not acknowledged, it reaches nothing, and it is recorded as a guest
//   error. Each key's sequence is timed on its own. A protected write outside an open
//   sequence is none of its writes: dropped, whatever its timing.
//   How this was read: a part busy with one write refuses the next the way busy I2C parts do,
//   by not acknowledging it, for a key byte as for a protected write; so a refused key byte does
//   not also break the sequence (the part never took it), it is simply missing: the key goes on
//   from the bytes it did take, so the same byte sent again after the pause completes the sequence,
//   and otherwise the key does not open or, in a closing sequence, stays open. Taking the byte and
//   silently breaking the sequence would hide the fault from the driver, which sees a NACK as a
//   failed write. The pause is counted from the write's data byte to the next transaction's
//   address, the moment the part is addressed again: a part that has settled by then takes the
//   whole transaction.
// Not modelled: what the programmed settings do electrically, interrupts, and conversion noise
//   (an input converts to exactly its scenario value).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

constexpr uint8_t kPmic0PrimarySlave = 0x6E;
constexpr uint8_t kPmic0SecondarySlave = 0x5E;

class Pmic0Secondary : public PmicDevice {
public:
  static constexpr uint8_t kRegisterKey = 0xFC;
  static constexpr uint8_t kBlockKey = 0x09;
  static constexpr uint64_t kSettleNs = 50000; // after every write of a protected sequence
  explicit Pmic0Secondary(Machine &machine);
  // Both keys closed, their histories empty, no write of a sequence yet.
  void PowerOn() override;
  bool register_key_open() const { return register_.open; }
  bool block_key_open() const { return block_.open; }
  // Whether a write of the primary's protected register, in a transaction addressed at
  // addressed_ns, may reach it: refused (and recorded) while its key is open and the part has
  // not settled from the previous write of the sequence.
  bool AdmitsRegisterWrite(uint64_t addressed_ns, uint8_t reg);
  // The primary's protected register took a write of the open sequence now.
  void NoteRegisterWrite() { register_.last_write_ns = now_ns(); }

protected:
  bool Refuses(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  // One key and the protected sequence it opens: the last key bytes, whether it is open, and
  // when the part last took a write of the sequence (key byte or protected write).
  struct Sequence {
    std::vector<uint8_t> history;
    bool open = false;
    std::optional<uint64_t> last_write_ns;
  };
  bool Settled(const Sequence &sequence, uint64_t addressed_ns, const std::string &what);
  void TakeKeyByte(Sequence &sequence, uint8_t value, std::span<const uint8_t> opening,
                   std::span<const uint8_t> closing);
  Sequence register_;
  Sequence block_;
};

class Pmic0Primary : public PmicDevice {
public:
  Pmic0Primary(Machine &machine, const Scenario &scenario, Pmic0Secondary &secondary);
  // No conversion running.
  void PowerOn() override;

protected:
  bool Refuses(uint8_t reg) override;
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  void Update();
  Pmic0Secondary &secondary_;
  uint64_t conversion_ns_;
  bool never_finish_;
  uint16_t inputs_[2];
  uint64_t done_ns_[2];
  bool running_[2];
};

} // namespace sim
