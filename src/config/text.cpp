/*
 * Converts text between UTF-8, UTF-16 and UTF-32, checks UTF-8, and formats floats and quoted text
 * for messages. utf16_to_utf8 pairs up surrogates and passes the resulting scalars to utf8_of,
 * while utf8_to_utf32 steps through its input with decode_at. Neither utf8_of nor decode_at
 * validates what it gets, so bytes of unknown origin need is_utf8 first.
 */
#include "src/config/text.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "src/types/debug_text.h"

namespace lumvik::config {
namespace {

// Decodes the scalar at `i` of well-formed UTF-8 and advances `i`.
char32_t decode_at(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t scalar = lead;
  // The lead byte gives the number of continuation bytes, and the mask strips its length marker.
  // E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
  if (lead >= 0xF0) {
    extra = 3;
    scalar = lead & 0x07;
  } else if (lead >= 0xE0) {
    extra = 2;
    scalar = lead & 0x0F;
  } else if (lead >= 0xC0) {
    extra = 1;
    scalar = lead & 0x1F;
  }
  ++i;
  // The bound on `i` stops a sequence cut off at the end of the text from reading past it.
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
    scalar = (scalar << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return scalar;
}

}  // namespace

std::string quoted(std::string_view text) { return quoted_text(text); }

std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  if (e == std::string::npos) {
    // A whole number such as "2" comes out of fmt without a point and gets ".0" here.
    if (shortest.find('.') == std::string::npos) shortest += ".0";
    return shortest;
  }
  // Expand "d.ddde±x" into positional notation.
  const int exponent = std::stoi(shortest.substr(e + 1));
  std::string mantissa = shortest.substr(0, e);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  int point = 0;  // digits before the decimal point in `digits`
  for (char ch : mantissa) {
    if (ch == '.') {
      point = static_cast<int>(digits.size());
      continue;
    }
    digits += ch;
  }
  if (mantissa.find('.') == std::string::npos) point = static_cast<int>(digits.size());
  // Moves the point by the exponent. "1.5e-07" has digits "15" and point 1 - 7 = -6, giving
  // "0.00000015"; "1e+20" has point 21, so twenty zeros follow the "1".
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    char32_t min = 0;
    char32_t scalar = 0;
    // C0 and C1 are left out because they could only begin overlong forms; leads above F4 would
    // exceed 0x10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      min = 0x80;
      scalar = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      min = 0x800;
      scalar = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      min = 0x10000;
      scalar = b & 0x07;
    } else {
      return false;
    }
    // The sequence needs `extra` bytes after the lead; this check keeps the loop below inside the
    // text.
    if (n - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (c & 0x3F);
    }
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to the
    // surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code point.
    if (scalar < min || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Picks the shortest form by range: 0x20AC takes three bytes, E2 82 AC. A surrogate passed in
// would be encoded like any other three-byte value, so callers must exclude it.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above an offset of 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      const char32_t scalar = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      out += utf8_of(scalar);
      // Skips the low half just consumed; otherwise the next round would take it for an unpaired
      // surrogate and fail.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out += utf8_of(u);
    }
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) out += decode_at(text, i);
  return out;
}

}  // namespace lumvik::config
