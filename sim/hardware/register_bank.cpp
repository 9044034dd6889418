#include "register_bank.h"

#include <stdexcept>

#include "machine.h"

namespace sim {

namespace {

constexpr unsigned kRegisterBytes = 4;

// Whether the register's width mask holds this access width.
bool TakesWidth(const RegisterSpec &spec, unsigned width) {
  return width <= kRegisterBytes && (spec.widths & width) != 0;
}

// Bits of a sub-register access: width bytes of a wider register at byte offset lane.
uint64_t ExtractLane(uint64_t value, unsigned lane, unsigned width) {
  const uint64_t mask = width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);
  return (value >> (8 * lane)) & mask;
}

// The register's value with the lane replaced by the access's value.
uint64_t MergeLane(uint64_t old_value, unsigned lane, unsigned width, uint64_t lane_value) {
  const uint64_t mask = (width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1)) << (8 * lane);
  return (old_value & ~mask) | ((lane_value << (8 * lane)) & mask);
}

} // namespace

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
  Reset();
}

void RegisterBank::Reset() {
  values_.clear();
  for (const RegisterSpec &spec : table_) {
    values_.push_back(spec.reset);
  }
}

const RegisterSpec *RegisterBank::Find(uint32_t offset) const {
  for (const RegisterSpec &spec : table_) {
    if (spec.offset == offset) {
      return &spec;
    }
  }
  return nullptr;
}

// The first register a byte of the access falls in.
const RegisterSpec *RegisterBank::Touched(uint64_t offset, unsigned width) const {
  if (addressing_ == BankAddressing::RegisterNumber) {
    return offset <= UINT32_MAX ? Find(static_cast<uint32_t>(offset)) : nullptr;
  }
  for (const RegisterSpec &spec : table_) {
    if (offset < uint64_t{spec.offset} + kRegisterBytes && spec.offset < offset + width) {
      return &spec;
    }
  }
  return nullptr;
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

size_t RegisterBank::IndexOf(uint32_t offset) const {
  const RegisterSpec *spec = Find(offset);
  if (spec == nullptr) {
    throw std::logic_error(device_ + " has no register at " + HexString(offset));
  }
  return static_cast<size_t>(spec - table_.data());
}

uint32_t RegisterBank::value(uint32_t offset) const {
  return values_[IndexOf(offset)];
}

void RegisterBank::Set(uint32_t offset, uint32_t value) {
  values_[IndexOf(offset)] = value;
}

uint64_t RegisterBank::Read(const BankAccess &access) {
  uint32_t &held = values_[IndexOf(access.spec->offset)];
  const uint64_t lane = ExtractLane(held, access.lane, access.width);
  if (access.spec->kind == RegisterKind::ReadToClear) {
    held = 0;
  }
  return lane;
}

std::optional<uint32_t> RegisterBank::Write(const BankAccess &access, uint64_t value) {
  const RegisterSpec &spec = *access.spec;
  uint32_t &held = values_[IndexOf(spec.offset)];
  const auto merged = static_cast<uint32_t>(MergeLane(held, access.lane, access.width, value));
  switch (spec.kind) {
  case RegisterKind::ReadWrite:
    held = (held & ~spec.writable) | (merged & spec.writable);
    return held;
  case RegisterKind::WriteOneToClear: {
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
