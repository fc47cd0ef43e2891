#include "src/config/indicators.h"

#include <algorithm>
#include <array>
#include <utility>

#include "src/config/text.h"

namespace lumvik::config {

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

std::string roman_numeral(std::uint32_t number) {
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
      std::uint32_t highest = active;
      for (auto index : indices) highest = std::max(highest, index);
      return {{number_text(active, format), true}, {"/", false}, {number_text(highest, format), false}};
    }
    case IndicatorStyle::Multi:
      break;
  }
  std::vector<std::uint32_t> rows(indices.begin(), indices.end());
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<IndicatorLabel> labels;
  for (auto index : rows) {
    const bool is_active = index == active;
    switch (format) {
      case IndicatorFormat::Unicode:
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
