#include "src/ecs/systems/focus_singleton.h"

#include "log/log.h"
#include "src/ecs/events.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {
constexpr std::string_view kTarget = "lumvik::ecs::focus";
}  // namespace

void maintain_focus_singleton(ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                              ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, FocusGuards guards,
                              ecs::Commands commands) {
  const ecs::Entity window = trigger.entity();
  DebugSpan span(logging::Level::debug, kTarget, "maintain_focus_singleton", "trigger", window);
  for (const ecs::Entity other : focused.entities()) {
    if (other == window || !commands.contains(other)) continue;
    logging::debug(kTarget, "window {} lost focus.", other);
    commands.entity(other).remove<FocusedMarker>();
  }
  if (!guards.focus_follows_mouse_id.get().window_id) {
    guards.skip_reshuffle->value = false;
    if (commands.contains(window)) commands.entity(window).insert(PendingFocusLayout{});
  }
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
    if (stray.window_id != id) continue;
    logging::debug(kTarget, "Re-queueing lost focus event for window id {}.", id);
    commands.trigger(SynthesizedEvent{Event{Event::WindowFocused{id}}});
    if (commands.contains(entity)) commands.entity(entity).despawn();
  }
}

}  // namespace lumvik
