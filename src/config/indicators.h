// The effective look of the tab indicators and of the status item's workspace indicator,
// worked out from the configuration for the code that draws them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "src/config/inner_config.h"
#include "src/geometry.h"

namespace lumvik::config {

// The bar of a tabbed column's indicator, outside the column on the configured side
// (screen points, y growing downwards).
IRect tab_indicator_bar(const IRect& column, const TabIndicatorSettings& settings);

// The same bar kept inside `usable`, the usable rectangle of the column's display: where the
// configured side has no room for it, it lies just inside the column's edge on that side; it is
// then moved across and cut along so that no part of it leaves `usable`.
IRect tab_indicator_bar(const IRect& column, const TabIndicatorSettings& settings, const IRect& usable);

// A number in Roman numerals, built greedily from L, XL, X, IX, V, IV and I.
std::string roman_numeral(std::uint32_t number);

struct IndicatorLabel {
  std::string text;
  bool bold = false;
  bool operator==(const IndicatorLabel&) const = default;
};

// The labels of the workspace indicator for the rows `indices` (virtual indices, any
// order, repeats allowed) of which `active` is shown; each shows its index plus one.
std::vector<IndicatorLabel> indicator_labels(const InnerConfig& config, std::span<const std::uint32_t> indices,
                                             std::uint32_t active);

}  // namespace lumvik::config
