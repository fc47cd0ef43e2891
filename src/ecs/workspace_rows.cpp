// Rows of one Space: switching between them, moving windows between them, showing the active
// row and parking its siblings, and the label of a switch.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "log/log.h"
#include "src/commands/handler_frame.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/census.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/timeout.h"
#include "src/ecs/workspace_systems.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

using commands::kOperation;

// Indices are 0-based while users see one more, so the row at this index is shown to them as
// number kMaxVirtualRows.
constexpr std::uint32_t kLargestRow = kMaxVirtualRows - 1;

// Whether a row may be made at `index`; says so when it may not.
bool row_index_allowed(std::uint32_t index) {
  if (index <= kLargestRow) return true;
  // The addition is done in 64 bits, so that the largest 32-bit index is not reported as row 0.
  logging::warn(kWorkspaceTarget, "virtual workspace {} refused: virtual workspace numbers go up to {}",
                std::uint64_t{index} + 1, kMaxVirtualRows);
  return false;
}

// Rows form a single ordered list, so both axes mean the same here: North and West lead to the
// previous row, South and East to the next.
bool is_north_or_west(const Direction& d) {
  return std::holds_alternative<Direction::North>(d.value) || std::holds_alternative<Direction::West>(d.value);
}
bool is_south_or_east(const Direction& d) {
  return std::holds_alternative<Direction::South>(d.value) || std::holds_alternative<Direction::East>(d.value);
}

// Where a direction leads among `n` ordered rows from place `p`: a place, or none.
std::optional<std::size_t> place_in_direction(const Direction& d, std::size_t p, std::size_t n) {
  // The ends do not wrap. Among 3 rows, North from place 0 and South from place 2 give none, while
  // from place 1 they give 0 and 2.
  if (n == 0) return std::nullopt;
  if (is_north_or_west(d)) return p == 0 ? std::nullopt : std::optional(p - 1);
  if (is_south_or_east(d)) return p + 1 < n ? std::optional(p + 1) : std::nullopt;
  if (std::holds_alternative<Direction::First>(d.value)) return 0;
  if (std::holds_alternative<Direction::Last>(d.value)) return n - 1;
  return std::nullopt;
}

std::uint32_t largest_number(const std::vector<OrderedRow>& rows) {
  std::uint32_t largest = 0;
  for (const OrderedRow& row : rows) largest = std::max(largest, row.virtual_index);
  return largest;
}

LayoutStrip new_row(std::uint64_t space, std::uint32_t number) {
  LayoutStrip row;
  row.id = space;
  row.virtual_index = number;
  return row;
}

// The sum is taken in 64 bits because two large coordinates could overflow 32. The division
// truncates toward zero: -3 and 0 give -1.
std::int32_t midpoint(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
}

}  // namespace

// ---- switching ----------------------------------------------------------------------------

