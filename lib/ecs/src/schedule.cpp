/*
 * Turns registered systems, sets and orderings into one linear order and runs it. Adding systems
 * or configuring sets only records entries and dependencies and marks the schedule dirty; the next
 * run calls build, which resolves labels, sorts the graph and initializes systems and conditions.
 * Entries refer to each other by index into systems_ and sets_, so those indexes must stay stable.
 * While running, a set's conditions are evaluated once per run and shared by its members, whereas
 * a system's own conditions are evaluated just before it. The composite conditions and the shuffle
 * seed at the top feed into this.
 */
#include "ecs/schedule.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <queue>
#include <string_view>

#include "log/log.h"

namespace ecs {

namespace {

constexpr std::string_view kTarget = "ecs::schedule";

// A condition made of other conditions; each part keeps its own state and, when it cannot
// run, tells the error handler under its own name and counts as false.
class CompositeCondition final : public System {
 public:
  // Not uses a single part. OrElse stops at the first true part, AnyEager runs every part.
  enum class Mode : std::uint8_t { Not, OrElse, AnyEager };

  CompositeCondition(std::string name, Mode mode, std::vector<std::unique_ptr<System>> parts)
      : System(std::move(name), std::nullopt), mode_(mode), parts_(std::move(parts)) {}

 protected:
  void init_params(World& world) override {
    for (auto& part : parts_) part->initialize(world);
  }
  // Has no parameters of its own to check; each part is checked in its own run.
  std::optional<ParamFailure> validate(SystemContext&) override { return std::nullopt; }
  void call(SystemContext& ctx) override {
    World& world = *ctx.world;
    switch (mode_) {
      case Mode::Not:
        // A part that cannot run counts as false, so its negation is true.
        parts_.front()->run(world);
        result_ = !parts_.front()->result();
        return;
      case Mode::OrElse:
        result_ = false;
        for (auto& part : parts_) {
          part->run(world);
          if (part->result()) {
            result_ = true;
            // Later parts are not run at all, so whatever state they keep between runs does not
            // advance.
            return;
          }
        }
        return;
      case Mode::AnyEager:
        result_ = false;
        for (auto& part : parts_) {
          part->run(world);
          // Every part runs even once the answer is known, which keeps the state of each one
          // current.
          result_ = part->result() || result_;
        }
        return;
    }
  }
  void apply_deferred(World&) override {}

