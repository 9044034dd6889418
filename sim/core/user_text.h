// What a user types, read and echoed back the same way everywhere: integers as scenarios and
// thermal-sim's arguments write them, and values shortened for the messages that quote them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Messages show at most this much of what they quote, so that a huge value never makes a huge
// message: an offending value, a key, path or name, or the text of a library's own error.
constexpr size_t kShownValueChars = 40;
constexpr size_t kShownNameChars = 100;
constexpr size_t kShownErrorChars = 160;

// text itself when it has at most limit characters, else its first limit and "...".
std::string Shortened(std::string_view text, size_t limit);

// An integer as written: sign and magnitude, so that the whole unsigned 64-bit range and
// negative values share one reader.
struct WrittenInteger {
  bool negative = false;
  uint64_t magnitude = 0;
};

// "123", "-5" or "0x1F" exactly: no spaces, no sign on hex, no leading zeros (so no octal
// reading of "010"), nothing past 64 bits; nullopt for anything else.
std::optional<WrittenInteger> ParseIntegerText(std::string_view text);

// An unsigned value from 0 to max as ParseIntegerText reads it, without a sign; nullopt for
// anything else.
std::optional<uint64_t> ParseUnsignedText(std::string_view text, uint64_t max);

} // namespace sim
