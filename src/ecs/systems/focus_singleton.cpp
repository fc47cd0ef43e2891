/*
 * Observers that react when the focus marker, a focus request or a focus verification appears.
 * Adding FocusedMarker sets off several of them: one takes the marker from the other windows, and
 * each removal leads on to the dimming, while the rest bring the window's tab, strip and links
 * into line with it. FocusRequest runs the other way, from the model to the system: it ends in a
 * call on the window's own interface and adds no marker here. The focus guards are shared with the
 * mouse code, which sets them before it asks for a focus.
 */
#include "src/ecs/systems/focus_singleton.h"

#include <array>

#include "log/log.h"
#include "src/ecs/events.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {
constexpr std::string_view kFocusSingletonTarget = "lumvik::ecs::focus";

bool dark_mode(const std::optional<ecs::Res<DarkMode>>& dark) { return dark && (*dark)->value; }

void dim_window(const WindowManagerHandle& manager, WindowId id, float level) {
  const std::array<WindowId, 1> ids{id};
  manager->dim_windows(ids, level);
}
}  // namespace

void maintain_focus_singleton(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, FocusGuards guards,
                              ecs::Commands commands) {
  const ecs::Entity window = trigger.entity();
  DebugSpan span(logging::Level::debug, kFocusSingletonTarget, "maintain_focus_singleton", "trigger", window);
  for (const ecs::Entity other : focused.entities()) {
    // The query can also return the window that just gained the marker; without this skip it would
    // lose the focus it was given.
    if (other == window || !commands.contains(other)) continue;
    logging::debug(kFocusSingletonTarget, "window {} lost focus.", other);
    commands.entity(other).remove<FocusedMarker>();
  }
  // A set window_id means the pointer caused this focus. Then skip_reshuffle keeps the true that
  // focus_window_under_mouse gave it, and no layout is requested for the window.
  if (!guards.focus_follows_mouse_id.get().window_id) {
    guards.skip_reshuffle->value = false;
    if (commands.contains(window)) commands.entity(window).insert(PendingFocusLayout{});
  }
  // The id stands for one focus change only. If it stayed set, the next focus would also pass for
  // a pointer focus, and focus_window_under_mouse would go on dropping its moves.
  guards.focus_follows_mouse_id->window_id.reset();
}

void clear_pending_focus_layout(ecs::Query<ecs::Entity, ecs::With<PendingFocusLayout>> pending,
                                ecs::Commands commands) {
  for (const ecs::Entity entity : pending.entities()) commands.entity(entity).remove<PendingFocusLayout>();
}

void requeue_stray_focus_trigger(ecs::Trigger<ecs::Add<Window>> trigger, WindowQuery windows,
                                 ecs::Query<ecs::Entity, const StrayFocusEvent&> strays, ecs::Commands commands) {
  if (strays.is_empty()) return;
  const auto item = get_window(windows, trigger.entity());
  if (!item) return;
  const WindowId id = std::get<0>(*item)->id();
  for (auto [entity, stray] : strays) {
    // The loop goes on after a match, so several reports parked for one id are all replayed, and
    // each loses its entity.
    if (stray.window_id != id) continue;
    logging::debug(kFocusSingletonTarget, "Re-queueing lost focus event for window id {}.", id);
    commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{id}}});
    if (commands.contains(entity)) commands.entity(entity).despawn();
  }
}

void show_focused_tab_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, ecs::Query<LayoutStrip&> strips,
                              ecs::Query<LayoutPosition&> positions) {
  const ecs::Entity window = trigger.entity();
  for (auto strip : strips) {
    // Read through get() first, because the dereference below marks the strip changed; strips that
    // need no new tab stay unmarked.
    const LayoutStrip& layout = strip.get();
    const auto entry = layout.tabbed_stacks.find(window);
    // tabbed_stacks maps a member to the window its column shows. A window without an entry is in
    // no tabbed stack, and one mapped to itself is already the shown tab.
    if (entry == layout.tabbed_stacks.end() || entry->second == window) continue;
    LayoutStrip& changed = *strip;  // marks the strip changed
    const auto index = changed.index_of(window);
    if (!index) continue;
    const auto column = changed.get(*index);
    if (!column || !column->is_stack()) continue;
    // All members must name the same shown window. In a column A, B, C that shows A, focusing C
    // turns A, B and C from pointing at A to pointing at C.
    for (const ecs::Entity member : column->windows()) changed.tabbed_stacks[member] = window;
    for (const ecs::Entity member : column->windows()) {
      // The position values stay as they are; only the change mark is set, since a switch of tabs
      // alters no LayoutPosition by itself.
      if (auto position = positions.get(member)) (*position).set_changed();
    }
  }
}

