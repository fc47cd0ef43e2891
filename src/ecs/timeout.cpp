/*
 * Counts down the Timeout component of entities and acts when it ends. Inserting one stamps the
 * frame clock and turns its message into a registered one-shot system, remembered by entity;
 * expire_component_timers then ticks the timer and, in the run after it finished, queues the
 * message system and the expiry. Removal, by expiry or earlier, unregisters a system the component
 * still holds. The observers have to be in place before a Timeout is inserted, or its message text
 * never becomes a system.
 */
#include "src/ecs/timeout.h"

#include <algorithm>
#include <utility>

#include "log/log.h"

namespace lumvik {

namespace {

constexpr std::string_view kEcsTarget = "lumvik::ecs";
constexpr std::string_view kSystemsTarget = "lumvik::ecs::systems";

}  // namespace

void track_timeout_trigger(ecs::Trigger<ecs::Insert<Timeout>> trigger, ecs::World& world) {
  const ecs::Entity entity = trigger.entity();
  Timeout* timeout = world.get_mut<Timeout>(entity);
  if (timeout == nullptr) return;
  if (const auto* time = world.get_resource<ecs::Time>()) timeout->inserted_at = time->elapsed();
  if (auto text = std::exchange(timeout->message, std::nullopt)) {
    timeout->message_system =
        world.register_system("timeout_message", [text = std::move(*text)] { logging::debug(kEcsTarget, "{}", text); });
  }
  auto& systems = world.init_resource<TimeoutMessageSystems>().by_entity;
  if (auto previous = systems.find(entity); previous != systems.end()) {
    // A Timeout inserted again with the same follow-up id keeps its system; only a different one
    // is released.
    if (previous->second != timeout->message_system) world.unregister_system(previous->second);
    systems.erase(previous);
  }
  if (timeout->message_system) systems.emplace(entity, *timeout->message_system);
}

void cleanup_timeout_trigger(ecs::Trigger<ecs::Remove<Timeout>> trigger, ecs::World& world) {
  const ecs::Entity entity = trigger.entity();
  if (auto* systems = world.get_resource_mut<TimeoutMessageSystems>()) systems->by_entity.erase(entity);
  const Timeout* timeout = world.get<Timeout>(entity);
  if (timeout != nullptr && timeout->message_system) world.unregister_system(*timeout->message_system);
}

void add_timeout_observers(ecs::World& world) {
  world.add_observer(ecs::sys<track_timeout_trigger>);
  world.add_observer(ecs::sys<cleanup_timeout_trigger>);
}

void expire_component_timers(ecs::Query<ecs::Entity, Timeout&> timeouts, ecs::Res<ecs::Time> time,
                             std::optional<ecs::ResMut<TimeoutMessageSystems>> systems, ecs::Commands commands) {
  const ecs::Duration delta = time->delta();
  for (auto [entity, timeout] : timeouts) {
    if (!timeout->timer.finished()) {
      ecs::Duration step = delta;
      if (auto inserted = std::exchange(timeout->inserted_at, std::nullopt)) {
        // If the frame step is 500 ms and the Timeout went in 20 ms before the present clock time,
        // its first tick counts 20 ms.
        step = std::min(delta, time->elapsed() - *inserted);
      }
      // A timer that finishes now expires in the next run.
      timeout->timer.tick(step);
      continue;
    }
    // Emptying the field first keeps cleanup_timeout_trigger, which runs once the removal or
    // despawn below is applied, from unregistering the same system a second time.
    if (auto message = std::exchange(timeout->message_system, std::nullopt)) {
      if (systems) (*systems)->by_entity.erase(entity);
      commands.run_system(*message);
      commands.unregister_system(*message);
    }
    ecs::EntityCommands target = commands.entity(entity);
    if (timeout->on_expiry != nullptr) {
      logging::trace(kSystemsTarget, "Expiring component timer on {}.", entity);
      timeout->on_expiry(target);
    } else {
      logging::trace(kSystemsTarget, "Despawning entity {} due to timeout.", entity);
      target.despawn();
    }
  }
}

void clear_timeouts(TimedProcessQuery entities, ecs::Commands commands) {
  for (auto [entity, fresh] : entities) {
    if (!fresh) commands.entity(entity).remove<Timeout>();
  }
}

}  // namespace lumvik
