// The world: entities, their components, resources, message queues, observers and
// one-shot systems. It lives on the main thread; nothing in it is locked.
//
// Including this header brings the whole runtime core: queries, commands and the system
// parameters (the headers at the end of this file).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/command_queue.h"
#include "ecs/entity.h"
#include "ecs/hierarchy.h"
#include "ecs/messages.h"
#include "ecs/storage.h"
#include "ecs/system_base.h"
#include "ecs/type_name.h"

namespace ecs {

// Component events observers react to. `Add<T>`: T was put on an entity that did not have
// it. `Insert<T>`: T was put on an entity, also replacing a value. `Remove<T>`: T is taken
// off, also when its entity is despawned; the value is still readable while the observer
// runs.
template <class T>
struct Add {};
template <class T>
struct Insert {};
template <class T>
struct Remove {};

enum class ObserverEvent : std::uint8_t { Add, Insert, Remove, Trigger };

struct ObserverId {
  std::uint64_t value = 0;
  bool operator==(const ObserverId&) const = default;
};

struct SystemId {
  std::uint64_t value = 0;
  bool operator==(const SystemId&) const = default;
};

enum class RunSystemResult : std::uint8_t { Ran, Skipped, NotFound, AlreadyRunning };

// One record of the schedule trace.
enum class TraceOutcome : std::uint8_t { Ran, SkippedByCondition, SkippedByParam };
struct TraceEntry {
  std::uint64_t frame;
  std::string stage;
  std::string system;
  TraceOutcome outcome;
  std::string detail;  // the parameter failure of SkippedByParam
};
std::string_view outcome_name(TraceOutcome outcome);

// A switchable record of what the schedule did, for tests and diagnostics.
class ScheduleTrace {
 public:
  void enable() { enabled_ = true; }
  void disable() { enabled_ = false; }
  bool enabled() const { return enabled_; }
  const std::vector<TraceEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // The outcomes of one system, oldest first.
  std::vector<TraceEntry> of(std::string_view system) const;
  // The systems that ran in one frame and stage, in order.
  std::vector<std::string> ran(std::uint64_t frame, std::string_view stage) const;

  void record(std::string_view stage, std::string_view system, TraceOutcome outcome, std::string detail = {}) {
    if (enabled_)
      entries_.push_back(TraceEntry{frame_, std::string(stage), std::string(system), outcome, std::move(detail)});
  }
  void set_frame(std::uint64_t frame) { frame_ = frame; }
  std::uint64_t frame() const { return frame_; }

 private:
  bool enabled_ = false;
  std::uint64_t frame_ = 0;
  std::vector<TraceEntry> entries_;
};

template <class... D>
class QueryState;
template <class... D>
class OwnedQuery;
class Commands;

namespace detail {

struct ResourceSlot {
  std::unique_ptr<void, void (*)(void*)> value{nullptr, nullptr};
  ComponentTicks ticks;
};

struct ObserverEntry {
  ObserverId id;
  std::unique_ptr<System> system;
  Entity target = Entity::placeholder();  // placeholder: global
  bool active = true;
};

template <class T>
void delete_value(void* p) {
  std::unique_ptr<T> owned(static_cast<T*>(p));
}

// A type-erased owning pointer to a resource value.
using ErasedValue = std::unique_ptr<void, void (*)(void*)>;

template <class T>
ErasedValue make_erased(T value) {
  return ErasedValue(std::make_unique<T>(std::move(value)).release(), &delete_value<T>);
}

template <class... T>
inline constexpr bool kDistinct = true;
template <class T, class... R>
inline constexpr bool kDistinct<T, R...> = (!std::is_same_v<T, R> && ...) && kDistinct<R...>;

inline constexpr char kEmptyEvent = 0;

// A growing table whose slots live in pages of fixed size that never move: growing neither
// copies the slots already there nor asks for one block as large as the whole table, so a
// burst of spawns costs the same per entity at any world size.
template <class T, std::size_t PageSize = 256>
class PagedTable {
 public:
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return (*pages_[i / PageSize])[i % PageSize]; }
  const T& operator[](std::size_t i) const { return (*pages_[i / PageSize])[i % PageSize]; }
  // A new default slot at the end.
  T& emplace_back() {
    if (size_ == pages_.size() * PageSize) pages_.push_back(std::make_unique<std::array<T, PageSize>>());
    return (*this)[size_++];
  }

