/*
 * Reacts to a window gaining Unmanaged by taking it out of the strips that hold it and, when it
 * floats, working out a frame for it. Two observers see the same component and split the work by
 * its value: one handles Floating, the other the remaining values. Both remove the window through
 * leave_strip, which records its old place first. The minimized path also passes the focus on,
 * while the floating path picks a usable area and derives from it either a grid cell or a fitted,
 * shifted frame.
 */
#include "src/ecs/systems/window_leave.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/manager/display.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kWindowLeaveTarget = "lumvik::ecs::triggers";
constexpr std::int32_t kFloatingOffset = 32;

// Takes the window out of a strip that holds it, recording where it stood.
void leave_strip(LeaveParams& params, RemovableStrip item, ecs::Entity window, bool was_floating,
                 std::optional<ecs::Entity> anchor) {
  // The place is recorded before the removal because the column index is looked up in the strip.
  // Afterwards the lookup would fail and the column count would be stored instead.
  remember_previous_strip(window, std::get<1>(item).get(), was_floating, params.commands);
  compensate_strip_offset(item, window, anchor, params.geometry, params.displays, *params.config);
}

std::optional<ecs::Entity> opener_of(const LeaveParams& params, ecs::Entity window) {
  auto opened = params.openers.get(window);
  if (!opened) return std::nullopt;
  return (*opened).opener;
}

// Edges may coincide, so a rectangle equal to the bound counts as inside.
bool inside(const IRect& rect, const IRect& bound) {
  return rect.min.x >= bound.min.x && rect.max.x <= bound.max.x && rect.min.y >= bound.min.y &&
         rect.max.y <= bound.max.y;
}

IRect moved(const IRect& rect, std::int32_t dx, std::int32_t dy) {
  return {{add_i32(rect.min.x, dx), add_i32(rect.min.y, dy)}, {add_i32(rect.max.x, dx), add_i32(rect.max.y, dy)}};
}

// Per axis: the size kept below 4/5 of the usable size, the origin pulled inside the usable span.
std::pair<std::int32_t, std::int32_t> fit_axis(std::int32_t min, std::int32_t size, std::int32_t usable_min,
                                                std::int32_t usable_size, std::int32_t usable_max) {
  // The product is formed in 64 bits so that a large usable size cannot overflow. With a usable
  // size of 1000 the limit is 800: a size of 900 becomes 800, one of 500 stays.
  const std::int32_t fitted = std::min(size, saturate_i32(4 * std::int64_t{usable_size} / 5));
  // The far edge is pulled in first and the near edge has the last word. In a span of 0 to 1000
  // with a fitted size of 800, an origin of 700 becomes 200 and one of -50 becomes 0.
  const std::int32_t origin = std::max(usable_min, std::min(min, sub_i32(usable_max, fitted)));
  return {origin, fitted};
}

// The usable rectangle of the display with that id.
std::optional<IRect> usable_of(const LayoutDisplayQuery& displays, DisplayId id, const config::Config& config) {
  for (auto [display, dock] : displays) {
    if (display.id == id) return manager::actual_display_bounds(display, dock, config);
  }
  return std::nullopt;
}

// The display whose Space the window server lists the window on.
std::optional<DisplayId> listing_display(const manager::WindowManagerApi& manager, WindowId id) {
  // The first Space that lists the window decides, in the order the manager reports displays and
  // Spaces. A Space without a window list is passed over.
  for (const manager::PresentDisplay& present : manager.present_displays()) {
    for (const std::uint64_t space : present.space_ids) {
      const auto listed = manager.space_window_iterator(space);
      if (listed && std::find(listed->begin(), listed->end(), id) != listed->end()) return present.display.id;
    }
  }
  return std::nullopt;
}

// Where a floating window is given its frame: the usable area of its own display (the
// display of the strip it left, else the one the window server shows it on), else of the
// active display.
std::optional<IRect> floating_area(const LeaveParams& params, std::optional<ecs::Entity> home, WindowId id) {
  if (home) {
    if (auto usable = usable_bounds(params.displays, *home, *params.config)) return usable;
  }
  // The window manager is an optional resource, and the display it names may have no match in the
  // query. Either way the search falls through to the active display.
  if (params.manager) {
    if (const auto display = listing_display(***params.manager, id)) {
      if (auto usable = usable_of(params.displays, *display, *params.config)) return usable;
    }
  }
  return single_active_usable(params.active_display, *params.config);
}

}  // namespace

