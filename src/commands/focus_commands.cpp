// The pointer and focus commands: mouse to another display, focus in a direction (and the
// paging gesture's page requests), swap in a direction.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"

namespace lumvik::commands {

namespace {

// Direction is a variant, so the test is on the alternative it holds. In this file these two pick
// the sides on which a paging step may slide the strip, and west also picks the way out of
// fullscreen.
bool is_west(const Direction& direction) { return std::holds_alternative<Direction::West>(direction.value); }
bool is_east(const Direction& direction) { return std::holds_alternative<Direction::East>(direction.value); }

// The strip of `space` that a display shows: the shown row, else the lowest row, the first in
// query order on a tie.
template <class Strips>
const LayoutStrip* shown_strip_of_space(const Strips& strips, SpaceId space) {
  // Stays null when no strip belongs to the space, and callers must test for that. The result
  // points at the strip inside the query and is not a copy.
  const LayoutStrip* best = nullptr;
  bool best_selected = false;
  for (auto [strip, selected] : strips) {
    if (strip.id != space) continue;
    // Being shown outranks the row index: a shown strip in row 2 beats a hidden one in row 0,
    // whichever comes first. Between two hidden strips in rows 2 and 1, row 1 wins. The strict
    // comparison keeps the earlier strip when the rows are equal.
    const bool better = best == nullptr || (selected && !best_selected) ||
                        (selected == best_selected && strip.virtual_index < best->virtual_index);
    if (better) {
      best = &strip;
      best_selected = selected;
    }
  }
  return best;
}

std::int32_t overlap(std::int32_t a_min, std::int32_t a_max, std::int32_t b_min, std::int32_t b_max) {
  return std::max(0, sub_i32(std::min(a_max, b_max), std::max(a_min, b_min)));
}

IVec2 centre(const IRect& rect) { return {midpoint_i32(rect.min.x, rect.max.x), midpoint_i32(rect.min.y, rect.max.y)}; }

// The centre of a window as the floating focus measures it: (2 × origin + size) / 2.
std::optional<IVec2> window_centre(const FrameQuery& frames, ecs::Entity window) {
  auto item = frames.get(window);
  if (!item) return std::nullopt;
  const auto& [position, bounds] = *item;
  // The doubling is done in 64 bits because twice a large 32-bit origin would overflow, and the
  // result is saturated back. An origin of 11 with a width of 5 gives (22 + 5) / 2 = 13.
  return IVec2{saturate_i32((2 * std::int64_t{position.x} + bounds.width) / 2),
               saturate_i32((2 * std::int64_t{position.y} + bounds.height) / 2)};
}

// Y grows downwards, so north means a negative dy. The diagonals belong to both neighbouring
// cones: dx 10 with dy -10 counts as north and as east. Two windows with the same centre match no
// direction, and neither do First, Last and Nth.
bool in_cone(const Direction& direction, std::int64_t dx, std::int64_t dy) {
  const auto& d = direction.value;
  if (std::holds_alternative<Direction::North>(d)) return dy < 0 && std::abs(dx) <= -dy;
  if (std::holds_alternative<Direction::South>(d)) return dy > 0 && std::abs(dx) <= dy;
  if (std::holds_alternative<Direction::West>(d)) return dx < 0 && std::abs(dy) <= -dx;
  if (std::holds_alternative<Direction::East>(d)) return dx > 0 && std::abs(dy) <= dx;
  return false;
}

// The nearest floating candidate whose centre lies in the direction's 90-degree cone.
std::optional<ecs::Entity> nearest_floating(const FocusCommandParams& p, ecs::Entity focused,
                                            const Direction& direction) {
  const ActiveWorkspace& ws = p.workspace;
  const auto from = window_centre(p.frames, focused);
  if (!from) return std::nullopt;
  const auto candidates = floating_windows_in_rect(**p.manager, ws.layout().id,
                                                   display_open_area(ws.active_display()), p.windows, p.frames);
  std::optional<ecs::Entity> best;
  std::int64_t best_distance = 0;
  for (const ecs::Entity candidate : candidates) {
    // The focused window can be among the candidates itself, since they are the floating windows
    // of the same Space.
    if (candidate == focused) continue;
    const auto to = window_centre(p.frames, candidate);
    if (!to) continue;
    const std::int64_t dx = std::int64_t{to->x} - from->x;
    const std::int64_t dy = std::int64_t{to->y} - from->y;
    if (!in_cone(direction, dx, dy)) continue;
    // The squared distance orders the candidates as the real one would, without a square root. An
    // offset of 30 and 40 gives 2500. On equal distances the strict comparison below keeps the
    // candidate found first.
    const std::int64_t distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<const LayoutStrip*> fullscreen_strips(const FullscreenStripQuery& strips) {
  std::vector<const LayoutStrip*> found;
  for (auto [entity, strip, marker] : strips) {
    // The marker is optional in this query, so a null one means an ordinary strip. The stored
    // pointers refer to the query's strips and must not be kept beyond the handler's run.
    if (marker != nullptr) found.push_back(&strip);
  }
  return found;
}

// The direction to act on: the first focus command, else the page request of the current
// gesture while one is outstanding. `paging` tells which.
std::optional<Direction> focus_input(FocusCommandParams& p, bool& paging) {
  paging = false;
  // An explicit command goes first. Page requests are not read in that run, so they stay queued
  // for a later one.
  if (const std::optional<Operation> op = next_window_command(*p.inbox, {kOperation<Operation::Focus>})) {
    return std::get<Operation::Focus>(op->value).direction;
  }
  // This reference is only for reading. Going round change detection keeps a mere look at the
  // state from marking it as changed.
  PageGestureState& state = p.paging.page_state.bypass_change_detection();
  if (!state.request.sent()) {
    // With no request outstanding, whatever is queued is left over. Clearing it stops an old page
    // step from moving the focus during a later gesture.
    p.paging.page_requests.clear();
    return std::nullopt;
  }
  while (const PageFocusRequest* request = p.paging.page_requests.next()) {
    // Requests of another generation belong to another gesture. They are consumed and skipped
    // until one of the current generation turns up.
    if (request->generation != state.generation) continue;
    // The request counts as answered once it is taken, even if no window is found for it. When a
    // target is found, focus_and_verify sets the state to Awaiting instead.
    p.paging.page_state->request.value = PageRequest::Idle{};
    paging = true;
    return request->direction;
  }
  return std::nullopt;
}

// West out of a native-fullscreen strip: back to the last column of the strip it came from.
void leave_fullscreen_west(FocusCommandParams& p, const NativeFullscreenMarker& marker,
                           std::optional<ecs::Entity> focused, PageGestureState* paging) {
  const LayoutStrip* from = nullptr;
  // The strip entity recorded in the marker is tried first. If it no longer resolves to a strip,
  // the first strip with the recorded space id takes its place.
  if (auto item = p.strips.get(marker.from_strip)) from = &std::get<1>(*item);
  if (from == nullptr) {
    for (auto [entity, strip, fullscreen] : p.strips) {
      if (strip.id == marker.from_space) {
        from = &strip;
        break;
      }
    }
  }
  // The empty check has to come before the subtraction below, as size() - 1 on an empty strip
  // would wrap round to a huge index.
  if (from == nullptr || from->columns.empty()) return;
  const auto target = from->column_head(from->columns.size() - 1);
  if (!target) return;
  logging::debug(kCommandsTarget, "fullscreen: swap raising {}", *target);
  focus_and_verify(p.commands, *target, focused, paging);
}

// A focused floating window: the nearest floating window in the direction; while the
// overview shows, a tiled window when none is there. Returns false when the window does not
// float (the strip rules apply then).
bool focus_from_floating(FocusCommandParams& p, ecs::Entity focused, const Direction& direction,
                         PageGestureState* paging) {
  auto item = get_window(p.windows, focused);
  if (!item) return false;
  const Unmanaged* unmanaged = std::get<3>(*item);
  if (unmanaged == nullptr || *unmanaged != Unmanaged::Floating) return false;
  // Nth names a column and not a side, so it goes to the strip rules even when the focused window
  // floats.
  if (std::holds_alternative<Direction::Nth>(direction.value)) return false;
  if (auto found = nearest_floating(p, focused, direction)) {
    focus_and_verify(p.commands, *found, focused, paging);
    return true;
  }
  // Returning true without moving anything is deliberate handling: the direction counts as used
  // up, so the caller does not go on to the strip or to another display.
  if (!p.overview || **p.overview == OverviewPhase::Closed) return true;
  const LayoutStrip& strip = p.workspace.layout();
  std::optional<ecs::Entity> target;
  if (p.history) {
    auto entry = (*p.history)->spaces.find(strip.id);
    // The remembered window may have left the strip since it was focused, so it is used only while
    // the strip still holds it.
    if (entry != (*p.history)->spaces.end() && entry->second.managed && strip.contains(*entry->second.managed)) {
      target = entry->second.managed;
    }
  }
  const auto fullscreen = fullscreen_strips(p.strips);
  if (!target) {
    // The focused window floats and is normally not in the strip. In that case east leads to the
    // first column, west to the last, and north and south to nothing, which leaves the choice to
    // the first column's head below.
    target = focus_target_in_direction(direction, focused, strip, fullscreen, p.history ? &**p.history : nullptr);
  }
  if (!target) target = strip.column_head(0);
  if (target) {
    focus_and_verify(p.commands, *target, focused, paging);
    reshuffle_around(p.commands, *target);
  }
  return true;
}

// A paging step whose window sticks out on that side slides the strip instead of moving the
// focus. True when it did.
bool reveal_for_paging(FocusCommandParams& p, ecs::Entity focused, const Direction& direction) {
  const ActiveWorkspace& ws = p.workspace;
  if (!ws.layout().contains(focused)) return false;
  auto item = p.geometry.get(focused);
  if (!item) return false;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
  // A pending move or resize counts before the current frame. Quick paging steps are thus measured
  // from where the window is going and not from a point halfway through its animation.
  const std::int32_t left =
      reposition != nullptr ? reposition->x : std::min(position.x, add_i32(position.x, bounds.width));
  const std::int32_t right = add_i32(left, resize != nullptr ? resize->width : bounds.width);
  const IRect usable = manager::actual_display_bounds(ws.active_display(), ws.dock(), *p.config);
  // With a usable area of 0..1000, a window at 800 that is 400 wide ends at 1200. A step east
  // therefore slides the strip, while a step west moves the focus.
  const bool sticks_out = (is_west(direction) && left < usable.min.x) || (is_east(direction) && right > usable.max.x);
  if (!sticks_out) return false;
  const auto origin = strip_origin_showing_window(focused, ws.strip_entity(), p.geometry, p.strip_positions, usable);
  // If the strip is already at that origin or heading there, sliding would change nothing.
  // Returning false lets the step move the focus, so a window wider than the usable area cannot
  // hold the paging up for good.
  if (!origin || origin == strip_target_origin(p.strip_positions, ws.strip_entity())) return false;
  reposition_entity(p.commands, ws.strip_entity(), *origin);
  mark_manual_strip_offset(p.commands, ws.strip_entity(), ws.layout(), p.geometry);
  if (p.config->gesture_haptics()) p.paging.haptics.write(PageHapticRequest{});
  return true;
}

}  // namespace

void mouse_to_next_display(Inbox inbox, DisplayQuery displays,
                           ecs::Query<const LayoutStrip&, ecs::Has<SelectedVirtualMarker>, ecs::Without<Window>> strips,
                           FrameQuery frames, ecs::Res<WindowManagerHandle> manager, ecs::Commands commands) {
  const std::optional<MouseCommand> command = next_mouse_command(*inbox);
  if (!command) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "mouse_to_next_display");

  const manager::Display* target = nullptr;
  std::optional<DisplayId> requested;
  if (const auto* to = std::get_if<MouseCommand::ToDisplay>(&command->value)) {
    // Kept for the log message when no display has this id. For the command without a display it
    // stays empty.
    requested = to->display;
    for (const manager::Display& display : displays) {
      if (display.id == to->display) {
        target = &display;
        break;
      }
    }
  } else {
    const auto cursor = (*manager)->cursor_position();
    if (!cursor) return;
    const IVec2 point{round_i32(cursor->x), round_i32(cursor->y)};
    for (const manager::Display& display : displays) {
      const IRect open = display_open_area(display);
      // Both edges are inclusive, so a point on the border shared by two displays counts as inside
      // each of them. The first display in query order that does not hold the pointer becomes the
      // target.
      const bool inside = open.min.x <= point.x && point.x <= open.max.x && open.min.y <= point.y && point.y <= open.max.y;
      if (!inside) {
        target = &display;
        break;
      }
    }
  }
  if (target == nullptr) {
    logging::debug(kCommandsTarget, "no other display to move mouse to: {}.", debug_string(requested));
    return;
  }

  // The pointer needs a strip to land on: the display gives its current Space, and the Space gives
  // its strip. If either lookup fails, the command ends with the pointer where it was.
  const auto space = (*manager)->display_current_space(target->id);
  if (!space) return;
  const LayoutStrip* strip = shown_strip_of_space(strips, *space);
  if (strip == nullptr) return;

  std::optional<ecs::Entity> chosen;
  std::int32_t chosen_overlap = 0;
  IRect chosen_frame;
  for (const ecs::Entity window : strip->all_windows()) {
    // Only windows that shown_for maps to themselves are considered. One that stands behind
    // another window is no place to send the pointer.
    if (strip->shown_for(window) != window) continue;
    const auto frame = model_frame(frames, window);
    if (!frame) continue;
    const std::int32_t width = overlap(frame->min.x, frame->max.x, target->bounds.min.x, target->bounds.max.x);
    // The first window with a frame is taken even with no overlap, so a strip scrolled out of
    // sight still yields a window. Later ones must be strictly wider: overlaps of 300, 800 and 800
    // choose the second.
    if (!chosen || width > chosen_overlap) {
      chosen = window;
      chosen_overlap = width;
      chosen_frame = *frame;
    }
  }

  const IRect open = display_open_area(*target);
  if (!chosen) {
    logging::debug(kCommandsTarget, "no suitable windows on the other display to move the mouse.");
    (*manager)->warp_mouse(centre(open));
    return;
  }
  IRect visible = chosen_frame.intersection(open);
  // When the window lies outside the open area, the intersection can have its max below its min.
  // Raising max to min turns 1200..1000 into 1200..1200, so the centre is taken of an empty
  // rectangle and not of an inverted one.
  visible.max.x = std::max(visible.max.x, visible.min.x);
  visible.max.y = std::max(visible.max.y, visible.min.y);
  logging::debug(kCommandsTarget, "warping mouse to {}", debug_string(visible));
  (*manager)->warp_mouse(centre(visible));
  focus_entity(commands, *chosen, true);
}

// Tries one rule after another and stops at the first that applies: leaving fullscreen, floating
// windows, sliding the strip for a paging step, the strip's own neighbours, and last a display
// above or below.
void focus_window_handler(FocusCommandParams p) {
  bool paging = false;
  const std::optional<Direction> input = focus_input(p, paging);
  if (!input) return;
  const Direction& direction = *input;
  // Null for a typed command, so that focus_and_verify leaves the gesture's request alone unless
  // the step came from paging.
  PageGestureState* page_state = paging ? &*p.paging.page_state : nullptr;
  const std::optional<ecs::Entity> focused = focused_window(p.focused);
  const ActiveWorkspace& ws = p.workspace;

  // Comes before the test for a focused window, because the way back from fullscreen is known from
  // the marker and works without one.
  if (const NativeFullscreenMarker* marker = ws.fullscreen(); marker != nullptr && is_west(direction)) {
    leave_fullscreen_west(p, *marker, focused, page_state);
    return;
  }
  if (!focused) return;
  if (focus_from_floating(p, *focused, direction, page_state)) return;
  if (paging && reveal_for_paging(p, *focused, direction)) return;

  const auto fullscreen = fullscreen_strips(p.strips);
  const auto target = focus_target_in_direction(direction, *focused, ws.layout(), fullscreen,
                                                p.history ? &**p.history : nullptr);
  if (target) {
    focus_and_verify(p.commands, *target, focused, page_state);
    reshuffle_around(p.commands, *target);
    return;
  }
  // Reached only when the strip offers no target. Just north and south can find a display, so east
  // or west at the end of a strip stops here.
  const auto edges = display_edges(p.displays);
  if (auto display = vertical_display_neighbour(display_top_edge(ws.active_display()), edges, direction)) {
    logging::debug(kCommandsTarget, "moving focus to display {}", *display);
    // The move is handed on as a mouse command, the kind that mouse_to_next_display takes. That
    // handler picks the window there, warps the pointer and focuses it.
    p.commands.trigger(
        SynthesizedEvent{Event{Event::Command{Command{Command::Mouse{MouseCommand{MouseCommand::ToDisplay{*display}}}}}}});
  }
}

namespace {

// Exchanges the rows of a stack that hold the two windows. False when a row is missing.
bool swap_stack_rows(Column::Stack& stack, ecs::Entity a, ecs::Entity b) {
  auto row_of = [&](ecs::Entity window) {
    return std::find_if(stack.rows.begin(), stack.rows.end(), [&](const StackCell& row) { return row.holds(window); });
  };
  auto first = row_of(a);
  auto second = row_of(b);
  if (first == stack.rows.end() || second == stack.rows.end()) return false;
  // Whole rows change places, so windows that share a row stay together. If both windows are in
  // the same row, the row is swapped with itself and nothing changes.
  std::iter_swap(first, second);
  return true;
}

// The swap inside the strip; false when it is refused.
bool swap_in_strip(ActiveWorkspaceMut& workspace, std::optional<ecs::Entity> focused, const Direction& direction,
                   ecs::Commands& commands) {
  if (!focused) return false;
  const LayoutStrip& strip = std::get<0>(*workspace.strip).get();
  const auto index = strip.index_of(*focused);
  if (!index) return false;
  const bool vertical = std::holds_alternative<Direction::North>(direction.value) ||
                        std::holds_alternative<Direction::South>(direction.value);
  // North and south are refused for a window whose column passes this test. The caller then looks
  // for a display above or below instead.
  if (vertical && strip.shown_index_contains(*focused)) return false;
  const auto other = get_window_in_direction(direction, *focused, strip);
  if (!other) return false;
  const auto other_index = strip.index_of(*other);
  if (!other_index) return false;
  logging::debug(kCommandsTarget, "swap {}: current={} idx={}, other={} idx={}, strip_len={}", debug_string(direction),
                 *focused, *index, *other, *other_index, strip.columns.size());
  // Both windows can be in one column without a vertical direction. With First and the focus in
  // row 2 of a stack in column 0, the other window is the head in row 0, and those two rows are
  // exchanged.
  if (*index == *other_index) {
    // The window already stands where the direction points, for example First from column 0. This
    // returns true so that the caller does not try to send it to another display.
    if (!strip.columns[*index].is_stack()) {
      ensure_visible(commands, *focused);
      return true;
    }
    LayoutStrip& writable = *std::get<0>(*workspace.strip);
    auto& stack = std::get<Column::Stack>(writable.columns[*index].value);
    if (!swap_stack_rows(stack, *focused, *other)) return false;
  } else {
    // Different columns move as a whole: a stack takes all its rows along, not just the focused
    // window.
    std::get<0>(*workspace.strip)->move_column(*index, *other_index);
  }
  ensure_visible(commands, *focused);
  return true;
}

}  // namespace

void command_swap_focus(Inbox inbox, FocusedWindowQuery focused, ActiveWorkspaceMut workspace, ecs::Commands commands) {
  const std::optional<Operation> op = next_window_command(*inbox, {kOperation<Operation::Swap>});
  if (!op) return;
  const Direction direction = std::get<Operation::Swap>(op->value).direction;
  logging::Span span(logging::Level::debug, kCommandsTarget, "command_swap_focus");
  const std::optional<ecs::Entity> current = focused_window(focused);
  // False also covers the case of no focused window and the end of the strip, and each of these
  // falls through to the display search.
  if (swap_in_strip(workspace, current, direction, commands)) return;

  logging::debug(kCommandsTarget, "swap {}: handler returned None (focused={}, strip_len={})", debug_string(direction),
                 debug_string(current), std::get<0>(*workspace.strip).get().columns.size());
  std::vector<DisplayEdge> edges;
  const manager::Display& active = std::get<0>(*workspace.display).get();
  // The workspace keeps the active display apart from the others, so the list is put together by
  // hand. The active one can never be chosen, since the search wants an edge strictly above or
  // below its own.
  edges.push_back({active.id, display_top_edge(active)});
  for (auto [entity, display, dock] : workspace.other_displays) edges.push_back({display.id, display_top_edge(display)});
  const auto display = vertical_display_neighbour(display_top_edge(active), edges, direction);
  if (!display) return;
  logging::debug(kCommandsTarget, "swapping window to display {}", *display);
  // Follow makes the focus go along with the window to the other display.
  commands.trigger(SynthesizedEvent{Event{Event::Command{
      Command{Command::Window{Operation{Operation::ToDisplay{*display, MoveFocus::Follow}}}}}}});
}

}  // namespace lumvik::commands
