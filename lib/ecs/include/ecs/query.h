// Queries: `Query<Terms...>` visits every entity that matches its terms, in ascending
// entity index.
//
// Data terms (each yields one element of the item):
//   Entity          the entity id
//   const T&        read access to T (required)
//   T&              write access to T (required), yielded as Mut<T>
//   Ref<T>          read access with is_added()/is_changed()
//   Opt<const T&>   const T*, null when absent;  Opt<T&>: Mut<T>, empty when absent
//   Has<T>          bool
// Filter terms (yield nothing):
//   With<T...>, Without<T...>, Added<T>, Changed<T>, Or<Filters...>
// An item with one data term is that element itself; with several it is a std::tuple, so
// `for (auto [e, pos] : query)` works. Added/Changed compare with the running system's
// previous run.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/slots.h"
#include "ecs/world.h"

namespace ecs {

// These templates are empty because they are used as type names, never as values. Each one picks a
// detail::Term specialisation, which supplies the stores, the mask contribution and the test or
// item for that term.
template <class... T>
struct With {};
template <class... T>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};
template <class... F>
struct Or {};
template <class T>
struct Has {};
template <class T>
struct Opt {};

// The two ticks that a query hands to each fetch and check. Tests against last_run are strict:
// with last_run 5, a change stamped 5 is old and one stamped 6 is new. Writes through Mut are
// stamped with this_run.
struct FetchCtx {
  Tick last_run = 0;
  Tick this_run = 0;
};

// Write access to a component or resource. Dereferencing for writing (`*`, `->`) marks the
// value changed; `get()` reads without marking; `bypass_change_detection()` writes without
// marking; `set_if_neq` marks only on a real change.
template <class T>
class Mut {
 public:
  // An empty Mut has null value and tick pointers, so test it with operator bool before calling
  // anything else on it. Opt<T&> yields one for an entity that lacks the component.
  Mut() = default;
  Mut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}

  explicit operator bool() const { return value_ != nullptr; }
  // The mark is set before the reference is handed out, so dereferencing counts as a change even
  // if the caller then only reads. The method is const because Mut behaves like a pointer: a const
  // Mut still gives write access.
  T& operator*() const {
    set_changed();
    return *value_;
  }
  T* operator->() const {
    set_changed();
    return value_;
  }
  const T& get() const { return *value_; }
  T& bypass_change_detection() const { return *value_; }
  // Only the changed tick moves; the added tick keeps its value, so a write does not make the
  // component look newly added.
  void set_changed() const { ticks_->changed = this_run_; }
  // Assigns and marks changed only when the new value differs.
  template <class U>
  bool set_if_neq(U&& value) const {
    // T must be comparable with U. The comparison runs before the value is forwarded, so an equal
    // argument is neither moved from nor stamped, and the caller gets false.
    if (*value_ == value) return false;
    *value_ = std::forward<U>(value);
    set_changed();
    return true;
  }
  bool is_added() const { return ticks_->added > last_run_; }
  bool is_changed() const { return ticks_->changed > last_run_; }

 private:
  T* value_ = nullptr;
  ComponentTicks* ticks_ = nullptr;
  Tick last_run_ = 0;
  Tick this_run_ = 0;
};

// Read access that can tell whether the value was added or changed since the system ran.
template <class T>
class Ref {
 public:
  // As with Mut, a default Ref points at nothing, and its accessors need a real value and tick
  // record. It carries no this_run because it cannot mark a change.
  Ref() = default;
  Ref(const T* value, const ComponentTicks* ticks, Tick last_run) : value_(value), ticks_(ticks), last_run_(last_run) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return ticks_->added > last_run_; }
  bool is_changed() const { return ticks_->changed > last_run_; }

 private:
  const T* value_ = nullptr;
  const ComponentTicks* ticks_ = nullptr;
  Tick last_run_ = 0;
};

