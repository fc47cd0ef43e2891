// The desktop key of the window rules: a new window goes to the numbered Desktop of its
// display, or is pinned to every Desktop of it.
#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/commands.h"
#include "src/ecs/systems/window_leave.h"

namespace lumvik {

namespace {

using manager::spaces::Census;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using Check = DesktopOpCheck;

// Takes over both the label and the check. Rule operations carry the same last two arguments as
// those of auto_join_pinned_windows.
void register_rule_op(PendingDesktopOps& ops, std::string label, Check check) {
  register_desktop_op(ops, PendingDesktopOp(std::move(label), std::move(check), std::nullopt, false));
}

// Puts the window at the end of the Space's strip, or into a new strip on the display. False
// when neither exists: nothing changed.
bool add_window_to_desktop_strip(ecs::Entity window, SpaceId space, DisplayId display, DesktopWorld& world,
                                 ecs::Commands& commands) {
  if (auto strip = strip_of_space(world.strips, space)) {
    if (auto item = world.strips.get(*strip)) {
      auto layout = std::get<1>(*item);
      // A window that is already in the strip is not added twice, but the strip is still flagged
      // as changed, so systems that react to strip changes see it either way.
      if (!layout.get().contains(window)) layout->columns.push_back(Column::single(window));
      else layout.set_changed();
    }
    return true;
  }
  // The window is put in before the strip is spawned. If the display is unknown, this local strip
  // is simply dropped and the caller gets false.
  LayoutStrip strip;
  strip.id = space;
  strip.columns.push_back(Column::single(window));
  return spawn_strip_for_display(strip, display, world.displays, commands);
}

// The work for one new window. It only borrows: the census belongs to the optional in
// apply_desktop_rules and is shared by all windows of that run, so a RuleRun must not outlive the
// loop step that builds it.
struct RuleRun {
  DesktopRuleParams& p;
  manager::spaces::DesktopBridge& bridge;
  const Census& census;

  // The window's display: that of its first Space, else the marked active display.
  std::optional<DisplayId> display_of(const std::vector<SpaceId>& spaces) {
    // A first Space that the census does not know is handled like an empty list and falls through
    // to the active display.
    if (!spaces.empty()) {
      if (const CensusSpace* s = find_census_space(census, spaces.front())) return s->display_id;
    }
    return marked_active_display(p.world.displays);
  }

  // Moves the window only if needed, then gives it a strip and registers a check. An early return
  // leaves the window to the normal placement: number out of range, move failed, or window already
  // alone on the visible target.
  void send_to_number(ecs::Entity entity, WindowId id, std::uint32_t number, const CensusDisplay& display,
                      const std::vector<SpaceId>& spaces, bool floating) {
    // Numbers are looked up within this one display, so desktop=2 means the Desktop that carries
    // number 2 on the window's own display.
    const CensusSpace* target = nullptr;
    for (const CensusSpace& s : display.spaces) {
      if (s.number == number) target = &s;
    }
    if (target == nullptr) {
      logging::debug(kDesktopRulesTarget, "window rule desktop={}: out of range on display {}", number,
                     display.display_id);
      return;
    }
    const std::string label = fmt::format("window rule desktop={} for {}", number, id);
    Check check{Check::WindowsOnSpaces{{id}, {target->space_id}}};
    // Being on the target is not enough. A window on Spaces {5, 7} with target 5 is still moved,
    // so that it leaves 7; only a window on {5} alone skips the bridge call.
    const bool only_there = spaces.size() == 1 && spaces.front() == target->space_id;
    if (!only_there) {
      const WindowId ids[] = {id};
      if (!log_desktop_op_result(fmt::format("window rule desktop={} move for {}", number, id),
                                 bridge.move_windows_to_space(ids, target->space_id), bridge, p.census,
                                 *p.bridge_state, nullptr)) {
        return;
      }
    } else if (target->active) {
      return;
    }
    // The target is on screen here, so the window joins its strip without the
    // SentToInactiveDesktop marker.
    if (target->active) {
      if (!floating) add_window_to_desktop_strip(entity, target->space_id, target->display_id, p.world, p.commands);
      register_rule_op(*p.pending, label, std::move(check));
      return;
    }
    // A window that no strip can take is left to the normal placement.
    const bool placed =
        floating || add_window_to_desktop_strip(entity, target->space_id, target->display_id, p.world, p.commands);
    // A floating window needs no strip and counts as placed. The marker is withheld when no strip
    // took the window, since it would keep the normal placement from picking the window up.
    if (!placed) {
      logging::warn(kDesktopRulesTarget, "no display {} for window {} sent to space {}; placing it normally",
                    target->display_id, id, target->space_id);
    } else if (p.commands.contains(entity)) {
      p.commands.entity(entity).insert(SentToInactiveDesktop{});
    }
    register_rule_op(*p.pending, label, std::move(check));
  }

