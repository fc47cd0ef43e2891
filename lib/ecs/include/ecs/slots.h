// Flat storage for the parameter states of a system and the term states of a query.
//
// `Slots<T...>` holds one value per type, each in a base of its own keyed by its position, so
// the list is one class however long it is: std::tuple nests a class per element and
// instantiates constructors, accessors and a destructor at every level, for every system. The
// slots are filled by aggregate initialisation (`Slots<A, B>{{a}, {b}}`), which constructs
// each value in place, so states that cannot move (a query's state, which the queries handed
// to a system point into) need not.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace ecs::detail {

template <std::size_t I, class T>
struct Slot {
  T value;
};

template <class Seq, class... T>
struct SlotsOf;
template <std::size_t... I, class... T>
struct SlotsOf<std::index_sequence<I...>, T...> : Slot<I, T>... {};

template <class... T>
using Slots = SlotsOf<std::index_sequence_for<T...>, T...>;

// A value built after its owner (a system's states, on its first run), once, and destroyed
// with it; the value never moves.
template <class T>
class LateInit {
 public:
  LateInit() = default;
  LateInit(const LateInit&) = delete;
  LateInit& operator=(const LateInit&) = delete;
  ~LateInit() { reset(); }

  // Builds the value from what `make()` returns (a prvalue, constructed in place).
  template <class Make>
  T& emplace(Make&& make) {
    reset();
    value_ = ::new (static_cast<void*>(storage_)) T(std::forward<Make>(make)());
    return *value_;
  }
  T& operator*() const { return *value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  void reset() {
    if (value_) std::exchange(value_, nullptr)->~T();
  }
  alignas(T) unsigned char storage_[sizeof(T)];
  T* value_ = nullptr;
};

}  // namespace ecs::detail
