/*
 * Converts modifier sets from and to text, and decides whether held modifiers satisfy a
 * combination. Parsing and printing use separate tables, because the accepted names are lower case
 * while the printed ones are upper case and depend on their order.
 */
#include "src/config/modifiers.h"

#include <array>
#include <utility>

namespace lumvik::config {
namespace {

constexpr std::array<std::pair<std::string_view, Modifiers>, 13> kNames{{
    {"alt", Modifiers::ALT},
    {"lalt", Modifiers::LALT},
    {"ralt", Modifiers::RALT},
    {"shift", Modifiers::SHIFT},
    {"lshift", Modifiers::LSHIFT},
    {"rshift", Modifiers::RSHIFT},
    {"cmd", Modifiers::CMD},
    {"lcmd", Modifiers::LCMD},
    {"rcmd", Modifiers::RCMD},
    {"ctrl", Modifiers::CTRL},
    {"lctrl", Modifiers::LCTRL},
    {"rctrl", Modifiers::RCTRL},
    {"fn", Modifiers::FN},
}};

// Walk order of the flags text: one-sided flags first, then the pairs.
constexpr std::array<std::pair<std::string_view, Modifiers>, 13> kFlagNames{{
    {"LALT", Modifiers::LALT},
    {"RALT", Modifiers::RALT},
    {"LSHIFT", Modifiers::LSHIFT},
    {"RSHIFT", Modifiers::RSHIFT},
    {"LCMD", Modifiers::LCMD},
    {"RCMD", Modifiers::RCMD},
    {"LCTRL", Modifiers::LCTRL},
    {"RCTRL", Modifiers::RCTRL},
    {"FN", Modifiers::FN},
    {"ALT", Modifiers::ALT},
    {"SHIFT", Modifiers::SHIFT},
    {"CMD", Modifiers::CMD},
    {"CTRL", Modifiers::CTRL},
}};

constexpr std::array<Modifiers, 4> kPairs{Modifiers::ALT, Modifiers::SHIFT, Modifiers::CMD, Modifiers::CTRL};

}  // namespace

Result<Modifiers> parse_modifiers(std::string_view text) {
  Modifiers result;
  std::size_t start = 0;
  while (true) {
    // An empty piece matches no name, so "", "alt+" and "alt++cmd" are errors. Pieces are not
    // trimmed, so "alt + cmd" fails at "alt ".
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    bool known = false;
    for (const auto& [name, flags] : kNames) {
      if (name == piece) {
        result |= flags;
        known = true;
        break;
      }
    }
    if (!known) {
      return std::unexpected(
          Error::invalid_config(fmt::format("lumvik::config::parse_modifiers: Invalid modifier: {}", piece)));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return result;
}

// Wanting ALT (0x3) accepts a held LALT (0x1), since 0x3 contains 0x1. Wanting LALT refuses both
// alt keys held, since 0x1 does not contain 0x3.
bool modifiers_match(Modifiers wanted, Modifiers pressed) {
  for (Modifiers pair : kPairs) {
    const Modifiers want = wanted & pair;
    const Modifiers held = pressed & pair;
    if (want.empty()) {
      if (!held.empty()) return false;
    } else if (held.empty() || !want.contains(held)) {
      return false;
    }
  }
  return wanted.intersects(Modifiers::FN) == pressed.intersects(Modifiers::FN);
}

std::string flags_text(Modifiers modifiers) {
  if (modifiers.empty()) return "0x0";
  std::string out;
  std::uint16_t written = 0;
  for (const auto& [name, flag] : kFlagNames) {
    // A flag is written if it adds a bit not yet covered: 0x3 gives "LALT | RALT", after which ALT
    // adds nothing.
    if (modifiers.contains(flag) && (flag.bits & ~written) != 0) {
      if (!out.empty()) out += " | ";
      out += name;
      written |= flag.bits;
    }
  }
  // Bits without a name still show up: 0x201 gives "LALT | 0x200".
  const std::uint16_t rest = modifiers.bits & static_cast<std::uint16_t>(~written);
  if (rest != 0) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{:#x}", rest);
  }
  return out;
}

}  // namespace lumvik::config
