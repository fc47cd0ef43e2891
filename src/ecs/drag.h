// The state of a window drag with the mouse. The drag itself comes with the mouse plugin; the
// event pump needs only to know whether one is in progress.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ecs/entity.h"

namespace lumvik {

// Resource, inserted idle by the mouse plugin. `shared` is the flag the input tap also holds.
struct WindowDrag {
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);

  bool in_progress() const { return shared->load(std::memory_order_acquire); }
};

// On an entity of its own, with a Timeout of 2 s: the windows of a column on its way to
// another display, which the Space checks leave alone until the system has caught up.
struct ColumnInTransit {
  std::vector<ecs::Entity> windows;
  bool operator==(const ColumnInTransit&) const = default;
};

}  // namespace lumvik