 private:
  Mode mode_;
  std::vector<std::unique_ptr<System>> parts_;
};

// The lambda owns the part conditions and makes new systems from them on each call, so a composite
// used in two places shares no state between them.
Condition composite(std::string name, CompositeCondition::Mode mode, std::vector<Condition> parts) {
  return Condition(name, [name, mode, parts = std::move(parts)] {
    std::vector<std::unique_ptr<System>> made;
    for (const Condition& part : parts) made.push_back(part.make());
    return std::make_unique<CompositeCondition>(name, mode, std::move(made));
  });
}

std::string join_names(const std::vector<Condition>& conditions) {
  std::string out;
  for (const Condition& c : conditions) {
    if (!out.empty()) out += ", ";
    out += c.name();
  }
  return out;
}

// Stands for "no shuffling", which is why this one value cannot serve as a seed.
constexpr std::uint64_t kNoSeed = UINT64_MAX;

// The whole text must be a decimal number that fits 64 bits: "42" gives 42, while "42x", "-1" or
// an overflowing number leaves shuffling off.
std::uint64_t seed_from_environment() {
  const char* text = std::getenv("LUMVIK_SCHEDULE_SHUFFLE");
  if (text == nullptr) return kNoSeed;
  std::uint64_t seed = 0;
  std::string_view view(text);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seed);
  return error == std::errc() && end == view.data() + view.size() && seed != kNoSeed ? seed : kNoSeed;
}

std::atomic<std::uint64_t>& shuffle_seed() {
  // The environment is read once, on first use; later changes go through
  // set_schedule_shuffle_seed.
  static std::atomic<std::uint64_t> seed{seed_from_environment()};
  return seed;
}

// splitmix64 over the seed and the name: the same seed gives the same order for the same
// systems, whatever order they were registered in.
std::uint64_t shuffle_key(std::uint64_t seed, std::string_view name) {
  std::uint64_t h = 1469598103934665603ULL;
  // Wraps in 64 bits by design. The cast keeps bytes above 127 from being sign-extended, so the
  // key does not depend on whether char is signed.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::uint64_t z = seed + h + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// Nullopt, or the reserved value, turns shuffling off. The seed is read during build, so a
// schedule already built keeps its order until something marks it dirty. Relaxed ordering is
// enough because no other data is published with the seed.
void set_schedule_shuffle_seed(std::optional<std::uint64_t> seed) {
  shuffle_seed().store(seed && *seed != kNoSeed ? *seed : kNoSeed, std::memory_order_relaxed);
}

std::optional<std::uint64_t> schedule_shuffle_seed() {
  std::uint64_t seed = shuffle_seed().load(std::memory_order_relaxed);
  if (seed == kNoSeed) return std::nullopt;
  return seed;
}

Condition not_(Condition condition) {
  std::string name = fmt::format("not({})", condition.name());
  return composite(std::move(name), CompositeCondition::Mode::Not, {std::move(condition)});
}

// The second condition runs only when the first is false; use or_eager if it has to see every
// evaluation.
Condition or_else(Condition first, Condition second) {
  std::vector<Condition> parts{std::move(first), std::move(second)};
  std::string name = fmt::format("or_else({})", join_names(parts));
  return composite(std::move(name), CompositeCondition::Mode::OrElse, std::move(parts));
}

Condition or_eager(Condition first, Condition second) {
  std::vector<Condition> parts{std::move(first), std::move(second)};
  std::string name = fmt::format("or_eager({})", join_names(parts));
  return composite(std::move(name), CompositeCondition::Mode::AnyEager, std::move(parts));
}

// Evaluates all conditions each time, and is false for an empty list. The name is built first
// because the list is moved away on the next line.
Condition any_of(std::vector<Condition> conditions) {
  std::string name = fmt::format("any_of({})", join_names(conditions));
  return composite(std::move(name), CompositeCondition::Mode::AnyEager, std::move(conditions));
}

// ---- Building the graph ------------------------------------------------------------------

std::vector<std::unique_ptr<System>> Schedule::make_conditions(const std::vector<Condition>& conditions) {
  // Makes new condition systems on each call, so a list applied to several sets gives each its own
  // instances.
  std::vector<std::unique_ptr<System>> made;
  made.reserve(conditions.size());
  for (const Condition& c : conditions) made.push_back(c.make());
  return made;
}

// Merely naming a set creates it, with no parents or conditions until it is configured. Adding one
// may reallocate sets_, so callers must hold indexes across this call, not references.
std::uint32_t Schedule::named_set(Label label) {
  auto it = set_index_.find(label);
  if (it != set_index_.end()) return it->second;
  auto index = static_cast<std::uint32_t>(sets_.size());
  sets_.push_back(SetEntry{});
  sets_.back().label = label;
  set_index_.emplace(label, index);
  return index;
}

// Targets stay labels until build, so a system may be ordered against something registered later.
void Schedule::add_ordering(const NodeRef& self, const NodeConfig& node) {
  for (const Label& target : node.before) {
    dependencies_.push_back(Dependency{self, NodeRef{NodeRef::Kind::Label, 0, target}});
  }
  for (const Label& target : node.after) {
    dependencies_.push_back(Dependency{NodeRef{NodeRef::Kind::Label, 0, target}, self});
  }
}

// Stores one node and, for a group, its children recursively. The parent is the index of the
// enclosing group's anonymous set, and the returned reference lets the caller chain the node with
// its siblings.
Schedule::NodeRef Schedule::add_node(NodeConfig& node, std::optional<std::uint32_t> parent) {
  switch (node.kind) {
    case NodeConfig::Kind::Set:
      throw ScheduleBuildError(
          fmt::format("schedule {}: the set {} was given to add_systems; use configure_sets", name_, node.set->name()));
    case NodeConfig::Kind::System: {
      auto index = static_cast<std::uint32_t>(systems_.size());
      SystemEntry entry;
      entry.system = std::move(node.system);
      entry.conditions = make_conditions(node.conditions);
      if (parent) entry.sets.push_back(*parent);
      for (const Label& set : node.in_sets) entry.sets.push_back(named_set(set));
      systems_.push_back(std::move(entry));
      NodeRef self{NodeRef::Kind::System, index, std::nullopt};
      add_ordering(self, node);
      return self;
    }
    case NodeConfig::Kind::Group: {
      // A group is an anonymous set: its conditions, sets and orderings apply to all members.
      auto index = static_cast<std::uint32_t>(sets_.size());
      sets_.push_back(SetEntry{});
      sets_[index].conditions = make_conditions(node.conditions);
      if (parent) sets_[index].parents.push_back(*parent);
      for (const Label& set : node.in_sets) {
        // Fetched before sets_[index] is looked up, because named_set may move the entries of
        // sets_.
        std::uint32_t named = named_set(set);
        sets_[index].parents.push_back(named);
      }
      NodeRef self{NodeRef::Kind::Set, index, std::nullopt};
      add_ordering(self, node);
      std::vector<NodeRef> members;
      for (NodeConfig& child : node.children) members.push_back(add_node(child, index));
      if (node.chained) {
        // Links neighbours: A, B, C gives A before B and B before C. A nested group is linked
        // through its set, so all its systems come before the next member's.
        for (std::size_t i = 1; i < members.size(); ++i)
          dependencies_.push_back(Dependency{members[i - 1], members[i]});
      }
      return self;
    }
  }
  return NodeRef{NodeRef::Kind::Set, 0, std::nullopt};
}

void Schedule::add_systems(Configs configs) {
  add_node(configs.node(), std::nullopt);
  dirty_ = true;
}

// Returns the named sets found under the node, so that an enclosing chain can order them.
std::vector<Schedule::NodeRef> Schedule::configure_node(NodeConfig& node) {
  if (node.kind == NodeConfig::Kind::System) {
    throw ScheduleBuildError(fmt::format("schedule {}: configure_sets takes set labels, not systems", name_));
  }
  if (node.kind == NodeConfig::Kind::Set) {
    std::uint32_t index = named_set(*node.set);
    for (const Label& parent : node.in_sets) {
      std::uint32_t p = named_set(parent);
      sets_[index].parents.push_back(p);
    }
    // Appends, as do the parents above: configuring a set twice adds to it instead of replacing
    // the earlier configuration.
    for (auto& c : make_conditions(node.conditions)) sets_[index].conditions.push_back(std::move(c));
    NodeRef self{NodeRef::Kind::Set, index, std::nullopt};
    add_ordering(self, node);
    return {self};
  }
  // A group of sets: what is said of the group is said of each member.
  std::vector<NodeRef> all;
  std::vector<std::vector<NodeRef>> members;
  for (NodeConfig& child : node.children) {
    // No anonymous set is made here, in contrast to add_node. The group's settings are copied into
    // each child before recursing, so a group condition becomes a separate instance for every set.
    child.in_sets.insert(child.in_sets.end(), node.in_sets.begin(), node.in_sets.end());
    child.before.insert(child.before.end(), node.before.begin(), node.before.end());
    child.after.insert(child.after.end(), node.after.begin(), node.after.end());
    child.conditions.insert(child.conditions.end(), node.conditions.begin(), node.conditions.end());
    members.push_back(configure_node(child));
    all.insert(all.end(), members.back().begin(), members.back().end());
  }
  if (node.chained) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      // Every set of one member precedes every set of the next: chaining the group (A, B) with C
      // gives A before C and B before C.
      for (const NodeRef& a : members[i - 1]) {
        for (const NodeRef& b : members[i]) dependencies_.push_back(Dependency{a, b});
      }
    }
  }
  return all;
}

