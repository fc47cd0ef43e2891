// Systems are plain functions whose parameters say what they touch:
//
//   void move_windows(ecs::Query<Entity, Position&, With<Window>> windows,
//                     ecs::Res<Config> config, ecs::Commands commands);
//
// Parameter kinds:
//   Query<Terms...>                 entities matching the terms (query.h)
//   Single<Terms...>                exactly one match, else the run is skipped
//   std::optional<Single<...>>      the one match, or nothing
//   Res<T>, ResMut<T>               a resource; missing: the run is invalid (handler told)
//   std::optional<Res<T>>, ...      a resource that may be absent
//   MainRes<T>, MainResMut<T>       a main-thread resource (and their optional forms)
//   Commands                        the system's deferred command queue
//   Local<T>                        state owned by this system, default-constructed
//   RemovedComponents<T>            entities that lost T since this system last read
//   MessageReader<T>, MessageWriter<T>
//   World&                          exclusive access to the world
//   Trigger<E>                      (observers, first parameter) the event and its target
//   a parameter group               a struct of parameters with `ecs_fields()`
//
// Before a system runs, its parameters are validated in declaration order and the first
// failure decides: "No matching entities" / "Multiple matching entities" skip the run
// quietly; "Resource does not exist" also tells the world's error handler. A failure inside
// a parameter group names the field: "Multiple matching entities::strip".
#pragma once

#include <array>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ecs/slots.h"
#include "ecs/world.h"

namespace ecs {

// Turns the parameter list of an ordinary callable into a System that a world can run. make_system
// reads a name, a label and a callable through Source, takes the signature apart with FnSig, and
// builds a FunctionSystem holding one Param state per parameter. The states are made by
// init_params and kept between runs. In a run, validate looks for a failing parameter, call
// fetches short-lived handles from the states and passes them to the callable, and apply_deferred
// then flushes what was queued. Several fetches dereference what validate checked, so they must
// not run without it.
inline constexpr std::string_view kNoMatchingEntities = "No matching entities";
inline constexpr std::string_view kMultipleMatchingEntities = "Multiple matching entities";
inline constexpr std::string_view kResourceDoesNotExist = "Resource does not exist";

// ---- Parameter value types -------------------------------------------------------------

template <class T>
class Res : public Ref<T> {
 public:
  using Ref<T>::Ref;
};

template <class T>
class ResMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

// Adds nothing to the handle itself. Being a type of its own is what counts: Param is chosen by
// type, so this one is looked up among the main-thread resources and its fetch checks the calling
// thread, while Res does neither.
template <class T>
class MainRes : public Ref<T> {
 public:
  using Ref<T>::Ref;
};

template <class T>
class MainResMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

template <class T>
class Local {
 public:
  // Parameter handles can be default-constructed so that a parameter group can be created first
  // and have its fields assigned afterwards. Until then the pointer is null and must not be
  // dereferenced.
  Local() = default;
  explicit Local(T* value) : value_(value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  T* value_ = nullptr;
};

// The one entity matching the terms (the system does not run otherwise).
template <class... D>
class Single {
 public:
  using Item = typename QueryState<D...>::Item;
  Single() = default;
  explicit Single(QueryResult<Item> item, Entity entity) : item_(std::move(item)), entity_(entity) {}
  // The first star opens the optional, the second the query result inside it. The optional is
  // empty in a default-constructed Single, so this needs a fetched one.
  Item operator*() const { return **item_; }
  auto operator->() const { return item_->operator->(); }
  Item get() const { return **item_; }
  Entity entity() const { return entity_; }

 private:
  std::optional<QueryResult<Item>> item_;
  Entity entity_;
};

template <class T>
class RemovedComponents {
 public:
  RemovedComponents() = default;
  RemovedComponents(RemovalLog* log, std::uint64_t* cursor) : log_(log), cursor_(cursor) {}
  // The entities that lost T since the last read (including by despawn), oldest first.
  RemovalLog::Range read() {
    // The range is taken before the cursor moves, because it starts at the old cursor. With the
    // cursor at 5 and the log's next id at 8, this call reads from 5 and leaves the cursor at 8,
    // so the next call starts with removals logged from id 8 on.
    auto range = log_->since(*cursor_);
    *cursor_ = log_->next_id();
    return range;
  }
  std::size_t len() const { return log_->since(*cursor_).size(); }
  bool is_empty() const { return len() == 0; }
  void clear() { *cursor_ = log_->next_id(); }