void switch_virtual_workspace_bind(ecs::ResMut<commands::CommandInbox> inbox, ActiveWorkspace active,
                                   FocusedWindows focused, RowQuery rows, ecs::Res<config::Config> config,
                                   ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "switch_virtual_workspace_bind");
  const std::optional<Operation> operation =
      commands::next_window_command(*inbox, {kOperation<Operation::Virtual>, kOperation<Operation::FocusOrVirtual>,
                                             kOperation<Operation::VirtualNumber>, kOperation<Operation::VirtualAdd>});
  if (!operation) return;
  const LayoutStrip& current = active.layout();

  std::optional<Direction> direction;
  if (const auto* v = std::get_if<Operation::Virtual>(&operation->value)) direction = v->direction;
  if (const auto* f = std::get_if<Operation::FocusOrVirtual>(&operation->value)) {
    const bool vertical = std::holds_alternative<Direction::North>(f->direction.value) ||
                          std::holds_alternative<Direction::South>(f->direction.value);
    // Rows are stacked vertically for this command, so a sideways direction ends here without any
    // effect.
    if (!vertical) return;
    // A window above or below the focused one in the current strip wins over a row switch. Only
    // when there is no focused window, or nothing lies that way, does the command go on as a
    // switch.
    if (auto window = commands::focused_window(focused)) {
      if (auto next = commands::get_window_in_direction(f->direction, *window, current)) {
        focus_entity(commands, *next, true);
        reshuffle_around(commands, *next);
        return;
      }
    }
    direction = f->direction;
  }

  const std::vector<OrderedRow> ordered = ordered_rows(rows, current.id);
  const std::size_t p = current_place(ordered);
  std::optional<std::size_t> target;
  std::optional<std::uint32_t> create;
  if (direction) {
    target = place_in_direction(*direction, p, ordered.size());
    // Stepping past the last row makes a new one only if the current row has a column, so repeated
    // steps cannot pile up empty rows. From a last row with index 3 the new row gets index 4.
    if (!target && is_south_or_east(*direction) && !current.columns.empty() &&
        config->create_virtual_workspace_automatically() && current.virtual_index < kLargestRow) {
      create = current.virtual_index + 1;
    }
  } else if (const auto* number = std::get_if<Operation::VirtualNumber>(&operation->value)) {
    // Rows are matched by index, not by place, because indices may have gaps: among rows 0, 2 and
    // 5, index 2 is found at place 1.
    for (std::size_t i = 0; i < ordered.size() && !target; ++i) {
      if (ordered[i].virtual_index == number->number) target = i;
    }
    if (!target && row_index_allowed(number->number)) create = number->number;
  } else if (std::holds_alternative<Operation::VirtualAdd>(operation->value)) {
    // Gaps are not filled: rows 0 and 4 lead to a new row 5. At the largest index the command does
    // nothing, and unlike a switch by number it logs no warning.
    const std::uint32_t largest = largest_number(ordered);
    if (largest < kLargestRow) create = largest + 1;
  }

  if (target) {
    if (*target == p) return;
    const OrderedRow& row = ordered[*target];
    // The switch only marks the row. show_active_workspace reacts to the added marker, brings the
    // row into view and parks its siblings.
    if (commands.contains(row.entity)) commands.entity(row.entity).insert(ActiveWorkspaceMarker{});
    logging::debug(kWorkspaceTarget, "Switched virtual workspace on display {} from {} to {}",
                   active.active_display().id, current.virtual_index, row.virtual_index);
  } else if (create) {
    spawn_layout_strip(commands, new_row(current.id, *create), display_frame(active.active_display()).min,
                       active.display_entity(), true);
  }
}

// ---- moving -------------------------------------------------------------------------------

void move_virtual_workspace_bind(ecs::ResMut<commands::CommandInbox> inbox, ActiveWorkspace active,
                                 FocusedWindows focused, UnmanagedWindows unmanaged, RowQuery rows,
                                 ecs::Res<config::Config> config, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "move_virtual_workspace_bind");
  const std::optional<Operation> operation = commands::next_window_command(
      *inbox, {kOperation<Operation::VirtualMove>, kOperation<Operation::VirtualMoveNumber>});
  if (!operation) return;
  const auto window = commands::focused_window(focused);
  if (!window) return;
  // A floating, minimized or hidden window belongs to no row.
  if (unmanaged.contains(*window)) return;
  const LayoutStrip& current = active.layout();
  const std::vector<OrderedRow> ordered = ordered_rows(rows, current.id);
  const std::size_t p = current_place(ordered);
  const std::uint32_t s = current.virtual_index;

  std::optional<std::uint32_t> target;
  MoveFocus move_focus = MoveFocus::Follow;
  if (const auto* move = std::get_if<Operation::VirtualMove>(&operation->value)) {
    move_focus = move->move_focus;
    const Direction& d = move->direction;
    if (is_north_or_west(d)) {
      // From the first row there is nothing before it, so no target is set and the command ends
      // without a move.
      if (p > 0) target = ordered[p - 1].virtual_index;
    } else if (is_south_or_east(d)) {
      // With a single column the window would leave an empty row behind, so moving onward needs at
      // least two columns.
      if (current.columns.size() >= 2 && s < kLargestRow) {
        // If row 3 follows row 0, a window in row 0 goes to 3 when automatic creation is on and to
        // 1 when it is off. apply_virtual_moves makes the row when none has that index.
        if (config->create_virtual_workspace_automatically() && p + 1 < ordered.size()) {
          target = ordered[p + 1].virtual_index;
        } else {
          target = s + 1;
        }
      }
    } else if (std::holds_alternative<Direction::First>(d.value) || std::holds_alternative<Direction::Last>(d.value)) {
      if (auto place = place_in_direction(d, p, ordered.size()); place && ordered[*place].virtual_index != s) {
        target = ordered[*place].virtual_index;
      }
    }
  } else if (const auto* number = std::get_if<Operation::VirtualMoveNumber>(&operation->value)) {
    move_focus = number->move_focus;
    // The window's own row is ruled out first, so asking for it is silently ignored; an index
    // above the limit is refused with a warning.
    if (number->number != s && row_index_allowed(number->number)) target = number->number;
  }
  if (!target) return;
  // This is only a request: apply_virtual_moves carries it out and takes the marker off again.
  if (commands.contains(*window)) commands.entity(*window).insert(VirtualMoveMarker{*target, move_focus});
  logging::debug(kWorkspaceTarget, "Moving {} to new virtual space {}", *window, *target);
}