struct QueryError {
  enum class Kind : std::uint8_t { NoSuchEntity, DoesNotMatch, NoEntities, MultipleEntities, SameEntity };
  Kind kind;
  Entity entity;
  std::string_view missing;  // a component the entity lacks, when known

  std::string to_string() const {
    switch (kind) {
      case Kind::NoSuchEntity:
        return fmt::format("entity {} does not exist", entity);
      case Kind::DoesNotMatch:
        // The missing name is empty when the entity has every required component but fails for
        // another reason, such as a Without, Added or Or term. The shorter text is used then.
        return missing.empty() ? fmt::format("entity {} does not match the query", entity)
                               : fmt::format("entity {} does not match the query (missing {})", entity, missing);
      case Kind::NoEntities:
        return "No matching entities";
      case Kind::MultipleEntities:
        return "Multiple matching entities";
      case Kind::SameEntity:
        return fmt::format("entity {} was asked for twice", entity);
    }
    // Reached only if kind holds a value outside the enumerators. It gives the function a return
    // value on that path too.
    return "query error";
  }
};

// The result of a keyed lookup: an item, or the reason there is none.
template <class Item>
class QueryResult {
  using Stored = std::conditional_t<std::is_reference_v<Item>, std::remove_reference_t<Item>*, Item>;

 public:
  // std::optional cannot hold a reference, so a reference item is stored as a pointer to its
  // target. The result therefore does not own that component and must not outlive it. Other items
  // are moved in.
  QueryResult(Item item) {  // NOLINT: implicit like std::expected
    if constexpr (std::is_reference_v<Item>) {
      value_.emplace(&item);
    } else {
      value_.emplace(std::move(item));
    }
  }
  QueryResult(QueryError error) : error_(error) {}  // NOLINT
  QueryResult(const QueryResult&) = default;
  QueryResult(QueryResult&&) = default;
  // Items may hold references, so assignment rebuilds rather than assigns through them.
  QueryResult& operator=(const QueryResult& other) {
    // Without this test, self-assignment would reset the value and then find nothing left to copy.
    if (this != &other) {
      value_.reset();
      if (other.value_) value_.emplace(*other.value_);
      error_ = other.error_;
    }
    return *this;
  }
  QueryResult& operator=(QueryResult&& other) {
    if (this != &other) {
      value_.reset();
      if (other.value_) value_.emplace(std::move(*other.value_));
      error_ = other.error_;
    }
    return *this;
  }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Requires has_value(), since the optional is dereferenced unchecked. A reference item comes
  // back as a reference to the component itself; any other item is returned as a copy, and a
  // copied Mut still points at the same component.
  Item operator*() const {
    if constexpr (std::is_reference_v<Item>) {
      return **value_;
    } else {
      return *value_;
    }
  }
  auto operator->() const {
    if constexpr (std::is_reference_v<Item>) {
      return *value_;
    } else {
      return &*value_;
    }
  }
  Item value() const { return **this; }
  const QueryError& error() const { return error_; }

 private:
  std::optional<Stored> value_;
  // Holds a placeholder when the result has an item, so read error() only after has_value() has
  // returned false.
  QueryError error_{QueryError::Kind::NoSuchEntity, Entity{}, {}};
};

namespace detail {

// Gives the Entity term a State like the other terms, so that every term fills one slot and
// positions in the slots match positions in the term list.
struct NoState {};

// Each specialisation follows one protocol. make() finds its stores, and collect() adds stores
// that must or must not contain the entity. Data terms have fetch() to build an item; filters have
// matches(), a full test on one index. kCheck is set where store masks alone cannot decide, and
// such terms also have check(). The primary template rejects other types, and its condition
// depends on D so that it fires only when instantiated.
template <class D>
struct Term {
  static_assert(sizeof(D) == 0, "not a query term");
};

template <>
struct Term<Entity> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = Entity;
  using State = NoState;
  static State make(World&) { return {}; }
  static void collect(const State&, std::vector<StoreBase*>&, std::vector<StoreBase*>&) {}
  static Item fetch(const State&, Entity e, const FetchCtx&) { return e; }
};

