// Schedules: the systems of one stage, their sets, orderings and run conditions.
//
//   app.configure_sets(ecs::Update, ecs::chain(UpdateSet::Input, UpdateSet::Events));
//   app.add_systems(ecs::Update, ecs::chain(ecs::sys<a>, ecs::sys<b>)
//                                    .run_if(ecs::resource_exists<Ready>())
//                                    .in_set(UpdateSet::Events));
//
// Order: topological over the `before`/`after`/`chain` constraints (constraints on sets
// apply to every system in them; a system in no set has no order against the sets);
// registration order breaks ties. A constraint naming a set or system that is never
// registered is ignored. A cycle is an error when the schedule is built.
//
// Conditions: every condition that applies to a system (its own, and those of every group
// or set containing it) is evaluated each time the executor reaches it, also after one
// was false; a group's or set's conditions are evaluated once per run of the schedule, when
// the first of its systems is reached. The system runs when all are true. Each system's
// commands are applied right after it runs.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/label.h"
#include "ecs/world.h"

namespace ecs {

namespace detail {
template <class S>
concept SystemSource = requires {
  typename FnSig<typename Source<std::remove_cvref_t<S>>::Callable>::Ret;
};

template <class S>
concept ConditionSource =
    SystemSource<S> && std::is_same_v < typename FnSig<typename Source<std::remove_cvref_t<S>>::Callable>::Ret,
bool > ;

inline Label to_label(Label label) { return label; }
template <class E>
requires std::is_scoped_enum_v<E> Label to_label(E value) { return Label(value); }
template <class R, class... A>
Label to_label(R (*fn)(A...)) {
  return Label::of_function(fn);
}
template <auto F>
Label to_label(Fn<F>) {
  return Label::of_function(F);
}
}  // namespace detail

// A run condition: a read-only system that returns bool. A condition object is a recipe:
// every place it is attached to gets its own instance with its own state.
class Condition {
 public:
  using Factory = std::function<std::unique_ptr<System>()>;

  template <class S>
  requires detail::ConditionSource<S> Condition(S source)  // NOLINT: callables convert implicitly
      : name_(detail::Source<S>::name(source)),
        factory_([source = std::move(source)] { return make_system(source); }) {}
  Condition(std::string name, Factory factory) : name_(std::move(name)), factory_(std::move(factory)) {}

  const std::string& name() const { return name_; }
  std::unique_ptr<System> make() const { return factory_(); }

 private:
  std::string name_;
  Factory factory_;
};

// Negation.
Condition not_(Condition condition);
// Logical or; the second is evaluated only when the first is false.
Condition or_else(Condition first, Condition second);
// Logical or; both are always evaluated (each advances its own state).
Condition or_eager(Condition first, Condition second);
// Logical or of any number; all are always evaluated.
Condition any_of(std::vector<Condition> conditions);
template <class... C>
Condition any_of(C... conditions) {
  return any_of(std::vector<Condition>{Condition(std::move(conditions))...});
}

// One node of the configuration tree handed to add_systems / configure_sets.
struct NodeConfig {
  enum class Kind : std::uint8_t { System, Set, Group };
  Kind kind = Kind::Group;
  std::unique_ptr<System> system;
  std::optional<Label> set;
  std::vector<NodeConfig> children;
  bool chained = false;
  std::vector<Condition> conditions;
  std::vector<Label> in_sets;
  std::vector<Label> before;
  std::vector<Label> after;
};

class Configs {
 public:
  template <class S>
  requires detail::SystemSource<S> Configs(S source) {  // NOLINT: systems convert implicitly
    node_.kind = NodeConfig::Kind::System;
    node_.system = make_system(std::move(source));
  }
  template <class E>
  requires std::is_scoped_enum_v<E> Configs(E set) {  // NOLINT: set labels convert implicitly
    node_.kind = NodeConfig::Kind::Set;
    node_.set = Label(set);
  }
  explicit Configs(NodeConfig node) : node_(std::move(node)) {}

