// Window rules: [windows.<name>] tables that describe a set of windows and settle how
// the daemon treats them.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/config/file_order_map.h"
#include "src/config/keys.h"
#include "src/config/modifiers.h"
#include "src/errors.h"
#include "src/types/describe.h"

namespace re2 {
class RE2;
}

namespace lumvik::config {

// Native Desktop of a rule: every Desktop of the display, or Desktop n (from 1).
struct DesktopRule {
  struct All {
    bool operator==(const All&) const = default;
  };
  std::variant<All, std::uint32_t> value;

  static DesktopRule all() { return {All{}}; }
  static DesktopRule number(std::uint32_t n) { return {n}; }
  bool is_all() const { return std::holds_alternative<All>(value); }
  bool operator==(const DesktopRule&) const = default;
};

enum class WidthMode : std::uint8_t { ComplementFocused };

// Width of a new window: a fraction of the display's width, or a mode.
struct InitialWindowWidth {
  std::variant<double, WidthMode> value;
  bool operator==(const InitialWindowWidth&) const = default;
};

// A pass-through combination: the key code and the modifiers that must be held.
struct PassthroughKey {
  KeyCode code = 0;
  Modifiers modifiers;
  bool operator==(const PassthroughKey&) const = default;
};

// A cell of a grid over a display, as fractions of the display's area.
struct GridCell {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const GridCell&) const = default;
};

// A compiled title pattern, shared by every copy of its rule.
struct TitlePattern {
  std::shared_ptr<const re2::RE2> regex;
  explicit operator bool() const { return regex != nullptr; }
};

struct WindowParams {
  TitlePattern title;
  std::optional<std::string> bundle_id;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<bool> floating;
  std::optional<bool> manage;
  std::optional<std::uint64_t> index;
  std::optional<std::uint32_t> order;
  std::optional<DesktopRule> desktop;
  std::optional<std::int32_t> vertical_padding;
  std::optional<std::int32_t> horizontal_padding;
  std::optional<bool> dont_focus;
  std::optional<InitialWindowWidth> width;
  std::optional<std::string> grid;
  std::optional<double> border_radius;
  std::vector<std::string> bindings_passthrough;
  // Filled while loading from bindings_passthrough.
  std::vector<PassthroughKey> parsed_passthrough;

  // The title pattern as written.
  const std::string& title_pattern() const;
  // Whether the pattern finds a match somewhere in `title`.
  bool title_matches(std::string_view title) const;
  // The grid cell, when `grid` is six ":"-separated numbers with columns and rows above 0
  // and a cell whose width and height are above 0.
  std::optional<GridCell> grid_cell() const;
};

// Rules by name, in the order of the file: every walk over the rules (matching, column
// order) goes in the user's order, so that of two rules that set the same key the one
// written first wins, the same on every run. The name plays no part in matching.
using WindowRules = FileOrderMap<WindowParams>;

// What a window offers to matching. An absent role or subrole fails every rule that sets it.
struct WindowTexts {
  std::string_view title;
  std::string_view bundle_id;  // empty for an application without one
  std::optional<std::string_view> role;
  std::optional<std::string_view> subrole;
};

bool rule_matches(const WindowParams& rule, const WindowTexts& window);

// Copies of the matching rules: those that set bundle_id first, then the others, each
// group in file order. Users take, per key, the first rule that sets it.
std::vector<WindowParams> find_window_rules(const WindowRules& rules, const WindowTexts& window);

// Whether some rule names `bundle_id` and sets manage to true.
bool manage_rule_for_bundle(const WindowRules& rules, std::string_view bundle_id);

// The pass-through combinations of matching rules, joined in rule order (duplicates kept).
std::vector<PassthroughKey> joined_passthrough(std::span<const WindowParams> rules);

// Column order: no order counts as the largest value.
inline constexpr std::uint32_t kNoOrder = std::numeric_limits<std::uint32_t>::max();

// The order of a new window: that of the first rule of its match list that sets one.
std::optional<std::uint32_t> new_window_order(std::span<const WindowParams> matching);

// The value of the first rule of `matching` that sets the key `member` points at; that rule
// alone decides.
template <class T>
std::optional<T> first_rule_value(std::span<const WindowParams> matching, std::optional<T> WindowParams::*member) {
  for (const WindowParams& rule : matching) {
    if (rule.*member) return rule.*member;
  }
  return std::nullopt;
}

// The largest padding a rule may give a window.
inline constexpr std::int32_t kMaxRulePadding = 50;

// The paddings of a window by its matching rules (first rule that sets each), each kept
// within 0..kMaxRulePadding points; 0 when no rule sets it.
struct RulePaddings {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const RulePaddings&) const = default;
};
RulePaddings rule_paddings(std::span<const WindowParams> matching);

// The width of the first matching rule whose `width` is usable: complement_focused, or a
// ratio that is finite and above 0. A rule with an unusable ratio is passed over.
std::optional<InitialWindowWidth> rule_width(std::span<const WindowParams> matching);

// The cell of the first matching rule whose `grid` is usable (grid_cell); rules with an
// unusable grid are passed over.
std::optional<GridCell> rule_grid(std::span<const WindowParams> matching);

// The `order` of the rules for an application, looked up directly, not through matching:
// the first rule in file order whose bundle_id equals `bundle_id` (the empty text for an
// application without one) and that sets order, else the first rule without bundle_id that
// sets order, else nothing.
std::optional<std::uint32_t> rule_order(const WindowRules& rules, std::string_view bundle_id);

// The order of a column, from the bundle identifier of its first window's application:
// rule_order, or kNoOrder.
std::uint32_t column_order(const WindowRules& rules, std::string_view bundle_id);

// Where a window of `order` goes among columns of `column_orders`: right after column
// `natural_after` (where it would go without rules) when that column has exactly its
// order; otherwise after the last column whose order is not greater than its own.
// Returns the insertion index.
std::size_t ordered_insert_position(std::span<const std::uint32_t> column_orders, std::uint32_t order,
                                    std::optional<std::size_t> natural_after);

// One pass-through text: "mods-key" or "key". Fails with InvalidConfig holding the
// modifier error, "Too many dashes in keybinding: {}" or "Unknown key '{}' in keybinding: {}".
Result<PassthroughKey> parse_passthrough(std::string_view text, const KeyMap& keymap);

// Parses every rule's pass-through texts into parsed_passthrough; a bad text is logged
// as "passthrough: {}" at error level and skipped.
void resolve_passthrough(WindowRules& rules, const KeyMap& keymap);

// ---- diagnostic text ---------------------------------------------------------------------

constexpr auto describe(desc::type_t<WidthMode>) {
  return desc::enumeration<WidthMode>(
      "WidthMode", desc::value(WidthMode::ComplementFocused, "ComplementFocused", "complement_focused"));
}
// Regex("pattern")
void write_debug(DebugWriter& w, const TitlePattern& value);
// All, Number(n)
void write_debug(DebugWriter& w, const DesktopRule& value);
// Ratio(0.5), Mode(ComplementFocused)
void write_debug(DebugWriter& w, const InitialWindowWidth& value);
// (83, Modifiers(LCMD | RCMD))
void write_debug(DebugWriter& w, const PassthroughKey& value);

LUMVIK_DESCRIBE_RECORD(WindowParams, title, bundle_id, role, subrole, floating, manage, index, order, desktop,
                       vertical_padding, horizontal_padding, dont_focus, width, grid, border_radius,
                       bindings_passthrough, parsed_passthrough)

}  // namespace lumvik::config
