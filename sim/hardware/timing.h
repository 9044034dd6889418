// What each access costs on the modelled SoC, in nanoseconds of virtual time. The figures are
// typical of this class of x86 SoC: an uncached read crosses the fabric and waits for data,
// a posted write does not wait, and a legacy I/O port read is the slowest access there is.
#pragma once

#include <cstdint>

namespace sim::timing {

constexpr uint64_t kMmioReadNs = 250;
constexpr uint64_t kMmioWriteNs = 100;
constexpr uint64_t kPortInNs = 900;
constexpr uint64_t kPortOutNs = 900;
constexpr uint64_t kMsrReadNs = 100;
constexpr uint64_t kMsrWriteNs = 150;
constexpr uint64_t kServiceCallNs = 200; // entry and return of a firmware service

constexpr uint64_t kPmTimerHz = 3579545;

} // namespace sim::timing
