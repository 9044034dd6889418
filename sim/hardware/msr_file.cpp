/*
 * Keeps the MSRs in a map whose set of indexes the scenario fixes: an access to an absent index
 * becomes a fault and never adds an entry.
 */
#include "msr_file.h"

#include "machine.h"

namespace sim {

MsrFile::MsrFile(Machine &machine) : machine_(machine), initial_(machine.scenario().msrs) {
  PowerOn();
}

void MsrFile::PowerOn() {
  values_ = initial_;
}

uint64_t MsrFile::Read(uint32_t index) {
  auto it = values_.find(index);
  if (it == values_.end()) {
    machine_.RecordFault(FaultKind::NotModelled, "rdmsr of unimplemented MSR " + HexString(index));
    return 0;
  }
  return it->second;
}

void MsrFile::Write(uint32_t index, uint64_t value) {
  auto it = values_.find(index);
  if (it == values_.end()) {
    machine_.RecordFault(FaultKind::NotModelled, "wrmsr of unimplemented MSR " + HexString(index));
    return;
  }
  it->second = value;
}

// Unlike Read, gives 0 for an absent index without recording a fault.
uint64_t MsrFile::Peek(uint32_t index) const {
  auto it = values_.find(index);
  return it == values_.end() ? 0 : it->second;
}

} // namespace sim