 private:
  std::vector<std::unique_ptr<std::array<T, PageSize>>> pages_;
  std::size_t size_ = 0;
};

[[noreturn]] void fail(std::string_view message);

}  // namespace detail

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- Entities ----------------------------------------------------------------------

  // A new entity without components. Its id is valid at once.
  Entity spawn_empty();
  // A new entity with a bundle of components (stored before any observer runs).
  template <class... C>
  Entity spawn(C&&... components) {
    Entity e = spawn_empty();
    if constexpr (sizeof...(C) > 0) insert(e, std::forward<C>(components)...);
    return e;
  }
  // True when the id's generation is the live one of its slot.
  bool contains(Entity e) const {
    return e.index < entities_.size() && entities_[e.index].alive && entities_[e.index].generation == e.generation;
  }
  // Despawns the entity and its descendants; false when it does not exist. Order: the
  // descendants first (each child's subtree in the order the children were linked, deepest
  // first), then the entity's Remove observers for each of its components in the order the
  // components were first added (values still readable, `despawning()` true), then the
  // components are dropped and the id is freed.
  bool despawn(Entity e);
  // True while `e` is being despawned (its Remove observers are running).
  bool is_despawning(Entity e) const { return contains(e) && entities_[e.index].despawning; }
  std::size_t entity_count() const { return alive_count_; }
  // The live entity at a slot index (only meaningful for a live slot).
  Entity entity_at(std::uint32_t index) const { return Entity{index, entities_[index].generation}; }
  std::uint64_t alive_word(std::size_t w) const { return w < alive_bits_.size() ? alive_bits_[w] : 0; }
  std::size_t alive_word_count() const { return alive_bits_.size(); }

  // ---- Components --------------------------------------------------------------------

  // Inserts a bundle; false (and nothing done) when the entity does not exist. A present
  // component is replaced: it keeps its added tick and gets a new changed tick. Observers:
  // Add<T> for every member the entity did not have, then Insert<T> for every member, each
  // in bundle order. A ChildOf whose parent does not exist is dropped with a warning.
  template <class... C>
  bool insert(Entity e, C&&... components);
  // Removes whichever members are present: first every Remove observer, then the values.
  template <class... C>
  bool remove(Entity e);
  // Removes T and returns its value.
  template <class T>
  std::optional<T> take(Entity e);
  template <class T>
  bool has(Entity e) const {
    const StoreBase* s = find_store(type_index<T>());
    return s && contains(e) && s->contains(e.index);
  }
  template <class T>
  const T* get(Entity e) const {
    const auto* s = static_cast<const Store<T>*>(find_store(type_index<T>()));
    return s && contains(e) ? s->get(e.index) : nullptr;
  }
  // Mutable access; marks the component changed.
  template <class T>
  T* get_mut(Entity e) {
    auto* s = static_cast<Store<T>*>(find_store(type_index<T>()));
    if (!s || !contains(e) || !s->contains(e.index)) return nullptr;
    s->ticks(e.index).changed = next_tick();
    return &s->at(e.index);
  }
  template <class T>
  const ComponentTicks* component_ticks(Entity e) const {
    const StoreBase* s = find_store(type_index<T>());
    return s && contains(e) && s->contains(e.index) ? &s->ticks(e.index) : nullptr;
  }
  // The store of T, created empty on first use.
  template <class T>
  Store<T>& store() {
    TypeIndex id = type_index<T>();
    if (id >= stores_.size()) stores_.resize(id + 1);
    if (!stores_[id]) stores_[id] = std::make_unique<Store<T>>(type_name<T>());
    return static_cast<Store<T>&>(*stores_[id]);
  }
  const StoreBase* find_store(TypeIndex id) const { return id < stores_.size() ? stores_[id].get() : nullptr; }
  StoreBase* find_store(TypeIndex id) { return id < stores_.size() ? stores_[id].get() : nullptr; }

  // A query outside any system (tests, exclusive code): iterable, with `get`.
  template <class... D>
  OwnedQuery<D...> query();

  // ---- Resources ---------------------------------------------------------------------

  // Inserts or replaces; either way it counts as a change.
  template <class T>
  void insert_resource(T value) {
    put_resource(resources_, std::move(value));
  }
  // Inserts a default value when absent; returns the resource either way.
  template <class T>
  T& init_resource() {
    if (!has_resource<T>()) insert_resource(T{});
    return *static_cast<T*>(slot(resources_, type_index<T>())->value.get());
  }
  template <class T>
  std::optional<T> remove_resource() {
    return take_resource<T>(resources_);
  }
  template <class T>
  bool has_resource() const {
    return slot(resources_, type_index<T>()) != nullptr;
  }
  template <class T>
  const T* get_resource() const {
    const detail::ResourceSlot* s = slot(resources_, type_index<T>());
    return s ? static_cast<const T*>(s->value.get()) : nullptr;
  }
  // Mutable access; marks the resource changed.
  template <class T>
  T* get_resource_mut() {
    detail::ResourceSlot* s = slot(resources_, type_index<T>());
    if (!s) return nullptr;
    s->ticks.changed = next_tick();
    return static_cast<T*>(s->value.get());
  }
  template <class T>
  const T& resource() const {
    const T* r = get_resource<T>();
    if (!r) detail::fail(fmt::format("resource {} does not exist", type_name<T>()));
    return *r;
  }
  template <class T>
  T& resource_mut() {
    T* r = get_resource_mut<T>();
    if (!r) detail::fail(fmt::format("resource {} does not exist", type_name<T>()));
    return *r;
  }
  template <class T>
  const ComponentTicks* resource_ticks() const {
    const detail::ResourceSlot* s = slot(resources_, type_index<T>());
    return s ? &s->ticks : nullptr;
  }
  detail::ResourceSlot* resource_slot(TypeIndex id) { return slot(resources_, id); }

  // Main-thread resources: a separate store, usable only on the thread that made the world
  // (and by systems that declare main-thread access).
  template <class T>
  void insert_main_resource(T value) {
    check_main_thread();
    put_resource(main_resources_, std::move(value));
  }
  template <class T>
  T& init_main_resource() {
    check_main_thread();
    if (!has_main_resource<T>()) put_resource(main_resources_, T{});
    return *static_cast<T*>(slot(main_resources_, type_index<T>())->value.get());
  }
  template <class T>
  std::optional<T> remove_main_resource() {
    check_main_thread();
    return take_resource<T>(main_resources_);
  }
  template <class T>
  bool has_main_resource() const {
    return slot(main_resources_, type_index<T>()) != nullptr;
  }
  template <class T>
  const T* get_main_resource() const {
    check_main_thread();
    const detail::ResourceSlot* s = slot(main_resources_, type_index<T>());
    return s ? static_cast<const T*>(s->value.get()) : nullptr;
  }
  template <class T>
  T* get_main_resource_mut() {
    check_main_thread();
    detail::ResourceSlot* s = slot(main_resources_, type_index<T>());
    if (!s) return nullptr;
    s->ticks.changed = next_tick();
    return static_cast<T*>(s->value.get());
  }
  detail::ResourceSlot* main_resource_slot(TypeIndex id) { return slot(main_resources_, id); }
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Aborts with a message when called off the main thread.
  void check_main_thread() const;

  // ---- Messages ----------------------------------------------------------------------

  // Registers the queue of T (idempotent); registered queues rotate in update_messages().
  template <class T>
  Messages<T>& add_messages() {
    TypeIndex id = type_index<T>();
    if (!std::ranges::any_of(message_queues_, [id](const auto& q) { return q.first == id; })) {
      message_queues_.emplace_back(id, [](World& world) {
        if (auto* m = world.get_resource_mut_unmarked<Messages<T>>()) m->update();
      });
    }
    if (!has_resource<Messages<T>>()) insert_resource(Messages<T>{});
    return *get_resource_mut_unmarked<Messages<T>>();
  }
  // Writes a message; false when the queue of T is not registered.
  template <class T>
  bool write_message(T message) {
    auto* m = get_resource_mut_unmarked<Messages<T>>();
    if (!m) return false;
    m->write(std::move(message));
    return true;
  }
  // Rotates every registered queue (once per frame).
  void update_messages();

  // ---- Change ticks ------------------------------------------------------------------

  Tick change_tick() const { return tick_; }
  Tick next_tick() { return ++tick_; }

  // ---- Observers ---------------------------------------------------------------------

  // A global observer. Its first parameter is `Trigger<E>` with E one of Add<T>, Insert<T>,
  // Remove<T> or an event type of the program; the other parameters are those of systems.
  // Several observers of one event run in registration order.
  template <class F>
  ObserverId add_observer(F observer);
  // An observer of events aimed at `target` only; it goes away with the entity.
  template <class F>
  ObserverId add_observer(Entity target, F observer);
  template <class F>
  ObserverId add_observer(std::string name, F observer);
  bool remove_observer(ObserverId id);
  // Runs the global observers of E.
  template <class E>
  void trigger(const E& event) {
    fire(ObserverEvent::Trigger, type_index<E>(), Entity::placeholder(), &event, false);
  }
  // Runs the global observers of E, then those aimed at `target`; nothing when the target
  // does not exist.
  template <class E>
  void trigger_targets(const E& event, Entity target) {
    if (contains(target)) fire(ObserverEvent::Trigger, type_index<E>(), target, &event, false);
  }
  // Global observers first, then the ones aimed at the target, each in registration order.
  void fire(ObserverEvent kind, TypeIndex type, Entity target, const void* event, bool despawning);
  ObserverId insert_observer(ObserverEvent kind, TypeIndex type, Entity target, std::unique_ptr<System> system);

  // ---- One-shot systems --------------------------------------------------------------

  template <class F>
  SystemId register_system(F system);
  template <class F>
  SystemId register_system(std::string name, F system);
  // An id for a system registered later (by a command).
  SystemId reserve_system_id() { return SystemId{next_system_id_++}; }
  void insert_system(SystemId id, std::unique_ptr<System> system);
  // Runs a registered system (initialised on first use) and applies its commands.
  RunSystemResult run_system(SystemId id);
  bool unregister_system(SystemId id);
  bool has_system(SystemId id) const { return oneshots_.contains(id.value); }
  // Builds, runs and drops a system; its commands are applied.
  template <class F>
  RunOutcome run_system_once(F system);

  // ---- Diagnostics -------------------------------------------------------------------

  // Told about systems and conditions that could not run because a parameter was invalid.
  using ErrorHandler = std::function<void(std::string_view system, std::string_view message)>;
  void set_error_handler(ErrorHandler handler) { error_handler_ = std::move(handler); }
  void report_invalid(std::string_view system, std::string_view message);
  ScheduleTrace& trace() { return trace_; }
  const ScheduleTrace& trace() const { return trace_; }

  // Removal log of T, created on first use.
  template <class T>
  RemovalLog& removal_log() {
    return removal_log(type_index<T>(), type_name<T>());
  }
  RemovalLog& removal_log(TypeIndex id, std::string_view name);

 private:
  friend class System;

  struct EntityMeta {
    std::uint32_t generation = 0;
    bool alive = false;
    bool despawning = false;
    std::vector<TypeIndex> components;  // in the order they were first added
  };

  template <class T>
  T* get_resource_mut_unmarked() {
    detail::ResourceSlot* s = slot(resources_, type_index<T>());
    return s ? static_cast<T*>(s->value.get()) : nullptr;
  }
  static const detail::ResourceSlot* slot(const std::vector<std::unique_ptr<detail::ResourceSlot>>& v, TypeIndex id) {
    return id < v.size() && v[id] && v[id]->value ? v[id].get() : nullptr;
  }
  static detail::ResourceSlot* slot(std::vector<std::unique_ptr<detail::ResourceSlot>>& v, TypeIndex id) {
    return id < v.size() && v[id] && v[id]->value ? v[id].get() : nullptr;
  }
  template <class T>
  void put_resource(std::vector<std::unique_ptr<detail::ResourceSlot>>& v, T value) {
    static_assert(std::is_move_constructible_v<T>, "resources must be movable");
    TypeIndex id = type_index<T>();
    if (id >= v.size()) v.resize(id + 1);
    if (!v[id]) v[id] = std::make_unique<detail::ResourceSlot>();
    Tick tick = next_tick();
    detail::ResourceSlot& s = *v[id];
    if (s.value) {
      T* old = static_cast<T*>(s.value.get());
      if constexpr (std::is_move_assignable_v<T>) {
        *old = std::move(value);
      } else {
        s.value = detail::make_erased<T>(std::move(value));
      }
      s.ticks.changed = tick;
    } else {
      s.value = detail::make_erased<T>(std::move(value));
      s.ticks = ComponentTicks{tick, tick};
    }
  }
  template <class T>
  std::optional<T> take_resource(std::vector<std::unique_ptr<detail::ResourceSlot>>& v) {
    detail::ResourceSlot* s = slot(v, type_index<T>());
    if (!s) return std::nullopt;
    std::optional<T> out(std::move(*static_cast<T*>(s->value.get())));
    s->value.reset();
    return out;
  }

  template <class T, class C>
  void store_member(Entity e, C&& component, Tick tick, bool& stored, bool& added);
  template <class T>
  void fire_component(ObserverEvent kind, Entity e, bool despawning = false) {
    fire(kind, type_index<T>(), e, &detail::kEmptyEvent, despawning);
  }
  // Drops a present component without observers: records the removal, keeps the
  // hierarchy in step.
  void drop_component(TypeIndex id, Entity e);
  bool accept_parent(Entity child, Entity parent);
  void link_child(Entity parent, Entity child);
  void unlink_child(Entity parent, Entity child);
  void free_entity(Entity e);

  // Teardown order matters: systems (which hold readers and queries) go before the data.
  detail::PagedTable<EntityMeta> entities_;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint64_t> alive_bits_;
  std::size_t alive_count_ = 0;
  std::vector<std::unique_ptr<StoreBase>> stores_;
  std::vector<std::unique_ptr<detail::ResourceSlot>> resources_;
  std::vector<std::unique_ptr<detail::ResourceSlot>> main_resources_;
  std::vector<std::unique_ptr<RemovalLog>> removal_logs_;
  std::vector<std::pair<TypeIndex, void (*)(World&)>> message_queues_;
  std::thread::id main_thread_;
  Tick tick_ = 1;
  ErrorHandler error_handler_;
  std::set<std::pair<std::string, std::string>> reported_;
  ScheduleTrace trace_;

  std::vector<std::array<std::vector<std::shared_ptr<detail::ObserverEntry>>, 4>> observers_;
  std::uint64_t next_observer_id_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<System>> oneshots_;
  std::set<std::uint64_t> running_oneshots_;
  std::set<std::uint64_t> unregistered_while_running_;
  std::uint64_t next_system_id_ = 1;
};