// The store is put in the required list, so by the time fetch() runs the entity is known to have
// the component and at() can be used without a presence test.
template <class T>
struct Term<const T&> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = const T&;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) { req.push_back(s); }
  static Item fetch(const State& s, Entity e, const FetchCtx&) { return s->at(e.index); }
};

// The constraint keeps const X& out of this write-access version. fetch() passes on the value's
// address together with its ticks, and nothing is marked until the item is written through.
template <class T>
requires(!std::is_const_v<T>) struct Term<T&> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = Mut<T>;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) { req.push_back(s); }
  static Item fetch(const State& s, Entity e, const FetchCtx& ctx) {
    return Mut<T>(&s->at(e.index), &s->ticks(e.index), ctx.last_run, ctx.this_run);
  }
};

template <class T>
struct Term<Mut<T>> : Term<T&> {};

template <class T>
struct Term<Ref<T>> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = Ref<T>;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) { req.push_back(s); }
  static Item fetch(const State& s, Entity e, const FetchCtx& ctx) {
    return Ref<T>(&s->at(e.index), &s->ticks(e.index), ctx.last_run);
  }
};

// collect() adds nothing, so a missing component does not filter the entity out; get() is used
// instead of at() because absence is an expected case here.
template <class T>
struct Term<Opt<const T&>> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = const T*;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State&, std::vector<StoreBase*>&, std::vector<StoreBase*>&) {}
  static Item fetch(const State& s, Entity e, const FetchCtx&) { return s->get(e.index); }
};

template <class T>
requires(!std::is_const_v<T>) struct Term<Opt<T&>> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = Mut<T>;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State&, std::vector<StoreBase*>&, std::vector<StoreBase*>&) {}
  static Item fetch(const State& s, Entity e, const FetchCtx& ctx) {
    // This term did not require the store, so presence has to be tested before at() and ticks()
    // are called.
    if (!s->contains(e.index)) return Mut<T>();
    return Mut<T>(&s->at(e.index), &s->ticks(e.index), ctx.last_run, ctx.this_run);
  }
};

template <class T>
struct Term<Has<T>> {
  static constexpr bool kData = true;
  static constexpr bool kCheck = false;
  using Item = bool;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State&, std::vector<StoreBase*>&, std::vector<StoreBase*>&) {}
  static Item fetch(const State& s, Entity e, const FetchCtx&) { return s->contains(e.index); }
};

template <class... T>
struct Term<With<T...>> {
  static constexpr bool kData = false;
  static constexpr bool kCheck = false;
  using State = std::array<StoreBase*, sizeof...(T)>;
  static State make(World& w) { return State{&w.store<T>()...}; }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) {
    req.insert(req.end(), s.begin(), s.end());
  }
  // Used when With stands inside Or. At the top level of a query the stores go through collect()
  // and are handled by the word masks instead.
  static bool matches(const State& s, std::uint32_t index, const FetchCtx&) {
    for (StoreBase* store : s) {
      if (!store->contains(index)) return false;
    }
    return true;
  }
};

template <class... T>
struct Term<Without<T...>> {
  static constexpr bool kData = false;
  static constexpr bool kCheck = false;
  using State = std::array<StoreBase*, sizeof...(T)>;
  static State make(World& w) { return State{&w.store<T>()...}; }
  static void collect(const State& s, std::vector<StoreBase*>&, std::vector<StoreBase*>& excl) {
    excl.insert(excl.end(), s.begin(), s.end());
  }
  // One present component is enough to reject: Without<A, B> holds only for an entity with neither
  // A nor B. As with With, this path serves Or, while a top-level Without works through the
  // excluded masks.
  static bool matches(const State& s, std::uint32_t index, const FetchCtx&) {
    for (StoreBase* store : s) {
      if (store->contains(index)) return false;
    }
    return true;
  }
};

