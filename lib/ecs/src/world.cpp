/*
 * Manages entity lifetimes, component removal, parent and child links, observers and one-shot
 * systems. An entity is an index into entities_ plus a generation, and the component list in its
 * slot has to agree with the component stores. Despawning takes children first, then fires Remove
 * observers, then erases the component data and finally frees the slot. Observers and one-shot
 * systems both go through System::run() and may change the world while they run, so the code
 * around them works on copies or looks things up again.
 */
#include "ecs/world.h"

#include <algorithm>
#include <cstdlib>

#include "log/log.h"

namespace ecs {

namespace {
constexpr std::string_view kTarget = "ecs::world";
}

namespace detail {

void fail(std::string_view message) {
  logging::error(kTarget, "{}", message);
  // Also printed directly, because the log filter may drop the record. The call does not return.
  fmt::print(stderr, "ecs: {}\n", message);
  std::abort();
}

void warn_queue_overflow(std::string_view queue, std::size_t capacity) {
  logging::warn("ecs::messages", "{} holds more than {} unread entries: dropping the oldest ones", queue, capacity);
}

}  // namespace detail

std::string_view outcome_name(TraceOutcome outcome) {
  switch (outcome) {
    case TraceOutcome::Ran:
      return "ran";
    case TraceOutcome::SkippedByCondition:
      return "skipped by condition";
    case TraceOutcome::SkippedByParam:
      return "skipped by parameter";
  }
  return "?";
}

std::vector<TraceEntry> ScheduleTrace::of(std::string_view system) const {
  std::vector<TraceEntry> out;
  for (const auto& entry : entries_) {
    if (entry.system == system && !entry.stage.ends_with(" build")) out.push_back(entry);  // not a layout record
  }
  return out;
}

std::vector<std::string> ScheduleTrace::ran(std::uint64_t frame, std::string_view stage) const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) {
    if (entry.frame == frame && entry.stage == stage && entry.outcome == TraceOutcome::Ran) out.push_back(entry.system);
  }
  return out;
}

// ---- System ------------------------------------------------------------------------------

void System::initialize(World& world) {
  if (initialized_) return;
  init_params(world);
  initialized_ = true;
}

RunOutcome System::run(World& world, const TriggerContext* trigger) {
  // Stops a system that triggers itself, for example an observer whose own changes fire its event
  // again.
  if (running_) return RunOutcome::Reentered;
  initialize(world);
  SystemContext ctx{&world, last_run_, world.next_tick(), trigger};
  failure_ = validate(ctx);
  if (failure_) {
    result_ = false;
    if (failure_->invalid) {
      world.report_invalid(name_, failure_->message);
      return RunOutcome::InvalidParam;
    }
    return RunOutcome::SkippedByParam;
  }
  running_ = true;
  call(ctx);
  running_ = false;
  // Set only after a real run, so a skipped system still compares against the last time it
  // actually ran.
  last_run_ = ctx.this_run;
  // Comes after running_ is cleared, so work applied here may run this same system again.
  apply_deferred(world);
  return RunOutcome::Ran;
}

// ---- World -------------------------------------------------------------------------------

World::World() : main_thread_(std::this_thread::get_id()) {}

World::~World() {
  // Systems hold cursors and query state; drop them before the data they point into.
  observers_.clear();
  oneshots_.clear();
}

Entity World::spawn_empty() {
  std::uint32_t index;
  if (!free_.empty()) {
    // The most recently freed slot is reused first. free_entity() has already raised its
    // generation, so older handles to this index do not match the new entity.
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(entities_.size());
    entities_.emplace_back();
  }
  EntityMeta& meta = entities_[index];
  meta.alive = true;
  meta.despawning = false;
  // One bit per entity in 64-bit words: index 70 is bit 6 of word 1.
  std::size_t w = index / 64;
  if (w >= alive_bits_.size()) alive_bits_.resize(w + 1, 0);
  alive_bits_[w] |= std::uint64_t{1} << (index % 64);
  ++alive_count_;
  return Entity{index, meta.generation};
}

// Clears only the slot's component list, so the data must already be out of the stores, as
// despawn() ensures.
void World::free_entity(Entity e) {
  EntityMeta& meta = entities_[e.index];
  meta.alive = false;
  meta.despawning = false;
  meta.components.clear();
  alive_bits_[e.index / 64] &= ~(std::uint64_t{1} << (e.index % 64));
  --alive_count_;
  // A slot whose generation would wrap is retired rather than reused.
  if (meta.generation != UINT32_MAX) {
    ++meta.generation;
    free_.push_back(e.index);
  }
}

