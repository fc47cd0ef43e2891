#include "ecs/command_queue.h"

#include <algorithm>

namespace ecs {

std::byte* CommandQueue::allocate(std::size_t size) {
  while (true) {
    if (fill_ < blocks_.size()) {
      Block& block = blocks_[fill_];
      if (block.capacity - block.used >= size) {
        std::byte* at = block.data.get() + block.used;
        block.used += size;
        return at;
      }
      if (block.used == 0) {
        // An empty block that is too small for this record: give it the room it needs.
        block.capacity = std::max(kBlockSize, size);
        block.data = std::make_unique_for_overwrite<std::byte[]>(block.capacity);
        continue;
      }
      ++fill_;
      continue;
    }
    Block block;
    block.capacity = std::max(kBlockSize, size);
    block.data = std::make_unique_for_overwrite<std::byte[]>(block.capacity);
    blocks_.push_back(std::move(block));
    fill_ = blocks_.size() - 1;
  }
}

void CommandQueue::drain(World* world) {
  if (count_ == 0) return;
  // Records pushed while draining (none are expected: callers drain a queue they own)
  // would land after `fill_` and are still reached because the bound is re-read.
  for (std::size_t b = 0; b < blocks_.size() && b <= fill_; ++b) {
    std::size_t offset = 0;
    while (offset < blocks_[b].used) {
      std::byte* at = blocks_[b].data.get() + offset;
      auto* header = reinterpret_cast<Header*>(at);
      std::size_t size = header->size;
      header->call(at + round_up(sizeof(Header)), world);
      offset += size;
    }
    blocks_[b].used = 0;
  }
  fill_ = 0;
  count_ = 0;
}

}  // namespace ecs