template <class T>
struct Term<Added<T>> {
  static constexpr bool kData = false;
  static constexpr bool kCheck = true;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) { req.push_back(s); }
  // Reads the ticks without a presence test, so the index must be in the store. A top-level Added
  // ensures that by requiring the store through collect().
  static bool check(const State& s, std::uint32_t index, const FetchCtx& ctx) {
    return s->ticks(index).added > ctx.last_run;
  }
  // Inside Or nothing has required the store, so contains() must come first; the short circuit
  // keeps check() away from an absent component.
  static bool matches(const State& s, std::uint32_t index, const FetchCtx& ctx) {
    return s->contains(index) && check(s, index, ctx);
  }
};

template <class T>
struct Term<Changed<T>> {
  static constexpr bool kData = false;
  static constexpr bool kCheck = true;
  using State = Store<T>*;
  static State make(World& w) { return &w.store<T>(); }
  static void collect(const State& s, std::vector<StoreBase*>& req, std::vector<StoreBase*>&) { req.push_back(s); }
  // Same precondition as for Added: the component must be present. The query masks ensure it at
  // the top level, and matches() tests it inside Or.
  static bool check(const State& s, std::uint32_t index, const FetchCtx& ctx) {
    return s->ticks(index).changed > ctx.last_run;
  }
  static bool matches(const State& s, std::uint32_t index, const FetchCtx& ctx) {
    return s->contains(index) && check(s, index, ctx);
  }
};

// No alternative may be put in the required list, because an entity that lacks one can still pass
// through another. Or therefore collects nothing and tests each index with matches(). An empty
// Or<> folds to false and matches no entity.
template <class... F>
struct Term<Or<F...>> {
  static constexpr bool kData = false;
  static constexpr bool kCheck = true;
  using State = Slots<typename Term<F>::State...>;
  static State make(World& w) { return State{{Term<F>::make(w)}...}; }
  static void collect(const State&, std::vector<StoreBase*>&, std::vector<StoreBase*>&) {}
  static bool check(const State& s, std::uint32_t index, const FetchCtx& ctx) { return matches(s, index, ctx); }
  static bool matches(const State& s, std::uint32_t index, const FetchCtx& ctx) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // The cast names the slot by position as well as type. In Or<Added<A>, Changed<A>> both
      // states are Store<A>*, and the position is what tells them apart. Evaluation stops at the
      // first alternative that holds.
      return (Term<F>::matches(static_cast<const Slot<I, typename Term<F>::State>&>(s).value, index, ctx) || ...);
    }
    (std::index_sequence_for<F...>{});
  }
};

// Filters contribute an empty tuple, which vanishes when QueryState concatenates the lists.
// Entity, With<A>, const B& thus gives a tuple of Entity and const B&.
template <class D, bool Data = Term<D>::kData>
struct TermItemsOf {
  using type = std::tuple<>;
};
template <class D>
struct TermItemsOf<D, true> {
  using type = std::tuple<typename Term<D>::Item>;
};
template <class D>
using TermItems = typename TermItemsOf<D>::type;

// The positions of the data terms among D.
template <class... D>
struct DataTerms {
  static constexpr std::size_t kCount = (std::size_t{Term<D>::kData} + ... + 0);
  static constexpr std::array<std::size_t, kCount> kPositions = [] {
    // The extra false keeps the array from having zero length when there are no terms. For
    // With<A>, Entity, const B& the flags are 0, 1, 1 and the positions become 1 and 2.
    constexpr bool data[] = {Term<D>::kData..., false};
    std::array<std::size_t, kCount> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < sizeof...(D); ++i) {
      if (data[i]) out[n++] = i;
    }
    return out;
  }();
};

template <class Tuple>
struct UnwrapSingle {
  using type = Tuple;
};
// Strips the tuple from a single data term, so a query of Entity and With<A> yields plain Entity.
// A query of filters alone matches the primary template and yields an empty tuple.
template <class One>
struct UnwrapSingle<std::tuple<One>> {
  using type = One;
};

}  // namespace detail