bool World::despawn(Entity e) {
  if (!contains(e) || entities_[e.index].despawning) return false;
  // Set before any observer runs, so a nested despawn of the same entity returns false instead of
  // starting over.
  entities_[e.index].despawning = true;

  if (const Children* children = get<Children>(e)) {
    // Copied because each despawned child takes itself out of this list through unlink_child(),
    // and the last one drops the Children component altogether.
    std::vector<Entity> kids = children->entities();
    for (Entity child : kids) despawn(child);
  }

  // Remove observers for every component, also ones an observer added meanwhile.
  std::vector<TypeIndex> fired;
  // The list is searched afresh each round because observers can change it. `fired` limits each
  // type to one event here, even if an observer removes and adds it again. The data is still in
  // the stores at this point, so observers can read it.
  while (true) {
    const auto& components = entities_[e.index].components;
    auto next =
        std::ranges::find_if(components, [&](TypeIndex id) { return std::ranges::find(fired, id) == fired.end(); });
    if (next == components.end()) break;
    TypeIndex id = *next;
    fired.push_back(id);
    fire(ObserverEvent::Remove, id, e, &detail::kEmptyEvent, true);
  }

  // A copy, since drop_component() erases from the original list.
  std::vector<TypeIndex> remaining = entities_[e.index].components;
  for (TypeIndex id : remaining) {
    if (find_store(id) && find_store(id)->contains(e.index)) drop_component(id, e);
  }

  // Observers aimed at this entity go with it.
  for (auto& lists : observers_) {
    for (auto& list : lists) {
      std::erase_if(list, [&](const auto& entry) {
        if (entry->target != e) return false;
        // A fire() in progress may still hold this entry in its snapshot; the cleared flag makes
        // it pass over the entry.
        entry->active = false;
        return true;
      });
    }
  }
  free_entity(e);
  return true;
}

// Takes one component out of its store and the entity's list, then repairs the hierarchy. It does
// not fire Remove for `id` itself: despawn() and unlink_child() do that beforehand, while the
// value can still be read.
void World::drop_component(TypeIndex id, Entity e) {
  StoreBase* s = find_store(id);
  if (!s || !s->contains(e.index)) return;
  if (id < removal_logs_.size() && removal_logs_[id]) removal_logs_[id]->record(e);

  // The links are copied out now because erase() below destroys the values that hold them.
  std::optional<Entity> parent;
  std::vector<Entity> orphans;
  if (id == type_index<ChildOf>()) parent = static_cast<Store<ChildOf>*>(s)->at(e.index).parent;
  if (id == type_index<Children>()) orphans = static_cast<Store<Children>*>(s)->at(e.index).entities();

  // Erased before any link is followed, so an unlink_child() leading back to this entity finds no
  // Children and returns.
  s->erase(e.index);
  std::erase(entities_[e.index].components, id);

  if (parent) unlink_child(*parent, e);
  // Children taken off a parent that stays: its children lose their link.
  for (Entity child : orphans) {
    const ChildOf* link = get<ChildOf>(child);
    // A child that has since been given another parent keeps its new link.
    if (link && link->parent == e) remove<ChildOf>(child);
  }
}

bool World::accept_parent(Entity child, Entity parent) {
  if (!contains(parent)) {
    logging::warn(kTarget, "{} is linked to parent {}, which does not exist: the link is dropped", child, parent);
    return false;
  }
  // Walks from the proposed parent up to the root. If A is the parent of B, making A a child of B
  // visits B, then A, and is refused; an entity proposed as its own parent is caught on the first
  // step. The walk ends only because existing links hold no cycle, so a new link has to pass this
  // check before it is stored.
  for (Entity at = parent;;) {
    if (at == child) {
      logging::warn(kTarget, "{} cannot become a child of {}: that would make a cycle", child, parent);
      return false;
    }
    const ChildOf* up = get<ChildOf>(at);
    if (!up) return true;
    at = up->parent;
  }
}

void World::link_child(Entity parent, Entity child) {
  if (!contains(parent)) return;
  Store<Children>& s = store<Children>();
  if (s.contains(parent.index)) {
    Children& children = s.at(parent.index);
    if (!children.contains(child)) children.entities_.push_back(child);
    // Marked as changed even when the child was already listed.
    s.ticks(parent.index).changed = next_tick();
    return;
  }
  Tick tick = next_tick();
  s.emplace(parent.index, tick, Children(child));
  // The store was filled directly, so the entity's list is updated by hand, before observers can
  // look at it.
  entities_[parent.index].components.push_back(type_index<Children>());
  fire_component<Children>(ObserverEvent::Add, parent);
  // An Add observer may have removed Children again, in which case Insert has nothing to report.
  if (has<Children>(parent)) fire_component<Children>(ObserverEvent::Insert, parent);
}

void World::unlink_child(Entity parent, Entity child) {
  if (!contains(parent)) return;
  Store<Children>& s = store<Children>();
  if (!s.contains(parent.index)) return;
  Children& children = s.at(parent.index);
  std::erase(children.entities_, child);
  if (!children.entities_.empty()) {
    s.ticks(parent.index).changed = next_tick();
    return;
  }
  // Observers see the component while it still exists but is already empty.
  fire_component<Children>(ObserverEvent::Remove, parent, entities_[parent.index].despawning);
  // Checked again because an observer may have linked a new child, which must not be lost, or
  // removed the component itself.
  if (has<Children>(parent) && get<Children>(parent)->empty()) drop_component(type_index<Children>(), parent);
}

