// The place operation of layout batches: a window's whole column goes to a slot of any strip,
// within its strip, to another row of its Space or to the shown Space of another display.
#include <algorithm>
#include <utility>

#include "src/ecs/commands.h"
#include "src/ecs/layout_ops.h"

namespace lumvik {

namespace {

// A hidden row is parked this far inside its display's bottom-right corner.
constexpr std::int32_t kParkingInset = 10;


// The first strip, in query order, that `accept` takes.
template <class F>
std::optional<StripParts> find_strip(const LayoutOpsParams& params, F accept) {
  for (auto item : params.strips) {
    StripParts strip(item);
    if (accept(strip)) return strip;
  }
  return std::nullopt;
}

// The widest of the column's windows, each measured by its pending ResizeMarker, else its
// Bounds; none when no window of the column has geometry.
std::optional<std::int32_t> column_width(const LayoutOpsParams& params, const Column& column) {
  std::optional<std::int32_t> width;
  for (ecs::Entity window : column.windows()) {
    auto geometry = window_geometry(params.geometry, window);
    if (!geometry) continue;
    width = std::max(width.value_or(window_size(*geometry).width), window_size(*geometry).width);
  }
  return width;
}

bool shows_space(const LayoutOpsParams& params, const manager::Display& display, std::uint64_t space) {
  const auto current = (*params.window_manager)->display_current_space(display.id);
  return current && *current == space;
}

}  // namespace

OpResult apply_place(const LayoutOp::Place& op, ecs::Entity window, const LayoutOpsParams& params,
                     LayoutOpsBatchState& state, ecs::Commands& commands) {
  // 1., 2.
  if (state.is_floated(window)) return op_refused("window was floated in this batch");
  if (op.workspace == 0) return op_refused("workspaces are numbered from 1");

  // 3., 4. The strips.
  auto source = find_strip(params, [&](const StripParts& s) { return s.layout.get().contains(window); });
  if (!source) return op_refused("window is not tiled");
  auto destination = find_strip(params, [&](const StripParts& s) {
    return s.layout.get().id == op.space && std::uint64_t{s.layout.get().virtual_index} + 1 == op.workspace;
  });
  if (!destination) return op_refused("destination workspace is gone");

  // 5., 6., 7.
  if (source->layout.get().is_fullscreen() || destination->layout.get().is_fullscreen()) {
    return op_refused("cannot place a column in or out of a fullscreen strip");
  }
  const auto source_display = source->display();
  if (!source_display) return op_refused("source has no display");
  const auto destination_display = destination->display();
  if (!destination_display) return op_refused("destination has no display");
  const bool same_display = *source_display == *destination_display;
  if (same_display && op.space != source->layout.get().id) {
    return op_refused("cannot change native Spaces on the same display");
  }

  // 8., 9. The displays, each showing its Space.
  auto source_item = params.displays.get(*source_display);
  if (!source_item) return op_refused("source display is gone");
  auto destination_item = params.displays.get(*destination_display);
  if (!destination_item) return op_refused("destination display is gone");
  const auto& [from_display, from_dock] = *source_item;
  const manager::Display& to_display = std::get<0>(*destination_item);
  if (!shows_space(params, from_display, source->layout.get().id)) return op_refused("source native Space is not shown");
  if (!same_display && !shows_space(params, to_display, op.space)) {
    return op_refused("destination native Space is not shown");
  }

  // 10. The column.
  const auto from = source->layout.get().index_of(window);
  std::optional<Column> column;
  if (from) {
    if (auto copy = source->layout.get().get(*from)) column = std::move(*copy);
  }
  if (!column) return op_refused("source column is gone");

  // 11. The focus goes with the column only from the active strip.
  std::optional<ecs::Entity> moving_focus = source->active ? state.tracked_focus : std::nullopt;
  if (moving_focus && !column->holds(*moving_focus)) moving_focus.reset();

  // 12. Within one strip.
  if (source->entity == destination->entity) {
    if (op.index >= source->layout.get().columns.size()) return op_refused("column index is outside the destination");
    if (op.index == *from) return {};
    auto strip = params.strips.get(source->entity);
    if (!strip) return op_refused("source workspace is gone");
    std::get<1>(*strip)->move_column(*from, static_cast<std::size_t>(op.index));
    if (moving_focus) state.kept_visible = moving_focus;
    state.changed = true;
    return {};
  }

  // 13. Into another strip.
  const LayoutStrip& source_layout = source->layout.get();
  std::optional<ecs::Entity> neighbour;
  if (moving_focus) {
    neighbour = source_layout.left_neighbour(*moving_focus);
    if (!neighbour) neighbour = source_layout.right_neighbour(*moving_focus);
  }
  const std::optional<std::int32_t> width = column_width(params, *column);
  bool left_of_focus = false;
  if (state.tracked_focus && source->active && !source->returning) {
    const auto focus_column = source_layout.index_of(*state.tracked_focus);
    left_of_focus = focus_column && *focus_column > *from;
  }
  const IRect usable = manager::actual_display_bounds(from_display, from_dock, *params.config);
  const bool needs_parking =
      !destination->active && !destination->returning && !params.selected.contains(destination->entity);

  auto both = params.strips.get_many(source->entity, destination->entity);
  if (!both) return op_refused("source or destination workspace is gone");
  if (!LayoutStrip::move_column_to(*std::get<1>(both->first), *from, *std::get<1>(both->second),
                                   static_cast<std::size_t>(op.index))) {
    return op_refused("invalid destination column slot");
  }

  // The source strip keeps the focused column where it was on screen.
  if (left_of_focus && width && *width > 0) {
    const bool free = source->manual_offset || params.config->auto_center();
    shift_strip_right(*source, *width, free, usable.min.x);
  }

  // A hidden destination row is parked once per run.
  if (needs_parking && std::ranges::find(state.parked, destination->entity) == state.parked.end()) {
    state.parked.push_back(destination->entity);
    const Position current = destination->position.get();
    commands.entity(destination->entity)
        .insert(PreviousStripPosition{{current.x, current.y}, std::nullopt})
        .remove<Scrolling, RepositionMarker>();
    *destination->position =
        Position{sub_i32(to_display.bounds.max.x, kParkingInset), sub_i32(to_display.bounds.max.y, kParkingInset)};
  }

  if (moving_focus) {
    state.kept_visible.reset();
    state.focus_request = DeferredFocus{neighbour, false};
    state.tracked_focus = neighbour;
  }

  // Columns that change display are sized again once the run is over.
  if (!same_display) {
    const std::int32_t usable_width = usable.width();
    std::optional<double> ratio;
    if (width && usable_width > 0) ratio = static_cast<double>(*width) / usable_width;
    for (ecs::Entity member : column->windows()) state.moved.try_emplace(member, MovedWindow{ratio, *source_display});
  }
  state.changed = true;
  return {};
}

}  // namespace lumvik
