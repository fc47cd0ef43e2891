// The state of a window drag with the mouse. The drag itself comes with the mouse plugin; the
// event pump needs only to know whether one is in progress, the geometry systems which
// windows a tiled title-bar drag carries.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "ecs/entity.h"

namespace lumvik {

// Resource, inserted idle by the mouse plugin. `shared` is the flag the input tap also holds.
struct WindowDrag {
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);
  // The windows a recognised title-bar drag carries with the pointer (the dragged window's
  // tab group, or the window alone); empty while no drag carries any.
  std::vector<ecs::Entity> carried;

  bool in_progress() const { return shared->load(std::memory_order_acquire); }
  // A drag is in progress, carries windows, and `window` is among them: the drag moves it, so
  // its geometry changes are neither committed nor taken from the system's reports.
  bool carries(ecs::Entity window) const {
    return in_progress() && std::find(carried.begin(), carried.end(), window) != carried.end();
  }
};

// On an entity of its own, with a Timeout of 2 s: the windows of a column on its way to
// another display, which the Space checks leave alone until the system has caught up.
struct ColumnInTransit {
  std::vector<ecs::Entity> windows;
  bool operator==(const ColumnInTransit&) const = default;
};

}  // namespace lumvik