 private:
  // Both pointers are borrowed: the cursor belongs to the system's parameter state, which is how a
  // read in one run is remembered in the next even though this handle is made anew each time.
  RemovalLog* log_ = nullptr;
  std::uint64_t* cursor_ = nullptr;
};

template <class T>
class MessageReader {
 public:
  MessageReader() = default;
  MessageReader(const Messages<T>* messages, detail::ReaderSpans* reader) : messages_(messages), reader_(reader) {}
  // Every message this reader has not read yet, oldest first.
  typename Messages<T>::ReadRange read() { return messages_->take_unread(*reader_); }
  // The next unread message, or null; later ones stay unread (and stay held for this reader).
  const T* next() {
    // Unread ids are kept as half-open spans, from included and to excluded. Spans are first
    // trimmed against the oldest id the queue still has, so that the lookup below does not ask for
    // a message that is already gone.
    reader_->drop_below(messages_->first_id());
    if (reader_->unread.empty()) return nullptr;
    auto& span = reader_->unread.front();
    const T* message = messages_->get(span.from);
    // A used-up span is removed at once, since an empty one left in front would be taken for an
    // unread message. A span from 4 to 6 gives message 4 and becomes 5 to 6; the next call gives
    // message 5, from reaches 6, and the span is erased. The message was looked up beforehand
    // because erasing invalidates the span reference.
    if (++span.from == span.to) reader_->unread.erase(reader_->unread.begin());
    return message;
  }
  std::size_t len() const {
    // Counting also trims the reader's spans, although the method is const: the constness covers
    // the pointer, not the spans it points to. Without the trim, messages the queue has dropped
    // would still be counted.
    reader_->drop_below(messages_->first_id());
    return reader_->count();
  }
  bool is_empty() const { return len() == 0; }
  void clear() { reader_->unread.clear(); }

 private:
  const Messages<T>* messages_ = nullptr;
  detail::ReaderSpans* reader_ = nullptr;
};

template <class T>
class MessageWriter {
 public:
  MessageWriter() = default;
  explicit MessageWriter(Messages<T>* messages) : messages_(messages) {}
  void write(T message) const { messages_->write(std::move(message)); }

 private:
  Messages<T>* messages_ = nullptr;
};

// The argument of an observer: the event and the entity it is aimed at.
template <class E>
class Trigger {
 public:
  Trigger() = default;
  explicit Trigger(const TriggerContext* ctx) : ctx_(ctx) {}
  // The target; Entity::placeholder() for a trigger aimed at no entity.
  Entity entity() const { return ctx_->target; }
  // The event arrives as an untyped pointer and nothing here checks it, so E must be exactly the
  // type the event was raised with. For an observer of Trigger<Add<T>> that is Add<T>, not T.
  const E& event() const { return *static_cast<const E*>(ctx_->event); }
  const E* operator->() const { return &event(); }
  // For Remove<T>: the entity is being despawned (not merely losing T).
  bool despawning() const { return ctx_->despawning; }

