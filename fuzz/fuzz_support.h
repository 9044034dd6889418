// Shared by the fuzz targets: reading fuzzer bytes as records, and what counts as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/platform.h"

namespace fuzz {

// Takes bytes off the front of the fuzzer's input.
class Input {
public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) {
      return 0;
    }
    size_--;
    return *data_++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  // A chunk with a 16-bit length before it, cut to what is left, into a vector the caller
  // keeps (its storage reused).
  void ChunkInto(std::vector<uint8_t> &chunk) {
    const size_t length = std::min<size_t>(Word(), size_);
    chunk.assign(data_, data_ + length);
    data_ += length;
    size_ -= length;
  }

private:
  const uint8_t *data_;
  size_t size_;
};

// The element at index of a list a target refills for each input: the one already there (its
// storage reused) or a new one at the end.
template <typename T> T &Refill(std::vector<T> &list, size_t index) {
  if (index == list.size()) {
    list.emplace_back();
  }
  return list[index];
}

// The one platform of this process, put back to the input's scenario for each input: building
// one afresh per input would cost more than the code under test. Throws ScenarioError as a new
// platform's constructor does. It is never destroyed: at exit the simulator's own statics (the
// spare arenas, the loaded module copies) may already be gone.
inline sim::Platform &PlatformFor(const sim::Scenario &scenario) {
  static sim::Platform *platform = nullptr;
  if (platform == nullptr) {
    platform = new sim::Platform(scenario);
  } else {
    platform->Reset(scenario);
  }
  return *platform;
}

// A finding: what the code under test must never do, reported as the fuzzer's crash.
[[noreturn]] inline void Finding(const std::string &what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// Faults the driver caused (a bad free, an overrun pool buffer, a forbidden call) are findings.
inline void ExpectNoFaults(const sim::Platform &platform) {
  if (!platform.faults().empty()) {
    Finding("the platform recorded: " + platform.faults().front().text);
  }
}

} // namespace fuzz
