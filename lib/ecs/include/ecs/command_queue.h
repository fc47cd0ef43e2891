// A queue of deferred world edits: each record is a closure stored in place, applied in
// the order it was pushed. Appending costs one placement in a reusable block; records
// never move once pushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ecs {

class World;

class CommandQueue {
 public:
  CommandQueue() = default;
  ~CommandQueue() { drain(nullptr); }
  CommandQueue(CommandQueue&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        fill_(std::exchange(other.fill_, 0)),
        count_(std::exchange(other.count_, 0)) {}
  CommandQueue& operator=(CommandQueue&& other) noexcept {
    if (this != &other) {
      drain(nullptr);
      blocks_ = std::move(other.blocks_);
      fill_ = std::exchange(other.fill_, 0);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues `command(World&)`.
  template <class F>
  void push(F&& command) {
    using Fn = std::decay_t<F>;
    static_assert(alignof(Fn) <= kAlign, "over-aligned commands are not supported");
    constexpr std::size_t kSize = round_up(sizeof(Header)) + round_up(sizeof(Fn));
    std::byte* at = allocate(kSize);
    new (at) Header{&invoke<Fn>, kSize};
    new (at + round_up(sizeof(Header))) Fn(std::forward<F>(command));
    ++count_;
  }

  // Runs every queued command in order, then empties the queue (keeping its memory).
  void apply(World& world) { drain(&world); }
  // Drops every queued command without running it.
  void clear() { drain(nullptr); }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kBlockSize = 4096;
  static constexpr std::size_t round_up(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

  struct Header {
    void (*call)(void* payload, World* world);  // a null world only destroys the payload
    std::size_t size;
  };
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  template <class Fn>
  static void invoke(void* payload, World* world) {
    Fn* fn = static_cast<Fn*>(payload);
    if (world) (*fn)(*world);
    fn->~Fn();
  }

  std::byte* allocate(std::size_t size);
  void drain(World* world);

  std::vector<Block> blocks_;
  std::size_t fill_ = 0;  // the block being filled; the ones after it are empty
  std::size_t count_ = 0;
};

}  // namespace ecs
