// How the daemon sees a physical display.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/geometry.h"

namespace lumvik::manager {

// Component of a display entity.
struct Display {
  std::uint32_t id = 0;
  IRect bounds;
  std::int32_t menubar_height = 0;
  // When present, replaces menubar_height in the bounds functions.
  std::optional<std::int32_t> configured_menubar_height;
  // Height of the camera housing at the top of the screen.
  std::int32_t notch_height = 0;
  std::optional<IRect> usable_area;
  // Points reserved at the top and bottom by dragging a window's height; never negative.
  std::int32_t top_band = 0;
  std::int32_t bottom_band = 0;

  bool operator==(const Display&) const = default;
};

// A connected display as the system lists it: the component to spawn and the ids of the
// display's native Spaces, in the census's order.
struct PresentDisplay {
  Display display;
  std::vector<std::uint64_t> space_ids;

  bool operator==(const PresentDisplay&) const = default;
};

}  // namespace lumvik::manager
