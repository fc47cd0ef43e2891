/*
 * Turns pointer input into focus, drag state and window sizes. A move may focus the window below
 * the pointer, or resize it while the configured modifiers are held; the hover path tries the
 * tests on known frames first and asks the window server last, at a limited rate. A press records
 * a Drag and spawns markers with a timeout, later input updates that Drag, and a release uses up
 * the held markers. The hover path passes its result on through two focus guards, which
 * maintain_focus_singleton reads when the marker is added.
 */
#include "src/ecs/systems/mouse.h"

#include "log/log.h"
#include "src/config/modifiers.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/systems/focus_verify.h"
#include "src/ecs/timeout.h"
#include "src/numeric.h"

namespace lumvik {

namespace {
constexpr std::string_view kMouseTarget = "lumvik::ecs::mouse";
constexpr auto kLookupInterval = ecs::Duration::millis(50);
constexpr std::int32_t kCornerDeadZone = 30;
constexpr auto kClickMarker = ecs::Duration::seconds(1);
constexpr auto kHeldMarker = ecs::Duration::seconds(5);
constexpr std::int32_t kResizeGain = 5;

// Both edges count as inside, so a point on an edge shared by two frames lies in both of them.
bool contains_inclusive(const IRect& rect, IVec2 p) {
  return rect.min.x <= p.x && p.x <= rect.max.x && rect.min.y <= p.y && p.y <= rect.max.y;
}

std::string location_text(sys::CGPoint point) { return fmt::format("({}, {})", point.x, point.y); }

// The pointer rests in the bottom-right corner of the usable area of the display it is on.
bool in_corner_dead_zone(const MouseFocusParams& params, IVec2 p) {
  for (auto [display, dock] : params.displays) {
    if (!contains_inclusive(display_frame(display), p)) continue;
    const IRect usable = manager::actual_display_bounds(display, dock, *params.config);
    // With a usable corner at (1440, 900) the zone starts at x 1410 and y 870. It has no outer
    // limit except the display frame, so the part of the display beyond the usable area at that
    // corner belongs to it too.
    if (p.x >= sub_i32(usable.max.x, kCornerDeadZone) && p.y >= sub_i32(usable.max.y, kCornerDeadZone)) return true;
  }
  return false;
}

// The pointer is over the focused window and over no other known window.
bool inside_focused_only(const MouseFocusParams& params, const Window* focused, IVec2 p) {
  if (focused == nullptr || !contains_inclusive((*focused)->frame(), p)) return false;
  const WindowId focused_id = (*focused)->id();
  for (auto [window, entity, parent, unmanaged] : params.windows) {
    // Frames carry no stacking order. As soon as a second window covers the point, the answer is
    // false and the window server has to say which one is on top.
    if (window->id() != focused_id && contains_inclusive(window->frame(), p)) return false;
  }
  return true;
}

// A command-driven slide is under way: a focus change waits for its layout, or the active
// strip or one of its windows is moving to a target.
bool command_slide(const MouseFocusParams& params) {
  // PendingFocusLayout is set by maintain_focus_singleton for a focus that did not come from the
  // pointer, so this catches a slide before anything has started to move.
  if (!params.pending.is_empty()) return true;
  for (auto [strip, layout] : params.active) {
    if (params.repositioning.contains(strip)) return true;
    for (const ecs::Entity moving : params.repositioning.entities()) {
      if (layout.contains(moving)) return true;
    }
  }
  return false;
}

// Only writes to the log, up to the first sheet found; the choice of the window to focus does not
// depend on it.
void note_sheet_children(const MouseFocusParams& params, WindowId found, WindowId chosen) {
  for (const WindowId associated : (*params.manager)->get_associated_windows(found)) {
    const auto item = find_window_by_id(params.windows, associated);
    if (!item) continue;
    const auto sheet = std::get<0>(*item)->is_sheet();
    if (!sheet) {
      logging::warn(kMouseTarget, "getting role {}: {}", found, sheet.error().to_string());
      continue;
    }
    if (*sheet) {
      logging::debug(kMouseTarget, "found child of {}: {}", associated, chosen);
      return;
    }
  }
}
}  // namespace

IVec2 round_point(sys::CGPoint point) { return {round_i32(point.x), round_i32(point.y)}; }

// A missing resource counts as inactive, so the answer is false only when the resource exists and
// is set.
bool mission_control_inactive(std::optional<ecs::Res<MissionControlActive>> active) {
  return !active || !(*active)->value;
}

// A missing phase counts as closed.
bool overview_closed(std::optional<ecs::Res<OverviewPhase>> phase) {
  return !phase || **phase == OverviewPhase::Closed;
}

bool window_drag_active(ecs::Res<WindowDrag> drag) { return drag->active(); }

void focus_window_under_mouse(ecs::MessageReader<InputEvent> events, MouseFocusParams params, FocusGuards guards,
                              ecs::Local<std::optional<ecs::Duration>> last_lookup, ecs::Commands commands) {
  // Moves that a guard turns away are dropped, not kept for a later frame.
  const bool follows = params.config->load()->focus_follows_mouse();
  // While the id is set, an earlier hover focus has not yet reached maintain_focus_singleton, and
  // another one would overwrite its id.
  if (!follows || guards.focus_follows_mouse_id.get().window_id) {
    events.clear();
    return;
  }
  // During a slide, windows pass below a pointer that the user may hardly move, and each could
  // take the focus. With skip_reshuffle set the last focus came from the pointer itself, so the
  // slide test is left out.
  if (!guards.skip_reshuffle.get().value && command_slide(params)) {
    logging::trace(kMouseTarget, "mouse focus suppressed during command-driven slide");
    events.clear();
    return;
  }
  const std::optional<config::Modifiers> resize_modifier = params.config->mouse_resize_modifier();
  const Window* focused = nullptr;
  if (!params.focused.is_empty()) {
    if (auto item = params.windows.get(params.focused.entities().front())) focused = &std::get<0>(*item);
  }
  for (const InputEvent& input : events.read()) {
    const auto* moved = std::get_if<Event::MouseMoved>(&input.event.value);
    if (moved == nullptr) continue;
    // Moves with the resize modifiers held belong to mouse_modifier_resize; focusing here as well
    // would change the focus during a resize.
    if (resize_modifier && config::modifiers_match(*resize_modifier, moved->modifiers)) continue;
    const IVec2 p = round_point(moved->point);
    if (in_corner_dead_zone(params, p)) {
      logging::trace(kMouseTarget, "mouse moved suppressed in corner dead-zone {}", location_text(moved->point));
      continue;
    }
    if (inside_focused_only(params, focused, p)) {
      logging::trace(kMouseTarget, "pointer unambiguously inside focused window.");
      continue;
    }
    const ecs::Duration now = params.time->elapsed();
    // After a lookup at 0 ms, moves at 20 and 49 ms are turned away and one at 50 ms goes through.
    // Comparing the two times first keeps the subtraction from going below zero.
    if (*last_lookup && (now < **last_lookup || now - **last_lookup < kLookupInterval)) {
      logging::trace(kMouseTarget, "find_window_at_point throttled.");
      continue;
    }
    *last_lookup = now;
    // The time was noted before this call, so a lookup that finds nothing uses up the interval as
    // well.
    const auto found = (*params.manager)->find_window_at_point(moved->point);
    if (!found) {
      logging::debug(kMouseTarget, "can not find window at point {}", location_text(moved->point));
      continue;
    }
    if (focused != nullptr && *found == (*focused)->id()) {
      logging::trace(kMouseTarget, "allready focused {}", *found);
      continue;
    }
    const auto entity = find_window_entity(params.windows, *found);
    if (!entity) {
      logging::trace(kMouseTarget, "can not find focused window: {}", *found);
      continue;
    }
    bool hidden = false;
    // If a window of a hidden strip took the focus, virtual_strip_activated would make that strip
    // active, and mere hovering would switch the workspace.
    for (const LayoutStrip& strip : params.hidden) hidden = hidden || strip.contains(*entity);
    if (hidden) {
      logging::trace(kMouseTarget, "mouse focus suppressed on a window in a hidden workspace");
      continue;
    }
    note_sheet_children(params, *found, *found);
    // Both guards must be set before the focus is asked for. When the marker arrives, the id keeps
    // maintain_focus_singleton from clearing skip_reshuffle and from adding PendingFocusLayout.
    guards.skip_reshuffle->value = true;
    guards.focus_follows_mouse_id->window_id = *found;
    focus_entity(commands, *entity, false);
  }
}

namespace {

// The press's window: what the window server finds at the point, when the model knows it.
std::optional<ecs::Entity> window_at(const MouseButtonParams& params, sys::CGPoint point) {
  const auto found = (*params.manager)->find_window_at_point(point);
  if (!found) return std::nullopt;
  return find_window_entity(params.windows, *found);
}

// A held marker for a click on the focused window when too much of it is out of sight.
bool focused_window_hidden_enough(const MouseButtonParams& params, ecs::Entity window, double hidden_ratio) {
  for (auto [strip, layout, position, target, parent, scrolling, active] : params.strips) {
    if (!layout.contains(window)) continue;
    // A strip on its way to a target is judged by where it will come to rest, not by where it is
    // now; the width below follows a pending resize in the same way.
    const std::int32_t strip_x = target != nullptr ? target->x : position.x;
    // A missing parent, display or geometry gives false, so no held marker is spawned on
    // incomplete data.
    if (parent == nullptr) return false;
    auto display = params.displays.get(parent->parent);
    if (!display) return false;
    const auto& [found, dock] = *display;
    const IRect usable = manager::actual_display_bounds(found, dock, *params.config);
    auto geometry = params.geometry.get(window);
    if (!geometry) return false;
    const auto& [slot, pos, bounds, ratio, reposition, resize] = *geometry;
    const std::int32_t width = resize != nullptr ? resize->width : bounds.width;
    const std::int32_t left = add_i32(strip_x, slot.x);
    const std::int32_t right = add_i32(left, width);
    const std::int32_t visible = sub_i32(std::min(right, usable.max.x), std::max(left, usable.min.x));
    // Zero or less means that the window and the usable area do not overlap at all, which is
    // enough for whatever ratio the caller passes.
    if (visible <= 0) return true;
    // A window 800 wide from x -600 to 200, with the usable area starting at 0, shows 200: its
    // hidden share is 0.75, which exceeds a ratio of 0.5 but not one of 0.8.
    return 1.0 - static_cast<double>(visible) / static_cast<double>(std::max(width, 1)) > hidden_ratio;
  }
  return false;
}

// Called only while the button is Held, so Released and Cancelled are final until a new press
// replaces the drag.
void update_pending_drag(Drag& drag, const Event& event) {
  if (const auto* dragged = std::get_if<Event::MouseDragged>(&event.value)) {
    if (dragged->button == MouseButton::Left) drag.pointer = round_point(dragged->point);
  } else if (const auto* up = std::get_if<Event::MouseUp>(&event.value)) {
    if (up->button != MouseButton::Left) return;
    // The pointer is empty until the first left drag event. A release without one is a plain click
    // and must leave it empty, so that no movement is recorded.
    if (drag.pointer) drag.pointer = round_point(up->point);
    drag.button = DragButton::Released;
  } else if (const auto* moved = std::get_if<Event::MouseMoved>(&event.value)) {
    // A plain move is reported when no button is down, so the drag is ended here even if its
    // release never arrived.
    if (drag.pointer) drag.pointer = round_point(moved->point);
    drag.button = DragButton::Released;
  } else if (std::holds_alternative<Event::CancelDrag>(event.value)) {
    drag.button = DragButton::Cancelled;
  }
}

void handle_press(const Event::MouseDown& press, MouseButtonParams& params, WindowDrag& drag,
                  ecs::Commands& commands) {
  logging::trace(kMouseTarget, "{}", location_text(press.point));
  const std::optional<ecs::Entity> window = window_at(params, press.point);
  if (press.button == MouseButton::Left) {
    // Each left press that gets here starts without a drag, so a press on no known window, or on
    // one that only a fullscreen strip holds, leaves none behind.
    drag.drag.reset();
    if (window) {
      for (auto [strip, layout, position, target, parent, scrolling, active] : params.strips) {
        if (layout.is_fullscreen() || !layout.contains(*window)) continue;
        auto item = params.windows.get(*window);
        if (!item) break;
        // The frame is the one at the moment of the press. The optional members start empty, and
        // the pointer stays so until the mouse is dragged.
        drag.drag = Drag{*window, strip, std::get<0>(*item)->frame(), std::nullopt, DragButton::Held, std::nullopt,
                         std::nullopt};
        break;
      }
    }
  }
  // From here on presses of other buttons count too. A press on no known window leaves scrolling
  // and markers untouched.
  if (!window) return;
  for (auto [strip, layout, position, target, parent, scrolling, active] : params.strips) {
    // Ends the scrolling of the active strip, so that it does not carry the pressed window away
    // from the pointer.
    if (active && scrolling && commands.contains(strip)) commands.entity(strip).remove<Scrolling>();
  }
  despawn_pointer_markers(params.markers, commands);
  const double hidden_ratio = params.config->window_hidden_ratio();
  const bool is_focused = params.focused.count() == 1 && params.focused.entities().front() == *window;
  // A window about to gain the focus gets its held marker without a visibility test. A ratio of
  // 1.0 or more turns held markers off, because the hidden share cannot exceed 1.
  if (!is_focused) {
    commands.spawn(ClickFocusMarker{*window}, Timeout(kClickMarker));
    if (hidden_ratio < 1.0) commands.spawn(MouseHeldMarker{*window}, Timeout(kHeldMarker));
  } else if (hidden_ratio < 1.0 && focused_window_hidden_enough(params, *window, hidden_ratio)) {
    commands.spawn(MouseHeldMarker{*window}, Timeout(kHeldMarker));
  }
}

}  // namespace

void mouse_button_handler(ecs::MessageReader<InputEvent> events, MouseButtonParams params,
                          ecs::ResMut<WindowDrag> drag, ecs::Commands commands) {
  for (const InputEvent& input : events.read()) {
    const Event& event = input.event;
    // Access without change detection, so that input which does not concern a drag leaves
    // WindowDrag unmarked; set_changed below marks it by hand for input seen while the button is
    // held.
    WindowDrag& state = drag.bypass_change_detection();
    if (state.drag && state.drag->button == DragButton::Held) {
      update_pending_drag(*state.drag, event);
      drag.set_changed();
    }
    const auto* press = std::get_if<Event::MouseDown>(&event.value);
    // During a title bar drag further presses are ignored, since a left one would reset the drag
    // in handle_press.
    if (press == nullptr || state.titlebar()) continue;
    handle_press(*press, params, *drag, commands);
  }
}

void mouse_up_reshuffle(ecs::MessageReader<InputEvent> events,
                        ecs::Query<ecs::Entity, const MouseHeldMarker&> held, ecs::Res<WindowDrag> drag,
                        ecs::Commands commands) {
  for (const InputEvent& input : events.read()) {
    const auto* up = std::get_if<Event::MouseUp>(&input.event.value);
    if (up == nullptr) continue;
    const bool titlebar = drag->titlebar();
    // The right button does not end a title bar drag, so its release leaves the held markers in
    // place.
    if (up->button == MouseButton::Right && titlebar) continue;
    for (auto [entity, marker] : held) {
      // After a title bar drag the marker is dropped without a reshuffle; otherwise the release
      // lays the strip out around the pressed window.
      if (!titlebar) reshuffle_around(commands, marker.window);
      if (commands.contains(entity)) commands.entity(entity).despawn();
    }
  }
}

void mouse_modifier_resize(ecs::MessageReader<InputEvent> events, WindowQuery windows,
                           ecs::Single<ecs::Entity, const LayoutStrip&, const Position&,
                                       ecs::With<ActiveWorkspaceMarker>>
                               active,
                           ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                           ecs::Local<ModifierResizeState> state, ecs::Commands commands) {
  const std::optional<config::Modifiers> modifier = config->mouse_resize_modifier();
  const auto& [strip, layout, strip_position] = *active;
  for (const InputEvent& input : events.read()) {
    const auto* moved = std::get_if<Event::MouseMoved>(&input.event.value);
    if (moved == nullptr) continue;
    // Releasing the modifiers forgets the last point and the window. Otherwise the next hold would
    // begin with a jump by the whole distance moved in between, and on the old window.
    if (!modifier || !config::modifiers_match(*modifier, moved->modifiers)) {
      *state = {};
      continue;
    }
    const IVec2 p = round_point(moved->point);
    const std::optional<IVec2> previous = std::exchange(state->last, p);
    // The first move of a hold only records its point, as there is nothing yet to measure from.
    if (!previous) continue;
    // Only horizontal movement counts: from x 100 to 103 gives d = 15, and a purely vertical move
    // gives 0 and is skipped.
    const std::int32_t d = mul_i32(kResizeGain, sub_i32(p.x, previous->x));
    if (d == 0) continue;
    // The window is chosen once per hold and then kept, so the resize goes on when the pointer
    // slips off it. A lookup that finds nothing is tried again on the next move.
    if (!state->window) {
      const auto found = (*manager)->find_window_at_point(moved->point);
      if (!found) continue;
      state->window = *found;
    }
    const auto item = find_window_by_id(windows, *state->window);
    if (!item) continue;
    const ecs::Entity window = std::get<1>(*item);
    IRect frame = std::get<0>(*item)->frame();
    // The half the pointer is in decides which edge moves, anew for each move. For a frame from
    // 100 to 500 the middle is 300, so a pointer at 200 moves the left edge.
    if (p.x < midpoint_i32(frame.min.x, frame.max.x)) {
      if (layout.contains(window)) {
        // A window in the strip gets its place from the strip's position plus its own slot, so the
        // whole strip is shifted by d; a window outside the strip is moved directly.
        reposition_entity(commands, strip, {add_i32(strip_position.x, d), strip_position.y});
      } else {
        reposition_entity(commands, window, {add_i32(frame.min.x, d), frame.min.y});
      }
      // The left edge moves by the same d as the position, which keeps the right edge where it
      // was: with d = 15 a frame from 100 to 500 becomes 115 to 500, and its width drops from 400
      // to 385.
      frame.min.x = add_i32(frame.min.x, d);
    } else {
      frame.max.x = add_i32(frame.max.x, d);
    }
    resize_entity(commands, window, {frame.width(), frame.height()});
  }
}

}  // namespace lumvik