 private:
  const TriggerContext* ctx_ = nullptr;
};

// A field of a parameter group: `ecs::field("strip", &ActiveWorkspace::strip)`.
template <class C, class M>
struct FieldRef {
  std::string_view name;
  M C::*member;
};
template <class C, class M>
constexpr FieldRef<C, M> field(std::string_view name, M C::*member) {
  return FieldRef<C, M>{name, member};
}
// Makes a field without a name. Its failures are passed on with the message unchanged, because
// validation appends a name only if it is not empty.
template <class C, class M>
constexpr FieldRef<C, M> field(M C::*member) {
  return FieldRef<C, M>{{}, member};
}

template <class P>
concept ParamGroup = requires {
  P::ecs_fields();
};

// ---- Parameter traits ------------------------------------------------------------------

template <class P>
struct GroupParam;

// Anything not specialised below must be a parameter group.
template <class P>
struct Param : GroupParam<P> {
  static_assert(ParamGroup<P>, "not a system parameter");
};

// Maps a declared parameter type to the one Param is specialised for. References and const are
// dropped, so a parameter written as const Res<T>& uses Param<Res<T>>. World& is kept whole
// because its specialisation is for the reference; const World& becomes plain World, which has no
// specialisation and fails to compile as not being a parameter group.
template <class P>
using ParamOf = std::conditional_t<std::is_same_v<P, World&>, World&, std::remove_cvref_t<P>>;

// Detects whether a parameter kind defines validate. Kinds without one count as valid in every
// run, so a new kind whose fetch can lack something must either define it or return an optional.
template <class P>
concept Validating = requires(typename Param<P>::State& s, SystemContext& ctx) {
  Param<P>::validate(s, ctx);
};
template <class P>
concept Deferring = requires(typename Param<P>::State& s, World& w) {
  Param<P>::apply(s, w);
};

template <class P>
std::optional<ParamFailure> validate_param(typename Param<P>::State& state, SystemContext& ctx) {
  if constexpr (Validating<P>) {
    return Param<P>::validate(state, ctx);
  } else {
    return std::nullopt;
  }
}
// Does nothing for kinds that queue no work. Commands defines apply, and so does a parameter
// group, which passes the call on to its fields; that is how Commands inside a group get flushed.
template <class P>
void apply_param(typename Param<P>::State& state, World& world) {
  if constexpr (Deferring<P>) Param<P>::apply(state, world);
}

// A system's states are built in place and never move: a query's state is held as it is.
template <class... D>
struct Param<Query<D...>> {
  using State = QueryState<D...>;
  static State init(World& w) { return State(w); }
  static Query<D...> fetch(State& s, SystemContext& ctx) { return Query<D...>(&s, {ctx.last_run, ctx.this_run}); }
};

template <class... D>
struct Param<Single<D...>> {
  using State = QueryState<D...>;
  static State init(World& w) { return State(w); }
  static std::optional<ParamFailure> validate(State& s, SystemContext& ctx) {
    // The rest of the method tells just zero, one and more than one apart, so the count is asked
    // for with a limit of 2. Both failures carry false, which makes them a quiet skip and not an
    // invalid parameter.
    std::size_t n = Query<D...>(&s, {ctx.last_run, ctx.this_run}).count(2);
    if (n == 0) return ParamFailure{std::string(kNoMatchingEntities), false};
    if (n > 1) return ParamFailure{std::string(kMultipleMatchingEntities), false};
    return std::nullopt;
  }
  static Single<D...> fetch(State& s, SystemContext& ctx) {
    Query<D...> q(&s, {ctx.last_run, ctx.this_run});
    // The first match is the single match, provided validate has just passed with the same state
    // and ticks. The iterator is needed because the query result holds the item and not the entity
    // it belongs to.
    auto it = q.begin();
    return Single<D...>(q.single(), it.entity());
  }
};

template <class... D>
struct Param<std::optional<Single<D...>>> {
  using State = QueryState<D...>;
  static State init(World& w) { return State(w); }
  static std::optional<Single<D...>> fetch(State& s, SystemContext& ctx) {
    Query<D...> q(&s, {ctx.last_run, ctx.this_run});
    auto item = q.single();
    // This kind has no validate, so a missing match does not skip the run; the system receives
    // nullopt and decides for itself. The begin call below is reached only with an item in hand,
    // so there is an entity to read.
    if (!item) return std::nullopt;
    return Single<D...>(std::move(item), q.begin().entity());
  }
};

namespace detail {
struct ResourceParamState {};

// Finds the type-erased slot of T in one of the world's two separate resource tables, chosen by
// Main. The result may be null. A resource stored in one table is not found through the other.
template <class T, bool Main>
detail::ResourceSlot* resource_slot(World& w) {
  if constexpr (Main) {
    return w.main_resource_slot(type_index<T>());
  } else {
    return w.resource_slot(type_index<T>());
  }
}

template <class Handle, class T, bool Main, bool Writable>
struct ResourceParam {
  using State = ResourceParamState;
  static State init(World&) { return {}; }
  static std::optional<ParamFailure> validate(State&, SystemContext& ctx) {
    if (resource_slot<T, Main>(*ctx.world)) return std::nullopt;
    return ParamFailure{std::string(kResourceDoesNotExist), true};
  }
  static Handle make(detail::ResourceSlot* slot, SystemContext& ctx) {
    // The thread is checked when the handle is made and not in validate, so the required and the
    // optional main-thread kinds, which share this function, are both covered.
    if constexpr (Main) ctx.world->check_main_thread();
    if constexpr (Writable) {
      // The cast is sound because the slot was looked up by the type index of T. A writable handle
      // also gets the current run's tick, which it needs to mark a change; a read-only one gets
      // just the last run's tick to compare with.
      return Handle(static_cast<T*>(slot->value.get()), &slot->ticks, ctx.last_run, ctx.this_run);
    } else {
      return Handle(static_cast<const T*>(slot->value.get()), &slot->ticks, ctx.last_run);
    }
  }
  // Uses the slot without a null test, relying on validate having found it for this run. The
  // optional form below tests for itself instead, as it has no validate.
  static Handle fetch(State&, SystemContext& ctx) { return make(resource_slot<T, Main>(*ctx.world), ctx); }
};

template <class Handle, class T, bool Main, bool Writable>
struct OptionalResourceParam {
  using State = ResourceParamState;
  static State init(World&) { return {}; }
  static std::optional<Handle> fetch(State&, SystemContext& ctx) {
    detail::ResourceSlot* slot = resource_slot<T, Main>(*ctx.world);
    if (!slot) return std::nullopt;
    return ResourceParam<Handle, T, Main, Writable>::make(slot, ctx);
  }
};
}  // namespace detail

template <class T>
struct Param<Res<T>> : detail::ResourceParam<Res<T>, T, false, false> {};
template <class T>
struct Param<ResMut<T>> : detail::ResourceParam<ResMut<T>, T, false, true> {};
template <class T>
struct Param<MainRes<T>> : detail::ResourceParam<MainRes<T>, T, true, false> {};
template <class T>
struct Param<MainResMut<T>> : detail::ResourceParam<MainResMut<T>, T, true, true> {};
template <class T>
struct Param<std::optional<Res<T>>> : detail::OptionalResourceParam<Res<T>, T, false, false> {};
template <class T>
struct Param<std::optional<ResMut<T>>> : detail::OptionalResourceParam<ResMut<T>, T, false, true> {};
template <class T>
struct Param<std::optional<MainRes<T>>> : detail::OptionalResourceParam<MainRes<T>, T, true, false> {};
template <class T>
struct Param<std::optional<MainResMut<T>>> : detail::OptionalResourceParam<MainResMut<T>, T, true, true> {};

template <>
struct Param<Commands> {
  using State = CommandQueue;
  static State init(World&) { return {}; }
  static Commands fetch(State& s, SystemContext& ctx) { return Commands(ctx.world, &s); }
  static void apply(State& s, World& w) {
    if (s.empty()) return;
    // Moved out first: observers that run while it is applied may run this system again.
    CommandQueue pending = std::move(s);
    pending.apply(w);
    // Commands queued by a nested run may be waiting in the state by now, and assigning over them
    // would lose them. The old queue is therefore put back only if the state is still empty.
    if (s.empty()) s = std::move(pending);
  }
};

template <class T>
struct Param<Local<T>> {
  using State = T;
  // The empty parentheses value-initialise the state, so a Local<int> starts at 0. This happens
  // when the system's states are built and not per run, so later runs see what earlier ones left.
  static State init(World&) { return State(); }
  static Local<T> fetch(State& s, SystemContext&) { return Local<T>(&s); }
};

template <class T>
struct Param<RemovedComponents<T>> {
  struct State {
    // Kept as a plain pointer for as long as the system lives, so the world's log for T has to
    // stay at the same address.
    RemovalLog* log;
    std::shared_ptr<std::uint64_t> cursor;
  };
  static State init(World& w) {
    RemovalLog& log = w.removal_log<T>();
    return State{&log, log.register_reader()};
  }
  static RemovedComponents<T> fetch(State& s, SystemContext&) { return RemovedComponents<T>(s.log, s.cursor.get()); }
};

template <class T>
struct Param<MessageReader<T>> {
  struct State {
    std::shared_ptr<detail::ReaderSpans> reader;
    const detail::ReaderRegistry* registry = nullptr;
  };
  // Registers this reader with the message queue the world holds at the moment. It is called at
  // init, where the queue may not exist yet and the state stays unattached, and again at each
  // fetch, so a queue inserted later is picked up.
  static void attach(State& s, World& w) {
    auto* messages = w.resource_slot(type_index<Messages<T>>());
    if (!messages) return;
    auto& m = *static_cast<Messages<T>*>(messages->value.get());
    // The registry identifies the queue this reader is registered with. If it is the same, the
    // existing spans are kept; registering again would replace them and lose track of what was
    // unread. If the queue's registry differs, a new reader is made.
    if (s.registry == m.registry()) return;
    s.reader = m.register_reader();
    s.registry = m.registry();
  }
  static State init(World& w) {
    State s;
    attach(s, w);
    return s;
  }
  static std::optional<ParamFailure> validate(State&, SystemContext& ctx) {
    if (ctx.world->resource_slot(type_index<Messages<T>>())) return std::nullopt;
    return ParamFailure{std::string(kResourceDoesNotExist), true};
  }
  // Fetched only when the system runs: what is readable now becomes this reader's to read.
  static MessageReader<T> fetch(State& s, SystemContext& ctx) {
    attach(s, *ctx.world);
    auto* slot = ctx.world->resource_slot(type_index<Messages<T>>());
    const auto* messages = static_cast<const Messages<T>*>(slot->value.get());
    messages->begin_run(*s.reader);
    return MessageReader<T>(messages, s.reader.get());
  }
};

template <class T>
struct Param<MessageWriter<T>> {
  using State = detail::ResourceParamState;
  static State init(World&) { return {}; }
  static std::optional<ParamFailure> validate(State&, SystemContext& ctx) {
    if (ctx.world->resource_slot(type_index<Messages<T>>())) return std::nullopt;
    return ParamFailure{std::string(kResourceDoesNotExist), true};
  }
  static MessageWriter<T> fetch(State&, SystemContext& ctx) {
    auto* slot = ctx.world->resource_slot(type_index<Messages<T>>());
    return MessageWriter<T>(static_cast<Messages<T>*>(slot->value.get()));
  }
};

template <>
struct Param<World&> {
  using State = detail::ResourceParamState;
  static State init(World&) { return {}; }
  static World& fetch(State&, SystemContext& ctx) { return *ctx.world; }
};

template <class E>
struct Param<Trigger<E>> {
  using State = detail::ResourceParamState;
  static State init(World&) { return {}; }
  static std::optional<ParamFailure> validate(State&, SystemContext& ctx) {
    // The trigger context is null when the system is run as an ordinary system. Reporting this as
    // invalid keeps fetch from handing out a Trigger around a null pointer.
    if (ctx.trigger) return std::nullopt;
    return ParamFailure{"Trigger outside an observer", true};
  }
  static Trigger<E> fetch(State&, SystemContext& ctx) { return Trigger<E>(ctx.trigger); }
};

template <class FR>
struct FieldMember;
template <class C, class M>
struct FieldMember<FieldRef<C, M>> {
  using type = M;
};

// Treats a struct of parameters as one parameter by forwarding init, validate, fetch and apply to
// each field listed in ecs_fields. Fields may be groups themselves, since each goes through Param
// again. A member left out of ecs_fields is not fetched and keeps its default value.
template <class P>
struct GroupParam {
  using Fields = std::remove_const_t<decltype(P::ecs_fields())>;
  static constexpr Fields kFields = P::ecs_fields();
  static constexpr std::size_t kCount = std::tuple_size_v<Fields>;
  template <std::size_t I>
  using FieldType = ParamOf<typename FieldMember<std::tuple_element_t<I, Fields>>::type>;
  // The index is part of the slot type, so two fields with the same state type, such as two Res
  // fields, remain distinct and the casts below are unambiguous.
  template <std::size_t I>
  using FieldSlot = detail::Slot<I, typename Param<FieldType<I>>::State>;
  // The field names and members, read at compile time.
  static constexpr auto kNames = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kCount>{std::get<I>(kFields).name...};
  }(std::make_index_sequence<kCount>{});
  template <std::size_t I>
  static constexpr auto kMember = std::get<I>(kFields).member;

