// How the daemon sees a physical display: the component, the lookups of display ids, UUIDs
// and Spaces, and the rectangles in which strips and windows are laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/errors.h"
#include "src/geometry.h"
#include "src/manager/platform_types.h"
#include "src/util/retained.h"
#include "sys/core_foundation.h"

namespace lumvik {
struct DockPosition;
}
namespace lumvik::config {
class Config;
}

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

  // The display's UUID as a string object (+1). InvalidInput "{path}: can not create uuid
  // from {id}." or "{path}: can not create string from {uuid}." when the system has none.
  static Result<util::Retained<sys::CFStringRef>> uuid_from_id(DisplayId id);
  // The display id of a UUID string as the system answers it (0 included); NotFound
  // "{path}: can not convert from {string}." when the text is no UUID.
  static Result<DisplayId> id_from_uuid(sys::CFStringRef uuid);
};

// A connected display as the system lists it: the component to spawn and the ids of the
// display's native Spaces, in the census's order.
struct PresentDisplay {
  Display display;
  std::vector<std::uint64_t> space_ids;

  bool operator==(const PresentDisplay&) const = default;
};

// ---- the window server's view of displays (main thread) ------------------------------

// One display per active display that the Spaces census knows, in the system's order; empty
// when there is none or the census cannot be read (a warning).
std::vector<PresentDisplay> present_displays(ConnectionId main_cid);
// The display's UUID text.
Result<std::string> display_uuid(DisplayId id);
// The display that shows the active menu bar.
Result<DisplayId> active_display_id(ConnectionId main_cid);
Result<SpaceId> display_current_space(ConnectionId main_cid, DisplayId id);
// Whether the display shows a native full-screen Space; false when that cannot be told.
bool is_fullscreen_space(ConnectionId main_cid, DisplayId id);
// True when there is no active display, the census cannot be read, or an active display has
// no Spaces in it.
bool displays_missing_spaces(ConnectionId main_cid);

// ---- usable rectangles ----------------------------------------------------------------

// The area of a display that strips and windows may use: its bounds less the configured
// padding, the menu bar or notch at the top (the larger), the Dock on its side, and the
// user's top and bottom bands, which never leave less than 300 points of height.
IRect actual_display_bounds(const Display& display, const DockPosition* dock, const config::Config& config);
// The same without the user's bands.
IRect padded_display_bounds(const Display& display, const DockPosition* dock, const config::Config& config);

}  // namespace lumvik::manager
