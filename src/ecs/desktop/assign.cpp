// The assign command: all windows of one application process bound to every Desktop, to one
// Desktop, or back to none, through the window server's process assignment.
#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/command_context.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

using manager::spaces::Census;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using manager::spaces::ProcessSpaceAssignment;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;

// The process's windows with Desktop membership, in the order of its window list; the first
// membership error ends the walk.
std::expected<std::vector<PidDesktopWindow>, std::string> pid_desktop_windows(manager::spaces::DesktopBridge& bridge,
                                                                              std::int32_t pid, const Census& census) {
  std::vector<PidDesktopWindow> items;
  for (WindowId window : bridge.windows_of_pid(pid)) {
    auto membership = window_desktop_membership(bridge, window, census);
    if (!membership) return std::unexpected(fmt::format("pid {}: {}", pid, membership.error()));
    // A membership read can succeed and still be empty. Such a window is skipped without an error,
    // so the result may be an empty list, which the caller has to handle itself.
    if (!*membership) continue;
    items.push_back(PidDesktopWindow{window, (*membership)->display,
                                     std::set<SpaceId>((*membership)->spaces.begin(), (*membership)->spaces.end())});
  }
  return items;
}

// The current Space of the display, when it is one of its Spaces.
const CensusSpace* current_space_of(const CensusDisplay& display) {
  for (const CensusSpace& s : display.spaces) {
    // The returned pointer points into `display`, so it is valid only while the census that holds
    // the display is alive.
    if (s.space_id == display.current_space) return &s;
  }
  return nullptr;
}

}  // namespace

