/*
 * Turns indicator settings into geometry and text: the rectangle of a tab bar beside a column, and
 * the labels of the workspace indicator. The `usable` overload of `tab_indicator_bar` starts from
 * the plain overload's bar, swaps it for one inside the column when `has_room` refuses it, then
 * fits each axis separately as a `Span`. `indicator_labels` picks its rows by style and turns
 * indices into text through `number_text`, which calls `roman_numeral` for the Roman format. The
 * functions share no mutable state, so calls may come in any order.
 */
#include "src/config/indicators.h"

#include <algorithm>
#include <array>
#include <utility>

#include "src/config/text.h"

namespace lumvik::config {

// The gap lies between column and bar, and the width extends away from the column. With Left, a
// column starting at x 100, gap 4 and width 6, the bar spans x 90 to 96 over the column's full
// height. A position outside the four cases gives the column itself.
IRect tab_indicator_bar(const IRect& column, const TabIndicatorSettings& s) {
  switch (s.position) {
    case TabIndicatorPosition::Left:
      return {{sub_i32(sub_i32(column.min.x, s.gap), s.width), column.min.y},
              {sub_i32(column.min.x, s.gap), column.max.y}};
    case TabIndicatorPosition::Right:
      return {{add_i32(column.max.x, s.gap), column.min.y},
              {add_i32(add_i32(column.max.x, s.gap), s.width), column.max.y}};
    case TabIndicatorPosition::Top:
      return {{column.min.x, sub_i32(sub_i32(column.min.y, s.gap), s.width)},
              {column.max.x, sub_i32(column.min.y, s.gap)}};
    case TabIndicatorPosition::Bottom:
      return {{column.min.x, add_i32(column.max.y, s.gap)},
              {column.max.x, add_i32(add_i32(column.max.y, s.gap), s.width)}};
  }
  return column;
}

namespace {

struct Span {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};

// Moved by the least distance that puts it inside `bound`; cut to `bound` when longer.
Span move_into(Span span, Span bound) {
  // The low end is settled first, shifting both ends equally to keep the length: -3..3 in 0..100
  // becomes 0..6.
  if (span.lo < bound.lo) span = {bound.lo, add_i32(span.hi, sub_i32(bound.lo, span.lo))};
  // Here 98..104 in 0..100 becomes 94..100. The `max` handles a span longer than the bound, whose
  // low end would otherwise be pushed back out below it.
  if (span.hi > bound.hi) span = {std::max(bound.lo, sub_i32(span.lo, sub_i32(span.hi, bound.hi))), bound.hi};
  return span;
}

// Cut to `bound` (collapsed onto its nearer end when they do not meet).
Span cut_to(Span span, Span bound) {
  // `std::clamp` requires `bound.lo` not to exceed `bound.hi`. The high end is then clamped from
  // `lo` upwards, so the result is never reversed: 120..150 against 0..100 collapses to 100..100.
  const std::int32_t lo = std::clamp(span.lo, bound.lo, bound.hi);
  return {lo, std::clamp(span.hi, lo, bound.hi)};
}

// The bar just inside the column's edge on the configured side.
IRect inside_bar(const IRect& column, const TabIndicatorSettings& s) {
  switch (s.position) {
    case TabIndicatorPosition::Left:
      return {column.min, {add_i32(column.min.x, s.width), column.max.y}};
    case TabIndicatorPosition::Right:
      return {{sub_i32(column.max.x, s.width), column.min.y}, column.max};
    case TabIndicatorPosition::Top:
      return {column.min, {column.max.x, add_i32(column.min.y, s.width)}};
    case TabIndicatorPosition::Bottom:
      return {{column.min.x, sub_i32(column.max.y, s.width)}, column.max};
  }
  return column;
}

// Compares just the edge facing away from the column; an edge that touches the usable border still
// fits.
bool has_room(const IRect& bar, const IRect& usable, TabIndicatorPosition position) {
  switch (position) {
    case TabIndicatorPosition::Left:
      return bar.min.x >= usable.min.x;
    case TabIndicatorPosition::Right:
      return bar.max.x <= usable.max.x;
    case TabIndicatorPosition::Top:
      return bar.min.y >= usable.min.y;
    case TabIndicatorPosition::Bottom:
      return bar.max.y <= usable.max.y;
  }
  return true;
}

}  // namespace

IRect tab_indicator_bar(const IRect& column, const TabIndicatorSettings& s, const IRect& usable) {
  IRect bar = tab_indicator_bar(column, s);
  // A Left bar with gap 4 and width 6 on a column at x 0 would span -10..-4. If `usable` also
  // starts at 0, it becomes 0..6 instead; the gap plays no part inside the column.
  if (!has_room(bar, usable, s.position)) bar = inside_bar(column, s);
  const bool vertical = s.position == TabIndicatorPosition::Left || s.position == TabIndicatorPosition::Right;
  Span x{bar.min.x, bar.max.x};
  Span y{bar.min.y, bar.max.y};
  const Span ux{usable.min.x, usable.max.x};
  const Span uy{usable.min.y, usable.max.y};
  // Across its thickness the bar is moved, so it keeps its width where there is space. Along its
  // length it is cut, so it stays level with the column instead of sliding past its ends.
  x = vertical ? move_into(x, ux) : cut_to(x, ux);
  y = vertical ? cut_to(y, uy) : move_into(y, uy);
  return {{x.lo, y.lo}, {x.hi, y.hi}};
}

std::string roman_numeral(std::uint32_t number) {
  // Values must stay in descending order, with the subtractive pairs in their places, for the
  // greedy loop to work: 49 takes XL, leaving 9, then IX, giving "XLIX". L is the largest step, so
  // 100 becomes "LL"; 0 gives an empty string.
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 7> kTable{
      {{50, "L"}, {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
  std::string out;
  for (const auto& [value, letters] : kTable) {
    while (number >= value) {
      out += letters;
      number -= value;
    }
  }
  return out;
}

namespace {
std::string number_text(std::uint32_t index, IndicatorFormat format) {
  const std::uint32_t number = index + 1;
  // Every format other than Roman comes out in decimal digits here.
  return format == IndicatorFormat::Roman ? roman_numeral(number) : std::to_string(number);
}
}  // namespace

std::vector<IndicatorLabel> indicator_labels(const InnerConfig& config, std::span<const std::uint32_t> indices,
                                             std::uint32_t active) {
  const IndicatorFormat format = config.menubar_indicator_format();
  switch (config.menubar_indicator_style()) {
    case IndicatorStyle::Mono:
      return {{number_text(active, format), false}};
    case IndicatorStyle::Paged: {
      // Starting from `active` covers an empty list or one lacking the active row. The last label
      // is the highest row number, not a count: rows 0 and 4 with 0 active read "1", "/", "5".
      std::uint32_t highest = active;
      for (auto index : indices) highest = std::max(highest, index);
      return {{number_text(active, format), true}, {"/", false}, {number_text(highest, format), false}};
    }
    case IndicatorStyle::Multi:
      break;
  }
  std::vector<std::uint32_t> rows(indices.begin(), indices.end());
  // `std::unique` drops only adjacent repeats, so sorting must come first: 2, 0, 2 becomes 0, 2.
  // If `active` is not among the rows, no label is marked as active.
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<IndicatorLabel> labels;
  for (auto index : rows) {
    const bool is_active = index == active;
    switch (format) {
      case IndicatorFormat::Unicode:
        // The choice of character alone shows the active row, so neither label is bold.
        labels.push_back(
            {utf8_of(is_active ? config.menubar_active_character() : config.menubar_inactive_character()), false});
        break;
      case IndicatorFormat::Marked:
        labels.push_back(
            {is_active ? number_text(index, IndicatorFormat::Default) : utf8_of(config.menubar_inactive_character()),
             is_active});
        break;
      default:
        labels.push_back({number_text(index, format), is_active});
    }
  }
  return labels;
}

}  // namespace lumvik::config