void Schedule::configure_sets(Configs configs) {
  configure_node(configs.node());
  dirty_ = true;
}

// Both cycle errors return before order_, condition_sets_ or the dirty mark change, so a failed
// build is tried again on the next run.
std::expected<void, std::string> Schedule::build(World& world) {
  const auto n = static_cast<std::uint32_t>(systems_.size());
  const auto set_count = sets_.size();

  // Set hierarchy: depth of each set (roots 0), refusing cycles.
  std::vector<int> depth(set_count, -1);
  std::vector<std::uint8_t> state(set_count, 0);  // 0 new, 1 visiting, 2 done
  std::string cycle_error;
  // Depth is the longest way up to a root. With A inside B, and C inside both, B gets 0, A gets 1
  // and C gets 2, so outer sets always sort before the sets they contain.
  std::function<int(std::uint32_t)> visit = [&](std::uint32_t s) -> int {
    if (state[s] == 2) return depth[s];
    // Meeting a set that is still being visited means its parents lead back to it. Returning here
    // ends the recursion, and the error is reported once all sets were visited.
    if (state[s] == 1) {
      cycle_error = fmt::format("schedule {}: the set {} contains itself", name_,
                                sets_[s].label ? sets_[s].label->name() : std::string("(group)"));
      return 0;
    }
    state[s] = 1;
    int d = 0;
    for (std::uint32_t p : sets_[s].parents) d = std::max(d, visit(p) + 1);
    state[s] = 2;
    depth[s] = d;
    return d;
  };
  for (std::uint32_t s = 0; s < set_count; ++s) visit(s);
  if (!cycle_error.empty()) return std::unexpected(cycle_error);

  // Every set each system is in, directly or through other sets.
  std::vector<std::vector<std::uint32_t>> system_sets(n);
  std::vector<std::vector<std::uint32_t>> set_members(set_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::vector<std::uint32_t> pending = systems_[i].sets;
    std::vector<bool> seen(set_count, false);
    while (!pending.empty()) {
      std::uint32_t s = pending.back();
      pending.pop_back();
      // A set reachable by several routes is entered once, so the system appears once among its
      // members.
      if (seen[s]) continue;
      seen[s] = true;
      system_sets[i].push_back(s);
      set_members[s].push_back(i);
      pending.insert(pending.end(), sets_[s].parents.begin(), sets_[s].parents.end());
    }
  }

  auto resolve = [&](const NodeRef& ref) -> std::vector<std::uint32_t> {
    switch (ref.kind) {
      case NodeRef::Kind::System:
        return {ref.index};
      case NodeRef::Kind::Set:
        return set_members[ref.index];
      case NodeRef::Kind::Label: {
        std::vector<std::uint32_t> out;
        // A label can name a set and also be carried by systems; both count. A system found both
        // ways is listed twice, and the edge check below drops the repeat.
        if (auto it = set_index_.find(*ref.label); it != set_index_.end()) out = set_members[it->second];
        for (std::uint32_t i = 0; i < n; ++i) {
          if (systems_[i].system->label() == ref.label) out.push_back(i);
        }
        return out;  // empty for a label nothing carries: the constraint is ignored
      }
    }
    return {};
  };

  std::vector<std::vector<bool>> edge(n, std::vector<bool>(n, false));
  std::vector<std::vector<std::uint32_t>> successors(n);
  std::vector<std::uint32_t> indegree(n, 0);
  for (const Dependency& dep : dependencies_) {
    std::vector<std::uint32_t> firsts = resolve(dep.first);
    std::vector<std::uint32_t> thens = resolve(dep.then);
    for (std::uint32_t a : firsts) {
      for (std::uint32_t b : thens) {
        // Overlapping sets can order a system against itself. Such an edge would keep its indegree
        // above zero and look like a cycle, so it is dropped, as are pairs already linked.
        if (a == b || edge[a][b]) continue;
        edge[a][b] = true;
        successors[a].push_back(b);
        ++indegree[b];
      }
    }
  }

  // Kahn's algorithm; among the ready systems the earliest registered goes first (or, with a
  // shuffle seed, the one with the smallest key drawn from the seed).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(n);
  const std::optional<std::uint64_t> seed = schedule_shuffle_seed();
  // The index is the tie-breaker, so systems with equal names keep their registration order under
  // a seed too.
  for (std::uint32_t i = 0; i < n; ++i) keys[i] = {seed ? shuffle_key(*seed, systems_[i].system->name()) : i, i};
  // The queue keeps its largest element on top, so comparing with "greater" brings out the
  // smallest key.
  auto later = [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; };
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(later)> ready(later);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) ready.push(i);
  }
  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::vector<std::uint32_t> remaining = indegree;
  // With systems 0, 1, 2 and the single rule that 2 precedes 0, the queue starts with 1 and 2.
  // Unshuffled, 1 is taken, then 2, which releases 0: the order is 1, 2, 0.
  while (!ready.empty()) {
    std::uint32_t i = ready.top();
    ready.pop();
    order.push_back(i);
    for (std::uint32_t next : successors[i]) {
      if (--remaining[next] == 0) ready.push(next);
    }
  }
  // A system left over still waits for another left-over one, so the walk below finds a
  // predecessor at each step and must eventually repeat.
  if (order.size() != n) {
    // Walk back along unsorted predecessors until a system repeats: that is a cycle.
    std::vector<bool> sorted(n, false);
    for (std::uint32_t i : order) sorted[i] = true;
    std::uint32_t at = 0;
    while (sorted[at]) ++at;
    std::vector<std::uint32_t> path;
    std::vector<int> position(n, -1);
    while (position[at] < 0) {
      position[at] = static_cast<int>(path.size());
      path.push_back(at);
      for (std::uint32_t p = 0; p < n; ++p) {
        if (!sorted[p] && edge[p][at]) {
          at = p;
          break;
        }
      }
    }
    // Drops the lead-in, since the start may only depend on the cycle. If 0 waits for 1, and 1 and
    // 2 wait for each other, the path is 0, 1, 2 and the cycle is 1, 2.
    std::vector<std::uint32_t> cycle(path.begin() + position[at], path.end());
    // The walk went from each system to its predecessor; reversing makes the arrows read in
    // running order.
    std::ranges::reverse(cycle);
    std::string text;
    for (std::uint32_t i : cycle) text += systems_[i].system->name() + " -> ";
    text += systems_[cycle.front()].system->name();
    return std::unexpected(fmt::format("schedule {} has an ordering cycle: {}", name_, text));
  }

  condition_sets_.assign(n, {});
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t s : system_sets[i]) {
      if (!sets_[s].conditions.empty()) condition_sets_[i].push_back(s);
    }
    // Outermost first, with creation order between sets of equal depth; run evaluates them in this
    // sequence.
    std::ranges::sort(condition_sets_[i], [&](std::uint32_t a, std::uint32_t b) {
      return depth[a] != depth[b] ? depth[a] < depth[b] : a < b;
    });
  }
  order_ = std::move(order);

  // With the trace on, the layout built: one entry per system in run order, under
  // "<stage> build", its detail "sets | group conditions | own conditions" (the named sets it is
  // in, innermost first; the conditions of its groups and sets, outermost first; its own).
  if (world.trace().enabled()) {
    const auto names = [](const std::vector<std::unique_ptr<System>>& conditions, std::string& out) {
      for (const auto& c : conditions) out += (out.empty() ? "" : " & ") + c->name();
    };
    for (std::uint32_t i : order_) {
      std::string sets;
      for (std::uint32_t s : system_sets[i]) {
        if (sets_[s].label) sets += (sets.empty() ? "" : ",") + sets_[s].label->name();
      }
      std::string group;
      for (std::uint32_t s : condition_sets_[i]) names(sets_[s].conditions, group);
      std::string own;
      names(systems_[i].conditions, own);
      // Ran is only a filler here: the entry describes the layout, and no system has run yet.
      world.trace().record(name_ + " build", systems_[i].system->name(), TraceOutcome::Ran,
                           sets + " | " + group + " | " + own);
    }
  }

  // A rebuild passes through here for every system and condition, including those initialized by
  // an earlier build.
  for (auto& entry : systems_) {
    entry.system->initialize(world);
    for (auto& c : entry.conditions) c->initialize(world);
  }
  for (auto& set : sets_) {
    for (auto& c : set.conditions) c->initialize(world);
  }
  dirty_ = false;
  return {};
}

