/*
 * Selects the rules that apply to a window and derives its grid cell, width, paddings, order and
 * pass-through keys from them. find_window_rules builds an ordered list of copies, and the
 * functions that take such a list scan it from the front, so its order decides which rule wins.
 * The lookups by bundle identifier bypass that list and walk the whole rule map.
 * resolve_passthrough has to run before rules are copied out, because a copy carries whatever
 * parsed_passthrough holds at that moment.
 */
#include "src/config/rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <re2/re2.h>

#include "log/log.h"
#include "src/config/text.h"

namespace lumvik::config {
namespace {
constexpr std::string_view kRulesLog = "lumvik::config";

// An unset rule field accepts anything, even an absent value; a set one needs a value that is
// present and exactly equal.
bool field_matches(const std::optional<std::string>& wanted, std::optional<std::string_view> actual) {
  return !wanted || (actual && *wanted == *actual);
}

// Succeeds when from_chars consumes the whole text: "1.5" parses, while "1.5x", " 1" and "+1" give
// nothing. "inf" and "nan" do parse, so the caller has to test for finite values.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}
}  // namespace

const std::string& WindowParams::title_pattern() const {
  // The static empty string gives the returned reference something to bind to when the rule has no
  // pattern.
  static const std::string kEmpty;
  return title ? title.regex->pattern() : kEmpty;
}

// Without a compiled pattern the result is false, which makes rule_matches reject every window for
// that rule.
bool WindowParams::title_matches(std::string_view window_title) const {
  return title && RE2::PartialMatch(window_title, *title.regex);
}

// For "3:2:1:0:1:1" the display has 3 columns and 2 rows, and the result is x 1/3, y 0, width 1/3,
// height 1/2.
std::optional<GridCell> WindowParams::grid_cell() const {
  if (!grid) return std::nullopt;
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = grid->find(':', start);
    const auto piece = std::string_view(*grid).substr(start, colon == std::string::npos ? colon : colon - start);
    const auto number = parse_number(piece);
    // An empty piece, as in "3::1", fails here too, so one bad number discards the whole grid.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    numbers.push_back(*number);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The count is tested first because the later operands index into the vector; positive columns
  // and rows also keep the divisions below away from zero.
  if (numbers.size() != 6 || numbers[0] <= 0 || numbers[1] <= 0) return std::nullopt;
  // A cell without area cannot hold a window.
  if (numbers[4] <= 0 || numbers[5] <= 0) return std::nullopt;
  const double columns = numbers[0];
  const double rows = numbers[1];
  return GridCell{numbers[2] / columns, numbers[3] / rows, numbers[4] / columns, numbers[5] / rows};
}

bool rule_matches(const WindowParams& rule, const WindowTexts& window) {
  if (rule.bundle_id && *rule.bundle_id != window.bundle_id) return false;
  if (!field_matches(rule.role, window.role)) return false;
  if (!field_matches(rule.subrole, window.subrole)) return false;
  return rule.title_matches(window.title);
}

std::vector<WindowParams> find_window_rules(const WindowRules& rules, const WindowTexts& window) {
  std::vector<WindowParams> found;
  for (const auto& [name, rule] : rules) {
    if (rule_matches(rule, window)) found.push_back(rule);
  }
  // The partition must be stable: a plain std::partition may swap rules within a group and so
  // change which one wins.
  std::stable_partition(found.begin(), found.end(), [](const WindowParams& r) { return r.bundle_id.has_value(); });
  return found;
}

bool manage_rule_for_bundle(const WindowRules& rules, std::string_view bundle_id) {
  return std::ranges::any_of(rules, [&](const auto& entry) {
    const WindowParams& rule = entry.second;
    // Comparing the optional with true rejects both an unset manage and an explicit false. Title
    // and role are not consulted.
    return rule.bundle_id && *rule.bundle_id == bundle_id && rule.manage == true;
  });
}

std::vector<PassthroughKey> joined_passthrough(std::span<const WindowParams> rules) {
  std::vector<PassthroughKey> keys;
  for (const auto& rule : rules)
    keys.insert(keys.end(), rule.parsed_passthrough.begin(), rule.parsed_passthrough.end());
  return keys;
}

std::optional<std::uint32_t> new_window_order(std::span<const WindowParams> matching) {
  for (const auto& rule : matching) {
    // Tests presence, not value, so an order of 0 counts as set.
    if (rule.order) return rule.order;
  }
  return std::nullopt;
}

RulePaddings rule_paddings(std::span<const WindowParams> matching) {
  // The first rule that sets the key decides even when its value is out of range: 80 becomes 50
  // and -5 becomes 0, with no look at later rules.
  const auto clamped = [&](std::optional<std::int32_t> WindowParams::*member) {
    return std::clamp(first_rule_value(matching, member).value_or(0), 0, kMaxRulePadding);
  };
  return {clamped(&WindowParams::vertical_padding), clamped(&WindowParams::horizontal_padding)};
}

std::optional<InitialWindowWidth> rule_width(std::span<const WindowParams> matching) {
  for (const WindowParams& rule : matching) {
    if (!rule.width) continue;
    const auto* ratio = std::get_if<double>(&rule.width->value);
    // The pointer is null when the width holds a mode, which is therefore accepted without a
    // numeric check.
    if (ratio && !(std::isfinite(*ratio) && *ratio > 0)) continue;
    return rule.width;
  }
  return std::nullopt;
}

std::optional<GridCell> rule_grid(std::span<const WindowParams> matching) {
  for (const WindowParams& rule : matching) {
    if (auto cell = rule.grid_cell()) return cell;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> rule_order(const WindowRules& rules, std::string_view bundle_id) {
  for (const auto& [name, rule] : rules) {
    if (rule.bundle_id && *rule.bundle_id == bundle_id && rule.order) return rule.order;
  }
  // Reached when no rule for this bundle sets an order, so a general rule written earlier in the
  // file still loses to a specific one.
  for (const auto& [name, rule] : rules) {
    if (!rule.bundle_id && rule.order) return rule.order;
  }
  return std::nullopt;
}

std::uint32_t column_order(const WindowRules& rules, std::string_view bundle_id) {
  return rule_order(rules, bundle_id).value_or(kNoOrder);
}

std::size_t ordered_insert_position(std::span<const std::uint32_t> column_orders, std::uint32_t order,
                                    std::optional<std::size_t> natural_after) {
  // With orders {1, 2, 2, 5}, order 2 and natural_after 1 the result is 2, between the two equal
  // columns; without natural_after the scan below gives 3.
  if (natural_after && *natural_after < column_orders.size() && column_orders[*natural_after] == order) {
    return *natural_after + 1;
  }
  std::size_t position = column_orders.size();
  while (position > 0 && column_orders[position - 1] > order) --position;
  return position;
}

Result<PassthroughKey> parse_passthrough(std::string_view text, const KeyMap& keymap) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The loop pushes at least one part even for empty text, so back() has an element; a trailing
  // dash leaves an empty key name.
  const std::string_view key = parts.back();
  PassthroughKey result;
  if (parts.size() >= 2) {
    // Modifiers are parsed before the dash count is checked, so in "a-b-c" a bad "b" is the error
    // reported.
    auto modifiers = parse_modifiers(parts[parts.size() - 2]);
    if (!modifiers) return std::unexpected(std::move(modifiers.error()));
    result.modifiers = *modifiers;
  }
  if (parts.size() >= 3) {
    return std::unexpected(
        Error::invalid_config(fmt::format("Too many dashes in keybinding: {}", config::quoted(text))));
  }
  const auto code = lookup_key_name(key, keymap);
  if (!code) {
    return std::unexpected(
        Error::invalid_config(fmt::format("Unknown key '{}' in keybinding: {}", key, config::quoted(text))));
  }
  result.code = *code;
  return result;
}

// Appends without clearing, so a second pass over the same rules would store their keys twice.
void resolve_passthrough(WindowRules& rules, const KeyMap& keymap) {
  for (auto& [name, rule] : rules) {
    for (const auto& text : rule.bindings_passthrough) {
      auto parsed = parse_passthrough(text, keymap);
      if (!parsed) {
        logging::error(kRulesLog, "passthrough: {}", parsed.error());
        continue;
      }
      rule.parsed_passthrough.push_back(*parsed);
    }
  }
}

}  // namespace lumvik::config
