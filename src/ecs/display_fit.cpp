// Strips fitted to where their displays now are, and the rows of a Space tidied.
#include <algorithm>
#include <vector>

#include "ecs/commands.h"
#include "src/ecs/commands.h"
#include "src/ecs/display_orphans.h"
#include "src/ecs/layout.h"
#include "src/manager/display.h"
#include "src/numeric.h"

namespace lumvik {

namespace {

// A snapshot of one row, taken so that rows can be despawned without a query running over them.
// The flags tell what the row had before the tidying.
struct RowRecord {
  ecs::Entity strip;
  std::size_t columns = 0;
  std::uint32_t virtual_index = 0;
  bool active = false;
  bool selected = false;
  std::optional<ecs::Entity> display;
};

std::optional<ecs::Entity> parent_of(const ecs::World& world, ecs::Entity entity) {
  const auto* parent = world.get<ecs::ChildOf>(entity);
  return parent == nullptr ? std::nullopt : std::optional<ecs::Entity>(parent->parent);
}

IVec2 shifted(IVec2 point, IVec2 delta) { return {add_i32(point.x, delta.x), add_i32(point.y, delta.y)}; }

}  // namespace

// Leaves the Space's rows numbered from 0 without gaps. If some row has columns, the empty ones
// go: an empty row 0 with filled rows 1 and 3 ends as rows 0 and 1. If all are empty, one
// survives, provided a row has a parent. Native fullscreen strips are not counted as rows.
void reposition_on_display(ecs::World& world, std::uint64_t space) {
  std::vector<RowRecord> rows;
  for (auto [entity, strip, active, selected, parent] :
       world.query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Has<SelectedVirtualMarker>,
                   ecs::Opt<const ecs::ChildOf&>, ecs::Without<NativeFullscreenMarker>>()) {
    if (strip.id != space) continue;
    rows.push_back({entity, strip.columns.size(), strip.virtual_index, active, selected,
                    parent == nullptr ? std::nullopt : std::optional<ecs::Entity>(parent->parent)});
  }
  if (rows.empty()) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RowRecord& a, const RowRecord& b) { return a.virtual_index < b.virtual_index; });
  bool lost_active = false;
  bool lost_selected = false;
  const auto drop = [&](const RowRecord& row) {
    // The markers vanish with the entity, so what the dropped rows carried is remembered here and
    // handed to the surviving first row.
    lost_active = lost_active || row.active;
    lost_selected = lost_selected || row.selected;
    world.despawn(row.strip);
  };
  const auto renumber = [&](ecs::Entity strip, std::uint32_t index) {
    if (LayoutStrip* layout = world.get_mut<LayoutStrip>(strip)) layout->virtual_index = index;
  };

  if (std::any_of(rows.begin(), rows.end(), [](const RowRecord& r) { return r.columns > 0; })) {
    std::vector<RowRecord> kept;
    for (const RowRecord& row : rows) {
      if (row.columns > 0) {
        kept.push_back(row);
      } else {
        drop(row);
      }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) renumber(kept[i].strip, static_cast<std::uint32_t>(i));
    const bool any_selected = std::any_of(kept.begin(), kept.end(), [&](const RowRecord& r) {
      return world.has<SelectedVirtualMarker>(r.strip);
    });
    // The first row is shown when a marker was lost or no kept row is selected; if a kept row is
    // still selected and nothing was lost, positions are left alone. It becomes active only if a
    // dropped row was.
    if (!kept.empty() && (lost_selected || lost_active || !any_selected)) {
      show_strip_on_display(world, kept.front().strip, kept.front().display, true, lost_active);
    }
    return;
  }
  const auto with_display = std::find_if(rows.begin(), rows.end(), [](const RowRecord& r) { return r.display; });
  if (with_display != rows.end()) {
    const RowRecord first = rows.front();
    for (std::size_t i = 1; i < rows.size(); ++i) drop(rows[i]);
    renumber(first.strip, 0);
    show_strip_on_display(world, first.strip, first.display, lost_selected, lost_active);
    return;
  }
  // No row has a parent to be shown on, so the Space ends without rows, and a later `land` spawns
  // a fresh row 0.
  for (const RowRecord& row : rows) world.despawn(row.strip);
}