// ---- Template definitions ------------------------------------------------------------

template <class T, class C>
void World::store_member(Entity e, C&& component, Tick tick, bool& stored, bool& added) {
  static_assert(!std::is_same_v<T, Children>, "Children is kept by the world; insert ChildOf on the child");
  static_assert(std::is_move_constructible_v<T>, "components must be movable");
  T value(std::forward<C>(component));
  stored = false;
  added = false;
  if constexpr (std::is_same_v<T, ChildOf>) {
    if (!accept_parent(e, value.parent)) return;
  }
  Store<T>& s = store<T>();
  if (s.contains(e.index)) {
    if constexpr (std::is_same_v<T, ChildOf>) {
      Entity old_parent = s.at(e.index).parent;
      Entity new_parent = value.parent;
      s.replace(e.index, std::move(value), tick);
      if (old_parent != new_parent) {
        unlink_child(old_parent, e);
        link_child(new_parent, e);
      }
    } else {
      s.replace(e.index, std::move(value), tick);
    }
  } else {
    Entity parent{};
    if constexpr (std::is_same_v<T, ChildOf>) parent = value.parent;
    s.emplace(e.index, tick, std::move(value));
    entities_[e.index].components.push_back(type_index<T>());
    added = true;
    if constexpr (std::is_same_v<T, ChildOf>) link_child(parent, e);
  }
  stored = true;
}

