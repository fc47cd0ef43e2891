#include "src/ecs/systems/focus_reports.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "log/log.h"
#include "src/config/passthrough.h"
#include "src/ecs/commands.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kFocusReportsTarget = "lumvik::ecs::triggers";

// Swaps `window` with the first window of `windows` when it is a member.
bool swap_to_front(std::vector<ecs::Entity>& windows, ecs::Entity window) {
  auto it = std::ranges::find(windows, window);
  if (it == windows.end()) return false;
  std::iter_swap(windows.begin(), it);
  return true;
}

// The window that the current run takes as focused, with the id it was reported under.
struct FocusTarget {
  ecs::Entity entity;
  WindowId id = 0;
  bool operator==(const FocusTarget&) const = default;
};

// What one report has to go on once its window and application are known.
struct Report {
  ecs::Entity entity;
  WindowId id = 0;
  ecs::Entity application;
};

// Steps 1 to 5 of a report: the window, its application in front, and the window that
// application itself names. Nothing when the report is dropped.
std::optional<Report> resolve_report(WindowFocusedParams& params, WindowId id,
                                     std::unordered_map<ecs::Entity, std::optional<WindowId>>& answers,
                                     const std::optional<FocusTarget>& current) {
  const auto item = find_window_by_id(params.windows, id);
  if (!item) {
    // A window that is not (yet) an entity: its report waits for it, and no pass-through
    // keys of an earlier window stay published for it.
    params.commands.spawn(StrayFocusEvent{id}, Timeout(kStrayFocusLifetime));
    config::clear_passthrough_keys();
    return std::nullopt;
  }
  const ecs::Entity entity = std::get<1>(*item);
  const ecs::Entity app_entity = std::get<2>(*item).parent;
  auto application = params.applications.get(app_entity);
  if (!application) {
    logging::warn(kFocusReportsTarget, "Unable to get parent for window {}.", id);
    return std::nullopt;
  }
  const Application& app = *application;
  if (!app->is_frontmost()) return std::nullopt;

  if (current && current->id == id && params.verifying.contains(entity)) {
    bool tabbed = false;
    for (auto [strip, layout, active] : params.strips) tabbed = tabbed || layout.get().is_tabbed(entity);
    if (!tabbed) return Report{entity, id, app_entity};  // confirms the pending request
  }

  auto answer = answers.find(app_entity);
  if (answer == answers.end()) {
    const Result<WindowId> named = app->focused_window_id();
    answer = answers.emplace(app_entity, named ? std::optional<WindowId>(*named) : std::nullopt).first;
  }
  if (!answer->second || *answer->second == id) return Report{entity, id, app_entity};
  const WindowId named = *answer->second;
  const auto other = find_window_by_id(params.windows, named);
  if (!other || std::get<2>(*other).parent != app_entity) return std::nullopt;
  logging::debug(kFocusReportsTarget, "app {} reports window {} focused, not {}; following it", app->name(), named, id);
  return Report{std::get<1>(*other), named, app_entity};
}

// Step 8: the first strip holding the window, with the window brought to the front of its
// native tab group there; and the Space of the active strip.
struct StripsOfReport {
  std::optional<ecs::Entity> strip;
  std::uint64_t strip_space = 0;
  bool strip_active = false;
  std::optional<std::uint64_t> active_space;
};

StripsOfReport walk_strips(FocusStripQuery& strips, ecs::Entity window) {
  StripsOfReport found;
  for (auto [entity, layout, active] : strips) {
    if (active && !found.active_space) found.active_space = layout.get().id;
    if (found.strip || !layout.get().contains(window)) continue;
    found.strip = entity;
    found.strip_space = layout.get().id;
    found.strip_active = active;
    if (layout.get().is_tabbed(window) && layout.get().index_of(window)) bring_tab_to_front(*layout, window);
  }
  return found;
}

// Whether some display shows `space` as its current Space. Unknown (no display, a display whose
// current Space cannot be read, or no window manager) counts as shown.
bool space_shown(const WindowFocusedParams& params, std::uint64_t space) {
  if (!params.window_manager || params.displays.is_empty()) return true;
  const manager::WindowManagerApi& manager = *(*params.window_manager)->api;
  for (const manager::Display& display : params.displays) {
    const Result<SpaceId> current = manager.display_current_space(display.id);
    if (!current || *current == space) return true;
  }
  return false;
}

// Step 10: the Space's last focused managed or floating window, and the managed focus order.
void record_history(FocusHistory& history, std::uint64_t space, ecs::Entity window, const Unmanaged* unmanaged) {
  history.spaces.try_emplace(space);
  if (unmanaged == nullptr) {
    history.record_managed(space, window);
  } else if (*unmanaged == Unmanaged::Floating) {
    history.record_floating(space, window);
  }
}

}  // namespace

bool bring_tab_to_front(LayoutStrip& strip, ecs::Entity window) {
  for (Column& column : strip.columns) {
    if (auto* tabs = std::get_if<Column::Tabs>(&column.value)) {
      if (swap_to_front(tabs->windows, window)) return true;
    } else if (auto* stack = std::get_if<Column::Stack>(&column.value)) {
      for (StackCell& row : stack->rows) {
        auto* group = std::get_if<StackCell::TabGroup>(&row.value);
        if (group != nullptr && swap_to_front(group->windows, window)) return true;
      }
    }
  }
  return false;
}