  template <class Seq>
  struct StatesOf;
  template <std::size_t... I>
  struct StatesOf<std::index_sequence<I...>> {
    using type = detail::Slots<typename Param<FieldType<I>>::State...>;
  };
  using State = typename StatesOf<std::make_index_sequence<kCount>>::type;

  static State init(World& w) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return State{{Param<FieldType<I>>::init(w)}...}; }
    (std::make_index_sequence<kCount>{});
  }
  // The first failing field decides; its name, if it has one, is appended.
  static std::optional<ParamFailure> validate(State& s, SystemContext& ctx) {
    std::optional<ParamFailure> failure;
    const auto failed = [&failure](std::optional<ParamFailure> f, std::string_view name) {
      if (!f) return false;
      // Names are added from the inside out. If field strip of an inner group fails with "No
      // matching entities", the inner group returns "No matching entities::strip", and an outer
      // group holding it as field ws makes that "No matching entities::strip::ws".
      if (!name.empty()) {
        f->message += "::";
        f->message += name;
      }
      failure = std::move(f);
      return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (failed(validate_param<FieldType<I>>(static_cast<FieldSlot<I>&>(s).value, ctx), kNames[I]) || ...);
    }
    (std::make_index_sequence<kCount>{});
    return failure;
  }
  static P fetch(State& s, SystemContext& ctx) {
    // The struct is created first and then filled by assignment, so the group and its field types
    // must be default-constructible and assignable. The comma fold fetches the fields in the order
    // ecs_fields lists them.
    P group{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((group.*kMember<I> = Param<FieldType<I>>::fetch(static_cast<FieldSlot<I>&>(s).value, ctx)), ...);
    }
    (std::make_index_sequence<kCount>{});
    return group;
  }
  static void apply(State& s, World& w) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (apply_param<FieldType<I>>(static_cast<FieldSlot<I>&>(s).value, w), ...);
    }
    (std::make_index_sequence<kCount>{});
  }
};

