// The desktop commands on the focused window (move, send, pin, unpin), the checks they share,
// and the pinned windows that join Desktops created later.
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
using manager::spaces::SpaceKind;
using Check = DesktopOpCheck;

// Only these three window layers are accepted for moving and pinning; a window on layer 1, for
// example, is refused.
bool manageable_layer(std::int32_t layer) { return layer == 0 || layer == 3 || layer == 8; }

std::string not_manageable(WindowId window) {
  return fmt::format("window {} is not a manageable application window", window);
}

// The check of a window that sits on one Space that is not an ordinary Desktop: it may leave
// another application window's single-tile fullscreen Space on the destination's display.
std::expected<void, std::string> check_fullscreen_panel(manager::spaces::DesktopBridge& bridge, WindowId window,
                                                        SpaceId space, const CensusSpace& destination,
                                                        const Census& census) {
  const std::string unsupported = fmt::format("window {} is on a fullscreen or unsupported Space", window);
  const CensusSpace* s = find_census_space(census, space);
  const auto* fullscreen = s == nullptr ? nullptr : std::get_if<SpaceKind::Fullscreen>(&s->kind.value);
  // Every part must hold: the Space is a fullscreen one with a known owner, it has a single tile,
  // the owner is not the window itself, and the Space lies on the destination's display. A Space
  // unknown to the census fails as well.
  if (fullscreen == nullptr || !fullscreen->window || !fullscreen->single_tile ||
      static_cast<WindowId>(*fullscreen->window) == window || s->display_id != destination.display_id) {
    return std::unexpected(unsupported);
  }
  const auto owner = static_cast<WindowId>(*fullscreen->window);
  auto associated = bridge.associated_windows(window);
  if (!associated) return std::unexpected(fmt::format("associated windows for {}: {}", window, associated.error()));
  // A window tied to the fullscreen owner must not be pulled away from it. Failing to read the
  // association is refused too, since the tie could not be ruled out.
  if (std::find(associated->begin(), associated->end(), owner) != associated->end()) {
    return std::unexpected(fmt::format("window {} is associated with fullscreen owner {}", window, owner));
  }
  return {};
}

}  // namespace

// The result has three outcomes: an error is a refusal, true means the window is already on the
// destination and nowhere else, and false means it can be moved. For destination 5, Spaces {5}
// give true, while {4} and {4, 5} give false.
std::expected<bool, std::string> check_window_movable(manager::spaces::DesktopBridge& bridge, WindowId window,
                                                      const CensusSpace& destination, const Census& census) {
  if (!is_ordinary_desktop(destination)) {
    return std::unexpected(fmt::format("destination space {} is not a Desktop", destination.space_id));
  }
  const auto info = bridge.window_info(window);
  if (!info || !manageable_layer(info->layer)) return std::unexpected(not_manageable(window));
  auto spaces = bridge.spaces_for_windows(window);
  if (!spaces) return std::unexpected(fmt::format("reading spaces for window {}: {}", window, spaces.error()));
  if (spaces->empty()) return std::unexpected(fmt::format("window {} has no managed Space membership", window));
  const std::optional<bool> sticky = bridge.is_window_sticky(window);
  if (sticky == true) return std::unexpected(fmt::format("window {} is sticky (0x800) and cannot be moved", window));
  // An unreadable tag is tolerated on a single Space. On several Spaces the window might well be
  // sticky, so it is refused.
  if (!sticky && spaces->size() > 1) {
    return std::unexpected(fmt::format("cannot verify sticky tag on multi-Space window {}", window));
  }
  for (SpaceId space : *spaces) {
    const CensusSpace* s = find_census_space(census, space);
    // A Space that the census does not list counts as not ordinary and falls into the stricter
    // path.
    if (s != nullptr && is_ordinary_desktop(*s)) continue;
    // The fullscreen exception is meant for a window on that one Space alone; a mix such as a
    // Desktop plus a fullscreen Space is refused outright.
    if (spaces->size() > 1) return std::unexpected(fmt::format("window {} is on a fullscreen or unsupported Space", window));
    if (auto panel = check_fullscreen_panel(bridge, window, space, destination, census); !panel) {
      return std::unexpected(panel.error());
    }
    break;
  }
  return spaces->size() == 1 && spaces->front() == destination.space_id;
}

