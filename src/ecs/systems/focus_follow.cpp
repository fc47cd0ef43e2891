/*
 * Applies what should follow when a window gains focus or asks to be raised.
 * autocenter_window_on_focus and mouse_follows_focus react to the same newly focused window and
 * consult the same guards and restore markers; the first queues a layout change, the second moves
 * the pointer. The pointer code therefore works from where the layout will put the window, not
 * from where it is drawn now. raise_floating_trigger stands apart: it answers a request and
 * changes stacking only.
 */
#include "src/ecs/systems/focus_follow.h"

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_systems.h"
#include "src/numeric.h"

namespace lumvik {

namespace {
constexpr std::string_view kFocusFollowTarget = "lumvik::ecs::focus";
// A visible part whose diagonal squared is at most this leaves the pointer alone.
constexpr std::int64_t kSmallestWarpDiagonalSquared = 5000;
// A tiled window showing this many points of its width or fewer is not raised.
constexpr std::int32_t kHiddenWidth = 50;

// Markers naming other windows do not count.
bool restoring(const ecs::Query<const RestoreFocusMarker&>& restores, ecs::Entity window) {
  for (const RestoreFocusMarker& marker : restores) {
    if (marker.window == window) return true;
  }
  return false;
}

// The rectangle clipped to the display below its menu bar; an empty clip keeps min <= max.
IRect clip_to_display(IRect rect, const manager::Display& display) {
  // Without the two corrections below, a rectangle beyond the display could have a negative
  // extent, which mouse_follows_focus would square and count as visible length.
  const IRect frame = display_frame(display);
  IRect clipped = rect.intersection(frame);
  clipped.max.x = std::max(clipped.max.x, clipped.min.x);
  clipped.max.y = std::max(clipped.max.y, clipped.min.y);
  return clipped;
}

// Negative when the ranges are apart: 0 to 100 against 150 to 300 gives -50, which fails a
// greater-than test just as no overlap does.
std::int32_t overlap(std::int32_t a_min, std::int32_t a_max, std::int32_t b_min, std::int32_t b_max) {
  return sub_i32(std::min(a_max, b_max), std::max(a_min, b_min));
}
}  // namespace

void autocenter_window_on_focus(NewlyFocusedWindow focused, ecs::Query<ecs::Entity, ecs::With<MouseHeldMarker>> held,
                                ecs::Query<const RestoreFocusMarker&> restores, FocusGuards guards,
                                ActiveWorkspace active, ecs::Commands commands) {
  const ecs::Entity window = *focused;
  if (restoring(restores, window)) return;
  if (guards.skip_reshuffle.get().value || guards.initializing) return;
  if (!held.is_empty()) return;
  // Only the active strip is asked, so a tab group in another strip does not stop the reshuffle.
  if (active.layout().is_tabbed(window)) return;
  reshuffle_around(commands, window);
}

void mouse_follows_focus(NewlyFocusedWindow focused, WindowQuery windows, WindowGeometryQuery geometry,
                         FollowStripQuery strips, ecs::Query<const manager::Display&> displays,
                         ecs::Query<const RestoreFocusMarker&> restores,
                         ecs::Query<ecs::Entity, const ClickFocusMarker&> clicks, FocusGuards guards,
                         ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                         ecs::Commands commands) {
  const ecs::Entity window = *focused;
  bool clicked = false;
  // Runs before the first return so that markers for other windows are consumed as well. One left
  // behind could suppress the pointer move of a later, unrelated focus change.
  for (auto [entity, click] : clicks) {
    clicked = clicked || click.window == window;
    if (commands.contains(entity)) commands.entity(entity).despawn();
  }
  const auto item = get_window(windows, window);
  if (!item) return;
  if (clicked) {
    logging::debug(kFocusFollowTarget, "Suppressing center mouse after a click");
    return;
  }
  const WindowId id = std::get<0>(*item)->id();
  const bool skip = guards.skip_reshuffle.get().value;
  const std::optional<WindowId> pointer_focus = guards.focus_follows_mouse_id.get().window_id;
  // When the pointer itself chose this window, moving it to the middle would pull it away from
  // where the user put it. An empty pointer_focus never equals an id.
  if (!config->mouse_follows_focus() || skip || pointer_focus == id) return;
  for (auto [layout, parent, scrolling, active, position, target] : strips) {
    // Only the first active strip with scrolling state decides; active strips without it are
    // passed over.
    if (!active || scrolling == nullptr) continue;
    if (scrolling->touching) {
      logging::debug(kFocusFollowTarget, "Suppressing center mouse due to a swipe");
      return;
    }
    break;
  }
  logging::trace(kFocusFollowTarget, "window {}, skip_reshuffle {}, ffm flag {}.", id, skip,
                 pointer_focus ? fmt::format("Some({})", *pointer_focus) : std::string("None"));
  // Supplies the size in every case, but its position is kept only when the branch on auto_center
  // below is not taken.
  std::optional<IRect> rect = window_target_rect(geometry, window);
  if (!rect) return;
  for (auto [layout, parent, scrolling, active, position, target] : strips) {
    // A window that no strip holds gets through the loop without a match, so the pointer stays
    // where it is.
    if (!layout.contains(window)) continue;
    auto display = displays.get(parent.parent);
    if (!display) return;
    if (restoring(restores, window) || !config->auto_center()) {
      // A strip still on its way to a new place is measured from its destination. With a target x
      // of -800, a slot at 1000 and a width of 600, the window spans 200 to 800.
      const IVec2 strip_origin = target != nullptr ? IVec2{target->x, target->y} : IVec2{position.x, position.y};
      auto laid = geometry.get(window);
      if (!laid) return;
      const LayoutPosition& slot = std::get<0>(*laid);
      const IVec2 origin{add_i32(strip_origin.x, slot.x), add_i32(strip_origin.y, slot.y)};
      rect = normalized(origin, {add_i32(origin.x, rect->width()), add_i32(origin.y, rect->height())});
    }
    const IRect visible = clip_to_display(*rect, *display);
    // Widened to 64 bits so that the squares cannot overflow. A visible part of 50 by 50 gives
    // exactly 5000 and is left alone; 50 by 51 gives 5101 and is used.
    const std::int64_t dx = visible.width();
    const std::int64_t dy = visible.height();
    if (dx * dx + dy * dy <= kSmallestWarpDiagonalSquared) return;
    // The middle of the visible part, not of the window: one spanning -200 to 600 on a display
    // starting at 0 gives x = 300, where the window's own middle is 200.
    const IVec2 point{midpoint_i32(visible.min.x, visible.max.x), midpoint_i32(visible.min.y, visible.max.y)};
    logging::debug(kFocusFollowTarget, "centering on {} ({}, {})", id, point.x, point.y);
    (*manager)->warp_mouse(point);
    return;
  }
}

void raise_floating_trigger(ecs::Trigger<RaiseFloatingRequest> trigger, WindowQuery windows, FrameQuery frames,
                            ecs::Query<const FloatingLayer&> layers, ActiveWorkspace active,
                            ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager) {
  const ecs::Entity window = trigger->window;
  // Checked before any restacking, so a request for an entity that is no longer a window raises
  // nothing at all.
  const auto target = windows.get(window);
  if (!target) return;
  const auto raise = [&](ecs::Entity entity) {
    if (auto item = windows.get(entity)) std::get<0>(*item)->raise_without_focus();
  };
  // Later raises land above earlier ones, hence the order: strip windows, then floating windows,
  // then the requested window.
  if (trigger->restack) {
    const manager::Display& display = active.active_display();
    const IRect usable = manager::actual_display_bounds(display, active.dock(), *config);
    for (const Column& column : active.layout().columns) {
      for (const ecs::Entity member : column.windows()) {
        if (member == window) continue;
        const auto frame = model_frame(frames, member);
        if (!frame) continue;
        // Only the horizontal extent is compared. On a usable width of 0 to 1440, a window
        // starting at 1390 shows 50 points and is skipped, while one starting at 1389 is raised.
        if (overlap(frame->min.x, frame->max.x, usable.min.x, usable.max.x) > kHiddenWidth) raise(member);
      }
    }
    const std::uint64_t space = active.layout().id;
    // A Space with no layer entry counts as having its floating windows in front.
    bool floating_in_front = true;
    for (const FloatingLayer& layer : layers) {
      if (layer.space_id == space) {
        floating_in_front = layer.front;
        break;
      }
    }
    if (floating_in_front) {
      const IRect area = display_frame(display);
      for (const ecs::Entity floating : floating_windows_in_rect(**manager, space, area, windows, frames)) {
        // Strip members are left out because the loop above has already decided on them, including
        // those it skipped as barely visible.
        if (floating != window && !active.layout().contains(floating)) raise(floating);
      }
    }
  }
  // Comes last so that the requested window ends up above everything raised before it.
  std::get<0>(*target)->raise_without_focus();
}

}  // namespace lumvik