RemovalLog& World::removal_log(TypeIndex id, std::string_view name) {
  if (id >= removal_logs_.size()) removal_logs_.resize(id + 1);
  // `name` counts only on the first call for an id. Each log has its own allocation, so returned
  // references stay valid when the vector grows.
  if (!removal_logs_[id]) removal_logs_[id] = std::make_unique<RemovalLog>(name);
  return *removal_logs_[id];
}

void World::check_main_thread() const {
  if (!is_main_thread()) detail::fail("a main-thread resource was used off the main thread");
}

void World::update_messages() {
  for (const auto& [id, update] : message_queues_) update(*this);
}

// ---- Observers ---------------------------------------------------------------------------

ObserverId World::insert_observer(ObserverEvent kind, TypeIndex type, Entity target, std::unique_ptr<System> system) {
  if (type >= observers_.size()) observers_.resize(type + 1);
  auto entry = std::make_shared<detail::ObserverEntry>();
  entry->id = ObserverId{next_observer_id_++};
  entry->system = std::move(system);
  entry->target = target;
  // Initialised before the entry is listed, so fire() does not reach a system that is not set up.
  entry->system->initialize(*this);
  ObserverId id = entry->id;
  observers_[type][static_cast<std::size_t>(kind)].push_back(std::move(entry));
  return id;
}

bool World::remove_observer(ObserverId id) {
  for (auto& lists : observers_) {
    for (auto& list : lists) {
      auto it = std::ranges::find_if(list, [&](const auto& entry) { return entry->id == id; });
      if (it != list.end()) {
        (*it)->active = false;
        list.erase(it);
        return true;
      }
    }
  }
  return false;
}

// Runs the observers of one event and component type: first those without a target, then those
// aimed at this entity. With a placeholder target only the first group runs.
void World::fire(ObserverEvent kind, TypeIndex type, Entity target, const void* event, bool despawning) {
  if (type >= observers_.size()) return;
  const auto& list = observers_[type][static_cast<std::size_t>(kind)];
  if (list.empty()) return;
  // A snapshot: observers may add or remove observers while they run.
  std::vector<std::shared_ptr<detail::ObserverEntry>> snapshot = list;
  TriggerContext ctx{target, event, despawning};
  auto run = [&](detail::ObserverEntry& entry) {
    const RunOutcome outcome = entry.system->run(*this, &ctx);
    if (trace_.enabled()) {
      // Every outcome other than Ran is traced as skipped by parameter, including a re-entrant
      // call.
      trace_.record("observer", entry.system->name(),
                    outcome == RunOutcome::Ran ? TraceOutcome::Ran : TraceOutcome::SkippedByParam);
    }
  };
  for (const auto& entry : snapshot) {
    // `active` is tested just before each run because an earlier observer may have removed this
    // one. Observers added meanwhile are not in the snapshot and miss this event.
    if (entry->active && entry->target.is_placeholder()) run(*entry);
  }
  if (target.is_placeholder()) return;
  for (const auto& entry : snapshot) {
    if (entry->active && entry->target == target) run(*entry);
  }
}

// ---- One-shot systems --------------------------------------------------------------------

void World::insert_system(SystemId id, std::unique_ptr<System> system) { oneshots_[id.value] = std::move(system); }

RunSystemResult World::run_system(SystemId id) {
  // Must come before the lookup: while a system runs, its map slot remains but holds a null
  // pointer.
  if (running_oneshots_.contains(id.value)) return RunSystemResult::AlreadyRunning;
  auto it = oneshots_.find(id.value);
  if (it == oneshots_.end()) return RunSystemResult::NotFound;
  // Taken out while it runs: it may register or unregister systems, itself included.
  std::unique_ptr<System> system = std::move(it->second);
  running_oneshots_.insert(id.value);
  RunOutcome outcome = system->run(*this);
  running_oneshots_.erase(id.value);
  // Erasing nothing means the system was not unregistered during its run, so it goes back into its
  // slot. Otherwise it is destroyed when this function returns.
  if (unregistered_while_running_.erase(id.value) == 0) {
    auto slot = oneshots_.find(id.value);
    if (slot != oneshots_.end()) slot->second = std::move(system);
  }
  return outcome == RunOutcome::Ran ? RunSystemResult::Ran : RunSystemResult::Skipped;
}

bool World::unregister_system(SystemId id) {
  auto it = oneshots_.find(id.value);
  if (it == oneshots_.end()) return false;
  // Tells run_system() not to put the system back. The slot goes at once, so a second call during
  // the same run returns false.
  if (running_oneshots_.contains(id.value)) unregistered_while_running_.insert(id.value);
  oneshots_.erase(it);
  return true;
}

// ---- Diagnostics -------------------------------------------------------------------------

void World::report_invalid(std::string_view system, std::string_view message) {
  // A custom handler receives every report, repeats included.
  if (error_handler_) {
    error_handler_(system, message);
    return;
  }
  // The default handler warns once per system and message.
  if (reported_.emplace(std::string(system), std::string(message)).second) {
    logging::warn("ecs::schedule", "{} did not run: {}", system, message);
  }
}

}  // namespace ecs