// ---- Function systems ------------------------------------------------------------------

template <class... T>
struct TypeList {};

namespace detail {

template <class F>
struct FnSig;
// Covers lambdas and other function objects by taking the signature of their call operator. The
// operator must be a single, non-template one, otherwise its address cannot be taken; a lambda
// with auto parameters does not match.
template <class F>
requires requires { &F::operator(); }
struct FnSig<F> : FnSig<decltype(&F::operator())> {};
template <class R, class... A>
struct FnSig<R (*)(A...)> {
  using Ret = R;
  using Params = TypeList<A...>;
};
template <class R, class... A>
struct FnSig<R(A...)> : FnSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnSig<R (C::*)(A...)> : FnSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnSig<R (C::*)(A...) const> : FnSig<R (*)(A...)> {};

}  // namespace detail

template <class F, class R, class... P>
class FunctionSystem final : public System {
  static_assert(std::is_void_v<R> || std::is_same_v<R, bool>, "systems return void, conditions return bool");

  // The parameters' states, in declaration order; the slot of parameter I is SlotOf<I, P>.
  using States = detail::Slots<typename Param<P>::State...>;
  template <std::size_t I, class Pi>
  using SlotOf = detail::Slot<I, typename Param<Pi>::State>;

 public:
  FunctionSystem(std::string name, std::optional<Label> label, F fn)
      : System(std::move(name), std::move(label)), fn_(std::move(fn)) {}