namespace {

// Where a unit lands in a row that has columns: the column whose left edge lies nearest the
// moved window's left edge (relative to the row's origin), else after the last column; and the
// row origin x that keeps the unit where the window stood.
struct MidStripPlace {
  std::size_t place = 0;
  std::int32_t origin_x = 0;
};

// Works in offsets from the row's origin. With columns at 0 (800 wide) and 800 (600 wide), a row
// at x 100 and a window at x 950, the window's offset is 850. The second column is nearest, 50
// away, so the place is 1 and the row's new origin is 950 - 800 = 150, which puts the unit back at
// 950.
MidStripPlace mid_strip_place(const LayoutStrip& row, std::int32_t row_x, std::int32_t window_x,
                              const WindowGeometryQuery& geometry) {
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (const ecs::Entity head : row.column_heads()) {
    auto item = geometry.get(head);
    auto measured = window_geometry(geometry, head);
    if (!item || !measured) continue;
    const FrameSpan span = frame_span(*measured);
    pairs.emplace_back(std::get<0>(*item).x, sub_i32(span.right, span.left));
  }
  const std::int32_t r = sub_i32(window_x, row_x);
  // The search starts from the place after the last column, at that column's right edge. A later
  // candidate must be strictly nearer, so a tie with the end goes to the end, and a tie between
  // two columns to the left one. A row without measured columns gives place 0 at offset 0.
  MidStripPlace choice{pairs.size(), pairs.empty() ? 0 : add_i32(pairs.back().first, pairs.back().second)};
  std::int64_t distance = std::llabs(static_cast<std::int64_t>(r) - choice.origin_x);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::int64_t d = std::llabs(static_cast<std::int64_t>(r) - pairs[i].first);
    if (d < distance) {
      distance = d;
      choice = {i, pairs[i].first};
    }
  }
  choice.origin_x = sub_i32(window_x, choice.origin_x);
  return choice;
}

// The shape picks the insertion, so that native tabs and a tabbed stack arrive with all their
// windows, and the stack with the one it shows. No shape means a lone window.
void insert_unit_at(LayoutStrip& row, std::size_t place, ecs::Entity window, const std::optional<TabShape>& shape) {
  if (!shape) {
    row.insert_at(place, window);
  } else if (const auto* tabs = std::get_if<TabShape::NativeTabs>(&shape->value)) {
    row.insert_tabs_at(place, tabs->windows);
  } else {
    const auto& stacked = std::get<TabShape::TabbedStack>(shape->value);
    row.insert_stack_at(place, stacked.windows, stacked.shown);
  }
}

