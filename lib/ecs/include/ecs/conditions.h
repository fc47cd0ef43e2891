// Built-in run conditions. Each call makes a recipe; every place it is attached to gets its
// own state (timer, cursor, last run).
#pragma once

#include <optional>
#include <string>

#include "ecs/app_exit.h"
#include "ecs/schedule.h"
#include "ecs/time.h"
#include "ecs/world.h"

namespace ecs {

template <class T>
Condition resource_exists() {
  return named(fmt::format("resource_exists<{}>", type_name<T>()),
               [](std::optional<Res<T>> r) { return r.has_value(); });
}
template <class T>
Condition resource_absent() {
  return named(fmt::format("resource_absent<{}>", type_name<T>()),
               [](std::optional<Res<T>> r) { return !r.has_value(); });
}
// Inserted or written since this condition last ran (its first evaluation sees the
// insertion). A missing resource makes it false and is told to the error handler.
template <class T>
Condition resource_changed() {
  return named(fmt::format("resource_changed<{}>", type_name<T>()), [](Res<T> r) { return r.is_changed(); });
}
template <class T>
Condition resource_added() {
  return named(fmt::format("resource_added<{}>", type_name<T>()), [](Res<T> r) { return r.is_added(); });
}
// As resource_changed, but a missing resource is simply false.
template <class T>
Condition resource_exists_and_changed() {
  return named(fmt::format("resource_exists_and_changed<{}>", type_name<T>()),
               [](std::optional<Res<T>> r) { return r && r->is_changed(); });
}

// True when a message arrived that this condition has not seen; it then moves its own
// cursor to the end. At its first evaluation every message still held counts as new.
template <class T>
Condition on_message() {
  return named(fmt::format("on_message<{}>", type_name<T>()), [](MessageReader<T> reader) {
    bool any = !reader.is_empty();
    reader.clear();
    return any;
  });
}

// A repeating timer that starts at zero and advances by the frame's delta at each
// evaluation; true (at most once per evaluation) when it completed, keeping the remainder.
inline Condition on_timer(Duration period) {
  return named(fmt::format("on_timer({})", period), [period](Res<Time> time, Local<std::optional<Timer>> timer) {
    if (!*timer) timer->emplace(period, TimerMode::Repeating);
    (*timer)->tick(time->delta());
    return (*timer)->just_finished();
  });
}

template <class T>
Condition any_with_component() {
  return named(fmt::format("any_with_component<{}>", type_name<T>()),
               [](Query<Entity, With<T>> q) { return !q.is_empty(); });
}
// Some entity got T since this condition last ran.
template <class T>
Condition any_component_added() {
  return named(fmt::format("any_component_added<{}>", type_name<T>()),
               [](Query<Entity, Added<T>> q) { return !q.is_empty(); });
}
template <class T>
Condition any_component_removed() {
  return named(fmt::format("any_component_removed<{}>", type_name<T>()), [](RemovedComponents<T> removed) {
    bool any = !removed.is_empty();
    removed.clear();
    return any;
  });
}

// No exit requested: the exit queue is absent or holds no message of the last two frames.
inline Condition no_exit_requested() {
  return named("no_exit_requested",
               [](std::optional<Res<Messages<AppExit>>> exits) { return !exits || (*exits)->is_empty(); });
}

}  // namespace ecs
