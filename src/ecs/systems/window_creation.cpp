/*
 * Finds windows that have no entity yet and repeats front-switch focus reads until they give a
 * window. Creation reports, polling of applications marked fresh, and focus events for unknown ids
 * all end in a SpawnWindowRequest that takes over the window objects. Polling and focus discovery
 * first check the model for the id; the creation path hands on what it could build. The retry
 * system spawns nothing: it records the focus it read and triggers a synthesized WindowFocused
 * event.
 */
#include "src/ecs/systems/window_creation.h"

#include <utility>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/params.h"
#include "src/ecs/triggers.h"
#include "src/manager/windows.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kCreationTarget = "lumvik::ecs::systems";

// Wraps one window in the list the request expects. The list is filled with push_back because an
// initializer list would have to copy the move-only pointer.
void request_spawn(ecs::Commands& commands, std::unique_ptr<manager::WindowApi> window) {
  std::vector<std::unique_ptr<manager::WindowApi>> windows;
  windows.push_back(std::move(window));
  commands.trigger(SpawnWindowRequest{std::move(windows)});
}

// What the discovery of one unknown focused window came to: found, or not found for a reason
// worth remembering (the owner application did not have it), or neither (no owner, or an
// owner without application entity: it may still come).
struct Discovery {
  bool found = false;
  // True only when the owner application was asked and neither its focused window nor its list had
  // the id; the caller then stores the id.
  bool cacheable = false;
};

Discovery discover(WindowId id, const ecs::Query<const Application&>& applications,
                   const manager::WindowManagerApi& window_manager, const config::Config& config,
                   ecs::Commands& commands) {
  const std::optional<std::int32_t> owner = window_manager.window_owner(id);
  if (!owner) {
    logging::trace(kCreationTarget, "No owner for focused window {}; skipping discovery.", id);
    return {};
  }
  const Application* application = nullptr;
  for (const Application& candidate : applications) {
    if (candidate->pid() == *owner) {
      application = &candidate;
      break;
    }
  }
  if (application == nullptr) {
    logging::trace(kCreationTarget, "Focused window {} belongs to unknown pid {}; skipping discovery.", id, *owner);
    return {};
  }
  // The focus may have moved on since the event, so the id is compared; when another window or
  // none comes back, the list below is searched.
  if (auto focused = (*application)->focused_window(config); focused && focused->id() == id) {
    logging::debug(kCreationTarget, "Discovered unknown focused window {} via focused_window.", id);
    request_spawn(commands, std::move(focused));
    return {.found = true};
  }
  for (auto& window : (*application)->window_list(config)) {
    if (window->id() != id) continue;
    logging::debug(kCreationTarget, "Discovered unknown focused window {} via window_list scan.", id);
    // Ownership leaves the list here, and the loop returns at once, so the emptied element is not
    // used again.
    request_spawn(commands, std::move(window));
    return {.found = true};
  }
  return {.found = false, .cacheable = true};
}

}  // namespace

void window_creation_event(ecs::MessageReader<Event> events, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kCreationTarget, "window_creation_event");
  for (const Event& event : events.read()) {
    const auto* created = std::get_if<Event::WindowCreated>(&event.value);
    if (created == nullptr) continue;
    auto window = manager::WindowOS::make(created->element);
    if (!window) {
      // A refused element ends only its own report; the remaining events are still handled.
      logging::trace(kCreationTarget, "not adding window {}: {}", debug(created->element), window.error());
      continue;
    }
    request_spawn(commands, std::move(*window));
  }
}

void spawn_polled_windows(
    ecs::Query<ecs::Entity, const Application&, ecs::Has<ecs::Children>, ecs::With<FreshMarker>> applications,
    ecs::Query<const Window&, ecs::Entity> windows, ecs::Res<config::Config> config, ecs::Commands commands) {
  for (auto [entity, application, has_children] : applications) {
    std::vector<std::unique_ptr<manager::WindowApi>> found;
    for (auto& window : application->window_list(*config)) {
      // Known windows are dropped from the result: of three listed windows with one already in the
      // model, two are handed on.
      if (!find_window_entity(windows, window->id())) found.push_back(std::move(window));
    }
    if (!found.empty()) {
      commands.entity(entity).remove<FreshMarker>();
      // The count is logged before the move below, which gives the list away.
      logging::debug(kCreationTarget, "spawn! (polling path found {} new windows for {})", found.size(), entity);
      // An application with no new windows and no children keeps FreshMarker, so it is polled
      // again on the next run.
      commands.trigger(SpawnWindowRequest{std::move(found)});
    } else if (has_children) {
      logging::debug(kCreationTarget, "removing FreshMarker from {}: windows already created via AXCreated", entity);
      commands.entity(entity).remove<FreshMarker>();
    }
  }
}

void discover_focused_window(ecs::MessageReader<Event> events, ecs::Query<const Window&, ecs::Entity> windows,
                             ecs::Query<const Application&> applications,
                             ecs::Res<WindowManagerHandle> window_manager, ecs::Res<config::Config> config,
                             ecs::Local<UnmanageableFocusCache> cache, ecs::Commands commands) {
  // The limit is checked once per run, before new ids are added: 1000 ids stay, 1001 are all
  // forgotten, and each of them is searched for again at its next focus event.
  if (cache->ids.size() > kUnmanageableCacheLimit) cache->ids.clear();
  for (const Event& event : events.read()) {
    const auto* focused = std::get_if<Event::WindowFocused>(&event.value);
    if (focused == nullptr) continue;
    const WindowId id = focused->window_id;
    if (find_window_entity(windows, id)) continue;
    // A remembered id ends here, before its application is asked again.
    if (cache->ids.contains(id)) continue;
    logging::trace(kCreationTarget, "Focus event for unknown window id {}; attempting on-the-fly discovery.", id);
    const Discovery found = discover(id, applications, **window_manager, *config, commands);
    if (found.found || !found.cacheable) continue;
    logging::trace(kCreationTarget, "Failed to discover manageable window for focused ID {}; caching as unmanageable.",
                   id);
    cache->ids.insert(id);
  }
}

void retry_front_switch(ecs::Query<ecs::Entity, const RetryFrontSwitch&> retries,
                        ecs::Query<const Application&> applications,
                        std::optional<ecs::ResMut<ConfirmedAppFocus>> confirmed, ecs::Commands commands) {
  for (auto [entity, retry] : retries) {
    auto application = applications.get(retry.application);
    if (!application) {
      commands.entity(entity).despawn();
      continue;
    }
    const Application& app = *application;
    // This comes before the focus read, so an application the user has already left does not get
    // its window reported as focused.
    if (!app->is_frontmost()) {
      logging::debug(kCreationTarget, "Discarding stale front switch retry (app no longer frontmost).");
      commands.entity(entity).despawn();
      continue;
    }
    auto window = app->focused_window_id();
    // No focused window can be read yet: the retry entity stays and the next run tries again.
    if (!window) continue;
    logging::debug(kCreationTarget, "Front switch retry succeeded for window {}.", *window);
    // The record is optional: without the ConfirmedAppFocus resource the event is still triggered.
    if (confirmed) (*confirmed)->by_application[retry.application] = *window;
    commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{*window}}});
    // Removing the retry entity ends the wait, so one front switch reports its window once.
    commands.entity(entity).despawn();
  }
}

}  // namespace lumvik
