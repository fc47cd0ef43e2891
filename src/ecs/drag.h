// The state of a window drag with the mouse. The drag itself comes with the mouse plugin; the
// event pump needs only to know whether one is in progress.
#pragma once

#include <atomic>
#include <memory>

namespace lumvik {

// Resource, inserted idle by the mouse plugin. `shared` is the flag the input tap also holds.
struct WindowDrag {
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);

  bool in_progress() const { return shared->load(std::memory_order_acquire); }
};

}  // namespace lumvik
