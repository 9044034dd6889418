/*
 * Decodes accesses against a device's register table and applies each register's kind to the value
 * it holds. Decode turns an offset and width into a BankAccess or records a fault; Read and Write
 * then use that BankAccess on values_, which runs parallel to table_. Decoding relies on row_at_,
 * built once in the constructor, so the rows of table_ must keep their order from then on.
 */
#include "register_bank.h"

#include <algorithm>
#include <stdexcept>

#include "machine.h"

namespace sim {

namespace {

constexpr unsigned kRegisterBytes = 4;

// Whether the register's width mask holds this access width.
bool TakesWidth(const RegisterSpec &spec, unsigned width) {
  // A byte count of 1, 2 or 4 is also its own bit in the mask, so one AND tests it.
  return width <= kRegisterBytes && (spec.widths & width) != 0;
}

// Bits of a sub-register access: width bytes of a wider register at byte offset lane.
uint64_t ExtractLane(uint64_t value, unsigned lane, unsigned width) {
  // A shift by 64 is undefined, so a width of 8 takes the full mask directly. Value 0x11223344 at
  // lane 1, width 2 gives 0x2233.
  const uint64_t mask = width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
  return (value >> (8 * lane)) & mask;
}

// The register's value with the lane replaced by the access's value.
uint64_t MergeLane(uint64_t old_value, unsigned lane, unsigned width, uint64_t lane_value) {
  // Writing 0xAB at lane 1, width 1 into 0x11223344 uses the mask 0xFF00 and gives 0x1122AB44.
  const uint64_t mask = (width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1)) << (8 * lane);
  return (old_value & ~mask) | ((lane_value << (8 * lane)) & mask);
}

} // namespace

// The direction goes unused; it is a parameter so that the function fits
// BankFaultTexts::undecoded.
std::string DoesNotDecodeText(const std::string &device, AccessDirection direction, uint64_t offset,
                              unsigned width) {
  (void)direction;
  return device + " does not decode offset " + HexString(offset) + " width " +
         std::to_string(width);
}

RegisterBank::RegisterBank(Machine &machine, std::string device, std::vector<RegisterSpec> table,
                           BankAddressing addressing, BankFaultTexts texts)
    : machine_(machine), device_(std::move(device)), table_(std::move(table)),
      addressing_(addressing), texts_(texts) {
  BuildIndex();
  Reset();
}

// One entry per byte a register covers (per number for numbered registers), so that decoding
// an access is a look-up rather than a search of the table.
void RegisterBank::BuildIndex() {
  // Row numbers are stored in a byte whose value 0xFF means no row, so the last usable row is 254.
  if (table_.size() > kMaxRows) {
    throw std::logic_error(device_ + " has more registers than its index holds");
  }
  const uint64_t span = addressing_ == BankAddressing::ByteOffset ? kRegisterBytes : 1;
  uint64_t keys = 0;
  for (const RegisterSpec &spec : table_) {
    keys = std::max(keys, uint64_t{spec.offset} + span);
  }
  if (keys > kMaxIndexedKeys) {
    throw std::logic_error(device_ + " has a register past what its index holds");
  }
  row_at_.assign(keys, kNoRow);
  for (size_t row = 0; row < table_.size(); row++) {
    for (uint64_t key = table_[row].offset; key < table_[row].offset + span; key++) {
      if (row_at_[key] != kNoRow) {
        throw std::logic_error(device_ + " has two registers at " + HexString(key));
      }
      row_at_[key] = static_cast<uint8_t>(row);
    }
  }
}

void RegisterBank::Reset() {
  values_.clear();
  for (const RegisterSpec &spec : table_) {
    values_.push_back(spec.reset);
  }
}

const RegisterSpec *RegisterBank::Find(uint32_t offset) const {
  const uint8_t row = RowAt(offset);
  return row != kNoRow && table_[row].offset == offset ? &table_[row] : nullptr;
}