void show_strip_on_display(ecs::World& world, ecs::Entity strip, std::optional<ecs::Entity> display, bool select,
                           bool activate) {
  if (!world.contains(strip)) return;
  // This component is what marks a strip as parked (see `fit_strip_to_display`), so it must go, or
  // the next fit would send the shown strip back to the corner.
  world.remove<PreviousStripPosition>(strip);
  if (display) {
    if (const auto* d = world.get<manager::Display>(*display)) {
      const IVec2 origin = layout_origin(*d);
      if (Position* position = world.get_mut<Position>(strip)) {
        *position = {origin.x, origin.y};
      } else {
        world.insert(strip, Position{origin.x, origin.y});
      }
    }
  }
  // The markers are added even without a usable display; only the position is then left as it was.
  if (select) world.insert(strip, SelectedVirtualMarker{});
  if (activate) world.insert(strip, ActiveWorkspaceMarker{});
}

// With `old_rect` the strip moves along with its display and keeps its scroll offset: from an old
// min of (0, 25) to an origin of (0, 38), a strip at (-400, 25) goes to (-400, 38). Without it the
// strip starts anew at the origin. Does nothing for a strip whose parent is not a display.
void fit_strip_to_display(ecs::World& world, ecs::Commands& commands, ecs::Entity strip,
                          std::optional<IRect> old_rect, std::optional<ecs::Entity> focused) {
  const std::optional<ecs::Entity> display = parent_of(world, strip);
  const manager::Display* d = display ? world.get<manager::Display>(*display) : nullptr;
  if (d == nullptr) return;
  const IVec2 origin = layout_origin(*d);
  const IVec2 parked = parked_corner(*d);

  // Taking the component off consumes the ratios, so they are applied once and a later fit doesn't
  // resize the windows again.
  if (auto widths = world.take<OrphanedWindowWidths>(strip)) restore_orphaned_widths(world, commands, *display, widths->widths);
  if (!old_rect) world.remove<ManualStripOffset>(strip);
  const bool is_parked = world.has<PreviousStripPosition>(strip);
  const IVec2 delta = old_rect ? IVec2{sub_i32(origin.x, old_rect->min.x), sub_i32(origin.y, old_rect->min.y)} : IVec2{};
  // Parked comes first: a parked strip goes to the new corner whatever the old rectangle was, and
  // its saved origin is adjusted separately below.
  const auto target_of = [&](IVec2 current) { return is_parked ? parked : old_rect ? shifted(current, delta) : origin; };

  if (const Position* position = world.get<Position>(strip)) {
    const IVec2 target = target_of({position->x, position->y});
    // Written only when the value differs, so that an unmoved strip isn't touched.
    if (target != IVec2{position->x, position->y}) *world.get_mut<Position>(strip) = {target.x, target.y};
  }
  if (PreviousStripPosition* saved = world.get_mut<PreviousStripPosition>(strip)) {
    saved->origin = old_rect ? shifted(saved->origin, delta) : origin;
  }
  // A move under way still aims at the old place and would carry the strip back there, so its
  // target is converted by the same rule.
  if (RepositionMarker* pending = world.get_mut<RepositionMarker>(strip)) {
    const IVec2 target = target_of({pending->x, pending->y});
    *pending = {target.x, target.y};
  }
  LayoutStrip* layout = world.get_mut<LayoutStrip>(strip);
  if (layout == nullptr) return;
  const std::vector<ecs::Entity> windows = layout->all_windows();
  if (focused && std::find(windows.begin(), windows.end(), *focused) != windows.end() && world.contains(*focused)) {
    world.insert(*focused, EnsureVisibleMarker{true});
  }
  for (ecs::Entity window : windows) {
    // The results are dropped on purpose: nothing is written, and the mutable access serves only
    // to flag the windows' positions as changed. Removing these calls as unused would lose that.
    world.get_mut<LayoutPosition>(window);
    world.get_mut<Position>(window);
  }
}

void restore_orphaned_widths(ecs::World& world, ecs::Commands& commands, ecs::Entity display,
                             const WindowWidthRatios& widths) {
  const manager::Display* d = world.get<manager::Display>(display);
  if (d == nullptr) return;
  const IRect usable =
      manager::actual_display_bounds(*d, world.get<DockPosition>(display), world.resource<config::Config>());
  const std::int32_t w = usable.width();
  // Without usable width each ratio would give a width of zero or less, so the windows keep their
  // sizes.
  if (w <= 0) return;
  for (const auto& [window, ratio] : widths) {
    if (!world.contains(window) || world.has<Unmanaged>(window)) continue;
    const Bounds* bounds = world.get<Bounds>(window);
    if (bounds == nullptr) continue;
    const ResizeMarker* pending = world.get<ResizeMarker>(window);
    // A pending height is carried over, since the new request would otherwise put the old height
    // back. Only the width follows the ratio: 0.5 on a usable width of 1920 gives 960.
    const std::int32_t height = pending != nullptr ? pending->height : bounds->height;
    resize_entity(commands, window, {round_i32(ratio * static_cast<double>(w)), height});
  }
}

}  // namespace lumvik