void front_switch_trigger(FrontSwitchParams params) {
  for (const Event& event : params.events.read()) {
    const auto* front = std::get_if<Event::ApplicationFrontSwitched>(&event.value);
    if (front == nullptr) continue;
    const ecs::Children* children = nullptr;
    std::string process_name;
    for (auto [entity, process, process_children] : params.processes) {
      if (process->psn() != front->psn) continue;
      children = &process_children;
      process_name = process->name();
      break;
    }
    if (children == nullptr) {
      logging::debug(kFocusReportsTarget, "Unable to find process with PSN {}", debug_string(front->psn));
      continue;
    }
    if (children->empty()) {
      logging::error(kFocusReportsTarget, "No application for process '{}'.", process_name);
      continue;
    }
    if (children->size() > 1)
      logging::warn(kFocusReportsTarget, "Multiple apps registered to process '{}'.", process_name);
    const ecs::Entity app_entity = (*children)[0];
    auto application = params.applications.get(app_entity);
    if (!application) {
      logging::error(kFocusReportsTarget, "No application for process '{}'.", process_name);
      continue;
    }
    logging::debug(kFocusReportsTarget, "front switching process: {}", process_name);
    const Result<WindowId> focused = (*application)->focused_window_id();
    if (!focused) {
      logging::warn(kFocusReportsTarget, "can not get current focus: {}", focused.error().to_string());
      params.commands.spawn(
          Timeout(kFrontSwitchRetryLifetime, fmt::format("Front switch retry for '{}' timed out.", process_name)),
          RetryFrontSwitch{app_entity});
      continue;
    }
    params.confirmed->by_application[app_entity] = *focused;
    const manager::WindowManagerApi& manager = *params.window_manager->api;
    if (const auto cursor = manager.cursor_position()) {
      const Result<WindowId> under = manager.find_window_at_point(*cursor);
      if (under && *under != *focused) {
        params.guards.focus_follows_mouse_id->window_id.reset();
        params.guards.skip_reshuffle->value = false;
      }
    }
    params.commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{*focused}}});
  }
}

void window_focused_trigger(WindowFocusedParams params) {
  DebugSpan span(logging::Level::debug, kFocusReportsTarget, "window_focused_trigger");
  // 1. The answers the front switches confirmed, taken whole.
  std::unordered_map<ecs::Entity, std::optional<WindowId>> answers;
  if (!params.global_state.get().by_application.empty()) {
    for (const auto& [app, window] : params.global_state.get().by_application) answers.emplace(app, window);
    params.global_state->by_application.clear();
  }
  // 2. The focus as the model holds it.
  std::optional<FocusTarget> current;
  if (params.focused.count() == 1) {
    const auto [entity, window] = *params.focused.begin();
    current = FocusTarget{entity, window->id()};
  }
  const std::optional<FocusTarget> previous = current;
  // A report the run dropped because no display shows its window: the system's focus is then
  // on a window the model does not follow, and goes back to the model's.
  bool give_focus_back = false;

  for (const Event& event : params.events.read()) {
    const auto* focus = std::get_if<Event::WindowFocused>(&event.value);
    if (focus == nullptr) continue;
    const std::optional<Report> report = resolve_report(params, focus->window_id, answers, current);
    if (!report) continue;
    const ecs::Entity entity = report->entity;
    const WindowId id = report->id;

    // 6. The key pass-through list of the window.
    const auto item = get_window(params.windows, entity);
    if (item) {
      if (auto application = params.applications.get(report->application)) {
        config::update_passthrough_keys(*std::get<0>(*item).api, *(*application).api, *params.config);
      }
    }
    // 7. A hidden window comes back first; its report is handled again then.
    const Unmanaged* unmanaged = item ? std::get<3>(*item) : nullptr;
    if (unmanaged != nullptr && *unmanaged == Unmanaged::Hidden) {
      if (params.commands.contains(entity)) params.commands.entity(entity).remove<Unmanaged>();
      params.commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{id}}});
      continue;
    }
    const bool managed = unmanaged == nullptr;

    // 8, 9. The strip holding the window becomes the active one, unless the window server
    // shows another Space (a window a rule sent to another Desktop): the focus stays.
    const StripsOfReport strips = walk_strips(params.strips, entity);
    if (strips.strip && !strips.strip_active && !space_shown(params, strips.strip_space)) {
      logging::debug(kFocusReportsTarget, "window {} is on space {}, which no display shows; focus stays", id,
                     strips.strip_space);
      give_focus_back = true;
      continue;
    }
    give_focus_back = false;
    if (strips.strip && !strips.strip_active && params.commands.contains(*strips.strip)) {
      params.commands.entity(*strips.strip).insert(ActiveWorkspaceMarker{});
    }
    if (!strips.strip && managed) continue;

    // 10. The focus history of the window's Space (else the active strip's).
    const std::optional<std::uint64_t> space = strips.strip ? std::optional(strips.strip_space) : strips.active_space;
    if (space) record_history(*params.focus_history, *space, entity, unmanaged);

    // 11. A real focus cancels the pending focus restores of other windows.
    bool restore_pending = false;
    for (auto [restore, marker] : params.restores) {
      if (marker.window == entity) {
        restore_pending = true;
      } else if (params.commands.contains(restore)) {
        params.commands.entity(restore).despawn();
      }
    }
    // 12, 13.
    if (!current || current->id != id) {
      current = FocusTarget{entity, id};
      continue;
    }
    if (!restore_pending && !params.guards.skip_reshuffle.get().value && !params.guards.initializing) {
      ensure_visible(params.commands, entity);
    }
  }
  // 4. Only the last accepted report takes effect.
  if (!current || !params.commands.contains(current->entity)) return;
  if (current != previous) logging::debug(kFocusReportsTarget, "window {} ({}) focused.", current->id, current->entity);
  if (give_focus_back) {
    focus_entity(params.commands, current->entity, true);
  } else if (current != previous) {
    params.commands.entity(current->entity).insert(FocusedMarker{});
  }
}

}  // namespace lumvik