// Lists the windows that move together, the same ones insert_unit_at puts in. The caller uses the
// list to clear their markers and to find them in the rows they leave.
std::vector<ecs::Entity> unit_windows(ecs::Entity window, const std::optional<TabShape>& shape) {
  if (!shape) return {window};
  if (const auto* tabs = std::get_if<TabShape::NativeTabs>(&shape->value)) return tabs->windows;
  return std::get<TabShape::TabbedStack>(shape->value).windows;
}

}  // namespace

// Carries out the marked moves one after another, starting from the active row. A move finds the
// target row in the same Space or makes it, adds the unit there, hands its members in other rows
// to compensate_strip_offset, and then either goes along to the target or settles the focus in the
// row that stays active. Without an active row nothing is done and the markers remain.
void apply_virtual_moves(ecs::Query<ecs::Entity, const VirtualMoveMarker&> marked, RemovableStripQuery strips,
                         ecs::Query<PreviousStripPosition&> parked, ecs::Query<Scrolling&> scrolling,
                         ecs::Single<ecs::Entity, const manager::Display&, ecs::Opt<const DockPosition&>,
                                     ecs::With<ActiveDisplayMarker>>
                             display,
                         LayoutDisplayQuery displays, WindowGeometryQuery geometry, FocusedWindows focused,
                         ecs::Res<config::Config> config, ecs::Commands commands) {
  if (marked.is_empty()) return;
  std::optional<ecs::Entity> active_row;
  for (auto it = strips.begin(); it != strips.end(); ++it) {
    if (std::get<6>(*it)) {
      active_row = it.entity();
      break;
    }
  }
  if (!active_row) return;
  const auto& [display_entity, active_display, dock] = *display;
  const IRect usable = manager::actual_display_bounds(active_display, dock, *config);
  const config::MainOptions options = config->options();
  const bool mid_strip = options.insert_windows_mid_strip.value_or(false);

  std::vector<std::pair<ecs::Entity, VirtualMoveMarker>> moves;
  for (auto [window, marker] : marked) moves.emplace_back(window, marker);

  for (const auto& [window, marker] : moves) {
    // The row is looked up again for each move, because the one before may have changed its strip.
    auto source = strips.get(*active_row);
    if (!source) break;
    const LayoutStrip& a = std::get<1>(*source).get();
    const std::uint64_t space = a.id;
    // The shape and the neighbours are read now, while the unit is still in its strip; later the
    // strip can no longer tell them.
    const std::optional<TabShape> shape = a.tab_shape_of(window);
    const std::vector<ecs::Entity> unit = unit_windows(window, shape);
    // The markers go before the checks below, so a move to the row the window is already in is
    // dropped and not tried again in the next run.
    for (const ecs::Entity member : unit) {
      if (commands.contains(member)) commands.entity(member).remove<VirtualMoveMarker>();
    }
    auto neighbour = a.left_neighbour(window);
    if (!neighbour) neighbour = a.right_neighbour(window);
    // Staying needs another window that can take the focus. The last one in a row therefore takes
    // the user along even when the marker says Stay.
    const bool stay = marker.move_focus == MoveFocus::Stay && neighbour.has_value();
    // This is a copy, because the row's position may change below while the origin from before the
    // move has to be remembered.
    const Position a_position = std::get<2>(*source).get();

    std::optional<ecs::Entity> target;
    for (auto it = strips.begin(); it != strips.end(); ++it) {
      const LayoutStrip& row = std::get<1>(*it).get();
      if (row.id == space && row.virtual_index == marker.row) {
        target = it.entity();
        break;
      }
    }
    if (target == active_row) continue;

    const auto measured = window_geometry(geometry, window);
    const std::optional<std::int32_t> window_x =
        measured ? std::optional(frame_span(*measured).left) : std::nullopt;
    std::optional<MidStripPlace> place;
    if (target && mid_strip && window_x) {
      auto row = *strips.get(*target);
      const auto pending = std::get<3>(row);
      const std::int32_t row_x = pending ? pending.get().x : std::get<2>(row).get().x;
      place = mid_strip_place(std::get<1>(row).get(), row_x, *window_x, geometry);
    }

    const bool created = !target;
    if (created) {
      logging::debug(kWorkspaceTarget, "Creating new virtual row {} on workspace {}", marker.row, space);
      // With mid-strip insertion the new row starts at the window's left edge, so the window need
      // not shift sideways; otherwise it starts at the left edge of the usable area.
      const IVec2 origin{(mid_strip && window_x) ? *window_x : usable.min.x, usable.min.y};
      LayoutStrip row = new_row(space, marker.row);
      row.place_with_shape(window, shape);
      // A row the user does not go to is made already parked: for a usable area ending at (1920,
      // 1080) it sits at (1910, 1070). Its PreviousStripPosition holds the origin and the focus
      // that show_active_workspace will use when it is first shown.
      if (stay) {
        target = spawn_parked_strip(commands, std::move(row), {sub_i32(usable.max.x, 10), sub_i32(usable.max.y, 10)},
                                    display_entity, PreviousStripPosition{origin, window})
                     .id();
      } else {
        target = spawn_layout_strip(commands, std::move(row), origin, display_entity, false).id();
      }
    }
    // The row left behind gets its memory here, since show_active_workspace keeps one that exists.
    // Left to itself, it would no longer find the focused window in this row and would pick the
    // most centred column instead of the neighbour.
    if (!stay && commands.contains(*active_row)) {
      commands.entity(*active_row).insert(PreviousStripPosition{{a_position.x, a_position.y}, neighbour});
    }

    const std::optional<ecs::Entity> anchor = stay ? commands::focused_window(focused) : std::nullopt;
    // Strips are changed in place, so the next move sees the result. A row spawned above is still
    // only queued and does not turn up in this loop, which is why it was given its unit before the
    // spawn.
    for (auto it = strips.begin(); it != strips.end(); ++it) {
      auto item = *it;
      const ecs::Entity entity = it.entity();
      if (entity == *target) {
        LayoutStrip& row = *std::get<1>(item);
        if (place) {
          insert_unit_at(row, place->place, window, shape);
        } else {
          row.place_with_shape(window, shape);
        }
        continue;
      }
      for (const ecs::Entity member : unit) {
        if (!std::get<1>(item).get().contains(member)) continue;
        const bool anchored = entity == *active_row && stay && !std::get<7>(item);
        compensate_strip_offset(item, member, anchored ? anchor : std::nullopt, geometry, displays, *config);
      }
    }

    if (place && !created) {
      // A parked row opens at its remembered origin and a scrolling one follows its scroll
      // position. Both are set, so that neither brings the old offset back and shifts the unit.
      if (auto remembered = parked.get(*target)) (*remembered)->origin.x = place->origin_x;
      if (auto scroll = scrolling.get(*target)) {
        (*scroll)->position = place->origin_x;
        (*scroll)->velocity = 0.0;
      }
    }
    if (!stay) {
      if (commands.contains(*target)) commands.entity(*target).insert(ActiveWorkspaceMarker{});
      if (!created) {
        // The moved window replaces the focus remembered when the row was parked; otherwise
        // showing the row could hand the focus back to the older window.
        if (auto remembered = parked.get(*target)) (*remembered)->focus = window;
      }
      reshuffle_around(commands, window);
      // Taking the marker off first lets the coming focus count as newly added although the window
      // had it before, and show_active_workspace shifts the row to fit only a newly focused
      // window. With a mid-strip place the unit already stands where it was, so this is left out.
      if (!place && commands.contains(window)) {
        commands.entity(window).remove<FocusedMarker>();
        focus_entity(commands, window, false);
      }
    } else {
      const auto focus = commands::focused_window(focused);
      // A focus on some other window of the row is left alone. The neighbour is known to be set
      // here, because staying requires it.
      if (!focus || std::find(unit.begin(), unit.end(), *focus) != unit.end()) focus_entity(commands, *neighbour, false);
      if (!created) {
        // The position keeps its value and is only flagged as changed, so that systems watching
        // for changed positions take up the row with its new unit.
        if (auto row = strips.get(*target)) std::get<2>(*row).set_changed();
      }
    }
    logging::debug(kWorkspaceTarget, "Moved window {} to virtual workspace {}", window, marker.row);
  }
}