 protected:
  void init_params(World& w) override {
    // The states are built inside a callable so that they can be constructed directly in their
    // final place, which states that must not move require. Braces make the init calls run in
    // declaration order.
    states_.emplace([&w] { return States{{Param<P>::init(w)}...}; });
  }

  // In declaration order; the first failure decides.
  std::optional<ParamFailure> validate(SystemContext& ctx) override {
    std::optional<ParamFailure> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((failure = validate_param<P>(static_cast<SlotOf<I, P>&>(*states_).value, ctx)).has_value() || ...);
    }
    (std::index_sequence_for<P...>{});
    return failure;
  }

  void call(SystemContext& ctx) override {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_same_v<R, bool>) {
        // Only conditions write the result; a void system leaves it at its initial true. The
        // fetches are function arguments, whose order of evaluation C++ leaves open, so no fetch
        // may depend on another having run first.
        result_ = fn_(Param<P>::fetch(static_cast<SlotOf<I, P>&>(*states_).value, ctx)...);
      } else {
        fn_(Param<P>::fetch(static_cast<SlotOf<I, P>&>(*states_).value, ctx)...);
      }
    }
    (std::index_sequence_for<P...>{});
  }

  void apply_deferred(World& w) override {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (apply_param<P>(static_cast<SlotOf<I, P>&>(*states_).value, w), ...);
    }
    (std::index_sequence_for<P...>{});
  }

 private:
  F fn_;
  detail::LateInit<States> states_;
};

