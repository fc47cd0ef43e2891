// A shared pointer to an immutable value, swapped atomically as a whole.
//
// Readers never take a lock and never wait for a writer: `load` costs two atomic
// read-modify-writes on the slot and one reference-count increment. Writers never wait
// either; the last one to let go of a retired slot entry frees it.
//
// The slot word packs the current entry's address with a count of readers that are
// copying out of it right now ("split reference counting"). A reader raises that count
// before it touches the entry and lowers it again afterwards; when a writer has replaced
// the entry meanwhile, the writer moved the count into the entry itself and the reader
// settles there instead. So an entry is freed only once no reader can still be reading it.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <thread>

namespace lumvik::config {

template <class T>
class AtomicSnapshot {
 public:
  using Pointer = std::shared_ptr<const T>;

  explicit AtomicSnapshot(Pointer initial) : word_(pack(new Entry{std::move(initial)}, 0)) {}
  ~AtomicSnapshot() { delete entry_of(word_.load(std::memory_order_acquire)); }
  AtomicSnapshot(const AtomicSnapshot&) = delete;
  AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;

  Pointer load() const {
    // Announce the reader on the current entry.
    std::uint64_t word = word_.load(std::memory_order_acquire);
    while (true) {
      if (readers_of(word) == kMaxReaders) {
        // 65535 readers copying at the same instant: let one of them finish.
        std::this_thread::yield();
        word = word_.load(std::memory_order_acquire);
        continue;
      }
      if (word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    Entry* entry = entry_of(word);
    Pointer copy = entry->value;
    // Withdraw: from the slot while it still holds the entry, else from the entry.
    std::uint64_t current = word_.load(std::memory_order_acquire);
    while (true) {
      if (entry_of(current) != entry) {
        if (entry->settled.fetch_sub(1, std::memory_order_acq_rel) == 1) delete entry;
        break;
      }
      if (word_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        break;
      }
    }
    return copy;
  }

  // Puts `next` in place and returns what was there.
  Pointer exchange(Pointer next) {
    Entry* fresh = new Entry{std::move(next)};
    const std::uint64_t old = word_.exchange(pack(fresh, 0), std::memory_order_acq_rel);
    Entry* entry = entry_of(old);
    const std::int64_t readers = readers_of(old);
    Pointer previous = entry->value;
    if (entry->settled.fetch_add(readers, std::memory_order_acq_rel) == -readers) delete entry;
    return previous;
  }

  void store(Pointer next) { exchange(std::move(next)); }

 private:
  struct Entry {
    Pointer value;
    // Readers counted on the slot word but not yet withdrawn, once the entry is retired.
    std::atomic<std::int64_t> settled{0};
  };

  static constexpr std::uint64_t kMaxReaders = 0xFFFF;

  static std::uint64_t pack(Entry* entry, std::uint64_t readers) {
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    assert((address >> 48) == 0 && "user-space addresses fit in 48 bits");
    return (static_cast<std::uint64_t>(address) << 16) | readers;
  }
  static Entry* entry_of(std::uint64_t word) {
    return reinterpret_cast<Entry*>(static_cast<std::uintptr_t>(word >> 16));
  }
  static std::uint64_t readers_of(std::uint64_t word) { return word & kMaxReaders; }

  mutable std::atomic<std::uint64_t> word_;
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace lumvik::config
