/*
 * Reads events in queue order and brings the stored states, the strips and the window brightness
 * in line with what the system reports. For Mission Control the flag is written first; on closing,
 * each strip is compared with the window server's list for its Space and the windows that left are
 * taken out one at a time. For the appearance, the system is asked for its current mode, and the
 * stored mode decides whether there is anything to do.
 */
#include "src/ecs/systems/system_states.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "src/util/system.h"

namespace lumvik {

namespace {

constexpr std::string_view kSystemStatesTarget = "lumvik::ecs::triggers";

bool is_show(const Event& event) {
  return std::holds_alternative<Event::MissionControlShowAllWindows>(event.value) ||
         std::holds_alternative<Event::MissionControlShowFrontWindows>(event.value) ||
         std::holds_alternative<Event::MissionControlShowDesktop>(event.value);
}

// The windows of `strip` that left its Space while Mission Control was shown, in strip order:
// windows whose id the Space no longer lists. The window server lists only the shown tab of a
// native tab group, so a group member counts as moved only when no member is listed.
std::vector<std::pair<ecs::Entity, WindowId>> moved_windows(const LayoutStrip& strip, const WindowQuery& windows,
                                                            const std::vector<WindowId>& listed) {
  const auto is_listed = [&](WindowId id) { return std::ranges::find(listed, id) != listed.end(); };
  // No id for an entity the window query does not hold; such a group member counts as not listed.
  const auto id_of = [&](ecs::Entity entity) -> std::optional<WindowId> {
    auto item = windows.get(entity);
    if (!item) return std::nullopt;
    return std::get<0>(*item)->id();
  };
  std::vector<std::pair<ecs::Entity, WindowId>> moved;
  for (const ecs::Entity entity : strip.all_windows()) {
    const auto item = get_window(windows, entity);
    if (!item) continue;
    const WindowId id = std::get<0>(*item)->id();
    if (is_listed(id)) continue;
    // For a group with ids 11 and 12 of which the Space lists 12, id 11 fails the check above but
    // is kept here; with neither listed, both are reported.
    if (const auto group = strip.tab_group_of(entity)) {
      const bool member_listed = std::ranges::any_of(*group, [&](ecs::Entity member) {
        const auto member_id = id_of(member);
        return member_id && is_listed(*member_id);
      });
      if (member_listed) continue;
    }
    moved.emplace_back(entity, id);
  }
  return moved;
}

// The anchor is the first focused window found, or none, and is the same for all strips.
void mission_control_exit(MissionControlParams& params) {
  std::optional<ecs::Entity> anchor;
  for (const ecs::Entity focused : params.focused.entities()) {
    anchor = focused;
    break;
  }
  for (auto item : params.strips) {
    const LayoutStrip& strip = std::get<1>(item).get();
    const auto listed = params.window_manager->api->space_window_iterator(strip.id);
    // A failed listing skips the strip: taken for an empty list, it would make all its windows
    // look moved.
    if (!listed) continue;
    const std::uint64_t space = strip.id;
    // The list is complete before the first removal, so the loop does not walk the strip while it
    // changes.
    for (const auto& [window, id] : moved_windows(strip, params.windows, *listed)) {
      // Read again for each window, because the removal before it may have changed the stacks.
      const LayoutStrip& now = std::get<1>(item).get();
      if (auto shown = now.tabbed_stacks.find(window); shown != now.tabbed_stacks.end() && shown->second != window) {
        continue;  // a hidden tab of a stack shown as tabs
      }
      logging::debug(kSystemStatesTarget, "window {} {} moved, removing from workspace {}", id, window, space);
      compensate_strip_offset(item, window, anchor, params.geometry, params.displays, *params.config);
    }
  }
}

}  // namespace

void mission_control_trigger(MissionControlParams params) {
  // A show and an exit read in the same run leave the flag false and the strips checked.
  for (const Event& event : params.events.read()) {
    if (is_show(event)) {
      params.active->value = true;
      for (auto [entity, strip, position, target, scrolling, parent, active, returning, manual] : params.strips) {
        if (scrolling && params.commands.contains(entity)) params.commands.entity(entity).remove<Scrolling>();
      }
    } else if (std::holds_alternative<Event::MissionControlExit>(event.value)) {
      params.active->value = false;
      mission_control_exit(params);
    }
  }
}

void theme_change_trigger(ThemeChangeParams params) {
  for (const Event& event : params.events.read()) {
    if (!std::holds_alternative<Event::ThemeChanged>(event.value)) continue;
    if (!params.dark_mode) continue;
    // A second notification in the same run finds the stored mode already equal and is skipped
    // below.
    const bool dark = util::is_dark_mode();
    if (dark == params.dark_mode->get().value) continue;
    // The modes differ at this point, so !dark is the old appearance.
    const bool dimmed_before = params.config->dim_opacity(!dark).has_value();
    (*params.dark_mode)->value = dark;
    logging::info(kSystemStatesTarget, "System theme changed: dark_mode={}", dark);
    const std::optional<float> opacity = params.config->dim_opacity(dark);
    if (!opacity) {
      // The new appearance dims nothing: the windows the old one dimmed get their level back.
      if (!dimmed_before) continue;
      std::vector<WindowId> all;
      for (auto [window, focused] : params.windows) all.push_back(window->id());
      if (!all.empty()) params.window_manager->api->dim_windows(all, 0.0F);
      continue;
    }
    std::vector<WindowId> inactive;
    for (auto [window, focused] : params.windows) {
      if (!focused) inactive.push_back(window->id());
    }
    if (inactive.empty()) continue;
    params.window_manager->api->dim_windows(inactive, *opacity);
  }
}

}  // namespace lumvik
