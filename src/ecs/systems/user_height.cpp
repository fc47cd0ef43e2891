#include "src/ecs/systems/user_height.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/params.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kUserHeightTarget = "lumvik::ecs::systems";

// The gaps the resized window leaves on its display, when it stands alone in a column of a
// strip on a display; nothing otherwise.
std::optional<PendingUserHeight::Measure> measure_window(
    WindowId id,
    const ecs::Query<const Window&, ecs::Entity, ecs::Has<ResizeMarker>, ecs::Without<LayoutStrip>>& windows,
    UserHeightStripQuery& strips, UserHeightDisplayQuery& displays, const std::optional<ecs::Res<WindowDrag>>& drag,
    const ReportedResizes& reported, const config::Config& config) {
  auto found = find_window_item(windows, id);
  if (!found) return std::nullopt;
  auto [window, entity, resizing] = *found;
  if (resizing || (drag && (*drag)->carries(entity))) return std::nullopt;
  // The daemon's own resizes come back as reports too; only those that changed the model are
  // someone else's.
  if (!reported.contains(entity)) return std::nullopt;
  for (auto [strip_entity, strip, parent] : strips) {
    const LayoutStrip& layout = strip.get();
    if (!layout.contains(entity)) continue;
    // Only a window alone in its column: stacks, tabs and full-screen columns set no band.
    const auto index = layout.index_of(entity);
    if (!index) return std::nullopt;
    const auto column = layout.get(*index);
    if (!column || !std::holds_alternative<Column::Single>(column->value)) return std::nullopt;
    if (parent == nullptr) return std::nullopt;
    auto display = displays.get(parent->parent);
    if (!display) return std::nullopt;
    auto [display_entity, state, dock] = *display;
    const IRect frame = window->frame();
    const IRect padded = manager::padded_display_bounds(state.get(), dock, config);
    return PendingUserHeight::Measure{display_entity, std::max(sub_i32(frame.min.y, padded.min.y), 0),
                                      std::max(sub_i32(padded.max.y, frame.max.y), 0), entity};
  }
  return std::nullopt;
}

// The release: the measured bands become the display's.
void apply_measure(const PendingUserHeight::Measure& measure, UserHeightStripQuery& strips,
                   UserHeightDisplayQuery& displays, ecs::Commands& commands) {
  auto display = displays.get(measure.display);
  if (!display) return;
  ecs::Mut<manager::Display> state = std::get<1>(*display);
  if (state.get().top_band == measure.top && state.get().bottom_band == measure.bottom) return;
  logging::debug(kUserHeightTarget, "user height on display {}: top {}, bottom {}", state.get().id, measure.top,
                 measure.bottom);
  state->top_band = std::max(measure.top, 0);
  state->bottom_band = std::max(measure.bottom, 0);
  for (auto [strip_entity, strip, parent] : strips) {
    if (parent != nullptr && parent->parent == measure.display) strip.set_changed();
  }
  ensure_visible_snap(commands, measure.window, true);
}

// The mark moves to the window the pending measure holds while the button is down; the window
// it leaves is laid out again with its strip.
void hold_measured_window(PendingUserHeight& pending, UserHeightStripQuery& strips, ecs::Commands& commands) {
  const std::optional<ecs::Entity> holding =
      pending.tracking && pending.measure ? std::optional(pending.measure->window) : std::nullopt;
  if (pending.held == holding) return;
  if (pending.held) {
    const ecs::Entity released = *pending.held;
    if (commands.contains(released)) commands.entity(released).remove<UserResizing>();
    for (auto [strip_entity, strip, parent] : strips) {
      if (strip.get().contains(released)) strip.set_changed();
    }
  }
  if (holding && commands.contains(*holding)) commands.entity(*holding).insert(UserResizing{});
  pending.held = holding;
}

}  // namespace

void user_height_drag(ecs::MessageReader<Event> events,
                      ecs::Query<const Window&, ecs::Entity, ecs::Has<ResizeMarker>, ecs::Without<LayoutStrip>> windows,
                      UserHeightStripQuery strips, UserHeightDisplayQuery displays,
                      std::optional<ecs::Res<WindowDrag>> drag, std::optional<ecs::Res<config::Config>> config,
                      std::optional<ecs::Res<ReportedResizes>> reported, ecs::Local<PendingUserHeight> pending,
                      ecs::Commands commands) {
  DebugSpan span(logging::Level::trace, kUserHeightTarget, "user_height_drag");
  std::vector<const Event*> frame_events;
  for (const Event& event : events.read()) frame_events.push_back(&event);

  // 1. Presses and releases of the left button. A drag called off by Escape ends without a
  // release (the event tap passes that release on unreported), and a move without the button
  // shows a release that was not seen.
  bool released = false;
  const auto stop = [&pending] {
    pending->tracking = false;
    pending->measure.reset();
  };
  for (const Event* event : frame_events) {
    if (const auto* down = std::get_if<Event::MouseDown>(&event->value); down && down->button == MouseButton::Left) {
      pending->tracking = true;
      pending->measure.reset();
    } else if (const auto* up = std::get_if<Event::MouseUp>(&event->value); up && up->button == MouseButton::Left) {
      released = true;
    } else if (std::holds_alternative<Event::CancelDrag>(event->value)) {
      stop();
    } else if (std::holds_alternative<Event::MouseMoved>(event->value) && pending->tracking) {
      released = true;
    }
  }
  // The press moves a window by its title bar: no edge is being dragged.
  if (drag && (*drag)->titlebar()) stop();
  // 2. While the button is down, the last qualifying resize wins.
  if (pending->tracking && config && reported) {
    for (const Event* event : frame_events) {
      const auto* resized = std::get_if<Event::WindowResized>(&event->value);
      if (resized == nullptr) continue;
      if (auto measure = measure_window(resized->window_id, windows, strips, displays, drag, **reported, **config)) {
        pending->measure = measure;
      }
    }
  }
  // 3. The release applies it.
  if (released) {
    pending->tracking = false;
    if (auto measure = std::exchange(pending->measure, std::nullopt)) {
      apply_measure(*measure, strips, displays, commands);
    }
  }
  hold_measured_window(*pending, strips, commands);
}

}  // namespace lumvik
