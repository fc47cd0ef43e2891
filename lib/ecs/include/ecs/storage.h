// Component storage: one store per component type, indexed by entity index.
//
// Values live in pages of 64 slots that never move, so a reference stays valid until its
// component is removed. A presence bitmap (one 64-bit word per page) lets queries combine
// several stores word by word and visit matches in ascending entity index.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

// Change ticks grow by one per system run and per direct world edit; 64 bits never wrap.
using Tick = std::uint64_t;

struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
};

class StoreBase {
 public:
  static constexpr std::uint32_t kPage = 64;

  explicit StoreBase(std::string_view name) : name_(name) {}
  virtual ~StoreBase() = default;
  StoreBase(const StoreBase&) = delete;
  StoreBase& operator=(const StoreBase&) = delete;

  // Destroys the value at `index`, which must be present.
  virtual void erase(std::uint32_t index) = 0;

  bool contains(std::uint32_t index) const {
    std::size_t w = index / kPage;
    return w < bits_.size() && ((bits_[w] >> (index % kPage)) & 1U);
  }
  std::uint64_t word(std::size_t w) const { return w < bits_.size() ? bits_[w] : 0; }
  std::size_t word_count() const { return bits_.size(); }
  std::size_t size() const { return count_; }
  std::string_view name() const { return name_; }

  ComponentTicks& ticks(std::uint32_t index) { return (*tick_pages_[index / kPage])[index % kPage]; }
  const ComponentTicks& ticks(std::uint32_t index) const { return (*tick_pages_[index / kPage])[index % kPage]; }

 protected:
  // Marks `index` present and returns its ticks slot.
  ComponentTicks& occupy(std::uint32_t index) {
    std::size_t w = index / kPage;
    if (w >= bits_.size()) {
      bits_.resize(w + 1, 0);
      tick_pages_.resize(w + 1);
    }
    if (!tick_pages_[w]) tick_pages_[w] = std::make_unique<TickPage>();
    bits_[w] |= std::uint64_t{1} << (index % kPage);
    ++count_;
    return ticks(index);
  }
  void vacate(std::uint32_t index) {
    bits_[index / kPage] &= ~(std::uint64_t{1} << (index % kPage));
    --count_;
  }

 private:
  using TickPage = std::array<ComponentTicks, kPage>;
  std::string_view name_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::unique_ptr<TickPage>> tick_pages_;
  std::size_t count_ = 0;
};

template <class T>
class Store final : public StoreBase {
 public:
  explicit Store(std::string_view name) : StoreBase(name) {}
  ~Store() override {
    for (std::size_t w = 0; w < word_count(); ++w) {
      for (std::uint64_t bits = word(w); bits; bits &= bits - 1) {
        slot(static_cast<std::uint32_t>(w * kPage + static_cast<std::size_t>(std::countr_zero(bits))))->~T();
      }
    }
  }

  T* get(std::uint32_t index) { return contains(index) ? slot(index) : nullptr; }
  const T* get(std::uint32_t index) const { return contains(index) ? slot(index) : nullptr; }
  // Unchecked access for callers that tested presence.
  T& at(std::uint32_t index) { return *slot(index); }

  // Stores a new value (the slot must be empty).
  template <class... A>
  T& emplace(std::uint32_t index, Tick tick, A&&... args) {
    std::size_t page = index / kPage;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique_for_overwrite<Page>();
    T* value = new (slot(index)) T(std::forward<A>(args)...);
    occupy(index) = ComponentTicks{tick, tick};
    return *value;
  }

  // Replaces a present value: it keeps its added tick and gets a new changed tick.
  void replace(std::uint32_t index, T&& value, Tick tick) {
    if constexpr (std::is_move_assignable_v<T>) {
      *slot(index) = std::move(value);
    } else {
      slot(index)->~T();
      new (slot(index)) T(std::move(value));
    }
    ticks(index).changed = tick;
  }

  T take(std::uint32_t index) {
    T value = std::move(*slot(index));
    erase(index);
    return value;
  }

  void erase(std::uint32_t index) override {
    slot(index)->~T();
    vacate(index);
  }

 private:
  struct Page {
    alignas(T) std::byte bytes[sizeof(T) * kPage];
  };
  T* slot(std::uint32_t index) const {
    return std::launder(reinterpret_cast<T*>(pages_[index / kPage]->bytes + sizeof(T) * (index % kPage)));
  }
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace ecs
