// Shared helpers of the platform-level tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/loaded_image.h"
#include "sim/platform.h"

namespace test {

// A symbol the loaded image exports for inspection (what a debugger would read).
template <typename T> T *ImageSymbol(const sim::Platform &platform, const char *name) {
  if (platform.image() == nullptr) {
    return nullptr;
  }
  return static_cast<T *>(platform.image()->Symbol(name));
}

inline std::vector<std::string> FaultTexts(const sim::Platform &platform) {
  std::vector<std::string> out;
  for (const sim::Fault &fault : platform.faults()) {
    out.push_back(fault.text);
  }
  return out;
}

inline void ExpectNoFaults(const sim::Platform &platform) {
  EXPECT_THAT(FaultTexts(platform), ::testing::IsEmpty());
}

// Events of the given kinds from trace index first on.
inline std::vector<sim::Event> EventsFrom(const sim::Platform &platform, size_t first,
                                          std::initializer_list<sim::EventKind> kinds) {
  std::vector<sim::Event> out;
  const auto &events = platform.trace().events();
  for (size_t i = first; i < events.size(); i++) {
    if (std::find(kinds.begin(), kinds.end(), events[i].kind) != kinds.end()) {
      out.push_back(events[i]);
    }
  }
  return out;
}

} // namespace test
