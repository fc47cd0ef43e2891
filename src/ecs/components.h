// Components of the entity model: geometry and layout requests.
#pragma once

#include <cstdint>

namespace lumvik {

// Origin of a window's frame, or the origin from which a strip lays out its columns.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// Size of a window.
struct Bounds {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Bounds&) const = default;
};

// A window's place relative to its strip's origin, as the layout computes it.
struct LayoutPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LayoutPosition&) const = default;
};

// Window width divided by its display's width.
struct WidthRatio {
  double ratio = 0.0;
  bool operator==(const WidthRatio&) const = default;
};

// Target origin of a window or strip: the position is animated towards it and committed.
struct RepositionMarker {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const RepositionMarker&) const = default;
};

// Target size of a window.
struct ResizeMarker {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ResizeMarker&) const = default;
};

}  // namespace lumvik