  Configs run_if(Condition condition) && {
    node_.conditions.push_back(std::move(condition));
    return std::move(*this);
  }
  Configs in_set(Label set) && {
    node_.in_sets.push_back(set);
    return std::move(*this);
  }
  template <class T>
  Configs before(T target) && {
    node_.before.push_back(detail::to_label(target));
    return std::move(*this);
  }
  template <class T>
  Configs after(T target) && {
    node_.after.push_back(detail::to_label(target));
    return std::move(*this);
  }
  // Orders the members of a group one after another.
  Configs chain() && {
    node_.chained = true;
    return std::move(*this);
  }

  NodeConfig& node() { return node_; }

 private:
  NodeConfig node_;
};

// A group: members without an order among them (nest groups freely).
template <class... A>
Configs group(A&&... members) {
  NodeConfig node;
  node.kind = NodeConfig::Kind::Group;
  (node.children.push_back(std::move(Configs(std::forward<A>(members)).node())), ...);
  return Configs(std::move(node));
}
// A group whose members run one after another, each seeing the commands of the previous.
template <class... A>
Configs chain(A&&... members) {
  return group(std::forward<A>(members)...).chain();
}

// Test-only: while a seed is set, systems without an order among them run in an order drawn
// from the seed and their names instead of their registration order, so a system that
// silently depends on the order in which plugins were added shows itself. Read from the
// environment variable LUMVIK_SCHEDULE_SHUFFLE (a number) on first use; schedules built
// later follow a change.
void set_schedule_shuffle_seed(std::optional<std::uint64_t> seed);
std::optional<std::uint64_t> schedule_shuffle_seed();

class ScheduleBuildError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Schedule {
 public:
  explicit Schedule(Label label) : label_(label), name_(label.name()) {}
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  const Label& label() const { return label_; }
  const std::string& name() const { return name_; }

  void add_systems(Configs configs);
  void configure_sets(Configs configs);

  // Orders the systems and initialises them; the error names a cycle.
  std::expected<void, std::string> build(World& world);
  // Runs every system once, in order (building first when needed; a build error is
  // logged and thrown as ScheduleBuildError).
  void run(World& world);

  std::size_t system_count() const { return systems_.size(); }
  // System names in run order (after a build).
  std::vector<std::string> order() const;

 private:
  struct SystemEntry {
    std::unique_ptr<System> system;
    std::vector<std::unique_ptr<System>> conditions;
    std::vector<std::uint32_t> sets;  // direct membership
  };
  struct SetEntry {
    std::optional<Label> label;  // none: an anonymous group
    std::vector<std::uint32_t> parents;
    std::vector<std::unique_ptr<System>> conditions;
    std::uint64_t evaluated = UINT64_MAX;  // the run in which the conditions were evaluated
    bool result = true;
  };
  struct NodeRef {
    enum class Kind : std::uint8_t { System, Set, Label };
    Kind kind;
    std::uint32_t index = 0;
    std::optional<Label> label;
  };
  struct Dependency {
    NodeRef first;
    NodeRef then;
  };

  NodeRef add_node(NodeConfig& node, std::optional<std::uint32_t> parent);
  std::vector<NodeRef> configure_node(NodeConfig& node);
  std::uint32_t named_set(Label label);
  void add_ordering(const NodeRef& self, const NodeConfig& node);
  static std::vector<std::unique_ptr<System>> make_conditions(const std::vector<Condition>& conditions);
  static bool evaluate(System& condition, World& world);

  Label label_;
  std::string name_;
  std::vector<SystemEntry> systems_;
  std::vector<SetEntry> sets_;
  std::unordered_map<Label, std::uint32_t> set_index_;
  std::vector<Dependency> dependencies_;

  bool dirty_ = true;
  std::uint64_t runs_ = 0;
  std::vector<std::uint32_t> order_;
  std::vector<std::vector<std::uint32_t>> condition_sets_;  // per system, outermost first
};

}  // namespace ecs
