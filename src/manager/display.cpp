/*
 * Reads the window server's picture of the connected displays and turns it into Display values,
 * ids and layout rectangles. Calls that cross into the system convert between numeric display ids
 * and UUID strings, because the Space and menu-bar queries speak in UUIDs while the rest of the
 * code holds ids. Listing displays and checking for missing Spaces both join the active ids
 * against one census read. The rectangle functions make no system calls: they work from a Display,
 * an optional Dock position and the configuration.
 */
#include "src/manager/display.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/manager/spaces/census.h"
#include "src/types/debug_span.h"
#include "src/util/cf.h"
#include "sys/core_graphics.h"
#include "sys/skylight.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kManagerDisplayTarget = "lumvik::manager::display";
constexpr std::string_view kUuidFromIdPath = "lumvik::manager::display::Display::uuid_from_id";
constexpr std::string_view kIdFromUuidPath = "lumvik::manager::display::Display::id_from_uuid";
// The bands the user reserves never leave less than this much height.
constexpr std::int32_t kMinimumBandedHeight = 300;
// A Space of native full-screen windows.
constexpr std::int32_t kFullscreenSpaceType = 4;

using util::Retained;

// Logs a failed read here, so callers can turn the error into their own fallback without reporting
// it again.
std::expected<spaces::Census, BridgeError> census(ConnectionId main_cid, std::span<const DisplayId> ids) {
  auto read = spaces::read_skylight_census(main_cid, ids);
  if (!read) logging::warn(kManagerDisplayTarget, "unable to read managed display spaces: {}", read.error());
  return read;
}

// Fills in only what the system reports; the configured menu bar height, notch height, usable area
// and bands keep their defaults.
Display build_display(DisplayId id) {
  const sys::CGRect bounds = sys::CGDisplayBounds(id);
  // Stays 0 if the call below writes nothing, since its status is not examined.
  std::uint32_t menubar = 0;
  sys::SLSGetDisplayMenubarHeight(id, &menubar);
  logging::debug(kManagerDisplayTarget, "menubar height: {}", menubar);
  const IVec2 origin{round_i32(bounds.origin.x), round_i32(bounds.origin.y)};
  // Origin and size are rounded separately and then added, so the rounded size does not depend on
  // where the display sits.
  const IVec2 far{add_i32(origin.x, round_i32(bounds.size.width)), add_i32(origin.y, round_i32(bounds.size.height))};
  Display display;
  display.id = id;
  // A CGRect may carry a negative width or height; sorting the two corners keeps min at or below
  // max on both axes.
  display.bounds = {{std::min(origin.x, far.x), std::min(origin.y, far.y)},
                    {std::max(origin.x, far.x), std::max(origin.y, far.y)}};
  display.menubar_height = saturate_i32(menubar);
  return display;
}

// Steps shared by both bounds: the padded rectangle less the menu bar or notch and the Dock.
IRect padded(const Display& display, const DockPosition* dock, const config::Config& config) {
  const config::Padding padding = config.padding();
  // A configured height of 0 still counts as present and replaces the reported one.
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  // The menu bar and notch overlap, so only the taller is taken. With bounds starting at y 0, top
  // padding 10, menu bar 24 and notch 32, the area starts at y 42.
  IRect area{{add_i32(display.bounds.min.x, padding.left),
              add_i32(add_i32(display.bounds.min.y, padding.top), std::max(menubar, display.notch_height))},
             {sub_i32(display.bounds.max.x, padding.right), sub_i32(display.bounds.max.y, padding.bottom)}};
  // The Dock takes space from one edge only. A null pointer, or an alternative other than the
  // three below, leaves the area unchanged.
  if (dock != nullptr) {
    std::visit(
        [&](const auto& side) {
          using Side = std::decay_t<decltype(side)>;
          if constexpr (std::is_same_v<Side, DockPosition::Bottom>) {
            area.max.y = sub_i32(area.max.y, side.size);
          } else if constexpr (std::is_same_v<Side, DockPosition::Left>) {
            area.min.x = add_i32(area.min.x, side.size);
          } else if constexpr (std::is_same_v<Side, DockPosition::Right>) {
            area.max.x = sub_i32(area.max.x, side.size);
          }
        },
        dock->value);
  }
  return area;
}

}  // namespace

Result<Retained<sys::CFStringRef>> Display::uuid_from_id(DisplayId id) {
  const auto uuid = Retained<sys::CFUUIDRef>::adopt(sys::CGDisplayCreateUUIDFromDisplayID(id));
  if (!uuid)
    return std::unexpected(Error::invalid_input(fmt::format("{}: can not create uuid from {}.", kUuidFromIdPath, id)));
  auto text = Retained<sys::CFStringRef>::adopt(sys::CFUUIDCreateString(sys::kCFAllocatorDefault, uuid.get()));
  if (!text) {
    // The message carries the address of the UUID object, as there is no text to show.
    return std::unexpected(
        Error::invalid_input(fmt::format("{}: can not create string from {}.", kUuidFromIdPath, fmt::ptr(uuid.get()))));
  }
  return text;
}

