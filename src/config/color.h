// Colours of the decorations and the status-bar item.
#pragma once

#include <string_view>

namespace lumvik::config {

// Red, green and blue in 0..1; no alpha.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const Color&) const = default;
};

inline constexpr Color kWhite{1.0, 1.0, 1.0};
inline constexpr Color kBlack{0.0, 0.0, 0.0};

// Six hexadecimal digits, optionally after one "#": "#FF8000" -> (1.0, 128/255, 0.0).
// An empty text or any other length gives white; a pair that is not a hexadecimal
// number gives 1.0 for its channel only.
Color parse_color(std::string_view text);

}  // namespace lumvik::config
