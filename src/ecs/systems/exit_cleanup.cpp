/*
 * Returns windows to a usable place when the application exits. An exit message makes exit_cleanup
 * undim the windows and close the overlays, then hand the tiled and hidden ones to put_back, which
 * gets a rectangle from target_rect and resizes and moves the window inside it. Strips and
 * displays are only read, to choose that rectangle. The same window query is walked twice, first
 * for ids and then for placement.
 */
#include "src/ecs/systems/exit_cleanup.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "src/manager/enhanced_ui.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

constexpr std::string_view kExitTarget = "lumvik::ecs::systems";

using ExitWindowQuery = ecs::Query<const Window&, ecs::Opt<const Unmanaged&>, ecs::Without<LayoutStrip>>;
using ExitStripQuery = ecs::Query<const LayoutStrip&, const ecs::ChildOf&, ecs::Without<Window>>;
using ExitDisplayQuery = ecs::Query<ecs::Entity, const manager::Display&>;

// Both edges count as inside, so a point on a border shared by two rectangles matches whichever is
// tested first.
bool contains_point(const IRect& rect, IVec2 point) {
  return point.x >= rect.min.x && point.x <= rect.max.x && point.y >= rect.min.y && point.y <= rect.max.y;
}

// Where the window goes back: its strip's display, else the display its centre lies in, else
// the first display; none without any display.
std::optional<IRect> target_rect(ecs::Entity window, const IRect& frame, const ExitStripQuery& strips,
                                 const ExitDisplayQuery& displays) {
  // A strip's parent is its display entity. If that lookup fails, the search stops and the window
  // is placed by its centre instead.
  for (auto [strip, parent] : strips) {
    if (!strip.contains(window)) continue;
    if (auto display = displays.get(parent.parent)) return exit_usable_rect(std::get<1>(*display));
    break;
  }
  // The centre is tested against the usable area, so one that lies under a menu bar matches no
  // display and falls through to the first one.
  const IVec2 centre{midpoint_i32(frame.min.x, frame.max.x), midpoint_i32(frame.min.y, frame.max.y)};
  std::optional<IRect> first;
  for (auto [entity, display] : displays) {
    const IRect usable = exit_usable_rect(display);
    if (contains_point(usable, centre)) return usable;
    if (!first) first = usable;
  }
  return first;
}

// Centres one window in its target, shrinking it first when it does not fit.
void put_back(const Window& window, ecs::Entity entity, const ExitStripQuery& strips, const ExitDisplayQuery& displays) {
  const IRect frame = window->frame();
  const auto target = target_rect(entity, frame, strips, displays);
  if (!target) return;  // no display to put it on
  std::int32_t width = frame.width();
  std::int32_t height = frame.height();
  // Either side being too large starts the shrink, but each side is capped separately. With a 1000
  // by 800 target, a 1200 by 700 window becomes 900 by 700, as 700 is already below 720.
  if (width > target->width() || height > target->height()) {
    width = std::min(width, saturate_i32(std::int64_t{target->width()} * 9 / 10));
    height = std::min(height, saturate_i32(std::int64_t{target->height()} * 9 / 10));
    window->resize({width, height});
  }
  // Uses the requested size, not one read back after the resize. A width of 900 in a target 1000
  // wide starting at 0 gives x = 50.
  const IVec2 origin{add_i32(target->min.x, sub_i32(target->width(), width) / 2),
                     add_i32(target->min.y, sub_i32(target->height(), height) / 2)};
  logging::info(kExitTarget, "exit cleanup: window {} -> origin {}, size {}", window->id(), debug_string(origin),
                debug_string(ISize{width, height}));
  window->reposition(origin);
}

}  // namespace

IRect exit_usable_rect(const manager::Display& display) {
  // A configured height of 0 still replaces the measured one, and the notch then sets the minimum:
  // 0 with a notch of 32 moves the top down by 32.
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  IRect usable = display.bounds;
  usable.min.y = add_i32(usable.min.y, std::max(menubar, display.notch_height));
  return usable;
}

void exit_cleanup(ecs::MessageReader<ecs::AppExit> exits, ExitWindowQuery windows, ExitStripQuery strips,
                  ExitDisplayQuery displays, ecs::Res<WindowManagerHandle> manager,
                  std::optional<ecs::MainResMut<FocusOverlayWindows>> overlays,
                  std::optional<ecs::MainResMut<TabIndicatorWindows>> indicators) {
  // Without a message the body never runs. The message's content is unused.
  for ([[maybe_unused]] const ecs::AppExit& exit : exits.read()) {
    std::vector<WindowId> ids;
    // Takes floating and minimized windows too, since they are undimmed even though they are not
    // moved.
    for (auto it = windows.begin(); it != windows.end(); ++it) ids.push_back(std::get<0>(*it)->id());
    logging::info(kExitTarget, "exit cleanup: restoring {} window(s)", ids.size());
    (*manager)->dim_windows(ids, 0.0f);
    // Nothing of the daemon's own stays on screen.
    if (overlays) close_overlay_windows(**overlays);
    if (indicators) close_tab_indicator_windows(**indicators);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      auto [window, unmanaged] = *it;
      if (unmanaged != nullptr && *unmanaged != Unmanaged::Hidden) continue;  // floating, minimized
      put_back(window, it.entity(), strips, displays);
    }
    manager::restore_enhanced_ui(true);
  }
}

}  // namespace lumvik
