// The width and height commands: preset and step resizing, explicit widths, full width, the
// height of stack rows and equal rows. They only ask for sizes (resize_entity); the layout
// re-lays the strip out.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"

namespace lumvik::commands {

namespace {

// Presets closer than this to the current fraction are passed over.
constexpr double kPresetTolerance = 0.05;
// The fraction of every preset resize when the list is empty.
constexpr double kEmptyPresetFraction = 0.5;
// The smallest height of a row after a height command, and of two rows before one.
constexpr std::int32_t kMinRowHeight = 200;
// Twice kMinRowHeight, so the clamp in the vertical resize has a valid range: with a total of at
// least 400, the upper bound total - 200 is never below the lower bound 200, which std::clamp
// requires.
constexpr std::int32_t kMinPairHeight = 400;

// The next preset past the current fraction `r` in the direction of `change`.
double preset_fraction(std::span<const double> presets, double r, SizeChange change, bool cycle) {
  // Must come first, because front() and back() below are undefined on an empty list.
  if (presets.empty()) return kEmptyPresetFraction;
  if (change == SizeChange::Grow) {
    // Takes the first match in list order, so it is the nearest larger preset only if the list is
    // ascending. With presets 0.25, 0.5, 0.75 and r = 0.48, the value 0.5 is not above 0.53 and is
    // passed over, so 0.75 is returned.
    for (const double value : presets) {
      if (value > r + kPresetTolerance) return value;
    }
    // Nothing larger is left: cycling wraps to the first preset, otherwise the last one is the end
    // stop.
    return cycle ? presets.front() : presets.back();
  }
  // Shrinking walks the same list backwards, so the first match is the nearest smaller preset,
  // again for an ascending list.
  for (auto it = presets.rbegin(); it != presets.rend(); ++it) {
    if (*it < r - kPresetTolerance) return *it;
  }
  return cycle ? presets.back() : presets.front();
}

// Holds both the window's Bounds and the size it is heading for; the two differ while a requested
// resize is still pending.
struct Geometry {
  Bounds bounds;
  std::int32_t width = 0;  // the pending target width, else the Bounds width
  std::int32_t height = 0;  // the pending target height, else the Bounds height
};

// Prefers the size of a pending resize, so a command repeated before the first one has taken
// effect continues from the target and not from the old size. Gives nullopt when the query has no
// item for the window.
std::optional<Geometry> geometry_of(const WindowGeometryQuery& geometry, ecs::Entity window) {
  auto item = geometry.get(window);
  if (!item) return std::nullopt;
  const auto& [layout, position, bounds, ratio, reposition, resize] = *item;
  return Geometry{bounds, resize != nullptr ? resize->width : bounds.width,
                  resize != nullptr ? resize->height : bounds.height};
}

// The window's stack column in the strip, when it is in one.
const Column::Stack* stack_of(const LayoutStrip& strip, ecs::Entity window) {
  // Null means either that the strip does not hold the window or that its column is not a stack.
  // The pointer refers into the strip's own columns, so it must not be kept across a change to
  // them.
  const auto index = strip.index_of(window);
  if (!index) return nullptr;
  return strip.columns[*index].as_stack();
}

// Every window of the rows gets `width` with its own Bounds height.
void resize_rows_to_width(WindowCommandParams& p, std::span<const StackCell> rows, std::int32_t width,
                          std::optional<ecs::Entity> except) {
  for (const StackCell& row : rows) {
    for (const ecs::Entity window : row.windows()) {
      // An empty `except` compares unequal to every entity, so then no window is skipped.
      if (window == except) continue;
      if (auto g = geometry_of(p.geometry, window)) resize_entity(p.commands, window, {width, g->bounds.height});
    }
  }
}

// Counterpart of resize_rows_to_width for a single row: every window gets the same height and
// keeps its own Bounds width.
void resize_rows_to_height(WindowCommandParams& p, std::span<const ecs::Entity> windows, std::int32_t height) {
  for (const ecs::Entity window : windows) {
    if (auto g = geometry_of(p.geometry, window)) resize_entity(p.commands, window, {g->bounds.width, height});
  }
}

}  // namespace

// Turns the command into a fraction f of the usable width, converts that to pixels and requests it
// for the focused window and, in a stack, for the other windows of its column. Every early return
// comes before the first change to a component or size.
void resize_window_handler(WindowCommandParams p, ActiveWorkspace workspace,
                           ecs::MessageWriter<LayoutOpsProcessed> processed) {
  const std::optional<Operation> op = next_window_command(
      *p.inbox, {kOperation<Operation::Resize>, kOperation<Operation::ResizeStep>, kOperation<Operation::SetWidth>});
  if (!op) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  const auto g = geometry_of(p.geometry, *focused);
  if (!g) return;
  const IRect usable = manager::actual_display_bounds(workspace.active_display(), workspace.dock(), *p.config);
  const std::int32_t usable_width = usable.width();
  // No usable width leaves nothing to measure a fraction against.
  if (usable_width <= 0) return;
  // An explicit width ends the full-width state. If the marker stayed, the next full-width command
  // would take its restore branch instead of widening the window.
  if (p.full_width.contains(*focused)) p.commands.entity(*focused).remove<FullWidthMarker>();

  // Measured from the pending target width when there is one, so quick repeated steps add up.
  const double r = static_cast<double>(g->width) / usable_width;
  const config::Config::Snapshot options = p.config->load();
  double f = r;
  if (const auto* resize = std::get_if<Operation::Resize>(&op->value)) {
    f = preset_fraction(options->preset_column_widths(), r, resize->change, options->window_resize_cycle());
  } else if (const auto* step = std::get_if<Operation::ResizeStep>(&op->value)) {
    const double s = options->window_resize_step();
    // The limits never push the window against the requested direction. With s = 0.1, growing from
    // 0.95 stops at 1.0, while a window already at 1.2 stays at 1.2. Shrinking from 0.15 stops at
    // 0.1, one step, while a window at 0.05 stays at 0.05.
    f = step->change == SizeChange::Grow ? std::min(r + s, std::max(r, 1.0)) : std::max(r - s, std::min(r, s));
  } else {
    const double ratio = std::get<Operation::SetWidth>(op->value).ratio;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // ratios; isfinite then refuses infinity.
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return;
    f = ratio;
  }
  const std::int32_t width = round_i32(f * usable_width);

  // The windows of a stack share one column, so they take the new width too. The focused window is
  // excepted here because it gets its own request just below.
  if (const Column::Stack* stack = stack_of(workspace.layout(), *focused)) {
    resize_rows_to_width(p, stack->rows, width, *focused);
  }
  resize_entity(p.commands, *focused, {width, g->bounds.height});
  reshuffle_around(p.commands, *focused);
  if (std::holds_alternative<Operation::SetWidth>(op->value)) processed.write(LayoutOpsProcessed{});
}

// Works as a toggle: the presence of FullWidthMarker decides between restoring the earlier width
// and widening the window, and the marker carries the fraction needed for the way back.
void full_width_handler(WindowCommandParams p, ActiveWorkspaceMut workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::FullWidth>})) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  const auto& [display, display_entity, dock] = *workspace.display;
  const IRect usable = manager::actual_display_bounds(display.get(), dock, *p.config);
  // No usable width leaves nothing to measure a fraction against.
  if (usable.width() <= 0) return;

  if (auto marker = p.full_width.get(*focused)) {
    // The saved value is a fraction and not pixels, so it is applied to the usable width of now:
    // 0.5 saved on a width of 2000 restores 800 on a width of 1600.
    const double fraction = (*marker).previous_ratio;
    p.commands.entity(*focused).remove<FullWidthMarker>();
    resize_entity(p.commands, *focused, {round_i32(fraction * usable.width()), usable.height()});
    reshuffle_around(p.commands, *focused);
    return;
  }
  LayoutStrip& strip = *std::get<0>(*workspace.strip);
  // The window is about to get the whole usable height, which leaves no room for other rows, so it
  // is taken out of its stack first.
  if (const auto index = strip.index_of(*focused); index && strip.columns[*index].is_stack()) {
    (void)strip.unstack(*focused);
  }
  const auto g = geometry_of(p.geometry, *focused);
  // Without a known geometry, half the usable width is remembered as the width to return to.
  const double fraction = g ? static_cast<double>(g->width) / usable.width() : 0.5;
  if (p.commands.contains(*focused)) p.commands.entity(*focused).insert(FullWidthMarker{fraction});
  resize_entity(p.commands, *focused, {usable.width(), usable.height()});
  reshuffle_around(p.commands, *focused);
}