// The first register, in table order, that a byte of the access falls in.
const RegisterSpec *RegisterBank::Touched(uint64_t offset, unsigned width) const {
  if (addressing_ == BankAddressing::RegisterNumber) {
    return offset <= UINT32_MAX ? Find(static_cast<uint32_t>(offset)) : nullptr;
  }
  if (offset >= row_at_.size()) {
    return nullptr;
  }
  const uint8_t at_start = row_at_[offset];
  if (at_start != kNoRow && width != 0 &&
      offset + width <= table_[at_start].offset + kRegisterBytes) {
    return &table_[at_start]; // the usual access: within one register, so that one alone
  }
  const uint64_t end = std::min<uint64_t>(offset + width, row_at_.size());
  uint8_t first = kNoRow;
  // kNoRow is the largest byte value, so the minimum skips gaps and leaves the earliest row
  // touched.
  for (uint64_t key = offset; key < end; key++) {
    first = std::min(first, row_at_[key]);
  }
  return first != kNoRow ? &table_[first] : nullptr;
}

bool RegisterBank::Covers(uint64_t offset, unsigned width) const {
  return Touched(offset, width) != nullptr;
}

std::optional<BankAccess> RegisterBank::Decode(uint64_t offset, unsigned width,
                                               AccessDirection direction) {
  const RegisterSpec *spec = Touched(offset, width);
  if (spec == nullptr) {
    machine_.RecordFault(FaultKind::NotModelled,
                         texts_.undecoded(device_, direction, offset, width));
    return std::nullopt;
  }
  // With one register, at 0x10, offset 0x12 width 2 is whole (lane 2), while 0x13 width 2 touches
  // it but is misaligned. At byte offsets a width of 0 touches nothing and has already returned,
  // so the modulo does not divide by 0.
  const bool whole = addressing_ == BankAddressing::RegisterNumber ||
                     (offset % width == 0 && offset >= spec->offset &&
                      offset + width <= spec->offset + kRegisterBytes);
  if (!TakesWidth(*spec, width) || !whole) {
    machine_.RecordFault(FaultKind::GuestError,
                         texts_.undecoded(device_, direction, offset, width));
    return std::nullopt;
  }
  return BankAccess{
      .spec = spec, .lane = static_cast<unsigned>(offset - spec->offset), .width = width};
}

void RegisterBank::NoRegisterAt(uint32_t offset) const {
  throw std::logic_error(device_ + " has no register at " + HexString(offset));
}

uint64_t RegisterBank::Read(const BankAccess &access) {
  // The spec must point into this bank's own table_, as Decode returns it; its distance from the
  // start is the row number.
  uint32_t &held = values_[static_cast<size_t>(access.spec - table_.data())];
  const uint64_t lane = ExtractLane(held, access.lane, access.width);
  // The lane was extracted first, because even a one-byte read clears all four bytes.
  if (access.spec->kind == RegisterKind::ReadToClear) {
    held = 0;
  }
  return lane;
}

std::optional<uint32_t> RegisterBank::Write(const BankAccess &access, uint64_t value) {
  const RegisterSpec &spec = *access.spec;
  uint32_t &held = values_[static_cast<size_t>(access.spec - table_.data())];
  const auto merged = static_cast<uint32_t>(MergeLane(held, access.lane, access.width, value));
  switch (spec.kind) {
  case RegisterKind::ReadWrite:
    held = (held & ~spec.writable) | (merged & spec.writable);
    return held;
  case RegisterKind::WriteOneToClear: {
    // Merging into 0 keeps bits held in other lanes from counting as written ones: with 0x0101
    // held and all bits writable, a byte write of 0x01 at lane 0 leaves 0x0100.
    const auto ones = static_cast<uint32_t>(MergeLane(0, access.lane, access.width, value));
    held &= ~(ones & spec.writable);
    return held;
  }
  case RegisterKind::ReadOnly:
  case RegisterKind::ReadToClear:
    break;
  }
  machine_.RecordFault(FaultKind::GuestError,
                       texts_.unwritable(device_, spec, access.lane + spec.offset, access.width));
  return std::nullopt;
}

} // namespace sim