// Resolves the process, reads a fresh census and collects the process's windows, then branches on
// the target. In each branch the bridge has to accept the assignment before any strip, marker or
// focus is touched, so a refusal leaves the entities as they were. Registering the operation comes
// last and hands over the window placement to be checked.
void DesktopCommandContext::assign(const DesktopOperation::Assign& op) {
  std::optional<std::int32_t> pid;
  if (op.pid) {
    // A pid that was given but is not positive does not fall back to the focused window: with 0,
    // `pid` stays empty and the command is refused below.
    if (*op.pid > 0) pid = op.pid;
  } else if (auto focused = focused_window()) {
    if (auto item = p.windows.get(*focused)) {
      if (auto owner = std::get<0>(*item)->pid(); owner && *owner > 0) pid = *owner;
    }
  }
  if (!pid) {
    logging::warn(kDesktopAssignTarget, "desktop assign: unable to resolve positive process pid");
    return;
  }
  auto step = census_step("desktop assign");
  if (!step) return;
  // Both names refer into `step`, and the display and Space pointers taken further down point into
  // that same census, so `step` has to stay alive until the end of the method.
  const auto& [active, census] = *step;
  auto walked = pid_desktop_windows(bridge, *pid, census);
  // A single failed membership read refuses the whole command, because a partial list would leave
  // some of the process's windows out of the strip updates and the final check.
  if (!walked) {
    logging::warn(kDesktopAssignTarget, "desktop assign refused: {}", walked.error());
    return;
  }
  const std::vector<PidDesktopWindow>& items = *walked;
  if (items.empty()) {
    logging::warn(kDesktopAssignTarget, "desktop assign refused: {}",
                  fmt::format("pid {} has no managed Desktop windows", *pid));
    return;
  }
  std::vector<WindowId> ids;
  for (const PidDesktopWindow& item : items) ids.push_back(item.window);

  if (std::holds_alternative<AppAssignment::All>(op.target.value)) {
    if (!log_result(fmt::format("desktop assign all for pid {}", *pid),
                    bridge.assign_process_to_space(*pid, ProcessSpaceAssignment{ProcessSpaceAssignment::AllSpaces{}}))) {
      return;
    }
    std::vector<std::pair<WindowId, DisplayId>> expected;
    for (const PidDesktopWindow& item : items) {
      expected.emplace_back(item.window, item.display);
      // A window without an entity has already been added to `expected`, so it still takes part in
      // the check although there is no strip or marker to update for it.
      const std::optional<ecs::Entity> entity = find_window_entity(p.windows, item.window);
      if (!entity) continue;
      const ecs::Entity one[] = {*entity};
      detach_windows_from_strips(one, std::nullopt);
      // Once out of the strips, the window needs an `Unmanaged` reason as well as the sticky
      // marker, since the two together describe a floating window shown on every Space.
      if (p.commands.contains(*entity)) p.commands.entity(*entity).insert(StickyWindowMarker{}, Unmanaged::Floating);
    }
    register_op(fmt::format("assign pid {} to all desktops", *pid), Check{Check::OnEveryDesktop{std::move(expected)}});
    return;
  }
  if (std::holds_alternative<AppAssignment::This>(op.target.value)) {
    const CensusDisplay* display = find_census_display(census, active);
    const CensusSpace* current = display == nullptr ? nullptr : current_space_of(*display);
    // The current Space may be something other than a Desktop, for example a full-screen one;
    // `assign_pid_to_desktop` makes that check and logs the refusal.
    if (current != nullptr) assign_pid_to_desktop(*pid, *current, items);
    return;
  }
  if (const auto* desktop = std::get_if<AppAssignment::Desktop>(&op.target.value)) {
    const std::optional<CensusSpace> target = resolve_desktop_target(census, active, desktop->target, false);
    if (!target) {
      logging::debug(kDesktopAssignTarget, "desktop assign target {} not found", debug_string(desktop->target));
      return;
    }
    assign_pid_to_desktop(*pid, *target, items);
    return;
  }
  // none: the windows keep their Spaces, and the sticky ones end up on their display's current
  // Desktop alone.
  const std::map<WindowId, bool> sticky = bridge.window_stickiness(ids);
  // What each window should end up on once the assignment is cleared. With current Space 4, a
  // sticky window listed on {3, 4, 5} is expected on {4}, while a window that is not sticky and
  // sits on {3} is expected on {3}.
  std::vector<std::pair<WindowId, std::set<SpaceId>>> expected;
  std::vector<WindowId> formerly_sticky;
  for (const PidDesktopWindow& item : items) {
    const CensusDisplay* display = find_census_display(census, item.display);
    if (display == nullptr) return;
    auto it = sticky.find(item.window);
    // A window missing from the stickiness answer counts as not sticky and keeps its Spaces.
    if (it != sticky.end() && it->second) {
      const CensusSpace* current = current_space_of(*display);
      // The loop finishes for all windows before the bridge is called, so one sticky window on a
      // display whose current Space is unsuitable stops the command with nothing changed.
      if (current == nullptr || !is_ordinary_desktop(*current)) {
        logging::warn(kDesktopAssignTarget,
                      "desktop assign none refused: current space on display {} is not a Desktop", item.display);
        return;
      }
      expected.emplace_back(item.window, std::set<SpaceId>{current->space_id});
      formerly_sticky.push_back(item.window);
    } else {
      expected.emplace_back(item.window, item.spaces);
    }
  }
  if (!log_result(fmt::format("desktop assign clear for pid {}", *pid),
                  bridge.assign_process_to_space(*pid, ProcessSpaceAssignment{ProcessSpaceAssignment::NoSpace{}}))) {
    return;
  }
  // Only the pin is dropped here. The sticky markers are left to the `ClearStickyMarkers`
  // follow-up registered with the operation below.
  for (WindowId window : formerly_sticky) {
    if (auto entity = find_window_entity(p.windows, window); entity && p.commands.contains(*entity)) {
      p.commands.entity(*entity).remove<PinnedDesktopWindow>();
    }
  }
  register_op(fmt::format("clear desktop assignment for pid {}", *pid),
              Check{Check::WindowSpaces{std::move(expected), formerly_sticky}},
              FollowUp{FollowUp::ClearStickyMarkers{formerly_sticky}});
}

