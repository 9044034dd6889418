// Register-level models of the five PMIC variants and their companion devices, on the I2C
// buses of the machine. The scenario picks one variant (scenario.pmic.variant, by default the
// board's PMIC type) and AttachPmicModels puts its devices on the buses.
//
// Variant 0 (bus 6, primary slave 0x6E, secondary slave 0x5E):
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
// Variant 1 (bus 6, slave 0x5E; bus 2, slave 0x6B):
// - 0x50 conversion control: writing bit 0 starts a conversion; bits 2:1 select the input
//   (binary 10 the range input, anything else the sample input). Bit 0 reads 1 while it runs
//   and clears when the conversion ends. The range input's result is in 0x58/0x59 from then;
//   the sample's reaches 0x54/0x55 result_ready_ns later, together with bit 2 of 0x01, the
//   result-ready bit (writing 1 there clears it). In between the start bit reads 0 and the
//   result registers still hold the previous result.
// - 0x12 and 0x03 status, write-one-to-clear and read-only; 0x27 keeps bits 6:0, its bit 7 is
//   a read-only "applied" flag that reads 1.
// - The companion device at bus 2, slave 0x6B: registers 0x00 to 0x05 are storage, 0x08
//   reads the detected kind (bits 7:6) from the scenario.
// Variant 2 (bus 6, slave 0x34):
// - 0x2C bit 0 starts a detection and reads 1 while it runs, detection_ns; at its end bits 7:5
//   of 0x2F take the scenario's detection result (bits 4:0 kept).
// - 0x02 status is write-one-to-clear; 0x24 keeps bits 6:0 with a read-only bit 7 that reads
//   1; 0xFF selects register page 1 for every other offset (only 0x09 is used there).
// - The level block 0xBA, 0xBB, 0xE0, 0xE1 is latched: a write goes to its holding register,
//   reads return the latched value. Bit 7 of 0xB8 is the latch strobe (idle high): a rising
//   edge at least 10 us after the falling edge copies the holding registers into the block;
//   a shorter pulse latches nothing and is a guest error. Bits 5 and 3 of 0xB8 are read-only
//   status; the other bits are storage.
// - Registers 0xE0/0xE1 survive a reboot with the rest of the device, so a second boot finds
//   the one-time block programmed.
// Variant 3 (bus 6, slaves 0x6E, 0x5E, 0x4F and regulators 0x10, 0x12, 0x18, 0x1A):
// - 0x4F is the measurement device: writing 0x10 to its 0x02 starts a measurement; after
//   conversion_ns its result lands in 0x06 (range and bits 11:8) and 0x07, and the PMIC's
//   status 0x6E:0x08 reads 0x02 from that moment on, whichever slave is accessed next (the
//   meter's done line is wired to the PMIC). Writing 0xFF to 0x08 clears it. A start before
//   meter_ready_ns (the meter's warm-up after power-on) is lost.
// - 0x5E registers 0x24 to 0x28 are an indirect port: 0x25/0x26 the address, 0x24 the command
//   (0x02 reads the indirect register into 0x28, 0x01 writes 0x27 to it). The port answers
//   only while bit 6 of 0x5E:0x17 is set; a command before is ignored.
// - 0x6E: 0x00 the PMIC ID; 0x20 to 0x22 and 0x27 are write-one-to-clear.
// - The regulators are plain register files.
// Variant 4 (bus 6, 0x6E and 0x5E): storage; variant 4's own operation reaches no PMIC
//   register.
// Every board answers its PMIC ID at bus 6, slave 0x6E, register 0x00 (the driver reads it
//   there on every board and stops without it); on variants 1, 2 and 4, and on a PMIC type the
//   library does not know, that slave is an identification register and storage only. This
//   is how the fixed ID read of the main flow was read for boards whose PMIC sits elsewhere.
// Not modelled: what the programmed settings do electrically, interrupts, the other pages of
//   variant 2, and conversion noise (an input converts to exactly its scenario value).
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "pmic_device.h"

