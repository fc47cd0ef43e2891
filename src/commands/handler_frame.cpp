/*
 * Queues incoming commands for the command handlers and gives those handlers shared lookups for
 * windows, strips and displays. Events pass through collect_commands into the inbox, where post
 * filters them, and a handler then takes out only a command of the kind it answers. The direction
 * lookups build on each other: get_window_in_direction stays within one strip, and
 * focus_target_in_direction adds fullscreen strips and the focus history. The geometry helpers put
 * a pending target before the current position, so that commands in quick succession add up. Focus
 * changes that need confirming go through focus_and_verify, which marks the target before asking
 * for the focus.
 */
#include "src/commands/handler_frame.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/timeout.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"
#include "src/types/debug_text.h"

namespace lumvik::commands {

namespace {

// How long a focus request waits for the system's confirmation.
constexpr std::int64_t kVerifyFocusNanos = 300'000'000;

// The pointer refers into the event, so it is valid only as long as the event is. Null means the
// event carries no command.
const Command* command_of(const Event& event) {
  const auto* command = std::get_if<Event::Command>(&event.value);
  return command != nullptr ? &command->command : nullptr;
}

// The row of a stack holding the window: its index among the rows.
std::optional<std::size_t> stack_row(const Column::Stack& stack, ecs::Entity window) {
  for (std::size_t r = 0; r < stack.rows.size(); ++r) {
    if (stack.rows[r].holds(window)) return r;
  }
  return std::nullopt;
}

// Covers the directions that name a column outright and gives nothing for the four sides. First is
// not compared with the column count, while Last and Nth give nothing when there is no such
// column.
std::optional<std::size_t> column_index(const Direction& direction, const LayoutStrip& strip) {
  if (std::holds_alternative<Direction::First>(direction.value)) return 0;
  if (std::holds_alternative<Direction::Last>(direction.value)) {
    if (strip.columns.empty()) return std::nullopt;
    return strip.columns.size() - 1;
  }
  if (const auto* nth = std::get_if<Direction::Nth>(&direction.value)) {
    // Nth counts from zero: in a strip of three columns, index 2 is the last one and index 3 gives
    // nothing.
    if (nth->index >= strip.columns.size()) return std::nullopt;
    return static_cast<std::size_t>(nth->index);
  }
  return std::nullopt;
}

bool is_vertical(const Direction& direction) {
  return std::holds_alternative<Direction::North>(direction.value) ||
         std::holds_alternative<Direction::South>(direction.value);
}

// The window of a stack column focused most recently (the later one on equal stamps); the
// first row's window when none has a stamp.
std::optional<ecs::Entity> most_recent_of_stack(const Column::Stack& stack, const FocusHistory& history) {
  std::optional<ecs::Entity> best;
  std::uint64_t best_order = 0;
  for (const StackCell& row : stack.rows) {
    for (const ecs::Entity window : row.windows()) {
      auto order = history.managed_focus_order.find(window);
      if (order == history.managed_focus_order.end()) continue;
      // With stamps 4, 9 and 9 the third window wins, because an equal stamp replaces the earlier
      // choice. Windows without a stamp are passed over.
      if (!best || order->second >= best_order) {
        best = window;
        best_order = order->second;
      }
    }
  }
  if (best) return best;
  if (stack.rows.empty()) return std::nullopt;
  return stack.rows.front().first_window();
}

std::int32_t clamp_swapped(std::int32_t value, std::int32_t low, std::int32_t high) {
  // The limits cross when the window is larger than the area, and std::clamp is undefined for
  // crossed limits. A width of 1200 in 0..1000 gives the limits 0 and -200. Swapped, they let the
  // window slide between -200 and 0, where it still covers the whole area.
  if (low > high) std::swap(low, high);
  return std::clamp(value, low, high);
}

}  // namespace

// Decides what may enter the inbox. A handler for another kind of command needs that kind added
// here, or post drops the command before the handler can see it.
bool answered_by_command_handlers(const Command& command) {
  return std::holds_alternative<Command::Window>(command.value) ||
         std::holds_alternative<Command::Mouse>(command.value) ||
         std::holds_alternative<Command::Quit>(command.value) ||
         std::holds_alternative<Command::Restart>(command.value) ||
         std::holds_alternative<Command::PrintState>(command.value);
}

void CommandInbox::post(const Command& command) {
  if (!answered_by_command_handlers(command)) return;
  waiting_.push_back(command);
  // The new command is already in the queue at this point, so one removal is enough to get back to
  // the limit. The newest command is kept and the one that has waited longest goes.
  if (waiting_.size() <= kCapacity) return;
  // The warning is logged only once per inbox, so a queue that stays full does not flood the log.
  if (!warned_) {
    warned_ = true;
    logging::warn(kCommandsTarget, "more than {} commands wait for their handlers; dropping the oldest", kCapacity);
  }
  waiting_.pop_front();
}

void collect_commands(ecs::MessageReader<Event> events, Inbox inbox) {
  for (const Event& event : events.read()) {
    // Commands are posted in the order in which their events are read, so the inbox keeps that
    // order.
    if (const Command* command = command_of(event)) inbox->post(*command);
  }
}

// The kind is the index of the alternative in the command variant, not a number of its own.
std::optional<Command> next_command(CommandInbox& inbox, std::size_t kind) {
  return inbox.take([kind](const Command& command) { return command.value.index() == kind; });
}

std::optional<Operation> next_window_command(CommandInbox& inbox, std::initializer_list<std::size_t> kinds) {
  auto command = inbox.take([kinds](const Command& command) {
    const auto* window = std::get_if<Command::Window>(&command.value);
    // Both the command and its operation must match. A window command with another operation stays
    // in the inbox for the handler that asks for it.
    return window != nullptr && std::ranges::find(kinds, window->operation.value.index()) != kinds.end();
  });
  if (!command) return std::nullopt;
  return std::move(std::get<Command::Window>(command->value).operation);
}

std::optional<MouseCommand> next_mouse_command(CommandInbox& inbox) {
  auto command =
      inbox.take([](const Command& command) { return std::holds_alternative<Command::Mouse>(command.value); });
  if (!command) return std::nullopt;
  return std::move(std::get<Command::Mouse>(command->value).command);
}

std::optional<ecs::Entity> focused_window(const FocusedWindowQuery& focused) {
  for (const ecs::Entity entity : focused) return entity;
  return std::nullopt;
}

std::optional<ecs::Entity> get_window_in_direction(const Direction& direction, ecs::Entity window,
                                                   const LayoutStrip& strip) {
  DebugSpan span(logging::Level::debug, kCommandsTarget, "get_window_in_direction", "direction", direction, "entity",
                 window, "strip", strip);
  std::optional<ecs::Entity> result;
  const auto index = strip.index_of(window);
  if (!index) return result;
  const Column& column = strip.columns[*index];
  const auto& d = direction.value;
  if (is_vertical(direction)) {
    const Column::Stack* stack = column.as_stack();
    // Outside a stack there is no row, so north and south find nothing. In a stack of three, row 1
    // leads to row 0 or row 2, while north from row 0 and south from row 2 give nothing, which
    // callers use to go on to another display.
    const auto row = stack != nullptr ? stack_row(*stack, window) : std::nullopt;
    if (row && std::holds_alternative<Direction::North>(d) && *row > 0) {
      result = stack->rows[*row - 1].first_window();
    } else if (row && std::holds_alternative<Direction::South>(d) && *row + 1 < stack->rows.size()) {
      result = stack->rows[*row + 1].first_window();
    }
  } else if (std::holds_alternative<Direction::West>(d)) {
    result = strip.left_neighbour(window);
  } else if (std::holds_alternative<Direction::East>(d)) {
    result = strip.right_neighbour(window);
  } else if (auto at = column_index(direction, strip)) {
    result = strip.column_head(*at);
  }
  logging::debug(kCommandsTarget, "get_window_in_direction: {}", debug_string(result));
  return result;
}

std::optional<ecs::Entity> focus_target_in_direction(const Direction& direction, ecs::Entity window,
                                                     const LayoutStrip& strip,
                                                     std::span<const LayoutStrip* const> fullscreen_strips,
                                                     const FocusHistory* history) {
  const bool east = std::holds_alternative<Direction::East>(direction.value);
  const bool west = std::holds_alternative<Direction::West>(direction.value);
  if (east || west || is_vertical(direction)) {
    if (strip.contains(window)) {
      if (auto found = get_window_in_direction(direction, window, strip)) return found;
      // Only east goes on past the end of the strip, into a fullscreen strip. The other sides end
      // here.
      if (!east) return std::nullopt;
      for (const LayoutStrip* fullscreen : fullscreen_strips) {
        // The strip's own id is skipped, so that going east from a fullscreen strip does not lead
        // back to the same one.
        if (fullscreen->id != strip.id) return fullscreen->column_head(0);
      }
      return std::nullopt;
    }
    // The window is not in this strip, as with a floating one. Going west enters the strip from
    // its right end and going east from its left end.
    if (west) return strip.columns.empty() ? std::nullopt : strip.column_head(strip.columns.size() - 1);
    if (east) return strip.column_head(0);
    return std::nullopt;
  }
  const auto index = column_index(direction, strip);
  if (!index) return std::nullopt;
  const auto head = strip.column_head(*index);
  // The head is final when there is no history to consult or when its column passes the
  // shown-index test. Otherwise a stack is entered at the window used last in it.
  if (!head || history == nullptr || strip.shown_index_contains(*head)) return head;
  const Column::Stack* stack = strip.columns[*index].as_stack();
  if (stack == nullptr) return head;
  return most_recent_of_stack(*stack, *history);
}

std::int32_t display_top_edge(const manager::Display& display) {
  const std::int32_t menubar = display.configured_menubar_height.value_or(display.menubar_height);
  // Notch and menu bar cover the same strip of screen, so the larger counts and not the sum: a
  // notch of 32 and a menu bar of 24 put the edge 32 below the top. A configured height replaces
  // the measured one even when it is 0.
  return add_i32(display.bounds.min.y, std::max(display.notch_height, menubar));
}

IRect display_open_area(const manager::Display& display) {
  IRect area = display.bounds;
  area.min.y = display_top_edge(display);
  return area;
}

std::optional<DisplayId> vertical_display_neighbour(std::int32_t top_edge, std::span<const DisplayEdge> displays,
                                                    const Direction& direction) {
  const bool south = std::holds_alternative<Direction::South>(direction.value);
  if (!south && !std::holds_alternative<Direction::North>(direction.value)) return std::nullopt;
  std::optional<DisplayId> best;
  std::int64_t best_distance = 0;
  for (const DisplayEdge& display : displays) {
    // The comparison is strict, so displays whose top edges are level are never neighbours, and
    // the starting display rules itself out. From an edge at 25, south with edges at 1105 and 2185
    // chooses 1105.
    const bool candidate = south ? display.top > top_edge : display.top < top_edge;
    if (!candidate) continue;
    // Widened to 64 bits so that the difference of two far-apart edges cannot overflow.
    const std::int64_t distance = std::abs(std::int64_t{display.top} - top_edge);
    if (!best || distance < best_distance) {
      best = display.id;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<DisplayEdge> display_edges(const DisplayQuery& displays) {
  std::vector<DisplayEdge> edges;
  for (const manager::Display& display : displays) edges.push_back({display.id, display_top_edge(display)});
  return edges;
}

std::optional<IVec2> strip_target_origin(const StripPositionQuery& strips, ecs::Entity strip) {
  auto item = strips.get(strip);
  if (!item) return std::nullopt;
  const auto& [position, target, scrolling] = *item;
  // The target of a running move comes first, so callers compare with where the strip will end up.
  if (target != nullptr) return IVec2{target->x, target->y};
  return IVec2{position.x, position.y};
}

std::optional<IVec2> strip_origin_showing_window(ecs::Entity window, ecs::Entity strip,
                                                 const WindowGeometryQuery& geometry,
                                                 const StripPositionQuery& strips, IRect usable) {
  auto item = geometry.get(window);
  if (!item) return std::nullopt;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
  std::int32_t left = reposition != nullptr ? reposition->x : position.x;
  const std::int32_t top = reposition != nullptr ? reposition->y : position.y;
  const std::int32_t width = resize != nullptr ? resize->width : bounds.width;
  const std::int32_t height = resize != nullptr ? resize->height : bounds.height;

  auto strip_item = strips.get(strip);
  if (strip_item) {
    const auto& [strip_position, strip_target, scrolling] = *strip_item;
    // A swipe can carry the strip beyond its range. Unless a move is already pending, the window
    // is then placed as if the strip stood at the nearer end: with a range of -500..0, a position
    // of 80 and a layout x of 300, left becomes 0 + 300.
    if (strip_target == nullptr && scrolling != nullptr && scrolling->swiped && scrolling->bounds) {
      const Scrolling::Range& range = *scrolling->bounds;
      if (scrolling->position < range.min) left = add_i32(round_i32(range.min), layout.x);
      if (scrolling->position > range.max) left = add_i32(round_i32(range.max), layout.x);
    }
  }
  // Moves the window only as far as needed to fit. In 0..1000 a window at 800 that is 400 wide
  // goes to 600, and with a layout x of 1500 the strip's origin becomes 600 - 1500 = -900.
  const std::int32_t new_left = clamp_swapped(left, usable.min.x, sub_i32(usable.max.x, width));
  const std::int32_t new_top = clamp_swapped(top, usable.min.y, sub_i32(usable.max.y, height));
  const std::int32_t x = sub_i32(new_left, layout.x);
  // Only the horizontal origin changes for a strip with a known position. The window's vertical
  // fit is used just when there is none.
  if (auto origin = strip_target_origin(strips, strip)) return IVec2{x, origin->y};
  return IVec2{x, sub_i32(new_top, layout.y)};
}

void mark_manual_strip_offset(ecs::Commands& commands, ecs::Entity strip_entity, const LayoutStrip& strip,
                              const WindowGeometryQuery& geometry) {
  // The strip may be gone by now, and components are inserted only on an entity that still exists.
  if (!commands.contains(strip_entity)) return;
  auto lookup = [&](ecs::Entity window) { return window_geometry(geometry, window); };
  // The column widths at this moment are stored with the mark, read through the same geometry
  // query the caller used.
  commands.entity(strip_entity).insert(ManualStripOffset{strip.column_widths(lookup)});
}

void focus_and_verify(ecs::Commands& commands, ecs::Entity target, std::optional<ecs::Entity> current,
                      PageGestureState* paging) {
  // A window that already has the focus gets no marker, as there is no change to wait for. With no
  // current window, any existing target counts as a change.
  if ((!current || *current != target) && commands.contains(target)) {
    if (paging != nullptr) paging->request.value = PageRequest::Awaiting{target, std::nullopt};
    // The marker and its timeout go in together, and the expiry removes both, so an unconfirmed
    // request leaves nothing behind on the window.
    commands.entity(target).insert(VerifyFocus{}, Timeout(ecs::Duration::nanos(kVerifyFocusNanos))
                                                      .with_expiry(remove_bundle<Timeout, VerifyFocus>));
  }
  // The focus is requested in every case, even for the window that has it already.
  focus_entity(commands, target, true);
}

}  // namespace lumvik::commands