// Moves height between the focused window's row and one neighbouring row. The sum of the two stays
// the same, so other rows of the stack are not touched.
void resize_window_vertical_handler(WindowCommandParams p, ActiveWorkspace workspace) {
  const std::optional<Operation> op =
      next_window_command(*p.inbox, {kOperation<Operation::ResizeVertical>, kOperation<Operation::ResizeVerticalStep>});
  if (!op) return;
  const auto focused = focused_window(p.focused);
  if (!focused) return;
  const LayoutStrip& strip = workspace.layout();
  if (strip.shown_index_contains(*focused)) return;
  const Column::Stack* stack = stack_of(strip, *focused);
  if (stack == nullptr) return;
  const auto& rows = stack->rows;
  const auto k = std::find_if(rows.begin(), rows.end(), [&](const StackCell& row) { return row.holds(*focused); });
  if (k == rows.end() || rows.size() < 2) return;
  // The partner is the following row, or the preceding one when the focused row is last. The size
  // check above guarantees that one of them exists.
  const auto partner = std::next(k) != rows.end() ? std::next(k) : std::prev(k);
  // The first window of each row stands for the height of the whole row.
  const auto first = k->first_window();
  const auto second = partner->first_window();
  if (!first || !second) return;
  const auto hf = geometry_of(p.geometry, *first);
  const auto hn = geometry_of(p.geometry, *second);
  if (!hf || !hn) return;
  const std::int32_t total = add_i32(hf->height, hn->height);
  if (total < kMinPairHeight) return;
  const IRect usable = manager::actual_display_bounds(workspace.active_display(), workspace.dock(), *p.config);
  const std::int32_t usable_height = usable.height();
  // No usable height leaves nothing to measure a fraction against.
  if (usable_height <= 0) return;

  const double r = static_cast<double>(hf->height) / usable_height;
  const config::Config::Snapshot options = p.config->load();
  double f = r;
  if (const auto* preset = std::get_if<Operation::ResizeVertical>(&op->value)) {
    f = preset_fraction(options->preset_stack_heights(), r, preset->change, options->window_resize_cycle());
  } else {
    const double s = options->window_resize_step();
    const SizeChange change = std::get<Operation::ResizeVerticalStep>(op->value).change;
    // Shrinking has a floor of 0 here, not one step as for widths, because the clamp below raises
    // the result to kMinRowHeight anyway.
    f = change == SizeChange::Grow ? std::min(r + s, std::max(r, 1.0)) : std::max(r - s, std::min(r, 0.0));
  }
  // Leaves both rows at least 200. With a total of 700 and a usable height of 1000, f = 0.75 asks
  // for 750, which is cut to 500, and the partner gets the remaining 200.
  const std::int32_t height = std::clamp(round_i32(f * usable_height), kMinRowHeight, sub_i32(total, kMinRowHeight));
  resize_rows_to_height(p, k->windows(), height);
  resize_rows_to_height(p, partner->windows(), sub_i32(total, height));
}

void equalize_handler(ecs::Single<ecs::Entity, ecs::With<FocusedMarker>, ecs::With<Window>> focused,
                      WindowCommandParams p, ActiveWorkspace workspace) {
  if (!next_window_command(*p.inbox, {kOperation<Operation::Equalize>})) return;
  const ecs::Entity window = *focused;
  const LayoutStrip& strip = workspace.layout();
  if (strip.shown_index_contains(window)) return;
  const Column::Stack* stack = stack_of(strip, window);
  if (stack == nullptr || stack->rows.empty()) return;
  const IRect usable = manager::actual_display_bounds(workspace.active_display(), workspace.dock(), *p.config);
  // No usable height leaves nothing to share out.
  if (usable.height() <= 0) return;
  // Integer division rounds down, so 1000 over three rows gives 333 each and leaves 1 over. The
  // test for empty rows above keeps the divisor from being zero.
  const std::int32_t height = usable.height() / static_cast<std::int32_t>(stack->rows.size());
  for (const StackCell& row : stack->rows) resize_rows_to_height(p, row.windows(), height);
}

}  // namespace lumvik::commands