// ---- showing ------------------------------------------------------------------------------

namespace {

// The column head whose centre lies nearest the centre of the display; the first on a tie.
std::optional<ecs::Entity> centred_head(const LayoutStrip& row, const IRect& bounds,
                                        const WindowGeometryQuery& geometry) {
  const std::int32_t centre = midpoint(bounds.min.x, bounds.max.x);
  std::optional<ecs::Entity> best;
  std::int64_t best_distance = 0;
  for (const ecs::Entity head : row.column_heads()) {
    auto measured = window_geometry(geometry, head);
    if (!measured) continue;
    const FrameSpan span = frame_span(*measured);
    const std::int64_t distance = std::llabs(static_cast<std::int64_t>(midpoint(span.left, span.right)) - centre);
    if (!best || distance < best_distance) {
      best = head;
      best_distance = distance;
    }
  }
  return best;
}

// For an area from 0 to 1920 and a size of 600 the last start is 1320, so 1500 becomes 1320 and
// -50 becomes 0. A size of 2400 gives a last start of -480, left of the near edge; ordering the
// two limits keeps std::clamp within its precondition and lets the window range from -480 to 0.
std::int32_t clamp_axis(std::int32_t p, std::int32_t near, std::int32_t far, std::int32_t size) {
  const std::int32_t last = sub_i32(far, size);
  return std::clamp(p, std::min(near, last), std::max(near, last));
}

}  // namespace