// Common path for the current Desktop and for a named one. After the checks and the bridge call it
// records the focus and which windows are tiled, places the tiled ones group by group, drops the
// moved windows from the focus history, and finally repairs the focus if it left the user's view.
void DesktopCommandContext::assign_pid_to_desktop(std::int32_t pid, const CensusSpace& target,
                                                  const std::vector<PidDesktopWindow>& items) {
  if (!is_ordinary_desktop(target)) {
    logging::warn(kDesktopAssignTarget, "desktop assign refused: space {} is not a Desktop", target.space_id);
    return;
  }
  // One window on another display is enough to refuse: with windows on displays 1, 1 and 2 and a
  // target on display 1, nothing is assigned.
  if (std::any_of(items.begin(), items.end(),
                  [&](const PidDesktopWindow& item) { return item.display != target.display_id; })) {
    logging::warn(kDesktopAssignTarget, "desktop assign refused: pid {} has windows on another display than {}", pid,
                  target.display_id);
    return;
  }
  if (!log_result(fmt::format("desktop assign pid {} -> {}", pid, target.space_id),
                  bridge.assign_process_to_space(pid, ProcessSpaceAssignment{ProcessSpaceAssignment::Space{target.space_id}}))) {
    return;
  }
  // Taken before any window is placed, because the later comparisons need the window that had the
  // focus when the command ran.
  const std::optional<ecs::Entity> focused = focused_window();
  struct Resolved {
    ecs::Entity entity;
    bool managed = false;
  };
  std::vector<Resolved> resolved;
  for (const PidDesktopWindow& item : items) {
    const std::optional<ecs::Entity> entity = find_window_entity(p.windows, item.window);
    if (!entity) continue;
    auto window = get_window(p.windows, *entity);
    if (!window) continue;
    // The tiled state of all windows is recorded before the first one is placed, so moving one
    // group cannot change how a later window is treated.
    resolved.push_back(Resolved{*entity, std::get<3>(*window) == nullptr});
  }
  // Stays false when there is no active strip. When true, the focused window is going to the Space
  // the user already sees, so the focus is left alone.
  bool user_is_there = false;
  if (auto strip = active_strip()) {
    if (auto item = p.world.strips.get(*strip)) user_is_there = std::get<1>(*item).get().id == target.space_id;
  }
  // Keeps a group from being placed twice. If A and B travel together, A's turn places both and
  // adds both here; B's turn then only clears its own markers and moves on.
  std::set<ecs::Entity> handled;
  std::optional<ecs::Entity> next_focus;
  for (const Resolved& window : resolved) {
    if (p.commands.contains(window.entity)) {
      p.commands.entity(window.entity).remove<PinnedDesktopWindow>();
      p.commands.entity(window.entity).remove<StickyWindowMarker>();
    }
    // A window outside the strips has no column to move, but it is still recorded so that the
    // history and focus steps below cover it.
    if (!window.managed) {
      handled.insert(window.entity);
      continue;
    }
    if (handled.contains(window.entity)) continue;
    const WindowMoveGroup group = window_move_group(window.entity);
    place_windows_on_desktop(window.entity, target.space_id, target.display_id, group);
    if (focused == window.entity && !user_is_there) next_focus = group.next_focus;
    handled.insert(group.windows.begin(), group.windows.end());
  }
  if (p.history) {
    for (ecs::Entity window : handled) forget(window);
  }
  if (focused && handled.contains(*focused) && !user_is_there) refocus_after_windows_left(*focused, next_focus);
  // Built from `items` and not from `resolved`, so windows without an entity are checked too.
  std::vector<WindowId> ids;
  for (const PidDesktopWindow& item : items) ids.push_back(item.window);
  register_op(fmt::format("assign pid {} to desktop {}", pid, target.space_id),
              Check{Check::WindowsOnSpaces{std::move(ids), {target.space_id}}});
}

}  // namespace lumvik
