// The simulator's side of the program's own windows: what the picture draws.
#pragma once

#include <optional>
#include <vector>

#include "sys/sim/appkit_control.h"
#include "sys/sim/quartz_control.h"

namespace sys::sim {

struct DrawnWindow {
  OwnWindow window;
  std::optional<DrawnView> view;  // none when not drawn (off the main thread) or without a view
  // The content view's backing layer tree, when it has one (main thread).
  std::optional<LayerRecord> layers;
};
// The shown windows back to front; their views are drawn when `draw` holds (main thread).
std::vector<DrawnWindow> drawn_own_windows(bool draw);

}  // namespace sys::sim