// Answers a newly added ActiveWorkspaceMarker. The other rows of the same Space are parked first,
// keeping where they stood and which window to return to; then the activated row goes back to its
// own remembered origin and the focus is settled. Rows of other Spaces are not touched.
void show_active_workspace(ShowStripQuery strips, ecs::Query<ecs::Entity, ecs::With<LayoutStrip>,
                                                             ecs::Added<ActiveWorkspaceMarker>>
                                                      activated,
                           FocusedWindows focused,
                           ecs::Query<ecs::Entity, ecs::With<Window>, ecs::Added<FocusedMarker>> newly_focused,
                           WindowGeometryQuery geometry,
                           ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                           ecs::Res<config::Config> config, ecs::Commands commands) {
  if (activated.is_empty()) return;
  DebugSpan span(logging::Level::debug, kWorkspaceTarget, "show_active_workspace");
  const ecs::Entity shown = activated.entities().front();
  auto shown_item = strips.get(shown);
  if (!shown_item) return;
  const std::uint64_t space = std::get<2>(*shown_item).id;
  const std::optional<ecs::Entity> focus = commands::focused_window(focused);
  const bool animate = config->virtual_workspace_animations();

  for (auto it = strips.begin(); it != strips.end(); ++it) {
    auto [entity, position, row, parent, remembered, pending] = *it;
    if (entity == shown || row.id != space) continue;
    const manager::Display* display = nullptr;
    if (parent != nullptr) {
      if (auto record = displays.get(parent->parent)) display = &std::get<0>(*record);
    }
    // A row that already has a memory keeps it. It may be parked, and then its present position is
    // the parking place, which would overwrite the real origin.
    if (remembered == nullptr) {
      std::optional<ecs::Entity> keep;
      if (focus && row.contains(*focus)) {
        keep = focus;
      } else {
        keep = display != nullptr ? centred_head(row, display->bounds, geometry) : std::nullopt;
        logging::debug(kWorkspaceTarget, "No previous focus, taking centered one {}.", debug_string(keep));
      }
      const Position now = position.get();
      // A row still on its way is remembered at its destination, not at the point it happens to
      // have reached.
      const IVec2 origin = pending != nullptr ? IVec2{pending->x, pending->y} : IVec2{now.x, now.y};
      if (commands.contains(entity)) commands.entity(entity).insert(PreviousStripPosition{origin, keep});
    }
    // An older scroll or movement is dropped before the row is sent away, as it could carry the
    // row off its parking place again.
    if (commands.contains(entity)) commands.entity(entity).remove<Scrolling, RepositionMarker, ManualStripOffset>();
    // Without a display there is no parking place to work out, so the row stays where it is.
    if (display == nullptr) continue;
    // The row's origin ends up 10 short of the far corner: on a display ending at (1920, 1080)
    // that is (1910, 1070).
    const IVec2 parking{sub_i32(display->bounds.max.x, 10), sub_i32(display->bounds.max.y, 10)};
    if (animate) {
      reposition_entity(commands, entity, parking);
    } else {
      *position = Position{parking.x, parking.y};
    }
  }

  auto [entity, position, row, parent, remembered, pending] = *shown_item;
  logging::debug(kWorkspaceTarget, "showing virtual workspace {} ({})", row.id, entity);
  // A row without a memory was not parked, so there is no origin to return to and it is left as it
  // stands.
  if (remembered == nullptr) return;
  const PreviousStripPosition saved = *remembered;
  // The memory is used up here, so that the next time the row is parked a fresh origin is
  // recorded.
  if (commands.contains(entity)) commands.entity(entity).remove<PreviousStripPosition>();
  IVec2 origin = saved.origin;
  bool ensure = false;
  std::optional<ecs::Entity> restore;
  const bool focus_in_row = focus && row.contains(*focus);
  // A window of this row that has just been given the focus has to be fully in view, so the
  // remembered origin is shifted as little as needed. If the focus was already in the row and is
  // not new, the origin is used unchanged and the focus is not touched.
  if (focus_in_row && newly_focused.contains(*focus)) {
    ensure = true;
    auto item = geometry.get(*focus);
    if (item && parent != nullptr) {
      if (auto record = displays.get(parent->parent)) {
        const auto& [display, dock] = *record;
        const IRect usable = manager::actual_display_bounds(display, dock, *config);
        const LayoutPosition layout = std::get<0>(*item);
        const Bounds size = std::get<2>(*item);
        // With origin -400, a window at offset 1800 and 600 wide, and a usable area from 0 to
        // 1920, the window would start at 1400. It is clamped to 1320, and the origin becomes 1320
        // - 1800 = -480.
        origin.x = sub_i32(clamp_axis(add_i32(origin.x, layout.x), usable.min.x, usable.max.x, size.width), layout.x);
        origin.y = sub_i32(clamp_axis(add_i32(origin.y, layout.y), usable.min.y, usable.max.y, size.height), layout.y);
      }
    }
  } else if (!focus_in_row && saved.focus && row.contains(*saved.focus)) {
    // The remembered window may have left the row in the meantime, hence the check; the focus then
    // stays where it is.
    restore = row.shown_for(*saved.focus);
  }
  if (animate) {
    reposition_entity(commands, entity, origin);
  } else {
    *position = Position{origin.x, origin.y};
    // Setting the row's position does not by itself stop its windows from being animated there, so
    // for half a second they are told to snap.
    commands.spawn(SnapStripMarker{entity}, Timeout(ecs::Duration::from_secs_f64(0.5)));
  }
  if (ensure) ensure_visible_snap(commands, *focus, !animate);
  if (restore) {
    // The Timeout has no expiry action, so the marker's entity is despawned after two seconds,
    // whether or not the focus has arrived by then.
    commands.spawn(RestoreFocusMarker{*restore}, Timeout(ecs::Duration::seconds(2)));
    focus_entity(commands, *restore, false);
    commands.trigger(RaiseFloatingRequest{*restore, true});
  }
}

