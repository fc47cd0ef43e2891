/*
 * Turns a window move made by an application into a column move, with WindowDrag holding the
 * progress from run to run. At first tiled_titlebar_drag only watches: recognise compares the
 * window's frame with the one at the press and waits, gives up or starts. From then on a run finds
 * the display under the pointer, its current Space and that Space's strip, moves the column there,
 * and calls finish on release or cancel. edge_scroll acts on a started drag and notes a strip's
 * earlier x in scrolled_strips, from which tiled_titlebar_drag can put it back.
 */
#include "src/ecs/systems/titlebar_drag.h"

#include <cmath>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/systems/mouse_warp.h"
#include "src/ecs/timeout.h"
#include "src/numeric.h"

namespace lumvik {

namespace {
constexpr std::string_view kTitlebarDragTarget = "lumvik::ecs::drag";
// Lifetime given to the ColumnInTransit entity that finish spawns for a carried column.
constexpr auto kTransit = ecs::Duration::seconds(2);

enum class Phase : std::uint8_t { Held, Released, Cancelled };

// The max edges count as inside, so x = 1440 lies in a display spanning 0 to 1440 and also in a
// neighbour starting at 1440; the caller takes the first match.
bool contains_inclusive(const IRect& rect, IVec2 p) {
  return rect.min.x <= p.x && p.x <= rect.max.x && rect.min.y <= p.y && p.y <= rect.max.y;
}

// A pending resize wins over Bounds: a window on its way from 600 to 800 counts as 800. Without
// Bounds the width is 0.
std::int32_t effective_width(const TitlebarDragParams& params, ecs::Entity window) {
  auto item = params.sizes.get(window);
  if (!item) return 0;
  const auto& [bounds, resize] = *item;
  return resize != nullptr ? resize->width : bounds.get().width;
}

// Ends the drag: the flag the input tap reads is cleared, the carried column's windows are
// placed and sized anew, its held markers go, and a carried column is kept out of the Space
// checks for a while.
void finish(WindowDrag& state, TitlebarDragParams& params, ecs::Commands& commands) {
  // The drag leaves the state before anything else, so a second call does nothing. A press that
  // never became a title-bar drag returns here with the shared flag untouched.
  std::optional<Drag> drag = std::exchange(state.drag, std::nullopt);
  if (!drag || !drag->titlebar) return;
  const TitlebarDrag& titlebar = *drag->titlebar;
  if (titlebar.carried) {
    if (auto origin = params.strips.get(titlebar.origin_strip)) {
      auto layout = std::get<1>(*origin);
      // Carrying away the last column leaves this strip empty; the mark lets code that watches for
      // changes see that once the drag is over.
      if (layout.get().columns.empty()) layout.set_changed();
    }
    std::vector<ecs::Entity> moved;
    for (const DraggedWidth& entry : titlebar.widths) moved.push_back(entry.window);
    commands.spawn(Timeout(kTransit), ColumnInTransit{std::move(moved)});
  }
  for (const ecs::Entity window : titlebar.windows) {
    // The value stays as it is; the change mark alone gets the slot looked at again, since the
    // application has moved the window away from it.
    if (auto slot = params.slots.get(window)) (*slot).set_changed();
    auto item = params.windows.get(window);
    auto size = params.sizes.get(window);
    if (item && size) {
      const IRect frame = std::get<1>(*item)->frame();
      const Bounds& bounds = std::get<0>(*size).get();
      // Marked only where the real size differs, for example when rescale wrote 933 and the window
      // is still 700 wide.
      if (frame.width() != bounds.width || frame.height() != bounds.height) std::get<0>(*size).set_changed();
    }
  }
  for (auto [entity, marker] : params.held) {
    // Markers of other windows stay. The window comes from the taken copy, as state.drag is
    // already empty.
    if (marker.window == drag->window && commands.contains(entity)) commands.entity(entity).despawn();
  }
  state.shared->store(false, std::memory_order_release);
  state.carried.clear();
}

// Tries the census, then the answer kept for this display, then the window manager. A failed query
// is kept too, so a display whose Space cannot be read is not asked again while the pointer stays
// on it.
std::optional<std::uint64_t> current_space(TitlebarDrag& titlebar, const TitlebarDragParams& params,
                                           ecs::Entity display, DisplayId id) {
  if (params.census) {
    for (const auto& listed : (*params.census)->displays) {
      if (listed.display_id != id) continue;
      titlebar.display_space = TitlebarDrag::DisplaySpace{display, listed.current_space};
      return listed.current_space;
    }
  }
  if (titlebar.display_space && titlebar.display_space->display == display) return titlebar.display_space->space;
  const auto asked = (*params.manager)->display_current_space(id);
  titlebar.display_space =
      TitlebarDrag::DisplaySpace{display, asked ? std::optional<std::uint64_t>(*asked) : std::nullopt};
  return titlebar.display_space->space;
}

// The shown strip of a Space on a display: the selected row, else the lowest row.
std::optional<ecs::Entity> target_strip(const TitlebarDragParams& params, ecs::Entity display, std::uint64_t space) {
  std::optional<ecs::Entity> best;
  std::pair<int, std::uint32_t> best_key{2, 0};
  for (auto [strip, layout, parent, position, moving, scrolling, parked, selected] : params.strips) {
    const LayoutStrip& l = layout.get();
    if (parent == nullptr || parent->parent != display || l.id != space || parked || l.is_fullscreen()) continue;
    // Pairs compare left to right: a selected row 2 gives (0, 2) and beats an unselected row 0
    // with (1, 0). The starting key (2, 0) loses to both kinds.
    const std::pair<int, std::uint32_t> key{selected ? 0 : 1, l.virtual_index};
    if (!best || key < best_key) {
      best = strip;
      best_key = key;
    }
  }
  return best;
}

// The column index under the dragged window's left edge.
std::size_t slot_under(const TitlebarDragParams& params, const LayoutStrip& target, std::int32_t strip_x,
                       std::optional<std::size_t> skip, std::int32_t left) {
  // Counts the columns whose middle lies left of the window's edge. With the strip at 0, columns
  // 400 and 600 wide and left = 250, the first middle (200) is passed and the second (700) is not,
  // so the slot is 1.
  std::int32_t x = strip_x;
  std::size_t count = 0;
  for (std::size_t i = 0; i < target.columns.size(); ++i) {
    // The dragged column adds neither width nor count, so the result is an index among the
    // remaining columns.
    if (skip && *skip == i) continue;
    std::int32_t width = 0;
    for (const ecs::Entity window : target.columns[i].windows()) width = std::max(width, effective_width(params, window));
    if (left <= add_i32(x, width / 2)) break;
    x = add_i32(x, width);
    ++count;
  }
  return count;
}

// Scales from the widths recorded at the start, not the current ones, so passing over several
// displays adds up no rounding errors, and a return to a display of the original width restores
// the exact widths.
void rescale(const TitlebarDrag& titlebar, TitlebarDragParams& params, ecs::Entity display, ecs::Commands& commands) {
  auto item = params.displays.get(display);
  if (!item) return;
  const auto& [entity, found, dock] = *item;
  const std::int32_t to_width = manager::actual_display_bounds(found, dock, *params.config).width();
  if (to_width <= 0 || titlebar.origin_width <= 0) return;
  for (const DraggedWidth& entry : titlebar.widths) {
    if (!entry.had_geometry) continue;
    auto size = params.sizes.get(entry.window);
    if (!size) continue;
    std::get<0>(*size)->width = rescaled_width(entry.width, titlebar.origin_width, to_width);
    // effective_width prefers a pending resize, so one left in place would hide the width just
    // written.
    if (commands.contains(entry.window)) commands.entity(entry.window).remove<ResizeMarker>();
  }
}

enum class Recognition : std::uint8_t { Wait, GiveUp, Start };

// Conditions that rule a drag out are checked first, then the frame is compared with the one at
// the press. Wait keeps the press for the next run.
Recognition recognise(Drag& drag, const TitlebarDragParams& params, const IRect& frame, bool busy, bool blocked,
                      const LayoutStrip& layout, bool parked, ecs::Entity display, bool display_found) {
  if (!display_found || blocked || parked || layout.is_fullscreen() || drag.button == DragButton::Cancelled)
    return Recognition::GiveUp;
  if (params.census) {
    auto item = params.displays.get(display);
    for (const auto& listed : (*params.census)->displays) {
      // The display has switched to another Space than the strip's, so the strip is no longer the
      // one shown.
      if (item && listed.display_id == std::get<1>(*item).id && listed.current_space != layout.id)
        return Recognition::GiveUp;
    }
  }
  if (!busy && drag.pointer) {
    // The window has not moved: the application may still start to while the button is down, but
    // not after the release.
    if (frame.min == drag.start_frame.min) {
      return drag.button == DragButton::Held ? Recognition::Wait : Recognition::GiveUp;
    }
    // Pulling the left edge also moves the origin, say x from 100 to 80 with the width going from
    // 400 to 420; the changed size tells such a resize from a move.
    const bool same_size =
        frame.width() == drag.start_frame.width() && frame.height() == drag.start_frame.height();
    return same_size ? Recognition::Start : Recognition::GiveUp;
  }
  if (drag.button != DragButton::Held) return Recognition::GiveUp;
  // While the window or strip is being moved by the program, or no pointer position is known, the
  // reference frame follows along, so that this movement is not taken for the user's.
  drag.start_frame = frame;
  return Recognition::Wait;
}

TitlebarDrag start_titlebar(Drag& drag, TitlebarDragParams& params, const LayoutStrip& layout, std::size_t index,
                            ecs::Entity display, WindowId id, ecs::Commands& commands) {
  TitlebarDrag titlebar;
  // The windows that follow the pointer are the dragged one and its native tabs; widths below
  // covers the whole column, stacked windows included.
  titlebar.windows = layout.tab_group_of(drag.window).value_or(std::vector<ecs::Entity>{drag.window});
  if (auto column = layout.get(index)) {
    for (const ecs::Entity window : column->windows()) {
      const bool geometry = params.sizes.contains(window);
      titlebar.widths.push_back({window, geometry, geometry ? effective_width(params, window) : 0});
    }
  }
  if (auto item = params.displays.get(display)) {
    const auto& [entity, found, dock] = *item;
    titlebar.origin_width = manager::actual_display_bounds(found, dock, *params.config).width();
  }
  for (const ecs::Entity window : titlebar.windows) {
    // A move or position check still pending would pull the window away from the pointer.
    if (commands.contains(window)) commands.entity(window).remove<RepositionMarker, VerifyWindowPosition>();
  }
  logging::at(logging::Level::debug, kTitlebarDragTarget)
      .field("window_id", id)
      .field("column", index)
      .message("Started tiled title-bar drag");
  titlebar.origin_strip = drag.strip;
  titlebar.origin_index = index;
  return titlebar;
}
}  // namespace

std::int32_t rescaled_width(std::int32_t width, std::int32_t from_width, std::int32_t to_width) {
  if (from_width <= 0 || to_width <= 0 || from_width == to_width) return width;
  // The product is formed in double, where it cannot overflow as 32-bit integers could: 700 from
  // 1440 to 1920 gives 933.33, so 933.
  const std::int32_t scaled =
      round_i32(static_cast<double>(width) * static_cast<double>(to_width) / static_cast<double>(from_width));
  // The early return guarantees to_width is at least 1, which clamp needs for a valid range.
  return std::clamp(scaled, 1, to_width);
}

void tiled_titlebar_drag(ecs::ResMut<WindowDrag> drag, TitlebarDragParams params, ecs::Commands commands) {
  WindowDrag& state = *drag;
  if (!state.drag) return;
  Drag& current = *state.drag;

  // 1. The strip and the window of the drag.
  auto strip_item = params.strips.get(current.strip);
  auto window_item = params.windows.get(current.window);
  // A strip or window that is gone, or a window no longer in the strip, ends the drag at once.
  // Past this check index_of has a value.
  if (!strip_item || !window_item || !std::get<1>(*strip_item).get().contains(current.window)) {
    finish(state, params, commands);
    return;
  }
  std::size_t index = *std::get<1>(*strip_item).get().index_of(current.window);
  // 2, 3.
  const auto& [window, api, window_moving, window_resizing, focused] = *window_item;
  const WindowId id = api->id();
  const IRect frame = api->frame();
  const bool busy = window_moving || window_resizing || std::get<4>(*strip_item) || std::get<5>(*strip_item);
  const bool blocked = (params.mission_control && (*params.mission_control)->value) ||
                       (params.overview && **params.overview != OverviewPhase::Closed);

  // 4, 5. Recognition.
  if (!current.titlebar) {
    const ecs::Entity display = std::get<2>(*strip_item) != nullptr ? std::get<2>(*strip_item)->parent : ecs::Entity{};
    const bool display_found = std::get<2>(*strip_item) != nullptr && params.displays.contains(display);
    switch (recognise(current, params, frame, busy, blocked, std::get<1>(*strip_item).get(), std::get<6>(*strip_item),
                      display, display_found)) {
      case Recognition::Wait:
        return;
      case Recognition::GiveUp:
        // Nothing has been started or flagged yet, so dropping the press is enough and finish is
        // not needed.
        state.drag.reset();
        return;
      case Recognition::Start:
        // A press already released can still start here if the window has moved; the same run then
        // places the column and finishes.
        current.titlebar = start_titlebar(current, params, std::get<1>(*strip_item).get(), index, display, id, commands);
        state.shared->store(true, std::memory_order_release);
        state.carried = current.titlebar->windows;
        break;
    }
  }
  TitlebarDrag& titlebar = *current.titlebar;

  // 6. The phase.
  Phase phase = Phase::Held;
  // Mission Control or the overview calls off a drag only while the button is held; a release seen
  // in the same run still counts as a release.
  if (current.button == DragButton::Cancelled || (current.button == DragButton::Held && blocked)) {
    phase = Phase::Cancelled;
  } else if (current.button == DragButton::Released) {
    phase = Phase::Released;
  }

  // 7, 8. The strip shown under the pointer.
  std::optional<ecs::Entity> target;
  std::optional<ecs::Entity> target_display;
  if (phase != Phase::Cancelled && current.pointer) {
    std::optional<std::pair<ecs::Entity, DisplayId>> under;
    for (auto [entity, display, dock] : params.displays) {
      if (contains_inclusive(display.bounds, *current.pointer)) {
        under = std::pair{entity, display.id};
        break;
      }
    }
    if (!under) {
      // Forgetting the kept Space makes the next display entered be asked afresh.
      titlebar.display_space.reset();
    } else if (auto space = current_space(titlebar, params, under->first, under->second)) {
      target = target_strip(params, under->first, *space);
      if (target) target_display = under->first;
    }
  } else if (phase != Phase::Cancelled) {
    titlebar.display_space.reset();
  }

  // 9, 10. The slot.
  const ecs::Entity move_to = target.value_or(titlebar.origin_strip);
  std::size_t slot = 0;
  if (target) {
    auto item = params.strips.get(*target);
    if (item) {
      // In another strip the column is not present yet, so there all columns count.
      const std::optional<std::size_t> skip = *target == current.strip ? std::optional(index) : std::nullopt;
      slot = slot_under(params, std::get<1>(*item).get(), std::get<3>(*item).x, skip, frame.min.x);
    }
  } else if (auto origin = params.strips.get(titlebar.origin_strip)) {
    std::size_t bound = std::get<1>(*origin).get().columns.size();
    // The slot counts the columns without the dragged one. Of three columns with the last one
    // dragged, the bound is 2 and index 2 is kept; had the strip shrunk to two, the slot would be
    // 1.
    if (current.strip == titlebar.origin_strip && bound > 0) --bound;
    slot = std::min(titlebar.origin_index, bound);
  }

  // 11. The move.
  if (move_to == current.strip) {
    if (slot != index) {
      std::get<1>(*strip_item)->move_column(index, slot);
      index = slot;
    }
  } else if (auto pair = params.strips.get_many(current.strip, move_to)) {
    auto& from = std::get<1>(pair->first);
    auto& to = std::get<1>(pair->second);
    if (LayoutStrip::move_column_to(*from, index, *to, slot)) {
      const ecs::Entity display =
          std::get<2>(pair->second) != nullptr ? std::get<2>(pair->second)->parent : ecs::Entity{};
      rescale(titlebar, params, display, commands);
      current.strip = move_to;
      // Stays set even if the column later returns to its origin, so finish still announces the
      // transit.
      titlebar.carried = true;
      DisplayId display_id = 0;
      if (auto found = params.displays.get(display)) display_id = std::get<1>(*found).id;
      logging::at(logging::Level::debug, kTitlebarDragTarget)
          .field("window_id", id)
          .field("display_id", display_id)
          .field("column", slot)
          .message("Carried tiled column to display");
    }
  }

  // 12. The end.
  if (phase == Phase::Held) return;
  // True only if the column really is in the strip under the pointer; a release elsewhere is
  // treated like a cancel.
  if (phase == Phase::Released && target && *target == current.strip) {
    // The active strip and display follow the column only when it holds the focused window and has
    // changed strips.
    if (focused && current.strip != titlebar.origin_strip) {
      if (commands.contains(current.strip)) commands.entity(current.strip).insert(ActiveWorkspaceMarker{});
      if (target_display && commands.contains(*target_display))
        commands.entity(*target_display).insert(ActiveDisplayMarker{});
    }
    if (params.config->window_hidden_ratio() < 1.0) reshuffle_around(commands, current.window);
  } else {
    for (const auto& [strip, saved_x] : titlebar.scrolled_strips) {
      auto item = params.strips.get(strip);
      if (!item) continue;
      const Position& position = std::get<3>(*item);
      // Also sent when x already matches but a move is pending, since that move would carry the
      // strip away again. The current y is kept.
      if (position.x != saved_x || std::get<4>(*item)) reposition_entity(commands, strip, {saved_x, position.y});
    }
  }
  logging::at(logging::Level::debug, kTitlebarDragTarget)
      .field("window_id", id)
      .message("Finished tiled title-bar drag");
  finish(state, params, commands);
}

namespace {
constexpr double kEdgeBand = 48.0;
// Longest time one run may count, so a stall of half a second moves the strip by no more than a
// thirtieth of a second's scroll.
constexpr double kLongestFrame = 1.0 / 30.0;
constexpr double kRampRate = 4.0;

// The strip's content width: the right edge of its last column that holds a window with
// geometry, a tab standing for its shown window.
std::optional<std::int32_t> content_width(const EdgeScrollParams& params, const LayoutStrip& layout) {
  // Searched from the right; a column none of whose windows can be read is passed over for the one
  // before it.
  for (auto column = layout.columns.rbegin(); column != layout.columns.rend(); ++column) {
    for (const ecs::Entity member : column->windows()) {
      auto item = params.windows.get(layout.shown_for(member));
      if (!item) continue;
      const auto& [entity, position, target, slot, bounds, resize] = *item;
      return add_i32(slot.x, resize != nullptr ? resize->width : bounds.width);
    }
  }
  return std::nullopt;
}

// Every other window of the strip sitting at its layout slot moves along with the strip.
void move_strip_windows(EdgeScrollParams& params, const LayoutStrip& layout, const std::vector<ecs::Entity>& excluded,
                        std::int32_t old_x, std::int32_t shift) {
  for (const ecs::Entity window : layout.all_windows()) {
    if (std::find(excluded.begin(), excluded.end(), window) != excluded.end()) continue;
    // Hidden tabs are left where they are.
    if (layout.shown_for(window) != window) continue;
    auto item = params.windows.get(window);
    if (!item) continue;
    auto [entity, position, target, slot, bounds, resize] = *item;
    // The strip has already been shifted, so slots are compared against its old x: slot 500 in a
    // strip at -200 means 300.
    const std::int32_t at_slot = add_i32(slot.x, old_x);
    if (target) {
      // A window in motion is judged by its destination, and one heading elsewhere is left alone.
      // Otherwise destination and position shift together, which keeps the distance still to go.
      if (target.get().x != at_slot) continue;
      target->x = add_i32(target.get().x, shift);
      position->x = add_i32(position.get().x, shift);
    } else if (position.get().x == at_slot) {
      position->x = add_i32(position.get().x, shift);
    }
  }
}

// The side band the pointer is in, as a signed depth; none outside both bands or at an edge
// the pointer can travel on from.
std::optional<double> band_depth(const std::vector<WarpDisplay>& list, std::size_t index, IVec2 p,
                                 const config::Config& config) {
  const IRect& b = list[index].bounds;
  // The added 1 makes both sides alike: on a display from 0 to 1440, x = 1439 gives depth 1 on the
  // right and x = 0 gives 1 on the left, while 1391 and 48 give 0.
  const double right = ((static_cast<double>(p.x) + 1.0) - (static_cast<double>(b.max.x) - kEdgeBand)) / kEdgeBand;
  const double left = ((static_cast<double>(b.min.x) + kEdgeBand) - static_cast<double>(p.x)) / kEdgeBand;
  const auto leads_on = [&](std::int32_t x) {
    return edge_leads_on(list, index, {x, p.y}, config.horizontal_mouse_warp(), config.horizontal_mouse_warp_offset(),
                         config.horizontal_mouse_warp_lowest_below());
  };
  // The point just past the edge is tested; if the pointer could travel on there, this side does
  // not scroll.
  if (right > 0 && !leads_on(add_i32(b.max.x, 1))) return std::min(right, 1.0);
  if (left > 0 && !leads_on(sub_i32(b.min.x, 1))) return -std::min(left, 1.0);
  return std::nullopt;
}
}  // namespace

void edge_scroll(ecs::ResMut<WindowDrag> drag, EdgeScrollParams params, ecs::Commands commands) {
  // Looking at the state must not mark it changed on runs without a title-bar drag; the mark is
  // set below once there is one.
  WindowDrag& state = drag.bypass_change_detection();
  if (!state.drag || !state.drag->titlebar) return;
  Drag& current = *state.drag;
  drag.set_changed();
  // Dropping the ramp makes the next scroll start from rest.
  const auto stop = [&] { current.edge_ramp.reset(); };

  auto strip_item = params.strips.get(current.strip);
  if (!strip_item || !current.pointer || current.button != DragButton::Held) return stop();
  auto [strip, layout, position, target, scrolling, parked, manual, parent] = *strip_item;
  if (scrolling || parked || parent == nullptr) return stop();
  if (params.mission_control && (*params.mission_control)->value) return stop();
  if (params.overview && **params.overview != OverviewPhase::Closed) return stop();
  auto display = params.displays.get(parent->parent);
  if (!display) return stop();
  const manager::Display& d = *display;
  const IVec2 p = *current.pointer;
  if (p.x < d.bounds.min.x || p.x > d.bounds.max.x || p.y < d.bounds.min.y || p.y > d.bounds.max.y) return stop();

  const std::vector<WarpDisplay> list = warp_displays(params.displays);
  // band_depth needs the display's place in this list, which is looked up by id.
  std::size_t index = 0;
  while (index < list.size() && list[index].id != d.id) ++index;
  if (index == list.size()) return stop();
  const std::optional<double> depth = band_depth(list, index, p, *params.config);
  if (!depth) return stop();
  const double s = *depth;

  auto dock = params.docks.get(parent->parent);
  const IRect usable = manager::actual_display_bounds(d, dock ? &*dock : nullptr, *params.config);
  const double usable_width = usable.width();
  // For a strip still in motion the limits apply to its destination.
  const std::int32_t strip_x = target ? target.get().x : position.get().x;
  const std::optional<std::int32_t> width = content_width(params, layout);
  if (!width) return stop();
  // The x at which the content's right edge meets the usable one: 2000 wide in 0 to 1440 gives
  // -560. Content that fits gives a value at or above the left edge and never scrolls.
  const std::int32_t lowest_x = sub_i32(usable.max.x, *width);
  if (lowest_x >= usable.min.x) return stop();
  if ((s > 0 && strip_x <= lowest_x) || (s < 0 && strip_x >= usable.min.x)) return stop();

  if (!current.edge_ramp) current.edge_ramp = EdgeRamp{};
  EdgeRamp& ramp = *current.edge_ramp;
  // Going over to the other side starts a new ramp, without the old speed or remainder.
  if (ramp.sign * s <= 0) ramp = EdgeRamp{0.0, 0.0, std::copysign(1.0, s)};
  const double dt = std::min(params.time->delta().as_secs_f64(), kLongestFrame);
  ramp.elapsed += dt;
  const double speed = std::min(kRampRate * ramp.elapsed, 1.0);
  // A pointer at the right moves the strip left. At full speed and depth 1, a width of 1440 and a
  // run of 1/60 s give -24; at depth 0.5, -12.
  const double move = ramp.remainder - s * usable_width * speed * dt;
  const std::int32_t step = to_i32(move);
  // The part not moved yet is carried over, so runs worth half a point each still add up to
  // movement.
  ramp.remainder = move - static_cast<double>(step);
  if (step == 0) return;

  std::int32_t new_x = add_i32(strip_x, step);
  new_x = step > 0 ? std::min(new_x, usable.min.x) : std::max(new_x, lowest_x);
  const std::int32_t applied = sub_i32(new_x, strip_x);
  // At a limit the remainder is dropped, so it cannot push further on the next run.
  if (applied != step) ramp.remainder = 0.0;
  if (applied == 0) return;

  TitlebarDrag& titlebar = *current.titlebar;
  const bool listed = std::any_of(titlebar.scrolled_strips.begin(), titlebar.scrolled_strips.end(),
                                  [&](const auto& entry) { return entry.first == strip; });
  // Only the x before the first scroll is kept; later runs must not overwrite it, as a cancelled
  // drag returns the strip there.
  if (!listed) titlebar.scrolled_strips.emplace_back(strip, strip_x);
  if (manual && commands.contains(strip)) commands.entity(strip).remove<ManualStripOffset>();
  position->x = add_i32(position.get().x, applied);
  if (target) target->x = add_i32(target.get().x, applied);
  // The dragged windows are left out because the application is moving them with the pointer.
  move_strip_windows(params, layout, titlebar.windows, strip_x, applied);
}

}  // namespace lumvik
