// The commands that arrange the active strip: balance, center and snap; and those that reshape
// the focused window's column: stack and unstack, consume, expel, tabbed display.
#include <optional>

#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"

namespace lumvik::commands {

namespace {

// The focused window when it is a managed window the window query holds.
std::optional<ecs::Entity> managed_focus(StripCommandParams& p) {
  // Two ways to nothing besides no focus: the window query does not hold the entity, or the item's
  // fourth part is set, which marks a window the strip commands leave alone.
  const auto focused = focused_window(p.focused);
  if (!focused) return std::nullopt;
  auto item = get_window(p.windows, *focused);
  if (!item || std::get<3>(*item) != nullptr) return std::nullopt;
  return focused;
}

// The second check keeps the removal from addressing an entity the command queue does not know.
void remove_full_width(StripCommandParams& p, ecs::Entity window) {
  if (p.full_width.contains(window) && p.commands.contains(window)) p.commands.entity(window).remove<FullWidthMarker>();
}

// A strip edit ends any scroll motion of the strip.
void stop_scrolling(ecs::Commands& commands, ecs::Entity strip) {
  if (commands.contains(strip)) commands.entity(strip).remove<Scrolling>();
}

// Consume, expel and tabbed display do their checks through readable_strip and take this one only
// for the edit itself, so a refused command has not touched the strip mutably.
LayoutStrip& writable_strip(ActiveWorkspaceMut& workspace) { return *std::get<0>(*workspace.strip); }
const LayoutStrip& readable_strip(const ActiveWorkspaceMut& workspace) { return std::get<0>(*workspace.strip).get(); }
ecs::Entity strip_entity(const ActiveWorkspaceMut& workspace) { return std::get<1>(*workspace.strip); }

}  // namespace

// ---- balance, center, snap ----------------------------------------------------------------

void balance_handler(WindowCommandParams p, ActiveWorkspace workspace) {
  // Gives the windows of the strip the focused window's width and leaves their heights. With a
  // focused window 800 wide, one of 500 by 600 becomes 800 by 600. The focused window need not be
  // managed or in the strip; it only has to have geometry.
  if (!next_window_command(*p.inbox, {kOperation<Operation::Balance>})) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  auto item = p.geometry.get(*focused);
  if (!item) return;
  // Copied before the loop, so every resize uses the same width, the focused window's own
  // included.
  const std::int32_t width = std::get<2>(*item).width;
  for (const Column& column : workspace.layout().columns) {
    if (column.is_fullscreen()) continue;
    for (const ecs::Entity window : column.windows()) {
      // The marker goes before the resize, so that a window is not both marked full width and
      // given the common width.
      if (p.full_width.contains(window) && p.commands.contains(window)) {
        p.commands.entity(window).remove<FullWidthMarker>();
      }
      if (auto geometry = p.geometry.get(window)) {
        resize_entity(p.commands, window, {width, std::get<2>(*geometry).height});
      }
    }
  }
  reshuffle_around(p.commands, *focused);
}

// Centers horizontally in one of two ways: a window in the strip is centered by moving the whole
// strip under it, any other window by moving the window itself.
void center_window_handler(WindowCommandParams p, StripPositionQuery strip_positions, ActiveWorkspace workspace,
                           ecs::Res<WindowManagerHandle> manager) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::Center>})) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  auto item = p.geometry.get(*focused);
  if (!item) return;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
  const manager::Display& display = workspace.active_display();
  const std::int32_t cx = midpoint_i32(display.bounds.min.x, display.bounds.max.x);
  // On a display from 0 to 1920, a window 800 wide gets cx = 960 and left = 560.
  const std::int32_t left = sub_i32(cx, bounds.width / 2);

  const LayoutStrip& strip = workspace.layout();
  if (strip.contains(*focused)) {
    // A window stands at the strip's origin plus its layout offset, so the offset is taken off to
    // find the origin. With left = 560 and layout.x = 1000 the strip goes to -440, which puts the
    // window at 560.
    const std::int32_t x = sub_i32(left, layout.x);
    const auto origin = strip_target_origin(strip_positions, workspace.strip_entity());
    // Only x is being centered. Without a target origin the strip's y is worked out from the
    // window: at position.y = 130 with layout.y = 100 it is 30.
    const std::int32_t y = origin ? origin->y : sub_i32(position.y, layout.y);
    reposition_entity(p.commands, workspace.strip_entity(), {x, y});
    mark_manual_strip_offset(p.commands, workspace.strip_entity(), strip, p.geometry);
  } else {
    reposition_entity(p.commands, *focused, {left, position.y});
  }
  // The pointer goes to the middle of the display, which is where the window's middle will be, so
  // the new position need not have been applied yet.
  if (p.config->mouse_follows_focus()) {
    (*manager)->warp_mouse({cx, midpoint_i32(display_top_edge(display), display.bounds.max.y)});
  }
}