template <class... C>
bool World::insert(Entity e, C&&... components) {
  static_assert(detail::kDistinct<std::decay_t<C>...>, "a bundle holds each component type once");
  if (!contains(e)) return false;
  Tick tick = next_tick();
  std::array<bool, sizeof...(C)> stored{};
  std::array<bool, sizeof...(C)> added{};
  std::size_t i = 0;
  ((store_member<std::decay_t<C>>(e, std::forward<C>(components), tick, stored[i], added[i]), ++i), ...);
  i = 0;
  ((added[i] && has<std::decay_t<C>>(e) ? fire_component<std::decay_t<C>>(ObserverEvent::Add, e) : void(), ++i), ...);
  i = 0;
  ((stored[i] && has<std::decay_t<C>>(e) ? fire_component<std::decay_t<C>>(ObserverEvent::Insert, e) : void(), ++i),
   ...);
  return true;
}

template <class... C>
bool World::remove(Entity e) {
  static_assert(detail::kDistinct<C...>, "a bundle holds each component type once");
  if (!contains(e)) return false;
  std::array<bool, sizeof...(C)> present{has<C>(e)...};
  std::size_t i = 0;
  ((present[i] ? fire_component<C>(ObserverEvent::Remove, e) : void(), ++i), ...);
  i = 0;
  ((present[i] && has<C>(e) ? drop_component(type_index<C>(), e) : void(), ++i), ...);
  return true;
}

template <class T>
std::optional<T> World::take(Entity e) {
  if (!has<T>(e)) return std::nullopt;
  fire_component<T>(ObserverEvent::Remove, e);
  if (!has<T>(e)) return std::nullopt;
  std::optional<T> value(std::move(store<T>().at(e.index)));
  drop_component(type_index<T>(), e);
  return value;
}

}  // namespace ecs

#include "ecs/commands.h"  // IWYU pragma: export
#include "ecs/query.h"     // IWYU pragma: export
#include "ecs/system.h"    // IWYU pragma: export
