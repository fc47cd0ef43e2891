// Showing a Desktop and carrying windows to another one: the strips, the focus and the focus
// history follow at once; the census confirms later. Also the destruction of Desktops.
#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/command_context.h"

namespace lumvik {

namespace {

using manager::spaces::Census;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;

// The nearest ordinary Desktop before `index` in the display's list, else the nearest after.
std::optional<SpaceId> neighbour_desktop(const CensusDisplay& display, std::size_t index) {
  // The test reads i before lowering it, so the unsigned counter never wraps: index 2 tries 1 and
  // then 0, and index 0 skips the loop.
  for (std::size_t i = index; i-- > 0;) {
    if (is_ordinary_desktop(display.spaces[i])) return display.spaces[i].space_id;
  }
  // Reached only when no ordinary Desktop lies before the index. With ordinary Desktops 4, 5 and 6
  // in the list, index 0 gives 5 while index 1 gives 4. The Space at the index itself is not a
  // candidate.
  for (std::size_t i = index + 1; i < display.spaces.size(); ++i) {
    if (is_ordinary_desktop(display.spaces[i])) return display.spaces[i].space_id;
  }
  return std::nullopt;
}

// Positions count all Spaces of the display, not just ordinary Desktops, because neighbour_desktop
// walks the same full list.
std::optional<std::size_t> index_on_display(const CensusDisplay& display, SpaceId space) {
  for (std::size_t i = 0; i < display.spaces.size(); ++i) {
    if (display.spaces[i].space_id == space) return i;
  }
  return std::nullopt;
}

}  // namespace

// ---- shared steps ------------------------------------------------------------------------

const CensusDisplay* find_census_display(const Census& census, DisplayId display) {
  // The result points into the caller's census, so it holds only as long as that census lives
  // unchanged.
  for (const CensusDisplay& d : census) {
    if (d.display_id == display) return &d;
  }
  return nullptr;
}

// Builds the hide list that goes to show_space: each Space of the display but `keep`, ordinary
// Desktop or not, in census order. A display the census doesn't hold gives an empty list.
std::vector<SpaceId> other_spaces_of_display(const Census& census, SpaceId keep, DisplayId display) {
  std::vector<SpaceId> out;
  const CensusDisplay* d = find_census_display(census, display);
  if (d == nullptr) return out;
  for (const CensusSpace& s : d->spaces) {
    if (s.space_id != keep) out.push_back(s.space_id);
  }
  return out;
}

std::string window_id_list(std::span<const WindowId> windows) { return fmt::format("[{}]", fmt::join(windows, ", ")); }

// On false the direct callers here return before they touch the history, the strips or the queue.
bool DesktopCommandContext::log_result(std::string_view label, const manager::spaces::BridgeResult<void>& result) {
  return log_desktop_op_result(label, result, bridge, p.census, *p.bridge_state, &p.commands);
}

// Adds the change at the back of the queue and marks it as started by the user, which decides
// later whether a timeout flashes the controls.
void DesktopCommandContext::register_op(std::string label, DesktopOpCheck check,
                                        std::optional<DesktopFollowUp> follow_up) {
  register_desktop_op(*p.pending, PendingDesktopOp(std::move(label), std::move(check), std::move(follow_up), true));
}

std::optional<ecs::Entity> DesktopCommandContext::focused_window() {
  for (auto [entity, window, focused, sticky] : p.world.windows) {
    if (focused) return entity;
  }
  return std::nullopt;
}

// Gives nothing both for no entity and for an entity the window query doesn't hold.
std::optional<WindowId> DesktopCommandContext::window_id_of(std::optional<ecs::Entity> window) {
  if (!window) return std::nullopt;
  auto item = p.windows.get(*window);
  if (!item) return std::nullopt;
  return std::get<0>(*item)->id();
}

std::optional<ecs::Entity> DesktopCommandContext::active_strip() {
  for (auto [entity, strip, active, selected] : p.world.strips) {
    if (active) return entity;
  }
  return std::nullopt;
}

bool DesktopCommandContext::display_entity_exists(DisplayId display) {
  for (auto [entity, d, active] : p.world.displays) {
    if (d.id == display) return true;
  }
  return false;
}

// The history is optional; without it there is nothing to forget.
void DesktopCommandContext::forget(ecs::Entity window) {
  if (p.history) (*p.history)->forget(window);
}

// ---- showing a Desktop -------------------------------------------------------------------

bool DesktopCommandContext::focus_desktop(const CensusSpace& target, const Census& census, DisplayId active,
                                          std::optional<ecs::Entity> focus, std::optional<ecs::Entity> remember) {
  // The Desktop is already current on the active display, so no bridge call is made and nothing is
  // queued; only the focus moves. A Space that is current on another display takes the longer way
  // below.
  if (target.active && target.display_id == active) {
    if (focus) focus_entity(p.commands, *focus, true);
    return true;
  }
  const CensusDisplay* display = find_census_display(census, target.display_id);
  if (display == nullptr) return false;
  const std::vector<SpaceId> hide = other_spaces_of_display(census, target.space_id, target.display_id);
  if (!log_result(fmt::format("desktop focus {}", target.space_id),
                  bridge.show_space(display->identifier, target.space_id, hide))) {
    return false;
  }
  // The entry is filed under the strip that is active now, so this must come before anything
  // activates the target's strip. A refused switch has already returned and leaves the history
  // alone.
  remember_focus_before_switch(remember);
  const std::optional<ecs::Entity> to_focus = focus ? focus : focus_target_on_space(target.space_id);
  // A newer activation on a display replaces the one still waiting there.
  std::erase_if(p.pending->queue, [&](const PendingDesktopOp& op) {
    // Only plain switches are dropped. A SpaceActive check that carries DestroyVacated stays,
    // since its follow-up still has a Desktop to destroy.
    const auto* check = std::get_if<Check::SpaceActive>(&op.check.value);
    if (check == nullptr || !op.follow_up || !std::holds_alternative<FollowUp::SettleOnSpace>(op.follow_up->value)) {
      return false;
    }
    // After quick switches to Desktops 2 and then 3 of one display, the op for 2 goes; otherwise
    // it could hold the head of the queue until its timeout while 3 waits behind it. A Space the
    // census doesn't hold has no known display, and its op is dropped as well.
    const CensusSpace* space = find_census_space(census, check->space);
    return space == nullptr || space->display_id == target.display_id;
  });
  // Queued after the clean-up above, because this new op would meet its condition too.
  register_op(fmt::format("activate space {}", target.space_id), Check{Check::SpaceActive{target.space_id}},
              FollowUp{FollowUp::SettleOnSpace{target.space_id, to_focus}});
  return true;
}

// With `stay` the view remains on the old Desktop and only the focus moves on; otherwise the view
// follows the windows to `target`. The check built here wants each window on the target Space and
// on no other.
void DesktopCommandContext::send_windows_to_desktop(bool stay, ecs::Entity moved,
                                                    std::optional<ecs::Entity> next_focus, std::vector<WindowId> ids,
                                                    const CensusSpace& target, const Census& census,
                                                    DisplayId active) {
  // The text is made first because the next statement moves the ids into the check.
  const std::string list = window_id_list(ids);
  Check check{Check::WindowsOnSpaces{std::move(ids), {target.space_id}}};
  if (stay) {
    register_op(fmt::format("send windows {} to {}", list, target.space_id), std::move(check));
    refocus_after_windows_left(moved, next_focus);
    return;
  }
  // The moved window gets the focus on the target, while `next_focus` is what the old Desktop
  // remembers for a later return.
  const bool ok = focus_desktop(target, census, active, moved, next_focus);
  // focus_desktop also returns true when it had nothing to switch, so its first test is repeated
  // here to tell that case from a real switch.
  const bool already_there = target.active && target.display_id == active;
  // A real switch has queued its own SpaceActive op, and that one stands for the whole move. When
  // the Desktop was already shown, or the switch failed, no op was queued and the windows' own
  // check is registered below.
  if (ok && !already_there) return;
  register_op(fmt::format("move windows {} to {}", list, target.space_id), std::move(check));
  // The view did not change, so the focus has to go to a window that stays behind.
  if (!ok) refocus_after_windows_left(moved, next_focus);
}

// ---- moving windows ----------------------------------------------------------------------

WindowMoveGroup DesktopCommandContext::window_move_group(ecs::Entity window) {
  // Must run before the windows are detached, since the tab shape and the next focus are read from
  // the strip that still holds them.
  WindowMoveGroup group;
  for (auto [entity, strip, active, selected] : p.world.strips) {
    const LayoutStrip& layout = strip.get();
    if (!layout.contains(window)) continue;
    // A shape brings its own list of windows and they all travel together; without one the group
    // is this window alone.
    group.shape = layout.tab_shape_of(window);
    if (group.shape) {
      std::visit([&](const auto& shape) { group.windows = shape.windows; }, group.shape->value);
    } else {
      group.windows = {window};
    }
    std::optional<ecs::Entity> opener;
    if (auto from = p.openers.get(window)) opener = (*from).opener;
    group.next_focus = layout.next_focus_candidate(window, opener);
    group.managed = true;
    return group;
  }
  // The window is in no strip, so it goes alone, with no shape and no next focus. It counts as
  // managed only if the query still holds it and it carries no Unmanaged component.
  group.windows = {window};
  auto item = get_window(p.windows, window);
  group.managed = item && std::get<3>(*item) == nullptr;
  return group;
}

void DesktopCommandContext::place_windows_on_desktop(ecs::Entity window, SpaceId space, DisplayId display,
                                                     const WindowMoveGroup& group) {
  if (!group.managed) return;
  const std::optional<ecs::Entity> target = strip_of_space(p.world.strips, space);
  // Tested before anything is detached, so giving up leaves the strips as they were. A missing
  // strip alone is no obstacle, because one can be spawned as long as the display has an entity.
  if (!target && !display_entity_exists(display)) {
    // Without a strip to take them the windows keep their place in the model.
    logging::warn(kDesktopTarget, "no display {} for the windows moved to space {}; leaving them in their strips",
                  display, space);
    return;
  }
  // The target strip is passed as the one to keep, so windows already in it are not pulled out
  // before they are placed.
  detach_windows_from_strips(group.windows, target);
  if (target) {
    if (auto item = p.world.strips.get(*target)) std::get<1>(*item)->place_with_shape(window, group.shape);
    return;
  }
  // The Space has no strip yet, so one is filled here first and then spawned with the windows
  // already in it.
  LayoutStrip strip;
  strip.id = space;
  strip.place_with_shape(window, group.shape);
  spawn_strip_for_display(strip, display, p.world.displays, p.commands);
}

void DesktopCommandContext::detach_windows_from_strips(std::span<const ecs::Entity> windows,
                                                       std::optional<ecs::Entity> keep) {
  // Read once before the loops, so the same focused window is used for all strips and windows.
  const std::optional<ecs::Entity> focused = focused_window();
  for (auto item : p.removable) {
    if (keep && std::get<0>(item) == *keep) continue;
    for (ecs::Entity window : windows) {
      if (!std::get<1>(item).get().contains(window)) continue;
      compensate_strip_offset(item, window, focused, p.geometry, p.layout_displays, *p.config);
    }
  }
}

void DesktopCommandContext::remember_focus_before_switch(std::optional<ecs::Entity> window) {
  if (!p.history) return;
  const std::optional<ecs::Entity> strip_entity = active_strip();
  if (!strip_entity) return;
  auto strip_item = p.world.strips.get(*strip_entity);
  if (!strip_item) return;
  const LayoutStrip& strip = std::get<1>(*strip_item).get();
  // The head of the first column stands in when `window` can't be used. An empty strip has none,
  // and then nothing is recorded for it.
  const std::optional<ecs::Entity> head = strip.column_head(0);
  std::optional<ecs::Entity> tiled;
  std::optional<ecs::Entity> floating;
  if (!window) {
    tiled = head;
  } else if (auto item = p.windows.get(*window); !item) {
    // The query can't tell whether this entity is tiled or floating, so membership in the strip
    // decides: if held, it counts as tiled.
    tiled = strip.contains(*window) ? window : head;
  } else {
    const Unmanaged* unmanaged = std::get<3>(*item);
    const bool is_floating = unmanaged != nullptr && *unmanaged == Unmanaged::Floating;
    // A window in the strip that is unmanaged but not floating sets neither value, so the history
    // stays as it is.
    if (strip.contains(*window)) {
      if (unmanaged == nullptr) tiled = window;
      if (is_floating) floating = window;
    } else if (is_floating) {
      floating = window;
    } else {
      // A window that is neither in this strip nor floating belongs elsewhere and must not be
      // remembered for this Space.
      tiled = head;
    }
  }
  FocusHistory& history = **p.history;
  if (tiled) history.record_managed(strip.id, *tiled);
  if (floating) history.record_floating(strip.id, *floating);
}

// Tries in turn the focus saved with the strip, the tiled window from the history, the head of the
// first column and the floating window from the history. The first two count only while the strip
// holds them: with 8 saved, 9 remembered and a strip of 10 and 9, the result is 9.
std::optional<ecs::Entity> DesktopCommandContext::focus_target_on_space(SpaceId space) {
  std::optional<ecs::Entity> remembered_floating;
  std::optional<ecs::Entity> remembered_tiled;
  if (p.history) {
    const FocusHistory& history = p.history->get();
    if (auto it = history.spaces.find(space); it != history.spaces.end()) {
      remembered_floating = it->second.floating;
      remembered_tiled = it->second.managed;
    }
  }
  const std::optional<ecs::Entity> strip_entity = strip_of_space(p.world.strips, space, false);
  // Without a strip no tiled window can be checked, so only the floating one is left.
  if (!strip_entity) return remembered_floating;
  auto item = p.world.strips.get(*strip_entity);
  if (!item) return remembered_floating;
  const LayoutStrip& strip = std::get<1>(*item).get();
  if (auto previous = p.previous.get(*strip_entity)) {
    const std::optional<ecs::Entity> saved = (*previous).focus;
    if (saved && strip.contains(*saved)) return saved;
  }
  if (remembered_tiled && strip.contains(*remembered_tiled)) return remembered_tiled;
  if (auto head = strip.column_head(0)) return head;
  return remembered_floating;
}

// Prefers the given successor, then the head of the active strip's first column.
void DesktopCommandContext::refocus_after_windows_left(ecs::Entity moved, std::optional<ecs::Entity> next_focus) {
  if (next_focus) {
    focus_entity(p.commands, *next_focus, true);
    return;
  }
  if (auto strip = active_strip()) {
    if (auto item = p.world.strips.get(*strip)) {
      if (auto head = std::get<1>(*item).get().column_head(0)) {
        focus_entity(p.commands, *head, true);
        return;
      }
    }
  }
  // Nothing is left to focus, so the moved window at least stops counting as focused. Its entity
  // may be gone by now, hence the test.
  if (p.commands.contains(moved)) p.commands.entity(moved).remove<FocusedMarker>();
}

// ---- destroying Desktops -----------------------------------------------------------------

void DesktopCommandContext::vacate_desktop(const CensusSpace& doomed, const CensusDisplay& display, DisplayId active,
                                           const Census& census, std::vector<WindowId> windows) {
  // First half of destroying a Desktop that must be left first: here only a neighbour is shown,
  // and the destruction waits in the follow-up until the census confirms the switch. With no other
  // ordinary Desktop on the display the request is refused.
  const std::optional<std::size_t> index = index_on_display(display, doomed.space_id);
  const std::optional<SpaceId> neighbour = index ? neighbour_desktop(display, *index) : std::nullopt;
  if (!neighbour) {
    logging::warn(kDesktopLifecycleTarget, "desktop destroy refused: no neighbor Desktop found for {}",
                  doomed.space_id);
    return;
  }
  const std::vector<SpaceId> hide = other_spaces_of_display(census, *neighbour, display.display_id);
  if (!log_result(fmt::format("desktop destroy switch to {}", *neighbour),
                  bridge.show_space(display.identifier, *neighbour, hide))) {
    return;
  }
  const std::optional<ecs::Entity> focus = focus_target_on_space(*neighbour);
  // The follow-up carries all that the second half needs, including the windows for the later
  // SpaceGone check and whether this display was the active one.
  register_op(fmt::format("vacate desktop {} -> {}", doomed.space_id, *neighbour),
              Check{Check::SpaceActive{*neighbour}},
              FollowUp{FollowUp::DestroyVacated{std::move(windows), doomed.space_id, *neighbour, focus,
                                                display.display_id, display.display_id == active}});
}

void DesktopCommandContext::destroy_desktop(const CensusSpace& doomed, const CensusDisplay& display,
                                            std::vector<WindowId> windows) {
  if (!log_result(fmt::format("desktop destroy {}", doomed.space_id), bridge.destroy_space(doomed.space_id))) return;
  std::optional<SpaceId> neighbour;
  const CensusSpace* current = nullptr;
  // The doomed Desktop's strips go to the Desktop now shown on the display if that is an ordinary
  // one and survives. With Desktops 1, 2, 3 and 3 current, destroying 1 folds into 3, though 2 is
  // nearer. Otherwise the nearest neighbour is taken.
  for (const CensusSpace& s : display.spaces) {
    if (s.space_id == display.current_space) current = &s;
  }
  if (current != nullptr && is_ordinary_desktop(*current) && current->space_id != doomed.space_id) {
    neighbour = current->space_id;
  } else if (auto index = index_on_display(display, doomed.space_id)) {
    neighbour = neighbour_desktop(display, *index);
  }
  // With no neighbour the strips are not folded here, but the op is still queued to confirm that
  // the Space is gone.
  if (neighbour) {
    fold_space_strips(doomed.space_id, *neighbour, display.display_id, "destroyed space", p.world, p.commands);
  }
  register_op(fmt::format("destroy desktop {}", doomed.space_id), Check{Check::SpaceGone{windows, doomed.space_id}},
              FollowUp{FollowUp::ForgetDestroyed{doomed.space_id}});
}

}  // namespace lumvik
