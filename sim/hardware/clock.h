// Virtual time of the simulated machine. Only accesses and modelled waits advance it.
#pragma once

#include <cstdint>

namespace sim {

class VirtualClock {
public:
  uint64_t now_ns() const { return now_ns_; }
  void Advance(uint64_t ns) { now_ns_ += ns; }

private:
  uint64_t now_ns_ = 0;
};

} // namespace sim
