/*
 * Reads a colour text as three digit pairs, each turned into a channel on its own, so one bad pair
 * does not affect the other two.
 */
#include "src/config/color.h"

#include <optional>

namespace lumvik::config {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Two hexadecimal digits, or "+" and one digit.
double channel(char first, char second) {
  const auto low = hex_digit(second);
  if (!low) return 1.0;
  if (first == '+') return *low / 255.0;
  const auto high = hex_digit(first);
  if (!high) return 1.0;
  // For "80" this is 8 * 16 + 0 = 128, giving 128/255.
  return (*high * 16 + *low) / 255.0;
}

}  // namespace

Color parse_color(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return kWhite;
  return {channel(text[0], text[1]), channel(text[2], text[3]), channel(text[4], text[5])};
}

}  // namespace lumvik::config
