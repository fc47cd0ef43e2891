// Modifier keys of a key combination: a set of flags, one per key of each pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "src/errors.h"

namespace lumvik {
class DebugWriter;
}

namespace lumvik::config {

struct Modifiers {
  std::uint16_t bits = 0;

  static const Modifiers LALT;
  static const Modifiers RALT;
  static const Modifiers LSHIFT;
  static const Modifiers RSHIFT;
  static const Modifiers LCMD;
  static const Modifiers RCMD;
  static const Modifiers LCTRL;
  static const Modifiers RCTRL;
  static const Modifiers FN;
  // Both keys of a pair.
  static const Modifiers ALT;
  static const Modifiers SHIFT;
  static const Modifiers CMD;
  static const Modifiers CTRL;

  constexpr bool empty() const { return bits == 0; }
  constexpr bool contains(Modifiers other) const { return (bits & other.bits) == other.bits; }
  constexpr bool intersects(Modifiers other) const { return (bits & other.bits) != 0; }
  constexpr Modifiers operator|(Modifiers other) const { return {static_cast<std::uint16_t>(bits | other.bits)}; }
  constexpr Modifiers operator&(Modifiers other) const { return {static_cast<std::uint16_t>(bits & other.bits)}; }
  constexpr Modifiers& operator|=(Modifiers other) { return *this = *this | other; }
  constexpr bool operator==(const Modifiers&) const = default;
};

inline constexpr Modifiers Modifiers::LALT{0x1};
inline constexpr Modifiers Modifiers::RALT{0x2};
inline constexpr Modifiers Modifiers::LSHIFT{0x4};
inline constexpr Modifiers Modifiers::RSHIFT{0x8};
inline constexpr Modifiers Modifiers::LCMD{0x10};
inline constexpr Modifiers Modifiers::RCMD{0x20};
inline constexpr Modifiers Modifiers::LCTRL{0x40};
inline constexpr Modifiers Modifiers::RCTRL{0x80};
inline constexpr Modifiers Modifiers::FN{0x100};
inline constexpr Modifiers Modifiers::ALT{0x3};
inline constexpr Modifiers Modifiers::SHIFT{0xC};
inline constexpr Modifiers Modifiers::CMD{0x30};
inline constexpr Modifiers Modifiers::CTRL{0xC0};

// A "+"-separated list of the names "alt", "lalt", "ralt", "shift", "lshift", "rshift",
// "cmd", "lcmd", "rcmd", "ctrl", "lctrl", "rctrl" and "fn" (lower case, byte for byte).
// Fails with InvalidConfig "lumvik::config::parse_modifiers: Invalid modifier: {name}".
Result<Modifiers> parse_modifiers(std::string_view text);

// Whether a key press holding `pressed` satisfies a combination that asks for `wanted`:
// per pair (alt, shift, command, control), either neither side asks and none is held,
// or at least one key is held and none that `wanted` leaves out; FN must agree exactly.
bool modifiers_match(Modifiers wanted, Modifiers pressed);

// The flags text: "LALT | RALT", "FN", "0x200", "0x0" (named flags in a fixed order,
// one-sided names first, uncovered bits in hexadecimal).
std::string flags_text(Modifiers modifiers);

// Diagnostic text: "Modifiers(LALT | LCTRL)".
void write_debug(DebugWriter& w, Modifiers modifiers);

}  // namespace lumvik::config

// "Modifiers(LALT | LCTRL)".
template <>
struct fmt::formatter<lumvik::config::Modifiers> : fmt::formatter<std::string_view> {
  auto format(lumvik::config::Modifiers m, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("Modifiers(" + lumvik::config::flags_text(m) + ")", ctx);
  }
};