Result<DisplayId> Display::id_from_uuid(sys::CFStringRef uuid) {
  const auto parsed = Retained<sys::CFUUIDRef>::adopt(sys::CFUUIDCreateFromString(sys::kCFAllocatorDefault, uuid));
  if (!parsed) {
    return std::unexpected(
        Error::not_found(fmt::format("{}: can not convert from \"{}\".", kIdFromUuidPath, util::text_or_empty(uuid))));
  }
  return sys::CGDisplayGetDisplayIDFromUUID(parsed.get());
}

std::vector<PresentDisplay> present_displays(ConnectionId main_cid) {
  const auto ids = spaces::active_display_ids();
  if (ids.empty()) return {};
  const auto read = census(main_cid, ids);
  if (!read) return {};
  // Follows the order of the active ids, not the census. An id unknown to the census is dropped,
  // but one listed with no Spaces is kept with an empty list.
  std::vector<PresentDisplay> displays;
  for (DisplayId id : ids) {
    const auto entry =
        std::find_if(read->begin(), read->end(), [&](const spaces::CensusDisplay& d) { return d.display_id == id; });
    if (entry == read->end()) continue;
    PresentDisplay present{build_display(id), {}};
    for (const auto& space : entry->spaces) present.space_ids.push_back(space.space_id);
    displays.push_back(std::move(present));
  }
  return displays;
}

Result<std::string> display_uuid(DisplayId id) {
  DebugSpan span(logging::Level::debug, kManagerDisplayTarget, "display_uuid", "id", id);
  auto uuid = Display::uuid_from_id(id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  std::string text = util::text_or_empty(uuid->get());
  logging::debug(kManagerDisplayTarget, "return={}", text);
  return text;
}

Result<DisplayId> active_display_id(ConnectionId main_cid) {
  DebugSpan span(logging::Level::trace, kManagerDisplayTarget, "active_display_id");
  // The Copy call hands over a reference, which adopt takes so that it is released on every
  // return.
  const auto identifier = Retained<sys::CFStringRef>::adopt(sys::SLSCopyActiveMenuBarDisplayIdentifier(main_cid));
  if (!identifier) {
    return std::unexpected(Error::not_found(fmt::format("can not find active display for connection {}.", main_cid)));
  }
  auto id = Display::id_from_uuid(identifier.get());
  if (id) logging::trace(kManagerDisplayTarget, "return={}", *id);
  return id;
}

Result<SpaceId> display_current_space(ConnectionId main_cid, DisplayId id) {
  auto uuid = Display::uuid_from_id(id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  // Only the UUID lookup can produce an error here; the window server's answer is passed on
  // unchecked.
  return sys::SLSManagedDisplayGetCurrentSpace(main_cid, uuid->get());
}

bool is_fullscreen_space(ConnectionId main_cid, DisplayId id) {
  const auto space = display_current_space(main_cid, id);
  // A failed lookup short-circuits to false, and its error is dropped without a log line.
  return space && sys::SLSSpaceGetType(main_cid, *space) == kFullscreenSpaceType;
}

bool displays_missing_spaces(ConnectionId main_cid) {
  const auto ids = spaces::active_display_ids();
  if (ids.empty()) return true;
  const auto read = census(main_cid, ids);
  // Failure leans towards true: an unreadable census is treated like one with Spaces missing.
  if (!read) return true;
  return std::any_of(ids.begin(), ids.end(), [&](DisplayId id) {
    const auto entry =
        std::find_if(read->begin(), read->end(), [&](const spaces::CensusDisplay& d) { return d.display_id == id; });
    return entry == read->end() || entry->spaces.empty();
  });
}

IRect actual_display_bounds(const Display& display, const DockPosition* dock, const config::Config& config) {
  DebugSpan span(logging::Level::trace, kManagerDisplayTarget, "actual_display_bounds");
  const IRect area = padded(display, dock, config);
  // Height the bands may share. An area already shorter than 300 gives 0, so both bands vanish and
  // the area keeps its height.
  const std::int32_t room = std::max(sub_i32(sub_i32(area.max.y, area.min.y), kMinimumBandedHeight), 0);
  // The top band is served first and the bottom gets what is left. For an area from y 34 to 434,
  // room is 100; bands of 80 and 50 become 80 and 20, giving y 114 to 414.
  const std::int32_t top = std::min(display.top_band, room);
  const std::int32_t bottom = std::min(display.bottom_band, sub_i32(room, top));
  const IRect result{{area.min.x, add_i32(area.min.y, top)}, {area.max.x, sub_i32(area.max.y, bottom)}};
  // The level is tested first so that the debug text is not built when tracing is off.
  if (logging::enabled(logging::Level::trace, kManagerDisplayTarget))
    logging::trace(kManagerDisplayTarget, "return={}", debug_string(result));
  return result;
}

IRect padded_display_bounds(const Display& display, const DockPosition* dock, const config::Config& config) {
  return padded(display, dock, config);
}

}  // namespace lumvik::manager
