#include "ecs/type_name.h"

#include <atomic>

namespace ecs::detail {

TypeIndex next_type_index() {
  // The one process-wide counter of the runtime: type indices are facts about the program,
  // not about a world, so every world agrees on them.
  static std::atomic<TypeIndex> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ecs::detail