void virtual_strip_activated(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                             ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>> strips,
                             ecs::Commands commands) {
  const ecs::Entity window = trigger.entity();
  DebugSpan span(logging::Level::debug, kFocusSingletonTarget, "virtual_strip_activated", "trigger", window);
  for (auto [strip, layout, active] : strips) {
    if (!layout.contains(window)) continue;
    if (!active && commands.contains(strip)) commands.entity(strip).insert(ActiveWorkspaceMarker{});
    // Only the first strip that holds the window counts, so the search ends here even when that
    // strip was already active.
    return;
  }
}

void clear_opened_from_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, ecs::Query<const LayoutStrip&> strips,
                               ecs::Query<ecs::Entity, ecs::With<OpenedFrom>> opened, ecs::Commands commands) {
  const ecs::Entity window = trigger.entity();
  for (const LayoutStrip& layout : strips) {
    if (!layout.contains(window)) continue;
    const auto index_of = [&](ecs::Entity e) -> std::optional<std::size_t> {
      auto found = layout.index_of(e);
      return found ? std::optional(*found) : std::nullopt;
    };
    const std::optional<std::size_t> column = index_of(window);
    for (const ecs::Entity other : opened.entities()) {
      // Windows in the focused column keep their link. With the focus in column 2 and linked
      // windows in columns 2 and 4, only the one in column 4 loses OpenedFrom.
      if (!layout.contains(other) || index_of(other) == column) continue;
      if (commands.contains(other)) commands.entity(other).remove<OpenedFrom>();
    }
    return;
  }
}

void focus_gained_trigger(ecs::Trigger<ecs::Add<FocusedMarker>> trigger, WindowQuery windows,
                          ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                          std::optional<ecs::Res<DarkMode>> dark) {
  const auto item = get_window(windows, trigger.entity());
  if (!item) return;
  // Only whether an opacity is set matters here; its value is used in focus_lost_trigger.
  if (!config->dim_opacity(dark_mode(dark))) return;
  dim_window(*manager, std::get<0>(*item)->id(), 0.0F);
}

void focus_lost_trigger(ecs::Trigger<ecs::Remove<FocusedMarker>> trigger, WindowQuery windows,
                        ActiveWorkspace active, ecs::Res<config::Config> config,
                        ecs::Res<WindowManagerHandle> manager, std::optional<ecs::Res<DarkMode>> dark) {
  const auto item = get_window(windows, trigger.entity());
  // The fourth element is the unmanaged state: a non-null pointer means the window is not managed,
  // and such a window is not dimmed.
  if (!item || std::get<3>(*item) != nullptr) return;
  if (!active.layout().contains(trigger.entity())) return;
  const std::optional<float> opacity = config->dim_opacity(dark_mode(dark));
  if (!opacity) return;
  dim_window(*manager, std::get<0>(*item)->id(), *opacity);
}

void end_other_verifications(const ecs::Query<ecs::Entity, ecs::With<VerifyFocus>>& verifying, ecs::Entity keep,
                             ecs::Commands& commands) {
  for (const ecs::Entity other : verifying.entities()) {
    if (other == keep || !commands.contains(other)) continue;
    // Both components go together, so no Timeout from the verification is left behind on a window
    // that is no longer being verified.
    commands.entity(other).remove<Timeout, VerifyFocus>();
  }
}

void maintain_verify_focus_singleton(ecs::Trigger<ecs::Add<VerifyFocus>> trigger,
                                     ecs::Query<ecs::Entity, ecs::With<VerifyFocus>> verifying,
                                     ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kFocusSingletonTarget, "maintain_verify_focus_singleton");
  end_other_verifications(verifying, trigger.entity(), commands);
}

void focus_window_trigger(ecs::Trigger<FocusRequest> trigger, WindowQuery windows, ApplicationQuery applications,
                          ecs::Query<ecs::Entity, ecs::With<VerifyFocus>> verifying,
                          ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands) {
  const ecs::Entity window = trigger.entity();
  // Done before any lookup, so older verifications end even when this request stops below for an
  // unknown window or application.
  end_other_verifications(verifying, window, commands);
  const auto item = get_window(windows, window);
  if (!item) return;
  manager::WindowApi& api = *std::get<0>(*item).api;
  const auto psn = window_application_psn(windows, applications, api.id());
  if (!psn) return;
  // Focusing without a raise needs the window that loses the focus and its application's psn as
  // well, hence the demand for exactly one focused window.
  if (!trigger->raise && focused.count() == 1) {
    const ecs::Entity current = focused.entities().front();
    if (auto current_item = windows.get(current)) {
      const manager::WindowApi& current_api = *std::get<0>(*current_item).api;
      if (auto current_psn = window_application_psn(windows, applications, current_api.id())) {
        api.focus_without_raise(*psn, current_api, *current_psn);
        return;
      }
    }
  }
  // Also reached by a request without a raise when there is no single focused window or it cannot
  // be resolved; the window is then raised after all.
  api.focus_with_raise(*psn);
}

}  // namespace lumvik