template <class... D>
class QueryState {
 public:
  using ItemTuple = decltype(std::tuple_cat(std::declval<detail::TermItems<D>>()...));
  using Item = typename detail::UnwrapSingle<ItemTuple>::type;

  // States are built in place inside the slots, in term order. The body then lets every term sort
  // its stores into the required and excluded lists, which word() reads later; the terms keep
  // their own store pointers for fetching.
  explicit QueryState(World& world) : world_(&world), states_{{detail::Term<D>::make(world)}...} {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::Term<D>::collect(static_cast<const StateSlot<I, D>&>(states_).value, required_, excluded_), ...);
    }
    (std::index_sequence_for<D...>{});
  }
  // Systems point into their query states: a state stays where it was built.
  QueryState(const QueryState&) = delete;
  QueryState& operator=(const QueryState&) = delete;

  World& world() const { return *world_; }

  // An index beyond the shortest required store cannot be in all of them, so the scan ends there.
  // With stores of 3 and 1 words only indices 0 to 63 are visited. Without required stores the
  // world's alive mask sets the length.
  std::size_t word_count() const {
    if (required_.empty()) return world_->alive_word_count();
    std::size_t n = required_.front()->word_count();
    for (const StoreBase* s : required_) n = std::min(n, s->word_count());
    return n;
  }
  // Computes 64 entities at once: AND over the required stores, then AND NOT for the excluded
  // ones. With required masks 1110 and 0110 and excluded mask 0010 the result is 0100, index w *
  // 64 + 2. The alive mask is the starting point only when nothing is required.
  std::uint64_t word(std::size_t w) const {
    std::uint64_t bits = ~std::uint64_t{0};
    if (required_.empty()) {
      bits = world_->alive_word(w);
    } else {
      for (const StoreBase* s : required_) bits &= s->word(w);
    }
    for (const StoreBase* s : excluded_) bits &= ~s->word(w);
    return bits;
  }
  // The per-entity filters (Added, Changed, Or), on an index whose word bit is set.
  bool check(std::uint32_t index, const FetchCtx& ctx) const {
    if constexpr ((detail::Term<D>::kCheck || ...)) {
      return [&]<std::size_t... I>(std::index_sequence<I...>) { return (check_one<I, D>(index, ctx) && ...); }
      (std::index_sequence_for<D...>{});
    } else {
      return true;
    }
  }
  static constexpr bool kChecks = (detail::Term<D>::kCheck || ...);

  // word() looks at the index alone, so the id itself is tested against the world first. Index 70
  // is then bit 6 of word 1. check() comes last because it relies on the mask bit being set.
  bool matches(Entity e, const FetchCtx& ctx) const {
    if (!world_->contains(e)) return false;
    return ((word(e.index / 64) >> (e.index % 64)) & 1U) && check(e.index, ctx);
  }
  // A required component the entity lacks, for error texts.
  std::string_view missing(Entity e) const {
    // Only the first missing store is reported. An empty result means that no required component
    // is absent and some other term rejected the entity.
    for (const StoreBase* s : required_) {
      if (!s->contains(e.index)) return s->name();
    }
    return {};
  }

  // The item built straight from the data terms (a lone data term is the item itself).
  Item fetch(Entity e, const FetchCtx& ctx) const {
    using Data = detail::DataTerms<D...>;
    // The explicit return type matters: a deduced one would drop the reference from a const T&
    // item and return a copy. K runs over the data terms, and kPositions maps it to the position
    // in the full term list, skipping filters.
    return [&]<std::size_t... K>(std::index_sequence<K...>) -> Item {
      if constexpr (Data::kCount == 1) {
        return fetch_at<Data::kPositions[K]...>(e, ctx);
      } else {
        return ItemTuple(fetch_at<Data::kPositions[K]>(e, ctx)...);
      }
    }
    (std::make_index_sequence<Data::kCount>{});
  }

 private:
  template <std::size_t I, class Di>
  using StateSlot = detail::Slot<I, typename detail::Term<Di>::State>;

  template <std::size_t I, class Di>
  bool check_one(std::uint32_t index, const FetchCtx& ctx) const {
    using T = detail::Term<Di>;
    if constexpr (T::kCheck) {
      return T::check(static_cast<const StateSlot<I, Di>&>(states_).value, index, ctx);
    } else {
      return true;
    }
  }
  template <std::size_t I>
  typename detail::Term<std::tuple_element_t<I, std::tuple<D...>>>::Item fetch_at(Entity e, const FetchCtx& ctx) const {
    using Di = std::tuple_element_t<I, std::tuple<D...>>;
    return detail::Term<Di>::fetch(static_cast<const StateSlot<I, Di>&>(states_).value, e, ctx);
  }

  World* world_;
  detail::Slots<typename detail::Term<D>::State...> states_;
  std::vector<StoreBase*> required_;
  std::vector<StoreBase*> excluded_;
};

