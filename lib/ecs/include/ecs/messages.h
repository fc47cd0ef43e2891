// Message queues: `Messages<T>` is a resource holding the messages of one type.
//
// A message is readable in the update it was written in and the next one (the queue is
// rotated once per frame). Beyond that, a message stays as long as a registered reader has
// not passed it, so a reader that consumes one message per frame does not lose a burst;
// the queue is bounded, and beyond its capacity the oldest messages are dropped (with one
// warning per queue). Every reader has its own cursor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ecs/entity.h"
#include "ecs/type_name.h"

namespace ecs {

namespace detail {

// The cursors of the readers of one queue. A cursor is the id of the next message its
// reader has not read; a reader that is destroyed stops holding messages back.
class CursorRegistry {
 public:
  std::shared_ptr<std::uint64_t> add(std::uint64_t start) {
    auto cursor = std::make_shared<std::uint64_t>(start);
    std::erase_if(cursors_, [](const auto& weak) { return weak.expired(); });
    cursors_.push_back(cursor);
    return cursor;
  }
  // The smallest cursor of a live reader, if any.
  std::optional<std::uint64_t> min() const {
    std::optional<std::uint64_t> result;
    for (const auto& weak : cursors_) {
      if (auto cursor = weak.lock()) result = result ? std::min(*result, *cursor) : *cursor;
    }
    return result;
  }

 private:
  std::vector<std::weak_ptr<std::uint64_t>> cursors_;
};

void warn_queue_overflow(std::string_view queue, std::size_t capacity);

// A range of entries [from, to) of a deque whose entries carry consecutive ids.
template <class Entry, class Value, auto Member>
class IdRange {
 public:
  IdRange(const std::deque<Entry>* entries, std::size_t from, std::size_t to)
      : entries_(entries), from_(from), to_(to) {}
  class iterator {
   public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const std::deque<Entry>* entries, std::size_t at) : entries_(entries), at_(at) {}
    const Value& operator*() const { return (*entries_)[at_].*Member; }
    const Value* operator->() const { return &((*entries_)[at_].*Member); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++at_;
      return copy;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const std::deque<Entry>* entries_ = nullptr;
    std::size_t at_ = 0;
  };
  iterator begin() const { return iterator(entries_, from_); }
  iterator end() const { return iterator(entries_, to_); }
  std::size_t size() const { return to_ - from_; }
  bool empty() const { return from_ == to_; }

 private:
  const std::deque<Entry>* entries_;
  std::size_t from_;
  std::size_t to_;
};

}  // namespace detail

template <class T>
class Messages {
 public:
  static constexpr std::size_t kCapacity = 4096;

  struct Entry {
    std::uint64_t id;
    std::uint64_t epoch;  // the update in which it was written
    T value;
  };
  using Range = detail::IdRange<Entry, T, &Entry::value>;

  void write(T message) {
    entries_.push_back(Entry{next_id_++, epoch_, std::move(message)});
    if (entries_.size() > kCapacity) drop_oldest();
  }
  template <class... A>
  void emplace(A&&... args) {
    write(T(std::forward<A>(args)...));
  }

  // Rotation, once per frame: messages older than the previous update are dropped once
  // every registered reader has passed them.
  void update() {
    ++epoch_;
    window_start_ = current_start_;
    current_start_ = next_id_;
    auto min_cursor = readers_->min();
    while (!entries_.empty() && entries_.front().epoch + 2 <= epoch_ &&
           (!min_cursor || entries_.front().id < *min_cursor)) {
      entries_.pop_front();
    }
  }

  // No message of the current or the previous update.
  bool is_empty() const { return window_size() == 0; }
  std::size_t len() const { return window_size(); }
  // Drops every message (readers simply find nothing).
  void clear() { entries_.clear(); }

  // Every message still held, oldest first.
  Range all() const { return Range(&entries_, 0, entries_.size()); }
  std::uint64_t next_id() const { return next_id_; }
  std::uint64_t first_id() const { return entries_.empty() ? next_id_ : entries_.front().id; }
  // Id of the oldest message of the current or the previous update.
  std::uint64_t window_start() const { return std::max(window_start_, first_id()); }

  // Reader support: a cursor starts at the window and reads up to `next_id()`.
  std::shared_ptr<std::uint64_t> register_reader() { return readers_->add(window_start()); }
  const detail::CursorRegistry* registry() const { return readers_.get(); }
  Range since(std::uint64_t cursor) const {
    std::uint64_t first = first_id();
    std::size_t from = cursor <= first ? 0 : static_cast<std::size_t>(cursor - first);
    from = std::min(from, entries_.size());
    return Range(&entries_, from, entries_.size());
  }
  const T* get(std::uint64_t id) const {
    std::uint64_t first = first_id();
    if (id < first || id >= next_id_) return nullptr;
    return &entries_[static_cast<std::size_t>(id - first)].value;
  }

 private:
  std::size_t window_size() const { return static_cast<std::size_t>(next_id_ - window_start()); }
  void drop_oldest() {
    if (!warned_) {
      warned_ = true;
      detail::warn_queue_overflow(type_name<T>(), kCapacity);
    }
    entries_.pop_front();
  }

  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 0;
  std::uint64_t epoch_ = 0;
  std::uint64_t window_start_ = 0;   // first id written in the previous update
  std::uint64_t current_start_ = 0;  // first id written in the current update
  std::shared_ptr<detail::CursorRegistry> readers_ = std::make_shared<detail::CursorRegistry>();
  bool warned_ = false;
};

// The removals of one component type (including those by despawn), kept while a reader
// has not read them. Without readers nothing is kept.
class RemovalLog {
 public:
  static constexpr std::size_t kCapacity = 4096;
  struct Entry {
    std::uint64_t id;
    Entity entity;
  };
  using Range = detail::IdRange<Entry, Entity, &Entry::entity>;

  explicit RemovalLog(std::string_view component) : component_(component) {}

  void record(Entity entity) {
    auto min_cursor = readers_.min();
    if (!min_cursor) return;
    trim(*min_cursor);
    entries_.push_back(Entry{next_id_++, entity});
    if (entries_.size() > kCapacity) {
      if (!warned_) {
        warned_ = true;
        detail::warn_queue_overflow(component_, kCapacity);
      }
      entries_.pop_front();
    }
  }
  std::shared_ptr<std::uint64_t> register_reader() { return readers_.add(first_id()); }
  std::uint64_t next_id() const { return next_id_; }
  std::uint64_t first_id() const { return entries_.empty() ? next_id_ : entries_.front().id; }
  Range since(std::uint64_t cursor) const {
    std::uint64_t first = first_id();
    std::size_t from = cursor <= first ? 0 : static_cast<std::size_t>(cursor - first);
    from = std::min(from, entries_.size());
    return Range(&entries_, from, entries_.size());
  }
  void trim(std::uint64_t below) {
    while (!entries_.empty() && entries_.front().id < below) entries_.pop_front();
  }
  const detail::CursorRegistry& readers() const { return readers_; }

 private:
  std::string_view component_;
  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 0;
  detail::CursorRegistry readers_;
  bool warned_ = false;
};

}  // namespace ecs