std::optional<IRect> single_active_usable(const ActiveDisplayDockQuery& displays, const config::Config& config) {
  if (displays.count() != 1) return std::nullopt;
  for (auto [entity, display, dock] : displays) return manager::actual_display_bounds(display, dock, config);
  return std::nullopt;
}

// A strip of three columns that does not hold the window yields column 3, one past its last.
void remember_previous_strip(ecs::Entity window, const LayoutStrip& strip, bool was_floating, ecs::Commands& commands) {
  if (!commands.contains(window)) return;
  const auto index = strip.index_of(window);
  commands.entity(window).insert(PreviousManagedStrip{.space_id = strip.id,
                                                      .column_index = index ? *index : strip.columns.size(),
                                                      .virtual_index = strip.virtual_index,
                                                      .was_floating = was_floating});
}

// A desktop rule other than "all" decides nothing and leaves the question to the floating rule. An
// explicit floating value of false wins over the window's nature, so even a window that cannot be
// resized then does not float.
bool floats_by_rules(std::span<const config::WindowParams> rules, const manager::WindowApi& window) {
  if (const auto desktop = config::first_rule_value(rules, &config::WindowParams::desktop)) {
    if (desktop->is_all()) return true;
  }
  if (const auto floating = config::first_rule_value(rules, &config::WindowParams::floating)) return *floating;
  return !window.is_resizable();
}

// Diagonal shifts are tried before straight ones. A 100 by 100 rectangle at the origin of a bound
// 120 wide and 300 high has no room sideways, so the first six candidates fail and (0,+32) is
// taken.
IRect offset_floating_frame(IRect rect, IRect bound) {
  constexpr std::int32_t d = kFloatingOffset;
  constexpr std::array<std::pair<std::int32_t, std::int32_t>, 8> kOffsets{
      {{d, d}, {d, -d}, {-d, d}, {-d, -d}, {d, 0}, {-d, 0}, {0, d}, {0, -d}}};
  for (const auto& [dx, dy] : kOffsets) {
    const IRect candidate = moved(rect, dx, dy);
    if (inside(candidate, bound)) return candidate;
  }
  return rect;
}

// The 4/5 limit leaves at least a fifth of each axis free, which is what gives the later shift its
// room. A window filling a usable area of 1000 by 1000 at the origin is cut to 800 by 800 and then
// moved to (32,32).
IRect floating_frame(IRect current, IRect usable) {
  const auto [x, width] =
      fit_axis(current.min.x, current.width(), usable.min.x, usable.width(), usable.max.x);
  const auto [y, height] =
      fit_axis(current.min.y, current.height(), usable.min.y, usable.height(), usable.max.y);
  return offset_floating_frame({{x, y}, {add_i32(x, width), add_i32(y, height)}}, usable);
}

// The cell holds fractions of the usable area, and the area's own origin is added on top. With a
// usable span starting at 100 and 1000 wide, a cell x of 0.25 and width of 0.5 give 350 to 850.
IRect grid_frame(const config::GridCell& cell, IRect usable) {
  const double width = usable.width();
  const double height = usable.height();
  const IVec2 origin{add_i32(usable.min.x, round_i32(cell.x * width)), add_i32(usable.min.y, round_i32(cell.y * height))};
  const ISize size{round_i32(cell.width * width), round_i32(cell.height * height)};
  return {origin, {add_i32(origin.x, size.width), add_i32(origin.y, size.height)}};
}

void window_minimized_trigger(ecs::Trigger<ecs::Add<Unmanaged>> trigger, LeaveParams params) {
  if (params.active_display.count() != 1) return;
  const ecs::Entity entity = trigger.entity();
  DebugSpan span(logging::Level::debug, kWindowLeaveTarget, "window_minimized_trigger", "trigger", entity);
  const auto window = get_window(params.windows, entity);
  if (!window) return;
  const Unmanaged* unmanaged = std::get<3>(*window);
  // The observer fires for every value of Unmanaged; a floating window is left to
  // window_unmanaged_trigger.
  if (unmanaged == nullptr || *unmanaged == Unmanaged::Floating) return;
  logging::debug(kWindowLeaveTarget, "Entity {} is minimized or hidden.", entity);

  // Read out before the removal of OpenedFrom is queued, because the choice of the next focus
  // below still needs it.
  const std::optional<ecs::Entity> opener = opener_of(params, entity);
  IRect display_bounds;
  for (auto [display_entity, display, dock] : params.active_display) display_bounds = display.bounds;
  if (params.commands.contains(entity)) params.commands.entity(entity).remove<OpenedFrom>();
  // Taken once before the loop, so it is the window focused at this point, which may be the
  // leaving one.
  const std::optional<ecs::Entity> anchor = removal_anchor(params.focused, params.guards.initializing.has_value());

  for (auto item : params.strips) {
    const LayoutStrip& strip = std::get<1>(item).get();
    // The focus is passed on before leave_strip, while the window's neighbours can still be found
    // from its place. This strip need not hold the window; the successor is then the column head
    // nearest the display's centre.
    if (std::get<6>(item)) {
      focus_next_window(entity, opener, params.focused, params.geometry, strip, display_bounds.min.x,
                        display_bounds.max.x, params.guards, params.commands);
    }
    if (strip.contains(entity)) leave_strip(params, item, entity, false, anchor);
  }
}