// Gives the order of the last successful build; systems added since then are absent until the next
// run.
std::vector<std::string> Schedule::order() const {
  std::vector<std::string> names;
  for (std::uint32_t i : order_) names.push_back(systems_[i].system->name());
  return names;
}

// ---- Running -----------------------------------------------------------------------------

bool Schedule::evaluate(System& condition, World& world) {
  condition.run(world);
  return condition.result();
}

void Schedule::run(World& world) {
  if (dirty_) {
    if (auto built = build(world); !built) {
      logging::error(kTarget, "{}", built.error());
      // Thrown before any system or condition has run.
      throw ScheduleBuildError(built.error());
    }
  }
  // Serves as a stamp: a set whose evaluated value differs has a result from an earlier run, so
  // nothing needs resetting between runs.
  ++runs_;
  ScheduleTrace& trace = world.trace();
  for (std::uint32_t i : order_) {
    SystemEntry& entry = systems_[i];
    bool run = true;
    for (std::uint32_t s : condition_sets_[i]) {
      SetEntry& set = sets_[s];
      // Evaluated when the first member comes up, not when the run starts, so changes by earlier
      // systems are seen. Later members reuse the result even if the world has changed since.
      if (set.evaluated != runs_) {
        set.evaluated = runs_;
        bool all = true;
        // The call stands left of && so that every condition runs even after one was false;
        // swapping the operands would leave later conditions unevaluated. The loops over sets and
        // own conditions follow the same rule.
        for (auto& c : set.conditions) all = evaluate(*c, world) && all;
        set.result = all;
      }
      run = set.result && run;
    }
    for (auto& c : entry.conditions) run = evaluate(*c, world) && run;
    if (!run) {
      trace.record(name_, entry.system->name(), TraceOutcome::SkippedByCondition);
      continue;
    }
    RunOutcome outcome = entry.system->run(world);
    if (trace.enabled()) {
      if (outcome == RunOutcome::Ran) {
        trace.record(name_, entry.system->name(), TraceOutcome::Ran);
      } else {
        const auto& failure = entry.system->last_failure();
        // The message stays blank when the system recorded no failure.
        trace.record(name_, entry.system->name(), TraceOutcome::SkippedByParam, failure ? failure->message : "");
      }
    }
  }
}

}  // namespace ecs