// ---- Naming systems --------------------------------------------------------------------

// `ecs::sys<fn>`: a system (or condition, or observer) made from `fn`, named after it
// ("lumvik::pump_events") and labelled by it for ordering.
template <auto F>
struct Fn {};
template <auto F>
inline constexpr Fn<F> sys{};

template <class F>
struct Named {
  std::string name;
  F fn;
};
// A callable with a name of your choosing.
template <class F>
Named<F> named(std::string name, F fn) {
  return Named<F>{std::move(name), std::move(fn)};
}

namespace detail {

template <class S>
struct Source {  // lambdas and other function objects, named after their type
  using Callable = S;
  static std::string name(const S&) { return std::string(type_name<S>()); }
  static std::optional<Label> label(const S&) { return std::nullopt; }
  static Callable callable(S s) { return s; }
};
template <class R, class... A>
struct Source<R (*)(A...)> {  // plain function pointers: labelled, but the name is only an address
  using Callable = R (*)(A...);
  static std::string name(Callable f) { return Label::of_function(f).name(); }
  static std::optional<Label> label(Callable f) { return Label::of_function(f); }
  static Callable callable(Callable f) { return f; }
};
template <auto F>
struct Source<Fn<F>> {
  using Callable = decltype(F);
  static std::string name(Fn<F>) { return std::string(raw_value_name<F>()); }
  static std::optional<Label> label(Fn<F>) { return Label::of_function(F); }
  static Callable callable(Fn<F>) { return F; }
};
// Replaces just the name and asks the wrapped source for the rest. A named sys<fn> therefore keeps
// the label of fn and can still be ordered by it, while a named lambda has no label.
template <class F>
struct Source<Named<F>> {
  using Callable = typename Source<F>::Callable;
  static std::string name(const Named<F>& n) { return n.name; }
  static std::optional<Label> label(const Named<F>& n) { return Source<F>::label(n.fn); }
  static Callable callable(Named<F> n) { return Source<F>::callable(std::move(n.fn)); }
};

template <class C, class R, class... P>
std::unique_ptr<System> make_function_system(std::string name, std::optional<Label> label, C callable, TypeList<P...>) {
  return std::make_unique<FunctionSystem<C, R, ParamOf<P>...>>(std::move(name), std::move(label), std::move(callable));
}

template <class Sig>
struct FirstParam;
template <class P0, class... P>
struct FirstParam<TypeList<P0, P...>> {
  using type = std::remove_cvref_t<P0>;
};

template <class T>
struct ObserverKey;
template <class E>
struct ObserverKey<Trigger<E>> {
  static ObserverEvent kind() { return ObserverEvent::Trigger; }
  static TypeIndex type() { return type_index<E>(); }
};
// More specialised than the plain Trigger<E> form, so the compiler prefers it. The observer is
// filed under the component and not under the wrapper: Trigger<Add<Window>> gives kind Add with
// the type index of Window, while Trigger<Click> gives kind Trigger with that of Click.
template <class T>
struct ObserverKey<Trigger<Add<T>>> {
  static ObserverEvent kind() { return ObserverEvent::Add; }
  static TypeIndex type() { return type_index<T>(); }
};
template <class T>
struct ObserverKey<Trigger<Insert<T>>> {
  static ObserverEvent kind() { return ObserverEvent::Insert; }
  static TypeIndex type() { return type_index<T>(); }
};
template <class T>
struct ObserverKey<Trigger<Remove<T>>> {
  static ObserverEvent kind() { return ObserverEvent::Remove; }
  static TypeIndex type() { return type_index<T>(); }
};

}  // namespace detail

