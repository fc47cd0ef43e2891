/*
 * Turns reports of hidden, shown, minimized and restored windows into changes of the Unmanaged
 * component. The trigger takes the events in the order they arrive and hands each to one helper.
 * Application reports reach the windows through the children of the application's entity, window
 * reports look the window up by id. FloatsWhenRestored links the last two helpers: minimizing sets
 * or clears it, restoring reads it.
 */
#include "src/ecs/systems/visibility.h"

#include <optional>
#include <variant>

#include "log/log.h"
#include "src/ecs/params.h"

namespace lumvik {

namespace {

constexpr std::string_view kVisibilityTarget = "lumvik::ecs::triggers";

// The children of the first application (in query order) whose process id is `pid`; none when
// no application has it. An application without windows has no children.
std::optional<std::vector<ecs::Entity>> windows_of(const VisibilityParams& params, std::int32_t pid) {
  // A null children pointer becomes an empty list, so an application without windows passes
  // silently; only nullopt makes the callers warn.
  for (auto [application, children] : params.applications) {
    if (application->pid() != pid) continue;
    return children != nullptr ? children->entities() : std::vector<ecs::Entity>{};
  }
  return std::nullopt;
}

void application_shown(VisibilityParams& params, std::int32_t pid) {
  const auto children = windows_of(params, pid);
  if (!children) {
    logging::warn(kVisibilityTarget, "Unable to find application with pid {}", pid);
    return;
  }
  for (const ecs::Entity child : *children) {
    auto window = params.windows.get(child);
    if (!window) continue;
    const Unmanaged* unmanaged = std::get<2>(*window);
    // Only Hidden is lifted: a window that is minimized or floating keeps that state when its
    // application is shown.
    if (unmanaged != nullptr && *unmanaged == Unmanaged::Hidden) params.commands.entity(child).remove<Unmanaged>();
  }
}

void application_hidden(VisibilityParams& params, std::int32_t pid) {
  const auto children = windows_of(params, pid);
  if (!children) {
    logging::warn(kVisibilityTarget, "Unable to find with pid {}", pid);
    return;
  }
  for (const ecs::Entity child : *children) {
    auto window = params.windows.get(child);
    // A window that already floats or is minimized is left alone; marking it Hidden would replace
    // that state, and showing the application would then make it managed.
    if (window && std::get<2>(*window) == nullptr) params.commands.entity(child).insert(Unmanaged::Hidden);
  }
}

void window_minimized(VisibilityParams& params, WindowId id) {
  const auto window = find_window_item(params.windows, id);
  if (!window) return;
  const auto& [component, entity, unmanaged, floats_later] = *window;
  // A repeated report must stop here, or the last branch would drop FloatsWhenRestored and a
  // floating window would come back managed.
  if (unmanaged != nullptr && *unmanaged == Unmanaged::Minimized) return;
  if (unmanaged != nullptr && *unmanaged == Unmanaged::Floating) {
    params.commands.entity(entity).insert(Unmanaged::Minimized, FloatsWhenRestored{});
    return;
  }
  // A marker left on a managed or hidden window would make it float when restored.
  params.commands.entity(entity).remove<FloatsWhenRestored>();
  params.commands.entity(entity).insert(Unmanaged::Minimized);
}

void window_deminimized(VisibilityParams& params, WindowId id) {
  const auto window = find_window_item(params.windows, id);
  if (!window) return;
  const auto& [component, entity, unmanaged, floats_later] = *window;
  if (unmanaged == nullptr || *unmanaged != Unmanaged::Minimized) return;
  if (floats_later) {
    params.commands.entity(entity).remove<FloatsWhenRestored>();
    params.commands.entity(entity).insert(Unmanaged::Floating);
    return;
  }
  params.commands.entity(entity).remove<Unmanaged>();
}

}  // namespace

void application_visibility_trigger(VisibilityParams params) {
  for (const Event& event : params.events.read()) {
    if (const auto* shown = std::get_if<Event::ApplicationVisible>(&event.value)) {
      application_shown(params, shown->pid);
    } else if (const auto* hidden = std::get_if<Event::ApplicationHidden>(&event.value)) {
      application_hidden(params, hidden->pid);
    } else if (const auto* minimized = std::get_if<Event::WindowMinimized>(&event.value)) {
      window_minimized(params, minimized->window_id);
    } else if (const auto* restored = std::get_if<Event::WindowDeminimized>(&event.value)) {
      window_deminimized(params, restored->window_id);
    }
  }
}

}  // namespace lumvik
