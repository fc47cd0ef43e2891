// The horizontal pointer warp: displays that lie above one another are chained into one
// horizontal band, so that the pointer pushed against a side edge continues on the display
// above or below; with the lowest-below layout, the upper displays are laid end to end above
// the lowest one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/events.h"
#include "src/ecs/params.h"

namespace lumvik {

// The pointer position last handled and the uptime (ns) when it was.
struct WarpState {
  IVec2 point;
  std::uint64_t time_ns = 0;
};

// One display as the warp sees it: its raw bounds and its usable top (below the menu bar or
// notch).
struct WarpDisplay {
  std::uint32_t id = 0;
  IRect bounds;
  std::int32_t top = 0;
};

// How much further the pointer is carried by its horizontal speed: the travel from `x0` to
// `x` over `elapsed_ns`, per second, times 0.03 s, rounded half away from zero (saturated).
std::int32_t extra_travel(std::int32_t x, std::int32_t x0, std::uint64_t elapsed_ns);

// The warp's decision for one pointer event: where the pointer goes, if anywhere.
// `previous` is the state before this event; `extra` the speed-based extra travel.
std::optional<IVec2> horizontal_warp_target(const std::vector<WarpDisplay>& displays, IVec2 point,
                                            std::optional<IVec2> previous, bool recent,
                                            std::optional<std::int32_t> extra, std::int16_t direction,
                                            std::int32_t offset, bool lowest_below);

// Whether the pointer can travel on from display `from` (an index of `displays`) to the test
// point just past one of its side edges: another display contains the point, or the warp
// (when `direction` is set) finds a display above or below for it.
bool edge_leads_on(const std::vector<WarpDisplay>& displays, std::size_t from, IVec2 point,
                   std::optional<std::int16_t> direction, std::int32_t offset, bool lowest_below);

// The displays as the warp reads them, in query order.
std::vector<WarpDisplay> warp_displays(const ecs::Query<const manager::Display&>& displays);

// Update, Input, on new input while the overview is closed: with `horizontal_mouse_warp` set
// and two or more displays, each pointer move or drag at a side edge (or, with the
// lowest-below layout, crossing between the upper displays or leaving the lowest one upward)
// warps the pointer onto the display the rules name.
void warp_mouse_horizontally(ecs::MessageReader<InputEvent> events, ecs::Query<const manager::Display&> displays,
                             ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                             ecs::Local<std::optional<WarpState>> state);

}  // namespace lumvik
