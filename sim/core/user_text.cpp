/*
 * Reads integers strictly and shortens quoted text. ParseUnsignedText adds a sign and range check
 * to ParseIntegerText, which refuses the whole text at the first bad character.
 */
#include "user_text.h"

namespace sim {

namespace {

constexpr unsigned kHexBase = 16;
constexpr unsigned kDecimalBase = 10;
constexpr int kFirstLetterDigit = 10;

// The digit's value in base, or -1 when it is none.
int DigitValue(char c, unsigned base) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (base == kHexBase && c >= 'a' && c <= 'f') {
    return c - 'a' + kFirstLetterDigit;
  }
  if (base == kHexBase && c >= 'A' && c <= 'F') {
    return c - 'A' + kFirstLetterDigit;
  }
  return -1;
}

} // namespace

std::string Shortened(std::string_view text, size_t limit) {
  return text.size() <= limit ? std::string(text) : std::string(text.substr(0, limit)) + "...";
}

std::optional<WrittenInteger> ParseIntegerText(std::string_view text) {
  WrittenInteger out;
  size_t at = 0;
  unsigned base = kDecimalBase;
  // A bare "0x" is too short for this branch and is then refused as a decimal with a leading zero.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = kHexBase;
    at = 2;
  } else if (!text.empty() && text[0] == '-') {
    out.negative = true;
    at = 1;
  }
  const size_t first_digit = at;
  // Refuses "", "-" and "010", but "0" and "-0" pass. Hex may have leading zeros.
  if (at == text.size() ||
      (base == kDecimalBase && text[at] == '0' && text.size() > first_digit + 1)) {
    return std::nullopt;
  }
  for (; at < text.size(); at++) {
    const int digit = DigitValue(text[at], base);
    // Checked before multiplying, so nothing wraps: after 1844674407370955161 a decimal 5 still
    // fits (UINT64_MAX), while a 6 is refused.
    if (digit < 0 || out.magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
      return std::nullopt;
    }
    out.magnitude = out.magnitude * base + static_cast<uint64_t>(digit);
  }
  return out;
}

std::optional<uint64_t> ParseUnsignedText(std::string_view text, uint64_t max) {
  const std::optional<WrittenInteger> number = ParseIntegerText(text);
  if (!number || number->negative || number->magnitude > max) {
    return std::nullopt;
  }
  return number->magnitude;
}

} // namespace sim