void window_unmanaged_trigger(ecs::Trigger<ecs::Add<Unmanaged>> trigger, LeaveParams params) {
  const ecs::Entity entity = trigger.entity();
  DebugSpan span(logging::Level::debug, kWindowLeaveTarget, "window_unmanaged_trigger", "trigger", entity);
  const auto window = get_window(params.windows, entity);
  if (!window) return;
  const Unmanaged* unmanaged = std::get<3>(*window);
  if (unmanaged == nullptr || *unmanaged != Unmanaged::Floating) return;
  logging::debug(kWindowLeaveTarget, "Entity {} is floating.", entity);

  // A row of a display that is not shown is a hidden row; an orphaned row, which no display
  // holds, is none: its windows are given a frame on a display.
  bool on_hidden_row = false;
  // The first known display whose strip held the window. It stays empty for a window that was in
  // no strip or only in orphaned rows, and floating_area then looks elsewhere.
  std::optional<ecs::Entity> home;
  const std::optional<ecs::Entity> anchor = removal_anchor(params.focused, params.guards.initializing.has_value());
  for (auto item : params.strips) {
    const LayoutStrip& strip = std::get<1>(item).get();
    if (!strip.contains(entity)) continue;
    const ecs::ChildOf* parent = std::get<5>(item);
    if (parent != nullptr && params.displays.get(parent->parent)) {
      if (!home) home = parent->parent;
      if (!std::get<6>(item)) on_hidden_row = true;
    }
    leave_strip(params, item, entity, true, anchor);
  }

  // The strips have let the window go by now, whatever follows. The rest concerns only the frame,
  // and each early return leaves that as it is.
  if (params.active_display.count() != 1) return;
  auto geometry = params.geometry.get(entity);
  if (!geometry) return;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *geometry;
  const auto& [window_component, window_entity, parent, kind] = *window;
  auto application = params.applications.get(parent.parent);
  if (!application) return;
  const std::vector<config::WindowParams> rules =
      params.config->window_rules_for(*window_component.api, *std::get<0>(*application).api);

  // Stands before the grid branch, so not even a grid rule moves a window floated on a hidden row.
  if (on_hidden_row) {
    logging::debug(kWindowLeaveTarget, "Entity {} is floating on a hidden virtual row, keeping its frame.", entity);
    return;
  }
  const std::optional<IRect> usable = floating_area(params, home, window_component->id());
  if (!usable) return;
  // The grid rule is applied before the start-up check, so it also holds for windows floated
  // during start-up.
  if (const auto cell = config::rule_grid(rules)) {
    const IRect frame = grid_frame(*cell, *usable);
    reposition_entity(params.commands, entity, frame.min);
    resize_entity(params.commands, entity, {frame.width(), frame.height()});
    return;
  }
  if (params.guards.initializing) return;
  // The shrink and shift are meant for a window that would normally be tiled; one that floats by
  // rule or nature keeps its frame.
  if (floats_by_rules(rules, *window_component.api)) return;

  // The bounds may be negative, so the corners are put in order before fitting: x 500 with width
  // -300 becomes 200 to 500.
  const IRect current{{std::min(position.x, add_i32(position.x, bounds.width)),
                       std::min(position.y, add_i32(position.y, bounds.height))},
                      {std::max(position.x, add_i32(position.x, bounds.width)),
                       std::max(position.y, add_i32(position.y, bounds.height))}};
  const IRect frame = floating_frame(current, *usable);
  // Size and origin are compared separately so that only a real change is queued. A 400 by 300
  // window at (100,100) in a 1000 by 1000 area keeps its size and is only moved, to (132,132).
  if (frame.width() != current.width() || frame.height() != current.height()) {
    resize_entity(params.commands, entity, {frame.width(), frame.height()});
  }
  if (frame.min != current.min) reposition_entity(params.commands, entity, frame.min);
}

}  // namespace lumvik