// ---- the label ------------------------------------------------------------------------------

std::string workspace_label(std::uint32_t virtual_index, std::size_t rows, std::size_t spaces, bool numbered,
                            std::uint32_t number, bool fullscreen) {
  // Widened before adding one, so that the largest index does not wrap to 0. With a single Space
  // the label is this number alone: index 2 gives "3".
  const std::uint64_t row = static_cast<std::uint64_t>(virtual_index) + 1;
  if (spaces >= 2 && fullscreen) return "Fullscreen";
  if (spaces >= 2 && numbered) {
    if (rows <= 1) return fmt::format("Desktop {}", number);
    return fmt::format("{} \u00b7 {}", number, row);
  }
  return fmt::format("{}", row);
}

// Either marker is enough: a row or a display that has become active makes this true.
bool workspace_marker_activated(ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> rows,
                                ecs::Query<ecs::Entity, ecs::Added<ActiveDisplayMarker>> displays) {
  return !rows.is_empty() || !displays.is_empty();
}

void flash_virtual_workspace_label(
    ecs::Single<ecs::Entity, const manager::Display&, ecs::With<ActiveDisplayMarker>> active_display,
    ecs::Query<ecs::Entity, const manager::Display&> displays, LabelRowQuery rows,
    ecs::Res<WindowManagerHandle> manager, ecs::Res<config::Config> config,
    std::optional<ecs::Res<DesktopCensus>> census, ecs::Local<WorkspaceLabelMemory> memory,
    ecs::Commands commands) {
  auto& remembered = memory->by_display;
  // Displays not seen before start with the preferred row of their current Space. The first
  // activation then has something to be compared with, and finding that same row active flashes
  // nothing.
  for (auto [display_entity, display] : displays) {
    if (remembered.contains(display_entity)) continue;
    auto space = (*manager)->display_current_space(display.id);
    if (!space) continue;
    PreferredRow best;
    for (auto [entity, row, parent, active, selected, restored] : rows) {
      if (parent == nullptr || parent->parent != display_entity || row.id != *space) continue;
      best.offer(entity, selected, row.virtual_index);
    }
    if (best.entity) remembered[display_entity] = *best.entity;
  }

  std::optional<ecs::Entity> shown;
  for (auto [entity, row, parent, active, selected, restored] : rows) {
    if (active) {
      shown = entity;
      break;
    }
  }
  if (!shown) return;
  auto item = rows.get(*shown);
  const auto& [entity, row, parent, active, selected, restored] = *item;
  const auto& [display_entity, display] = *active_display;
  // While the active row lies on a display other than the active one, nothing is shown and the
  // memory stays as it is, so the change can still be noticed once the two agree.
  if (parent == nullptr || parent->parent != display_entity) return;
  const auto previous = remembered.find(display_entity);
  const std::optional<ecs::Entity> replaced =
      previous != remembered.end() ? std::optional(previous->second) : std::nullopt;
  // The earlier row was read just above, before this overwrites it. Storing the new one ahead of
  // the returns below means that a label held back now is not made up for later.
  remembered[display_entity] = entity;
  if (restored) {
    if (commands.contains(entity)) commands.entity(entity).remove<RestoredActivation>();
    return;
  }
  if (!replaced || *replaced == entity) return;
  const auto& decorations = config->load()->decorations;
  // Only an explicit false silences the label; without decoration settings it is shown.
  if (decorations && decorations->workspace_popup_status == false) return;

  std::size_t row_count = 0;
  for (auto [other, other_row, other_parent, a, s, r] : rows) {
    if (other_row.id == row.id) ++row_count;
  }
  std::size_t spaces = 0;
  bool numbered = false;
  bool fullscreen = false;
  std::uint32_t number = 0;
  // Without a census, or when it does not list this display, the count of Spaces stays 0 and the
  // label is the plain row number.
  if (census) {
    for (const auto& listed : (*census)->displays) {
      if (listed.display_id != display.id) continue;
      spaces = listed.spaces.size();
      for (const auto& entry : listed.spaces) {
        if (entry.space_id != row.id) continue;
        numbered = entry.number.has_value();
        // The fallback 0 never reaches the label, because workspace_label uses the number only
        // when `numbered` is set.
        number = entry.number.value_or(0);
        fullscreen = std::holds_alternative<manager::spaces::SpaceKind::Fullscreen>(entry.kind.value);
      }
      break;
    }
  }
  flash_message(commands, workspace_label(row.virtual_index, row_count, spaces, numbered, number, fullscreen), 1.0F);
}

}  // namespace lumvik
