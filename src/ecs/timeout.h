// Short-lived state: a marker with a Timeout, on the entity it concerns or on an entity of
// its own. When the timer ends, the expiry action removes the components inserted with the
// Timeout, or, without one, the entity is despawned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ecs/time.h"
#include "ecs/world.h"
#include "src/ecs/components.h"

namespace lumvik {

// Removes the components that were inserted together with a Timeout (the Timeout among them).
using TimeoutExpiry = void (*)(ecs::EntityCommands& entity);

// The expiry action that removes the bundle C...: `remove_bundle<Timeout, VerifyFocus>`.
template <class... C>
void remove_bundle(ecs::EntityCommands& entity) {
  entity.remove<C...>();
}

struct Timeout {
  // One-shot, ticked with the frame's time step.
  ecs::Timer timer;
  // The message text until the Timeout is inserted; the insertion moves it into the message
  // system.
  std::optional<std::string> message;
  // The follow-up: a one-shot system run once when the timer ends and then unregistered (the
  // one that writes the message at DEBUG, for a Timeout built with a message).
  std::optional<ecs::SystemId> message_system;
  // Without one, expiry despawns the entity.
  TimeoutExpiry on_expiry = nullptr;
  // The frame clock's elapsed time when the Timeout was inserted (`track_timeout_trigger`):
  // its first tick counts only the time since, not the part of the frame's step (an idle
  // wait of the pump) that passed before it existed.
  std::optional<ecs::Duration> inserted_at;

  // A timer of `duration` that has not run yet; no message, no expiry action.
  explicit Timeout(ecs::Duration duration) : timer(duration, ecs::TimerMode::Once) {}
  // With a message: the one-shot system that logs it at DEBUG under "lumvik::ecs" is
  // registered when the Timeout is inserted (`track_timeout_trigger`), so a Timeout whose
  // insertion is dropped (its entity died first) leaves nothing registered.
  Timeout(ecs::Duration duration, std::optional<std::string> message)
      : timer(duration, ecs::TimerMode::Once), message(std::move(message)) {}

  Timeout with_expiry(TimeoutExpiry expiry) && {
    on_expiry = expiry;
    return std::move(*this);
  }
  // Runs `system` once when the timer ends; a Timeout removed before that unregisters it
  // without running it.
  Timeout with_follow_up(ecs::SystemId system) && {
    message_system = system;
    return std::move(*this);
  }
};

// The message systems of the live timeouts by entity, so that a Timeout that replaces
// another can release the one it replaces.
struct TimeoutMessageSystems {
  std::unordered_map<ecs::Entity, ecs::SystemId> by_entity;
};

// Observer of every insertion of Timeout: notes the frame clock's time; registers the message
// system of a Timeout built with a message; when it replaces a Timeout whose message system is
// still registered, that system is unregistered (it would never run nor be released).
void track_timeout_trigger(ecs::Trigger<ecs::Insert<Timeout>> trigger, ecs::World& world);
// Observer of the removal of Timeout (also by despawn): a Timeout removed before it ended
// unregisters its message system without running it.
void cleanup_timeout_trigger(ecs::Trigger<ecs::Remove<Timeout>> trigger, ecs::World& world);
// Registers the two observers above.
void add_timeout_observers(ecs::World& world);

// Counts every Timeout down with the frame's time step (the first time only with the time
// since its insertion, so one inserted in this frame's update counts nothing yet). A timer
// that finished in an earlier run expires: its message system runs once and is unregistered;
// then the expiry action is applied ("Expiring component timer on {}.") or the entity is
// despawned ("Despawning entity {} due to timeout."), both at TRACE under
// "lumvik::ecs::systems".
void expire_component_timers(ecs::Query<ecs::Entity, Timeout&> timeouts, ecs::Res<ecs::Time> time,
                             std::optional<ecs::ResMut<TimeoutMessageSystems>> systems, ecs::Commands commands);

// Processes and applications that are no longer fresh lose their Timeout (only the Timeout:
// the expiry action is not applied), so they are never expired.
using TimedProcessQuery = ecs::Query<ecs::Entity, ecs::Has<FreshMarker>, ecs::With<Timeout>,
                                     ecs::Or<ecs::With<BProcess>, ecs::With<Application>>>;
void clear_timeouts(TimedProcessQuery entities, ecs::Commands commands);

}  // namespace lumvik