// Tells which display the window belongs to and which of its Desktops it is on. An empty optional
// means that it has no Space at all, which callers must tell apart from an error.
std::expected<std::optional<WindowDesktopMembership>, std::string> window_desktop_membership(
    manager::spaces::DesktopBridge& bridge, WindowId window, const Census& census) {
  auto spaces = bridge.spaces_for_windows(window);
  if (!spaces) return std::unexpected(fmt::format("reading spaces for window {}: {}", window, spaces.error()));
  if (spaces->empty()) return std::nullopt;
  const CensusSpace* first = find_census_space(census, spaces->front());
  if (first == nullptr) {
    return std::unexpected(fmt::format("window {} space {} missing from census", window, spaces->front()));
  }
  // The first Space settles the display and the rest must agree: Desktops 3 and 4 of one display
  // pass, but 3 there and 9 on another display are an error.
  const DisplayId display = first->display_id;
  for (SpaceId space : *spaces) {
    const CensusSpace* s = find_census_space(census, space);
    if (s == nullptr || !is_ordinary_desktop(*s) || s->display_id != display) {
      return std::unexpected(
          fmt::format("window {} is not exclusively on ordinary Desktops of display {}", window, display));
    }
  }
  return WindowDesktopMembership{display, std::move(*spaces)};
}

// Adds the window to the ordinary Desktops it is missing from, one call per Space, and stops at
// the first failure. Spaces reached before that stay in the result: for Desktops 3, 4 and 5 with
// the window on 3, a failure on 5 gives added {4} and failed set. Nothing is rolled back, so
// callers must look at both fields.
DesktopAddResult add_windows_to_desktop(WindowId window, std::span<const CensusSpace> spaces,
                                        std::span<const SpaceId> already_on, manager::spaces::DesktopBridge& bridge,
                                        DesktopBridgeState& state, ecs::Commands* commands, std::string_view label) {
  DesktopAddResult result;
  const WindowId one[] = {window};
  for (const CensusSpace& space : spaces) {
    if (!is_ordinary_desktop(space)) continue;
    if (std::find(already_on.begin(), already_on.end(), space.space_id) != already_on.end()) continue;
    auto added = bridge.add_windows_to_space(one, space.space_id, false);
    if (added) {
      result.added.push_back(space.space_id);
      continue;
    }
    const BridgeError& e = added.error();
    // An unsupported call would fail for the next window as well, so it disables the native
    // desktops as a whole. Other errors are only logged. The rules and the auto-join pass null
    // commands and therefore show no flash.
    if (e.kind == BridgeError::Kind::Unsupported) {
      disable_native_desktops(state, fmt::format("{}: {}", label, e.message));
      if (commands != nullptr) flash_desktop_controls_unavailable(state, *commands);
    } else {
      logging::warn(kDesktopTarget, "{} failed adding {} to {}: {}", label, window, space.space_id, e);
    }
    result.failed = true;
    // An error does not prove that nothing happened; this flag tells the caller to read the census
    // again.
    result.may_have_applied = e.may_have_applied;
    return result;
  }
  return result;
}

// ---- move and send -----------------------------------------------------------------------

void DesktopCommandContext::move_window(const DesktopOperation::MoveWindow& op) {
  // All checks come before the single bridge call, and the strips and focus history change only
  // after that call succeeds. A refusal at any point therefore leaves both the window server and
  // the layout as they were.
  const std::optional<ecs::Entity> focused = focused_window();
  if (!focused) {
    logging::debug(kDesktopOpsTarget, "desktop move/send: no focused window");
    return;
  }
  auto step = census_step("desktop move");
  if (!step) return;
  const auto& [active, census] = *step;
  const std::optional<CensusSpace> destination = resolve_desktop_target(census, active, op.target, false);
  if (!destination) {
    logging::debug(kDesktopOpsTarget, "desktop move target {} out of range or not found", debug_string(op.target));
    return;
  }
  // The command acts on the whole move group of the focused window, not just on that window.
  // Members without a window are left out with a warning, and an empty list ends the command.
  WindowMoveGroup group = window_move_group(*focused);
  std::vector<WindowId> ids;
  for (ecs::Entity member : group.windows) {
    if (auto item = p.windows.get(member)) {
      ids.push_back(std::get<0>(*item)->id());
    } else {
      logging::warn(kDesktopOpsTarget, "unable to find window: {}", member);
    }
  }
  if (ids.empty()) return;
  bool all_there = true;
  for (WindowId id : ids) {
    // One member that cannot move stops the command for the group, so a group is not torn apart
    // between Desktops.
    auto movable = check_window_movable(bridge, id, *destination, census);
    if (!movable) {
      logging::warn(kDesktopOpsTarget, "desktop move refused: {}", movable.error());
      return;
    }
    // True only if each member is solely on the destination. With one there and one elsewhere it
    // is false, and all ids go into the move.
    all_there = all_there && *movable;
  }
  const bool stay = op.move_focus == MoveFocus::Stay;
  // There is nothing to move, so the command comes down to following the window to its Desktop, or
  // to nothing at all when the focus is to stay.
  if (all_there) {
    if (!stay) focus_desktop(*destination, census, active, focused, focused);
    return;
  }
  if (!log_result(fmt::format("desktop move to {}", destination->space_id),
                  bridge.move_windows_to_space(ids, destination->space_id))) {
    return;
  }
  // Done only now that the window server has accepted the move, so the strips do not show a window
  // on a Desktop it never reached.
  place_windows_on_desktop(*focused, destination->space_id, destination->display_id, group);
  if (p.history) {
    for (ecs::Entity member : group.windows) forget(member);
    // The focused window is forgotten separately, whether or not the group lists it.
    forget(*focused);
  }
  send_windows_to_desktop(stay, *focused, group.next_focus, std::move(ids), *destination, census, active);
}

