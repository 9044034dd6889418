// Waveforms of a run as a Value Change Dump (timescale 1 ns): SCL and SDA of every I2C bus the
// run used (i2cN_scl, i2cN_sda), drawn from the wire record the controller models keep, and
// the bus-6 semaphore as power_unit_grant (1 while the host holds the grant).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "output_file.h"
#include "sim/hardware/machine.h"
#include "sim/hardware/power_unit.h"

namespace report {

// Lines are open-drain levels: 1 released, 0 pulled low. Within each bit SDA changes halfway
// through SCL's low time; START and repeated START pull SDA low halfway through SCL's high
// time, STOP releases it there.
void WriteVcd(sim::Machine &machine, std::ostream &out);

// What the waveforms are drawn from: the phases each used bus's master put on the wire, the
// semaphore's grants, and the time the dump ends. A capture changed at the level of the wires
// is this record changed.
struct VcdBus {
  uint8_t number;
  std::vector<sim::I2cWirePhase> phases;
};
struct WireRecord {
  std::vector<VcdBus> buses;
  std::vector<sim::PowerUnit::GrantSpan> grants;
  uint64_t end_ns = 0;
};
// The record of the machine's run so far.
WireRecord WireRecordOf(sim::Machine &machine);
// The waveforms of a record, as WriteVcd writes those of a machine.
void WriteWireRecordVcd(const WireRecord &record, std::ostream &out);

// The same into a file; throws OutputError naming the path when it cannot be written whole.
void WriteVcdFile(sim::Machine &machine, const std::string &path);

} // namespace report