namespace sim {

class Machine;
struct Scenario;

// The variant whose devices the scenario puts on the buses.
uint32_t PmicModelVariant(const Scenario &scenario);

// Attaches the selected variant's devices to the machine's buses and applies the scenario's
// PMIC faults.
void AttachPmicModels(Machine &machine, const Scenario &scenario);

class Pmic0Secondary : public PmicDevice {
public:
  static constexpr uint8_t kRegisterKey = 0xFC;
  static constexpr uint8_t kBlockKey = 0x09;
  static constexpr uint64_t kSettleNs = 50000; // after every write of a protected sequence
  explicit Pmic0Secondary(Machine &machine);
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
  Sequence register_;
  Sequence block_;
};

class Pmic0Primary : public PmicDevice {
public:
  Pmic0Primary(Machine &machine, const Scenario &scenario, Pmic0Secondary &secondary);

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
  uint64_t done_ns_[2] = {0, 0};
  bool running_[2] = {false, false};
};

class Pmic1Device : public PmicDevice {
public:
  Pmic1Device(Machine &machine, const Scenario &scenario);

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  void Update();
  void LatchResult(uint8_t high, uint16_t value);
  uint64_t conversion_ns_;
  uint64_t result_ready_ns_;
  bool never_finish_;
  uint16_t sample_;
  uint16_t range_;
  bool running_ = false;
  bool range_input_ = false;
  uint64_t done_ns_ = 0;
  bool result_pending_ = false; // the sample's result is on its way to 0x54/0x55
};

class Pmic1Detector : public PmicDevice {
public:
  Pmic1Detector(Machine &machine, const Scenario &scenario);
};

class Pmic2Device : public PmicDevice {
public:
  Pmic2Device(Machine &machine, const Scenario &scenario);
  // A register of page 1 (reached while 0xFF holds 1).
  uint8_t PeekPage1(uint8_t reg) const { return page1_[reg]; }

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  void Update();
  void WriteLatchControl(uint8_t value);
  uint64_t detection_ns_;
  bool never_finish_;
  uint8_t result_;
  bool running_ = false;
  uint64_t done_ns_ = 0;
  std::array<uint8_t, 256> page1_{};
  std::array<uint8_t, 256> holding_{}; // the level block's holding registers
  uint64_t strobe_low_ns_ = 0;         // when bit 7 of 0xB8 last fell
};

class Pmic3Meter;

class Pmic3Primary : public PmicDevice {
public:
  Pmic3Primary(Machine &machine, const Scenario &scenario);
  // The meter whose done line sets the measurement status.
  void ConnectMeter(Pmic3Meter *meter) { meter_ = meter; }
  void MeasurementDone() { registers_[kMeasureStatus] = kMeasureDone; }
  static constexpr uint8_t kMeasureStatus = 0x08;
  static constexpr uint8_t kMeasureDone = 0x02;

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  Pmic3Meter *meter_ = nullptr;
};

class Pmic3Meter : public PmicDevice {
public:
  Pmic3Meter(Machine &machine, const Scenario &scenario, Pmic3Primary &pmic);
  // Ends a measurement whose time has passed: latches the result and signals the PMIC.
  void Update();

protected:
  uint8_t OnRead(uint8_t reg) override;
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  Pmic3Primary &pmic_;
  uint64_t conversion_ns_;
  uint64_t ready_ns_;
  bool never_finish_;
  uint8_t high_;
  uint8_t low_;
  bool running_ = false;
  uint64_t done_ns_ = 0;
};

class Pmic3Secondary : public PmicDevice {
public:
  Pmic3Secondary(Machine &machine, const Scenario &scenario);
  // An indirect register by its two address bytes.
  uint8_t PeekIndirect(uint8_t high, uint8_t low) const;

protected:
  void OnWrite(uint8_t reg, uint8_t value) override;

private:
  std::map<uint16_t, uint8_t> indirect_;
};

} // namespace sim
