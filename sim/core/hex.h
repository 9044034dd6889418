// Numbers as the reports and traces print them: "0x" and upper-case hex digits, zero-padded to
// at least digits places.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace sim {

inline std::string HexString(uint64_t value, int digits = 0) {
  char text[2 + 16];
  char *const begin = text + 2;
  char *const end = std::to_chars(begin, text + sizeof(text), value, 16).ptr;
  for (char *c = begin; c != end; ++c) {
    if (*c >= 'a') {
      *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
  const int length = static_cast<int>(end - begin);
  std::string out = "0x";
  if (digits > length) {
    out.append(static_cast<size_t>(digits - length), '0');
  }
  out.append(begin, end);
  return out;
}

} // namespace sim
