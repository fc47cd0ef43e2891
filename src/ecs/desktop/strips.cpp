// The strips that follow native Desktop changes: the strip of a Space, settling on a Space,
// and new strips for Spaces that have none.
#include <algorithm>
#include <utility>
#include <vector>
#include <variant>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/desktop.h"
#include "src/ecs/layout_systems.h"

namespace lumvik {

namespace {

using manager::spaces::Census;
using manager::spaces::CensusSpace;

// Linear search by display id. The pointer refers to the component itself, so it is for use within
// the running system and must not be stored.
std::optional<std::pair<ecs::Entity, const manager::Display*>> display_entity(DesktopDisplayQuery& displays,
                                                                               DisplayId id) {
  for (auto [entity, display, active] : displays) {
    if (display.id == id) return std::pair{entity, &display};
  }
  return std::nullopt;
}

LayoutStrip empty_strip(SpaceId space) {
  LayoutStrip strip;
  strip.id = space;
  return strip;
}

}  // namespace

// Picks one strip when a Space has several: a selected strip wins over an unselected one, and
// otherwise the lowest virtual_index wins. With index 0 unselected and index 2 selected the result
// is 2; with neither selected it is 0. Equal candidates keep the one met first. With
// skip_fullscreen, fullscreen strips are not considered, so the result can be empty although the
// Space has a strip.
std::optional<ecs::Entity> strip_of_space(DesktopStripQuery& strips, SpaceId space, bool skip_fullscreen) {
  std::optional<ecs::Entity> best;
  bool best_selected = false;
  std::uint32_t best_index = 0;
  for (auto [entity, strip, active, selected] : strips) {
    const LayoutStrip& s = strip.get();
    if (s.id != space || (skip_fullscreen && s.is_fullscreen())) continue;
    const bool better = !best || (selected && !best_selected) ||
                        (selected == best_selected && s.virtual_index < best_index);
    if (better) {
      best = entity;
      best_selected = selected;
      best_index = s.virtual_index;
    }
  }
  return best;
}

// Makes the Space the active one in the layout and focuses a window there. It marks the display,
// then takes one of three ways: mark the existing strip, spawn an empty one, or pass the change on
// as an event.
void settle_on_space(SpaceId space, std::optional<ecs::Entity> focus, const Census& census, DesktopWorld& world,
                     ecs::Commands& commands) {
  const CensusSpace* in_census = find_census_space(census, space);
  std::optional<std::pair<ecs::Entity, const manager::Display*>> display;
  // Stays empty when the census does not know the Space or no entity has that display, which rules
  // out spawning a strip below.
  if (in_census != nullptr) display = display_entity(world.displays, in_census->display_id);
  if (display) {
    auto item = world.displays.get(display->first);
    if (item && !std::get<2>(*item)) commands.entity(display->first).insert(ActiveDisplayMarker{});
  }
  std::optional<ecs::Entity> candidate;
  // The requested window may have been closed in the meantime; then it is dropped and the strip's
  // first column is used instead.
  if (focus && world.windows.contains(*focus)) candidate = focus;

  std::optional<ecs::Entity> to_focus = candidate;
  if (auto strip = strip_of_space(world.strips, space)) {
    auto item = world.strips.get(*strip);
    if (item) {
      auto [entity, layout, active, selected] = *item;
      const std::optional<ecs::Entity> first = layout.get().column_head(0);
      if (!active && commands.contains(*strip)) commands.entity(*strip).insert(ActiveWorkspaceMarker{});
      // The head of the first column is only a fallback, so a focus given by the caller is kept.
      if (!to_focus) to_focus = first;
    }
  } else if (in_census != nullptr && is_ordinary_desktop(*in_census) && display) {
    // A new strip holds no windows, so after this only the caller's window can receive the focus.
    spawn_layout_strip(commands, empty_strip(space), display_frame(*display->second).min, display->first, true);
  } else {
    // No strip and no way to build one, for example a fullscreen Space. A synthesized
    // SpaceCurrentChanged hands the Space to the code that handles real Space changes.
    commands.trigger(SynthesizedEvent{Event{Event::SpaceCurrentChanged{space}}});
  }
  if (!to_focus) return;
  // The marker is taken off first and the focus is queued after it, so the window no longer counts
  // as focused when focus_entity takes effect.
  if (auto window = world.windows.get(*to_focus); window && std::get<2>(*window)) {
    commands.entity(*to_focus).remove<FocusedMarker>();
  }
  focus_entity(commands, *to_focus, true);
}

// On success the strip's content is moved out and the caller must not read it again. On false,
// when the display has no entity, the strip is untouched.
bool spawn_strip_for_display(LayoutStrip& strip, DisplayId display, DesktopDisplayQuery& displays,
                             ecs::Commands& commands) {
  auto found = display_entity(displays, display);
  if (!found) return false;
  spawn_layout_strip(commands, std::move(strip), display_frame(*found->second).min, found->first, false);
  return true;
}

// Does nothing if some strip has this Space id already, fullscreen or not, so it can be called
// again for the same Space without adding a second strip.
void ensure_space_strip(SpaceId space, DisplayId display, DesktopWorld& world, ecs::Commands& commands) {
  for (auto [entity, strip, active, selected] : world.strips) {
    if (strip.get().id == space) return;
  }
  LayoutStrip strip = empty_strip(space);
  spawn_strip_for_display(strip, display, world.displays, commands);
}

// Moves the columns of all strips of one Space into a strip of the target Space and returns the
// head of the first moved column, for the caller to focus. The emptied source strips are not
// despawned here. An empty result means that nothing was moved.
std::optional<ecs::Entity> fold_space_strips(SpaceId from, SpaceId target_space, DisplayId display,
                                             std::string_view what, DesktopWorld& world, ecs::Commands& commands) {
  std::vector<std::pair<std::uint32_t, ecs::Entity>> folded;
  bool any_columns = false;
  for (auto [entity, strip, active, selected] : world.strips) {
    if (strip.get().id != from) continue;
    folded.emplace_back(strip.get().virtual_index, entity);
    any_columns = any_columns || !strip.get().columns.empty();
  }
  // The query's order says nothing about the rows, so they are sorted by virtual_index: rows 2, 0,
  // 1 are merged as 0, 1, 2.
  std::stable_sort(folded.begin(), folded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::optional<ecs::Entity> target = strip_of_space(world.strips, target_space);
  // This has to come before the merge, which empties the sources. Once their columns were taken
  // there would be no strip to put them back into. Strips without columns need no destination, so
  // they do not trigger the refusal.
  if (any_columns && !target && !display_entity(world.displays, display)) {
    logging::warn(kDesktopTarget, "no display {} to take the windows of {} {}; leaving them in place", display, what,
                  from);
    return std::nullopt;
  }
  LayoutStrip merged = empty_strip(target_space);
  for (const auto& [index, entity] : folded) {
    auto item = world.strips.get(entity);
    if (!item || std::get<1>(*item).get().columns.empty()) continue;
    append_strip(merged, *std::get<1>(*item));
  }
  // Read now, because both ways below empty the merged strip.
  const std::optional<ecs::Entity> first = merged.column_head(0);
  if (merged.columns.empty()) return first;
  if (target) {
    // The target's own columns stay in front and the folded ones follow, so a target [A] and
    // folded [B, C] give [A, B, C].
    if (auto item = world.strips.get(*target)) append_strip(*std::get<1>(*item), merged);
  } else {
    spawn_strip_for_display(merged, display, world.displays, commands);
  }
  return first;
}

// Moves the columns and tab stacks over and leaves the source empty, with its id and row
// unchanged. The two must be different strips, because pushing into the vector being walked would
// invalidate the loop. merge leaves a stack behind when the destination already has its key; the
// clear then discards it, so the destination's entry wins.
void append_strip(LayoutStrip& destination, LayoutStrip& source) {
  for (Column& column : source.columns) destination.columns.push_back(std::move(column));
  source.columns.clear();
  destination.tabbed_stacks.merge(source.tabbed_stacks);
  source.tabbed_stacks.clear();
}

}  // namespace lumvik