// A type-erased system from a function, `ecs::sys<fn>`, `ecs::named(...)` or a lambda.
template <class S>
std::unique_ptr<System> make_system(S source) {
  using Src = detail::Source<S>;
  using Callable = typename Src::Callable;
  using Sig = detail::FnSig<Callable>;
  // Name and label are read before the source is moved into the callable below. As arguments of
  // the same call they could be evaluated after the move and find an emptied source.
  std::string name = Src::name(source);
  std::optional<Label> label = Src::label(source);
  return detail::make_function_system<Callable, typename Sig::Ret>(
      std::move(name), std::move(label), Src::callable(std::move(source)), typename Sig::Params{});
}

// ---- World and Commands members that build systems -------------------------------------

namespace detail {
template <class S>
ObserverId add_observer(World& world, Entity target, S source) {
  using Callable = typename Source<S>::Callable;
  using First = typename FirstParam<typename FnSig<Callable>::Params>::type;
  using Key = ObserverKey<First>;
  return world.insert_observer(Key::kind(), Key::type(), target, make_system(std::move(source)));
}
}  // namespace detail

template <class F>
ObserverId World::add_observer(F observer) {
  return detail::add_observer(*this, Entity::placeholder(), std::move(observer));
}
template <class F>
ObserverId World::add_observer(Entity target, F observer) {
  // For a target that is not in the world, the observer is dropped and a default ObserverId is
  // returned, so callers can tell from the id that nothing was registered.
  if (!contains(target)) return ObserverId{};
  return detail::add_observer(*this, target, std::move(observer));
}
template <class F>
ObserverId World::add_observer(std::string name, F observer) {
  return add_observer(named(std::move(name), std::move(observer)));
}

template <class F>
SystemId World::register_system(F system) {
  SystemId id = reserve_system_id();
  insert_system(id, make_system(std::move(system)));
  return id;
}
template <class F>
SystemId World::register_system(std::string name, F system) {
  return register_system(named(std::move(name), std::move(system)));
}

template <class F>
RunOutcome World::run_system_once(F system) {
  // The system lives for this call alone, so nothing carries over between calls: its last run tick
  // starts at 0, which makes all components count as added and changed, and its Locals start
  // fresh.
  return make_system(std::move(system))->run(*this);
}

template <class F>
SystemId Commands::register_system(F system) {
  // The id is reserved at once so the caller can store it, and the system object is built now as
  // well, but it is inserted only when the queue is applied. The closure owns the system through a
  // unique_ptr, so it can be moved but not copied.
  SystemId id = world_->reserve_system_id();
  push([id, made = make_system(std::move(system))](World& w) mutable { w.insert_system(id, std::move(made)); });
  return id;
}
template <class F>
SystemId Commands::register_system(std::string name, F system) {
  return register_system(named(std::move(name), std::move(system)));
}

template <class F>
EntityCommands& EntityCommands::observe(F observer) {
  // The entity may be gone by the time the queue is applied. World::add_observer then finds no
  // target and drops the observer, and its returned id is ignored here, so the caller is not told.
  commands_.queue(
      [e = entity_, observer = std::move(observer)](World& w) mutable { w.add_observer(e, std::move(observer)); });
  return *this;
}

}  // namespace ecs
