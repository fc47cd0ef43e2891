// Integer screen geometry: whole points of the global display space (origin at the
// top left of the main display, y growing downwards).
#pragma once

#include <algorithm>
#include <cstdint>

#include "src/numeric.h"
#include "src/types/describe.h"

namespace lumvik {

using WindowId = std::int32_t;

struct IVec2 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const IVec2&) const = default;
};

// A width and a height.
struct ISize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ISize&) const = default;
};

// A rectangle by its min (top-left) and max (bottom-right) corners.
struct IRect {
  IVec2 min;
  IVec2 max;

  bool operator==(const IRect&) const = default;

  std::int32_t width() const { return sub_i32(max.x, min.x); }
  std::int32_t height() const { return sub_i32(max.y, min.y); }
  ISize size() const { return {width(), height()}; }
  // The part of this rectangle inside `other`; its width or height is 0 or less when they do
  // not meet.
  IRect intersection(const IRect& other) const {
    return {{std::max(min.x, other.min.x), std::max(min.y, other.min.y)},
            {std::min(max.x, other.max.x), std::min(max.y, other.max.y)}};
  }
  // Builds a rectangle from an origin and a size without overflowing.
  static IRect from_origin_size(IVec2 origin, std::int32_t width, std::int32_t height) {
    return {origin, {add_i32(origin.x, width), add_i32(origin.y, height)}};
  }
};

LUMVIK_DESCRIBE_RECORD(IRect, min, max)

class DebugWriter;
// Integer points and sizes print in their tuple form: "IVec2(10, -5)", "ISize(800, 600)".
void write_debug(DebugWriter& w, const IVec2& point);
void write_debug(DebugWriter& w, const ISize& size);

}  // namespace lumvik
