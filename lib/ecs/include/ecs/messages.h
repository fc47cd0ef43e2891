// Message queues: `Messages<T>` is a resource holding the messages of one type.
//
// A message is readable in the update it was written in and the next one (the queue is
// rotated once per frame); a reader whose system did not run in those two updates never
// sees it. One exception keeps a slow reader from losing work: a message that a reader's
// system could see while it ran but left unread stays for that reader until it is read, so
// a handler that takes one message per frame still gets a whole burst. The queue is
// bounded, and beyond its capacity the oldest messages are dropped (with one warning per
// queue). Every reader has its own position.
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
// What one message reader has left to read: the ids its system could see while it ran and
// did not read yet, as ascending spans [from, to). Usually one span; a reader that left
// messages unread and then missed a frame gets a second one after the gap it never saw.
struct ReaderSpans {
  struct Span {
    std::uint64_t from;
    std::uint64_t to;
  };
  std::uint64_t seen_until = 0;  // the queue's next id when the reader's system last ran
  std::vector<Span> unread;

  // The reader's system runs: what is readable now joins what it left unread. Ids below
  // `first` were dropped by the queue.
  void begin_run(std::uint64_t window_start, std::uint64_t next_id, std::uint64_t first) {
    drop_below(first);
    std::uint64_t from = std::max({seen_until, window_start, first});
    if (from < next_id) {
      if (!unread.empty() && unread.back().to == from) {
        unread.back().to = next_id;
      } else {
        unread.push_back(Span{from, next_id});
      }
    }
    seen_until = next_id;
  }
  void drop_below(std::uint64_t first) {
    while (!unread.empty() && unread.front().to <= first) unread.erase(unread.begin());
    if (!unread.empty()) unread.front().from = std::max(unread.front().from, first);
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (const Span& span : unread) n += static_cast<std::size_t>(span.to - span.from);
    return n;
  }
  std::optional<std::uint64_t> first_unread() const {
    if (unread.empty()) return std::nullopt;
    return unread.front().from;
  }
};

// The readers of one queue; a reader that is destroyed stops holding messages back.
class ReaderRegistry {
 public:
  std::shared_ptr<ReaderSpans> add() {
    auto reader = std::make_shared<ReaderSpans>();
    std::erase_if(readers_, [](const auto& weak) { return weak.expired(); });
    readers_.push_back(reader);
    return reader;
  }
  // The smallest id some live reader still has to read.
  std::optional<std::uint64_t> min_unread() const {
    std::optional<std::uint64_t> result;
    for (const auto& weak : readers_) {
      auto reader = weak.lock();
      if (!reader) continue;
      if (auto first = reader->first_unread()) result = result ? std::min(*result, *first) : *first;
    }
    return result;
  }

 private:
  std::vector<std::weak_ptr<ReaderSpans>> readers_;
};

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

// The messages of a reader's spans, oldest first.
template <class Entry, class Value, auto Member>
class SpanRange {
 public:
  using Span = ReaderSpans::Span;
  SpanRange(const std::deque<Entry>* entries, std::uint64_t first_id, std::vector<Span> spans)
      : entries_(entries), first_id_(first_id), spans_(std::move(spans)) {}
  class iterator {
   public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const SpanRange* range, std::size_t span, std::uint64_t id) : range_(range), span_(span), id_(id) {}
    const Value& operator*() const {
      return (*range_->entries_)[static_cast<std::size_t>(id_ - range_->first_id_)].*Member;
    }
    const Value* operator->() const { return &**this; }
    iterator& operator++() {
      if (++id_ >= range_->spans_[span_].to && ++span_ < range_->spans_.size()) id_ = range_->spans_[span_].from;
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& other) const { return span_ == other.span_ && id_ == other.id_; }

   private:
    const SpanRange* range_ = nullptr;
    std::size_t span_ = 0;
    std::uint64_t id_ = 0;
  };
  iterator begin() const { return spans_.empty() ? end() : iterator(this, 0, spans_.front().from); }
  iterator end() const { return iterator(this, spans_.size(), spans_.empty() ? 0 : spans_.back().to); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const Span& span : spans_) n += static_cast<std::size_t>(span.to - span.from);
    return n;
  }
  bool empty() const { return spans_.empty(); }

 private:
  const std::deque<Entry>* entries_;
  std::uint64_t first_id_;
  std::vector<Span> spans_;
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

  // Rotation, once per frame: messages older than the previous update are dropped unless a
  // reader's system saw them and left them unread.
  void update() {
    ++epoch_;
    window_start_ = current_start_;
    current_start_ = next_id_;
    auto min_unread = readers_->min_unread();
    while (!entries_.empty() && entries_.front().epoch + 2 <= epoch_ &&
           (!min_unread || entries_.front().id < *min_unread)) {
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

  // Reader support: a reader's system runs (begin_run), then reads from its spans.
  using ReadRange = detail::SpanRange<Entry, T, &Entry::value>;
  std::shared_ptr<detail::ReaderSpans> register_reader() { return readers_->add(); }
  const detail::ReaderRegistry* registry() const { return readers_.get(); }
  void begin_run(detail::ReaderSpans& reader) const { reader.begin_run(window_start(), next_id_, first_id()); }
  // Takes every unread message of the reader.
  ReadRange take_unread(detail::ReaderSpans& reader) const {
    reader.drop_below(first_id());
    return ReadRange(&entries_, first_id(), std::exchange(reader.unread, {}));
  }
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
  std::shared_ptr<detail::ReaderRegistry> readers_ = std::make_shared<detail::ReaderRegistry>();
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
