// Deferred world edits of a system. Every system or observer with a `Commands` parameter
// has its own queue, applied right after it returns, in the order the commands were
// queued. A command whose entity no longer exists when it is applied does nothing.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ecs/world.h"

namespace ecs {

class EntityCommands;

class Commands {
 public:
  Commands() = default;
  Commands(World* world, CommandQueue* queue) : world_(world), queue_(queue) {}

  // A new entity; its id is valid at once, its components arrive when the queue is applied.
  template <class... C>
  EntityCommands spawn(C&&... components);
  // Commands for an entity (checked when applied, not now).
  EntityCommands entity(Entity e);
  // Commands for an entity that exists now, or nothing.
  std::optional<EntityCommands> get_entity(Entity e);
  // Whether the entity exists now (a spawn of this frame counts).
  bool contains(Entity e) const { return world_->contains(e); }

  template <class T>
  void insert_resource(T value) {
    push([value = std::move(value)](World& w) mutable { w.insert_resource(std::move(value)); });
  }
  template <class T>
  void init_resource() {
    push([](World& w) { w.init_resource<T>(); });
  }
  template <class T>
  void remove_resource() {
    push([](World& w) { w.remove_resource<T>(); });
  }
  // Runs the global observers of the event.
  template <class E>
  void trigger(E event) {
    push([event = std::move(event)](World& w) { w.trigger(event); });
  }
  // Runs the global observers, then those aimed at the entity; nothing if it is gone.
  template <class E>
  void trigger_targets(E event, Entity target) {
    push([event = std::move(event), target](World& w) { w.trigger_targets(event, target); });
  }
  template <class T>
  void write_message(T message) {
    push([message = std::move(message)](World& w) mutable { w.write_message(std::move(message)); });
  }

  // One-shot systems: the id is known at once; the system exists once the queue is applied.
  template <class F>
  SystemId register_system(F system);
  template <class F>
  SystemId register_system(std::string name, F system);
  void run_system(SystemId id) {
    push([id](World& w) { w.run_system(id); });
  }
  void unregister_system(SystemId id) {
    push([id](World& w) { w.unregister_system(id); });
  }

  // A closure with exclusive access to the world, applied in order with the others.
  template <class F>
  void queue(F command) {
    push(std::move(command));
  }

  World& world() const { return *world_; }

 private:
  template <class F>
  void push(F&& command) {
    queue_->push(std::forward<F>(command));
  }
  World* world_ = nullptr;
  CommandQueue* queue_ = nullptr;
};

class EntityCommands {
 public:
  EntityCommands(Commands commands, Entity entity) : commands_(commands), entity_(entity) {}

  Entity id() const { return entity_; }
  Commands& commands() { return commands_; }

  // Inserts a bundle, replacing present components.
  template <class... C>
  EntityCommands& insert(C&&... components) {
    commands_.queue([e = entity_, bundle = std::tuple<std::decay_t<C>...>(std::forward<C>(components)...)](
                        World& w) mutable { std::apply([&](auto&... c) { w.insert(e, std::move(c)...); }, bundle); });
    return *this;
  }
  template <class... C>
  EntityCommands& remove() {
    commands_.queue([e = entity_](World& w) { w.remove<C...>(e); });
    return *this;
  }
  void despawn() {
    commands_.queue([e = entity_](World& w) { w.despawn(e); });
  }
  // Triggers an event aimed at this entity.
  template <class E>
  EntityCommands& trigger(E event) {
    commands_.trigger_targets(std::move(event), entity_);
    return *this;
  }
  // An observer of events aimed at this entity.
  template <class F>
  EntityCommands& observe(F observer);

 private:
  Commands commands_;
  Entity entity_;
};

template <class... C>
EntityCommands Commands::spawn(C&&... components) {
  EntityCommands ec(*this, world_->spawn_empty());
  if constexpr (sizeof...(C) > 0) ec.insert(std::forward<C>(components)...);
  return ec;
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

inline std::optional<EntityCommands> Commands::get_entity(Entity e) {
  if (!world_->contains(e)) return std::nullopt;
  return EntityCommands(*this, e);
}

}  // namespace ecs
