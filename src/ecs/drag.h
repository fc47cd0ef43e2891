// The state of a window drag with the mouse: started by a left press on a tiled window, fed
// by the button events, recognised as a title-bar drag when the application moves the window
// with the pointer, ended by the release, a cancel or an unusable state.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ecs/entity.h"
#include "src/geometry.h"

namespace lumvik {

// What the dragging button did last.
enum class DragButton : std::uint8_t { Held, Released, Cancelled };

// The edge scroll's ramp while the pointer sits in an edge band.
struct EdgeRamp {
  double elapsed = 0.0;
  double remainder = 0.0;
  double sign = 0.0;
  bool operator==(const EdgeRamp&) const = default;
};

// One window of the dragged column as the drag started.
struct DraggedWidth {
  ecs::Entity window;
  bool had_geometry = false;
  std::int32_t width = 0;
  bool operator==(const DraggedWidth&) const = default;
};

// A recognised title-bar drag of a tiled window.
struct TitlebarDrag {
  // The display last found under the pointer with its current Space, or the failed look-up.
  struct DisplaySpace {
    ecs::Entity display;
    std::optional<std::uint64_t> space;
  };
  std::optional<DisplaySpace> display_space;
  std::vector<DraggedWidth> widths;
  // Strips the edge scroll moved, with their x before the drag.
  std::vector<std::pair<ecs::Entity, std::int32_t>> scrolled_strips;
  // The dragged window's tab group, else the window alone.
  std::vector<ecs::Entity> windows;
  ecs::Entity origin_strip;
  std::size_t origin_index = 0;
  std::int32_t origin_width = 0;
  bool carried = false;
};

// A press on a tiled window that may become a title-bar drag.
struct Drag {
  ecs::Entity window;
  ecs::Entity strip;
  IRect start_frame;
  std::optional<IVec2> pointer;
  DragButton button = DragButton::Held;
  std::optional<TitlebarDrag> titlebar;
  std::optional<EdgeRamp> edge_ramp;
};

// Resource, inserted without a drag by the mouse plugin. `shared` is the flag the input tap
// also holds: set exactly while a title-bar drag is recognised.
struct WindowDrag {
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);
  std::optional<Drag> drag;
  // The windows a recognised title-bar drag carries with the pointer (the dragged window's
  // tab group, or the window alone); empty while no drag carries any.
  std::vector<ecs::Entity> carried;

  bool in_progress() const { return shared->load(std::memory_order_acquire); }
  // A drag is in progress, carries windows, and `window` is among them: the drag moves it, so
  // its geometry changes are neither committed nor taken from the system's reports.
  bool carries(ecs::Entity window) const {
    return in_progress() && std::find(carried.begin(), carried.end(), window) != carried.end();
  }
  // A press is being followed (the drag systems run).
  bool active() const { return drag.has_value(); }
  // A title-bar drag is recognised.
  bool titlebar() const { return drag && drag->titlebar; }
};

// On an entity of its own, with a Timeout of 2 s: the windows of a column on its way to
// another display, which the Space checks leave alone until the system has caught up.
struct ColumnInTransit {
  std::vector<ecs::Entity> windows;
  bool operator==(const ColumnInTransit&) const = default;
};

}  // namespace lumvik
