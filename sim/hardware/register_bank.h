// The register file of a device model: one table of registers, and the one place where an
// access is decoded against it (which register, which byte lane, whether the register takes
// that width) and where the registers' access kinds are applied. The bank holds the values; a
// model keeps its side effects, acting on the register after the bank has done its part, and
// sets the values of registers that show its state (Set) before they are read.
//
// Decoding, for registers at byte offsets (each register four bytes wide):
// - an access that touches no register is not modelled (the model does not implement it);
// - one that touches a register but is not naturally aligned, runs past the register's end
//   (straddles it) or has a width the register does not take is a guest error;
// - otherwise it reaches the register at the byte lane offset - register offset.
// For registers addressed by number (a sideband register file), a number no row carries is
// not modelled, and an access is always the whole register.
// Access kinds: ReadWrite takes the bits of its writable mask; ReadOnly and ReadToClear take
// no write (a guest error, and the value stays); WriteOneToClear clears the bits of its
// writable mask that a write sets; a read of a ReadToClear register returns its value and
// then clears the whole register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

enum class RegisterKind : uint8_t { ReadWrite, ReadOnly, WriteOneToClear, ReadToClear };

// One row of a device's register table: the one source of the register's reset value,
// access kind and accepted widths.
struct RegisterSpec {
  uint32_t offset;
  const char *name;
  uint32_t reset;
  uint32_t writable; // bits a write may change
  RegisterKind kind;
  uint8_t widths; // accepted access widths, as a mask of byte counts (1, 2, 4)
};

constexpr uint8_t kWidth8 = 1, kWidth16 = 2, kWidth32 = 4;
constexpr uint8_t kAnyWidth = kWidth8 | kWidth16 | kWidth32;

enum class BankAddressing : uint8_t {
  ByteOffset,     // 32-bit registers at byte offsets, an access may take part of one
  RegisterNumber, // each number is one whole register
};

enum class AccessDirection : uint8_t { Read, Write };

// The texts of a bank's faults, in its model's own words (device: the name the bank was
// given; offset and width: the access as the driver made it).
struct BankFaultTexts {
  // An access that reaches no register, or that its register does not take.
  std::string (*undecoded)(const std::string &device, AccessDirection direction, uint64_t offset,
                           unsigned width);
  // A write to a register that takes none.
  std::string (*unwritable)(const std::string &device, const RegisterSpec &spec, uint64_t offset,
                            unsigned width);
};

// The text most register blocks give an access they do not take: "<device> does not decode
// offset 0x58 width 4".
std::string DoesNotDecodeText(const std::string &device, AccessDirection direction, uint64_t offset,
                              unsigned width);

// An access as the bank decoded it: the register it reaches (a row of the bank that decoded
// it) and the byte lane within it.
struct BankAccess {
  const RegisterSpec *spec;
  unsigned lane;
  unsigned width;
};

class RegisterBank {
public:
  // Every register starts at its reset value. Throws std::logic_error for a table the bank
  // cannot index: two rows on one byte (or number), more rows than kMaxRows, or a register
  // at or past kMaxIndexedKeys.
  static constexpr size_t kMaxRows = 255;
  static constexpr size_t kMaxIndexedKeys = 0x10000;
  RegisterBank(Machine &machine, std::string device, std::vector<RegisterSpec> table,
               BankAddressing addressing, BankFaultTexts texts);

  // The register an access reaches; nullopt, with its fault recorded, when none takes it.
  std::optional<BankAccess> Decode(uint64_t offset, unsigned width, AccessDirection direction);
  // Whether the access touches a register of the bank (a model whose space holds other
  // storage too sends only these to the bank).
  bool Covers(uint64_t offset, unsigned width) const;
  // The row at a register offset, or null.
  const RegisterSpec *Find(uint32_t offset) const;

  // A read: the access's lane of the register's value; a ReadToClear register is cleared.
  uint64_t Read(const BankAccess &access);
  // A write by the register's kind: the register's value after it, or nullopt (the fault
  // recorded) when the register takes no write.
  std::optional<uint32_t> Write(const BankAccess &access, uint64_t value);

  // The value a register holds, and the model's own change of it (no mask, no kind).
  uint32_t value(uint32_t offset) const { return values_[IndexOf(offset)]; }
  void Set(uint32_t offset, uint32_t value) { values_[IndexOf(offset)] = value; }
  // Every register back to its reset value.
  void Reset();
  const std::vector<RegisterSpec> &table() const { return table_; }

private:
  static constexpr uint8_t kNoRow = 0xFF;

  void BuildIndex();
  // The row holding a byte offset (or register number), or kNoRow.
  uint8_t RowAt(uint64_t key) const { return key < row_at_.size() ? row_at_[key] : kNoRow; }
  const RegisterSpec *Touched(uint64_t offset, unsigned width) const;
  // The row of the register at an offset; the model naming one its table lacks is a bug.
  size_t IndexOf(uint32_t offset) const {
    const uint8_t row = RowAt(offset);
    if (row == kNoRow || table_[row].offset != offset) {
      NoRegisterAt(offset);
    }
    return row;
  }
  [[noreturn]] void NoRegisterAt(uint32_t offset) const;

  Machine &machine_;
  std::string device_;
  std::vector<RegisterSpec> table_;
  BankAddressing addressing_;
  BankFaultTexts texts_;
  std::vector<uint32_t> values_; // one per row of table_
  std::vector<uint8_t> row_at_;  // by byte offset (or register number): the row there
};

} // namespace sim