// ---- pin and unpin -----------------------------------------------------------------------

void DesktopCommandContext::mark_window_pinned(ecs::Entity window, PinnedDesktopWindow::Scope scope,
                                               DisplayId display) {
  // The window leaves its strips before it is marked floating; otherwise a column would go on
  // reserving space for it.
  const ecs::Entity one[] = {window};
  detach_windows_from_strips(one, std::nullopt);
  if (!p.commands.contains(window)) return;
  p.commands.entity(window).insert(StickyWindowMarker{}, Unmanaged::Floating);
  p.commands.entity(window).insert(PinnedDesktopWindow{scope, display});
}

// Pins the focused window to one more Desktop or to all Desktops of its display. The bridge is
// changed first, then the window is marked, and last a check for the expected Spaces is
// registered. Each refusal returns before the window is marked.
void DesktopCommandContext::pin(const DesktopOperation::Pin& op) {
  const std::optional<ecs::Entity> focused = focused_window();
  const std::optional<WindowId> focused_id = window_id_of(focused);
  if (!focused_id) {
    logging::debug(kDesktopPinTarget, "desktop pin: no focused window");
    return;
  }
  const WindowId id = *focused_id;
  auto step = census_step("desktop pin");
  if (!step) return;
  const auto& [active, census] = *step;
  const bool all = std::holds_alternative<DesktopAssignTarget::All>(op.target.value);
  // The window server already shows such a window on every Space. Pinning to all then needs just
  // the markers, with no bridge call, no PinnedDesktopWindow and no check, while pinning to a
  // single Desktop cannot be met and is refused.
  if (bridge.is_window_sticky(id) == true) {
    if (all) {
      const ecs::Entity one[] = {*focused};
      detach_windows_from_strips(one, std::nullopt);
      if (p.commands.contains(*focused)) p.commands.entity(*focused).insert(StickyWindowMarker{}, Unmanaged::Floating);
    } else {
      logging::warn(kDesktopPinTarget, "desktop pin refused: window {} already carries OS sticky tag (0x800)", id);
    }
    return;
  }
  const auto info = bridge.window_info(id);
  if (!info || !manageable_layer(info->layer)) {
    logging::warn(kDesktopPinTarget, "desktop pin refused: {}", not_manageable(id));
    return;
  }
  // Stricter than a move: a window on a fullscreen Space, or spread over two displays, cannot be
  // pinned, because a pin belongs to exactly one display.
  auto membership = window_desktop_membership(bridge, id, census);
  if (!membership || !*membership) {
    logging::warn(kDesktopPinTarget, "desktop pin refused: {}",
                  membership ? fmt::format("window {} has no managed Space membership", id) : membership.error());
    return;
  }
  const DisplayId display = (*membership)->display;
  const std::vector<SpaceId>& spaces = (*membership)->spaces;
  // Starts from the Spaces the window is on now, since pinning only adds memberships and takes
  // none away.
  std::set<SpaceId> expected(spaces.begin(), spaces.end());
  if (const auto* one = std::get_if<DesktopAssignTarget::Desktop>(&op.target.value)) {
    const std::optional<CensusSpace> target = resolve_desktop_target(census, active, one->target, false);
    if (!target) {
      logging::debug(kDesktopPinTarget, "desktop pin target {} not found", debug_string(one->target));
      return;
    }
    if (!is_ordinary_desktop(*target) || target->display_id != display) {
      logging::warn(kDesktopPinTarget, "desktop pin refused: target {} must be a Desktop on display {}",
                    target->space_id, display);
      return;
    }
    // A pin to the only Desktop the window is on would change nothing, so the window stays managed
    // and gets no marker.
    if (spaces.size() == 1 && spaces.front() == target->space_id) {
      logging::debug(kDesktopPinTarget, "desktop pin: window {} is already solely on desktop {}", id, target->space_id);
      return;
    }
    // On {3} with target 5 the window is added to 5 and expected on {3, 5}. On {3, 4} with target
    // 4 no call is needed, yet the window is still marked as pinned.
    if (!expected.contains(target->space_id)) {
      const WindowId ids[] = {id};
      if (!log_result(fmt::format("desktop pin adding {} to {}", id, target->space_id),
                      bridge.add_windows_to_space(ids, target->space_id, false))) {
        return;
      }
    }
    // The Fixed scope keeps auto_join_pinned_windows from spreading this window to Desktops
    // created later.
    mark_window_pinned(*focused, PinnedDesktopWindow::Scope::Fixed, display);
    expected.insert(target->space_id);
    register_op(fmt::format("pin window {} to desktop {}", id, target->space_id),
                Check{Check::WindowsOnSpaces{{id}, std::move(expected)}});
    return;
  }
  const CensusDisplay* on = find_census_display(census, display);
  if (on == nullptr) return;
  // The commands are passed along here, so a user who asked for the pin sees the notice if the
  // bridge turns out to be unsupported.
  const DesktopAddResult added =
      add_windows_to_desktop(id, on->spaces, spaces, bridge, *p.bridge_state, &p.commands, "desktop pin all");
  if (added.may_have_applied) refresh_desktop_census(bridge, p.census);
  // A partial success still counts as a pin, but with the Fixed scope below. Only a window that
  // gained nothing and sits on a single Space is left unmarked.
  if (added.failed && added.added.empty() && spaces.size() < 2) return;
  mark_window_pinned(*focused, added.failed ? PinnedDesktopWindow::Scope::Fixed : PinnedDesktopWindow::Scope::EveryDesktop,
                     display);
  expected.insert(added.added.begin(), added.added.end());
  register_op(fmt::format("pin window {} to all desktops on display {}", id, display),
              Check{Check::WindowsOnSpaces{{id}, std::move(expected)}});
}