  // Adds the window to each ordinary Desktop of the display that it is not on yet, then marks it
  // as a floating pinned window.
  void pin_everywhere(ecs::Entity entity, WindowId id, const CensusDisplay& display,
                      const std::vector<SpaceId>& spaces) {
    const DesktopAddResult added = add_windows_to_desktop(id, display.spaces, spaces, bridge, *p.bridge_state, nullptr,
                                                          "window rule desktop='all'");
    // A call that reports an error may still have changed memberships, so the census is read again
    // instead of being trusted.
    if (added.may_have_applied) refresh_desktop_census(bridge, p.census);
    // With nothing gained and fewer than two Spaces the window is not pinned in any sense and
    // stays a normal one. If it already sat on two Spaces it is still marked, with the Fixed
    // scope.
    if (added.failed && added.added.empty() && spaces.size() < 2) return;
    if (p.commands.contains(entity)) {
      // EveryDesktop enrols the window in auto_join_pinned_windows for Desktops created later.
      // After a failure the scope is Fixed, which that system passes over.
      p.commands.entity(entity).insert(StickyWindowMarker{}, Unmanaged::Floating,
                                       PinnedDesktopWindow{added.failed ? PinnedDesktopWindow::Scope::Fixed
                                                                        : PinnedDesktopWindow::Scope::EveryDesktop,
                                                           display.display_id});
    }
    // The check covers what was really reached, not what was asked for: a window on {3} that was
    // added to 4 but failed on 5 is expected on {3, 4}.
    std::set<SpaceId> expected(spaces.begin(), spaces.end());
    expected.insert(added.added.begin(), added.added.end());
    register_rule_op(*p.pending, fmt::format("window rule desktop='all' for {}", id),
                     Check{Check::WindowsOnSpaces{{id}, std::move(expected)}});
  }
};

// A cheap test that spares the bridge when no rule sets a desktop. The local snapshot keeps the
// configuration alive while its entries are walked.
bool any_desktop_rule(const config::Config& config) {
  const auto snapshot = config.load();
  if (!snapshot->windows) return false;
  return std::any_of(snapshot->windows->begin(), snapshot->windows->end(),
                     [](const auto& entry) { return entry.second.desktop.has_value(); });
}

}  // namespace

void apply_desktop_rules(DesktopRuleParams p) {
  if (p.added.is_empty() || !p.bridge || !any_desktop_rule(*p.config)) return;
  manager::spaces::DesktopBridge& bridge = ***p.bridge;
  std::optional<Census> census;
  for (auto [entity, window, parent] : p.added) {
    auto app = p.applications.get(parent.parent);
    if (!app) continue;
    const std::vector<config::WindowParams> rules = p.config->window_rules_for(*window.api, *app->api);
    const std::optional<config::DesktopRule> desktop = config::first_rule_value(rules, &config::WindowParams::desktop);
    if (!desktop) continue;
    // The census is read at most once per run, and only when a window with a desktop rule turns
    // up. If the read fails, the run ends and the remaining windows are placed normally.
    if (!census) {
      auto fresh = bridge.display_spaces();
      if (!fresh) return;
      census = std::move(*fresh);
      if (p.bridge_state.get().status == BridgeStatus::Unprobed && !p.bridge_state.get().confirmed) {
        probe_wm_bridge(bridge, *census, p.bridge_state);
      }
    }
    // Tested for each window and after the probe, because the probe can disable the bridge, and so
    // can an unsupported call made for an earlier window in this same loop.
    if (p.bridge_state.get().status == BridgeStatus::Disabled) return;
    const bool floating = floats_by_rules(rules, *window.api);
    const WindowId id = window->id();
    // The answer is optional. Only a definite yes skips the window; an unknown tag lets the rule
    // go on.
    if (bridge.is_window_sticky(id) == true) {
      logging::debug(kDesktopRulesTarget, "skipping [windows] desktop rule for sticky (0x800) window {}", id);
      continue;
    }
    // A tab shares its place with other windows, so it is not sent away by itself. The system is
    // ordered after detect_tabbed_windows, which is why the strips can be asked here.
    bool tabbed = false;
    for (auto [strip_entity, strip, active, selected] : p.world.strips) tabbed = tabbed || strip.get().is_tabbed(entity);
    if (tabbed) {
      logging::debug(kDesktopRulesTarget, "skipping [windows] desktop rule for tabbed window {}", id);
      continue;
    }
    auto spaces = bridge.spaces_for_windows(id);
    if (!spaces) continue;
    RuleRun run{p, bridge, *census};
    const std::optional<DisplayId> display_id = run.display_of(*spaces);
    const CensusDisplay* display = display_id ? find_census_display(*census, *display_id) : nullptr;
    if (display == nullptr) continue;
    // The rule value is either a number or the pin to all Desktops, so whatever is not a number
    // takes the second branch.
    if (const auto* number = std::get_if<std::uint32_t>(&desktop->value)) {
      run.send_to_number(entity, id, *number, *display, *spaces, floating);
    } else {
      run.pin_everywhere(entity, id, *display, *spaces);
    }
  }
}

}  // namespace lumvik
