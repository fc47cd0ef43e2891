/*
 * Pure calculations on display geometry and timing: they read a display, rectangles or numbers and
 * return a value without changing anything. The strip's start and its rectangle both come from
 * `display_frame`, so the origin equals the rectangle's min corner. The Dock is derived by
 * comparing the visible rectangle with the bounds, with the top inset passed in by the caller.
 */
#include "src/ecs/display.h"

#include <algorithm>

#include "ecs/world.h"
#include "fmt/format.h"
#include "src/ecs/components.h"
#include "src/ecs/layout_systems.h"
#include "src/manager/display.h"
#include "src/numeric.h"

namespace lumvik {

bool display_retry_idle(std::optional<ecs::Res<DisplayReconcileState>> state) {
  return state && !(*state)->timer.has_value();
}

std::int32_t top_inset(const manager::Display& display) {
  return std::max(display.configured_menubar_height.value_or(display.menubar_height), display.notch_height);
}

IVec2 layout_origin(const manager::Display& display) { return display_frame(display).min; }

IRect layout_rect(const manager::Display& display) { return display_frame(display); }

IVec2 parked_corner(const manager::Display& display) {
  return {sub_i32(display.bounds.max.x, 10), sub_i32(display.bounds.max.y, 10)};
}

DockPosition dock_position_of(const IRect& bounds, const IRect& visible, std::int32_t top_inset) {
  const std::int32_t left = sub_i32(visible.min.x, bounds.min.x);
  if (left > 0) return {DockPosition::Left{left}};
  if (visible.width() < bounds.width()) return {DockPosition::Right{sub_i32(bounds.max.x, visible.max.x)}};
  const std::int32_t room = sub_i32(bounds.height(), top_inset);
  // With bounds 1000 high, an inset of 25 and a visible height of 905, the room is 975 and the
  // bottom Dock 70.
  if (visible.height() < room) return {DockPosition::Bottom{sub_i32(room, visible.height())}};
  return {DockPosition::Hidden{}};
}

ecs::Duration display_retry_delay(std::uint64_t attempts) {
  static constexpr std::int64_t kSeconds[] = {1, 1, 2, 4};
  // The index is capped at 3, so later attempts stay at 4 s.
  return ecs::Duration::seconds(kSeconds[std::min<std::uint64_t>(attempts, 3)]);
}

std::string duration_text(ecs::Duration duration) {
  const std::int64_t ns = duration.as_nanos();
  if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  if (ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
  return fmt::format("{}ns", ns);
}

}  // namespace lumvik