// Brings the focused window back to a single Desktop: the one now showing on the active display,
// which need not be the one it was pinned from.
void DesktopCommandContext::unpin() {
  const std::optional<ecs::Entity> focused = focused_window();
  const std::optional<WindowId> id = window_id_of(focused);
  if (!id) {
    logging::debug(kDesktopPinTarget, "desktop unpin: no focused window");
    return;
  }
  // This tag comes from the window server and not from a pin made here, so moving the window
  // between Spaces would not remove it.
  if (bridge.is_window_sticky(*id) == true) {
    logging::warn(kDesktopPinTarget, "desktop unpin refused: window {} is sticky (0x800); use desktop assign none", *id);
    return;
  }
  auto step = census_step("desktop unpin");
  if (!step) return;
  const auto& [active, census] = *step;
  const CensusDisplay* display = find_census_display(census, active);
  const CensusSpace* current = display == nullptr ? nullptr : find_census_space(census, display->current_space);
  // The current Space must be known, lie on the active display and be an ordinary Desktop; with a
  // fullscreen Space in front the command is refused, as there is no Desktop to land on.
  if (current == nullptr || current->display_id != active || !is_ordinary_desktop(*current)) {
    logging::warn(kDesktopPinTarget, "desktop unpin refused: active Space is not an ordinary Desktop");
    return;
  }
  const SpaceId space = current->space_id;
  const WindowId ids[] = {*id};
  // Moving to one Space replaces all memberships: a window on {3, 4, 5} with 4 showing ends up on
  // {4}. If the call fails, the markers stay and the window still counts as pinned.
  if (!log_result(fmt::format("desktop unpin {} -> {}", *id, space), bridge.move_windows_to_space(ids, space))) return;
  // Only the two pin markers are taken off. Unmanaged is not touched here, so this step does not
  // put the window back into a strip.
  if (p.commands.contains(*focused)) {
    p.commands.entity(*focused).remove<PinnedDesktopWindow>();
    p.commands.entity(*focused).remove<StickyWindowMarker>();
  }
  register_op(fmt::format("unpin window {} onto desktop {}", *id, space),
              Check{Check::WindowsOnSpaces{{*id}, {space}}});
}