void snap_window_handler(WindowCommandParams p, StripPositionQuery strip_positions, ActiveWorkspace workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::Snap>})) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  // Snapping works inside the bounds reduced by dock and configuration, while centering uses the
  // display's full width.
  const IRect usable = manager::actual_display_bounds(workspace.active_display(), workspace.dock(), *p.config);
  const auto origin =
      strip_origin_showing_window(*focused, workspace.strip_entity(), p.geometry, strip_positions, usable);
  // No origin means there is nothing to move to, and the strip is then not marked as manually
  // placed either.
  if (!origin) return;
  reposition_entity(p.commands, workspace.strip_entity(), *origin);
  mark_manual_strip_offset(p.commands, workspace.strip_entity(), workspace.layout(), p.geometry);
}

// ---- stacks and tabs ------------------------------------------------------------------------

void stack_windows_handler(StripCommandParams p, ActiveWorkspaceMut workspace) {
  const std::optional<Operation> op = next_window_command(*p.inbox, {kOperation<Operation::Stack>});
  if (!op) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "stack_windows_handler");
  const auto window = managed_focus(p);
  if (!window) return;
  remove_full_width(p, *window);
  LayoutStrip& strip = writable_strip(workspace);
  // One operation serves both directions, chosen by its enable flag. An empty result means the
  // strip did not change, so the scroll motion goes on and nothing is reshuffled.
  const auto done = std::get<Operation::Stack>(op->value).enable ? strip.stack(*window) : strip.unstack(*window);
  if (!done) return;
  stop_scrolling(p.commands, strip_entity(workspace));
  reshuffle_around(p.commands, *window);
}

void consume_windows_handler(StripCommandParams p, ActiveWorkspaceMut workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::Consume>})) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "consume_windows_handler");
  const auto window = managed_focus(p);
  if (!window) return;
  const LayoutStrip& current = readable_strip(workspace);
  const auto index = current.index_of(*window);
  // The column to absorb is the next one, so the last column has none: with three columns, index 2
  // gives 3 >= 3 and returns. Adding to the index rather than subtracting from the size also
  // avoids wrapping below zero.
  if (!index || *index + 1 >= current.columns.size()) return;
  const Column& own = current.columns[*index];
  const Column& absorbed = current.columns[*index + 1];
  if (own.is_fullscreen() || absorbed.is_fullscreen()) return;
  remove_full_width(p, *window);
  // This has to come before consume: absorbed refers to a column inside the strip, and the edit
  // changes those columns.
  for (const ecs::Entity other : absorbed.windows()) remove_full_width(p, other);
  if (!writable_strip(workspace).consume(*window)) return;
  stop_scrolling(p.commands, strip_entity(workspace));
  reshuffle_around(p.commands, *window);
}

void expel_windows_handler(StripCommandParams p, ActiveWorkspaceMut workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::Expel>})) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "expel_windows_handler");
  const auto window = managed_focus(p);
  if (!window) return;
  const LayoutStrip& current = readable_strip(workspace);
  // The neighbour is looked up before unstack, while the window still shares its column: the one
  // below first, else the one above. With neither there is nothing to be expelled from, and the
  // command ends without a change.
  auto neighbour = get_window_in_direction(Direction{Direction::South{}}, *window, current);
  if (!neighbour) neighbour = get_window_in_direction(Direction{Direction::North{}}, *window, current);
  if (!neighbour) return;
  remove_full_width(p, *window);
  if (!writable_strip(workspace).unstack(*window)) return;
  stop_scrolling(p.commands, strip_entity(workspace));
  // Focus passes to the window that stays behind, and the reshuffle is made around that one too,
  // not around the expelled window.
  focus_and_verify(p.commands, *neighbour, window, nullptr);
  reshuffle_around(p.commands, *neighbour);
}

void toggle_tabbed_display_handler(StripCommandParams p, ActiveWorkspaceMut workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::ToggleTabbedDisplay>})) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "toggle_tabbed_display_handler");
  const auto window = managed_focus(p);
  if (!window) return;
  const LayoutStrip& current = readable_strip(workspace);
  const auto index = current.index_of(*window);
  if (!index) return;
  const Column::Stack* stack = current.columns[*index].as_stack();
  // A column that is not a stack gives null here, and a stack of a single row has nothing to show
  // as tabs.
  if (stack == nullptr || stack->rows.size() < 2) return;
  // Moves and resizes still pending were meant for the old arrangement. They are dropped from each
  // member before the toggle, so that the reshuffle below starts from none of them.
  for (const ecs::Entity member : current.columns[*index].windows()) {
    if (p.commands.contains(member)) {
      p.commands.entity(member).remove<RepositionMarker, ResizeMarker, ResizeAnchor, AwaitResize>();
    }
  }
  // Two answers in one: an empty result means nothing was toggled, while a held false means the
  // tabs are now off, hence the second dereference for the message.
  const auto tabbed = writable_strip(workspace).toggle_tabbed(*window);
  if (!tabbed) return;
  reshuffle_around(p.commands, *window);
  flash_message(p.commands, *tabbed ? "Tabs on" : "Tabs off", 1.0F);
}

}  // namespace lumvik::commands