template <class... D>
class Query {
 public:
  using State = QueryState<D...>;
  using Item = typename State::Item;

  // A default query has no state, and its lookups and begin() dereference that pointer, so it must
  // be assigned from a real query before use.
  Query() = default;
  Query(const State* state, FetchCtx ctx) : state_(state), ctx_(ctx) {}

  // Walks the masks one word at a time. While it is not at the end, the lowest set bit of bits_ is
  // the current match in word word_. bits_ is a copy taken when the word is entered, and words_ is
  // fixed at construction.
  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const State* state, FetchCtx ctx) : state_(state), ctx_(ctx), words_(state->word_count()) {
      bits_ = words_ > 0 ? state_->word(0) : 0;
      settle();
    }
    // The item is built anew on each dereference. The masks know only indices, so entity_at()
    // supplies the full id.
    Item operator*() const { return state_->fetch(state_->world().entity_at(index()), ctx_); }
    iterator& operator++() {
      // Clears the lowest set bit, which is the current match: 1100 becomes 1000. settle() then
      // finds the next one, in this word or a later one.
      bits_ &= bits_ - 1;
      settle();
      return *this;
    }
    void operator++(int) { ++*this; }
    // A default iterator has zero words and so equals the sentinel from the start.
    bool operator==(std::default_sentinel_t) const { return word_ >= words_; }
    Entity entity() const { return state_->world().entity_at(index()); }

   private:
    std::uint32_t index() const {
      // bits_ must not be zero here: the count would be 64 and the index would fall in the next
      // word. In word 2 with lowest set bit 5 the index is 133.
      return static_cast<std::uint32_t>(word_ * 64 + static_cast<std::size_t>(std::countr_zero(bits_)));
    }
    // Moves to the next match at or after the current position.
    void settle() {
      while (word_ < words_) {
        if (bits_ == 0) {
          // The next word is loaded only while one exists; otherwise word_ reaches words_, the
          // loop ends and the iterator equals the sentinel.
          if (++word_ < words_) bits_ = state_->word(word_);
          continue;
        }
        // Without per-entity filters every set bit is already a match, so the test below is needed
        // only for Added, Changed and Or. An index that fails it has its bit cleared and the loop
        // goes on.
        if constexpr (!State::kChecks) return;
        if (state_->check(index(), ctx_)) return;
        bits_ &= bits_ - 1;
      }
    }
    const State* state_ = nullptr;
    FetchCtx ctx_;
    std::size_t word_ = 0;
    std::size_t words_ = 0;
    std::uint64_t bits_ = 0;
  };

  iterator begin() const { return iterator(state_, ctx_); }
  std::default_sentinel_t end() const { return {}; }

  bool contains(Entity e) const { return state_->matches(e, ctx_); }
  QueryResult<Item> get(Entity e) const {
    // matches() also rejects an unknown entity, but testing for it separately lets the caller tell
    // a nonexistent entity from one that does not fit the query.
    if (!state_->world().contains(e)) return QueryError{QueryError::Kind::NoSuchEntity, e, {}};
    if (!state_->matches(e, ctx_)) return QueryError{QueryError::Kind::DoesNotMatch, e, state_->missing(e)};
    return QueryResult<Item>(state_->fetch(e, ctx_));
  }
  // Two items at once (for example two mutable ones); the entities must differ.
  std::expected<std::pair<Item, Item>, QueryError> get_many(Entity a, Entity b) const {
    // Two Mut items for one entity would alias the same component, so equal ids are refused before
    // any lookup. After that a is tested before b, and the first failure is the one returned.
    if (a == b) return std::unexpected(QueryError{QueryError::Kind::SameEntity, a, {}});
    for (Entity e : {a, b}) {
      if (!state_->world().contains(e)) return std::unexpected(QueryError{QueryError::Kind::NoSuchEntity, e, {}});
      if (!state_->matches(e, ctx_)) {
        return std::unexpected(QueryError{QueryError::Kind::DoesNotMatch, e, state_->missing(e)});
      }
    }
    return std::pair<Item, Item>(state_->fetch(a, ctx_), state_->fetch(b, ctx_));
  }
  // The one matching item; "No matching entities" / "Multiple matching entities" otherwise.
  QueryResult<Item> single() const {
    auto it = begin();
    if (it == end()) return QueryError{QueryError::Kind::NoEntities, Entity{}, {}};
    // The id is kept because the iterator must move on to look for a second match. The item is
    // fetched only once there is proven to be exactly one, and the search never goes past the
    // second.
    Entity first = it.entity();
    ++it;
    if (!(it == end())) return QueryError{QueryError::Kind::MultipleEntities, Entity{}, {}};
    return QueryResult<Item>(state_->fetch(first, ctx_));
  }
  // The number of matches, stopping at `limit`.
  std::size_t count(std::size_t limit = SIZE_MAX) const {
    std::size_t n = 0;
    // The limit is tested before counting, so a limit of 0 gives 0, and a limit of 2 with five
    // matches gives 2.
    for (auto it = begin(); !(it == end()) && n < limit; ++it) ++n;
    return n;
  }
  // begin() has already settled on the first match, so no further matches are visited.
  bool is_empty() const { return begin() == end(); }
  std::vector<Entity> entities() const {
    std::vector<Entity> out;
    for (auto it = begin(); !(it == end()); ++it) out.push_back(it.entity());
    return out;
  }
  const FetchCtx& ticks() const { return ctx_; }

 private:
  const State* state_ = nullptr;
  FetchCtx ctx_;
};

// A query made outside any system; it counts everything as added and changed.
template <class... D>
class OwnedQuery : public Query<D...> {
 public:
  // Builds the state on the heap before delegating, since the base class needs its address. Moving
  // the unique_ptr leaves the state where it is, so the base's pointer stays valid for as long as
  // state_ owns it.
  explicit OwnedQuery(World& world) : OwnedQuery(world, std::make_unique<QueryState<D...>>(world)) {}

 private:
  // The base is initialised before state_, so state.get() is read while the parameter still owns
  // the object. last_run is 0, so any tick above 0 counts as new, and writes are stamped with the
  // tick taken from next_tick().
  OwnedQuery(World& world, std::unique_ptr<QueryState<D...>> state)
      : Query<D...>(state.get(), FetchCtx{0, world.next_tick()}), state_(std::move(state)) {}
  std::unique_ptr<QueryState<D...>> state_;
};

// Each call builds a new QueryState, looking up its stores again. The returned object owns that
// state, so iterators and plain Query copies taken from it must not outlive it.
template <class... D>
OwnedQuery<D...> World::query() {
  return OwnedQuery<D...>(*this);
}

}  // namespace ecs