// ---- pinned windows on new Desktops ------------------------------------------------------

void auto_join_pinned_windows(ecs::ResMut<DesktopCensus> census, ecs::ResMut<DesktopBridgeState> state,
                              DesktopBridgeParam bridge, ecs::ResMut<PendingDesktopOps> ops,
                              ecs::Query<const Window&, const PinnedDesktopWindow&> pinned,
                              ecs::Local<std::map<DisplayId, std::vector<SpaceId>>> seen) {
  // Compares each display's Desktops with those noted in an earlier run and adds the windows
  // pinned to every Desktop where a new one appeared. The Local map seen carries that memory from
  // run to run.
  if (!bridge) return;
  manager::spaces::DesktopBridge& b = ***bridge;
  // A copy, so the whole pass works on one state and the display pointers taken from it stay
  // valid.
  const Census snapshot = census.get().displays;
  // A display that went away is forgotten. If it comes back, it counts as new and its pinned
  // windows are joined again.
  std::erase_if(*seen, [&](const auto& entry) { return find_census_display(snapshot, entry.first) == nullptr; });
  std::map<DisplayId, std::vector<SpaceId>> now;
  std::set<DisplayId> grown;
  for (const CensusDisplay& display : snapshot) {
    std::vector<SpaceId>& desktops = now[display.display_id];
    for (const CensusSpace& s : display.spaces) {
      if (is_ordinary_desktop(s)) desktops.push_back(s.space_id);
    }
    // A display has grown if it is seen for the first time or shows an id not noted before. From
    // {3, 4} to {3, 4, 7} it has grown; from {3, 4} to {3} it has not, though the shorter list is
    // still noted below.
    auto old = seen->find(display.display_id);
    const bool is_grown =
        old == seen->end() || std::any_of(desktops.begin(), desktops.end(), [&](SpaceId s) {
          return std::find(old->second.begin(), old->second.end(), s) == old->second.end();
        });
    if (is_grown) grown.insert(display.display_id);
  }
  std::set<DisplayId> retry;
  bool may_have_applied = false;
  if (!grown.empty()) {
    for (auto [window, pin] : pinned) {
      // Windows with the Fixed scope stay where they are, and displays without a new Desktop cost
      // no bridge call.
      if (pin.scope != PinnedDesktopWindow::Scope::EveryDesktop || !grown.contains(pin.display)) continue;
      const CensusDisplay* display = find_census_display(snapshot, pin.display);
      if (display == nullptr) continue;
      const WindowId id = window->id();
      auto spaces = b.spaces_for_windows(id);
      // The window's Spaces are unknown, so nothing is added now and its display is noted for
      // another try.
      if (!spaces) {
        retry.insert(pin.display);
        continue;
      }
      const DesktopAddResult added =
          add_windows_to_desktop(id, display->spaces, *spaces, b, *state, nullptr, "auto-join pinned window");
      if (added.failed) retry.insert(pin.display);
      may_have_applied = may_have_applied || added.may_have_applied;
      // Without a new membership there is nothing to verify, so no operation is registered.
      if (added.added.empty()) continue;
      std::set<SpaceId> expected(spaces->begin(), spaces->end());
      expected.insert(added.added.begin(), added.added.end());
      register_desktop_op(*ops, PendingDesktopOp(fmt::format("auto-join pinned window {} to new desktops", id),
                                                 Check{Check::WindowsOnSpaces{{id}, std::move(expected)}}, std::nullopt,
                                                 false));
    }
  }
  // A display with a failure keeps its old list, so the new Desktop still looks new in the next
  // run and the join is tried again. That run comes when the census resource next changes. Windows
  // that did join are not added twice, because their current Spaces are read afresh.
  for (auto& [display, desktops] : now) {
    if (!retry.contains(display)) (*seen)[display] = std::move(desktops);
  }
  // One refresh after the loop covers all windows, however many calls left the outcome open.
  if (may_have_applied) refresh_desktop_census(b, census);
}

}  // namespace lumvik
