// The overview's records shared by its systems: the session with its progress motion, the
// spring parameters, the close choice and the grid of rows and thumbnails per display.
//
// Grid rectangles are in points relative to the display's top-left corner, y downwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "ecs/entity.h"
#include "src/geometry.h"

namespace lumvik {

// x, y, width, height in points.
struct OverviewRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const OverviewRect&) const = default;

  OverviewRect moved(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
};

// A critically damped spring of the open progress: displacement from `to` at time t is
// (d + (velocity + omega d) t) e^(-omega t) with d = from - to.
struct SpringParams {
  double from = 0.0;
  double to = 0.0;
  // Progress per second at the start.
  double velocity = 0.0;
  // Angular frequency, radians per second.
  double omega = 0.0;
  bool operator==(const SpringParams&) const = default;
};

// How the open progress (0 closed, 1 fully open) moves.
struct ProgressMotion {
  // The gesture or the opening command drives the progress.
  struct Following {
    // A touch-down opened the session and no upward swipe has come yet.
    bool armed = false;
    // Downward travel summed while armed.
    double down_travel = 0.0;
    // Uptime nanoseconds of the last swipe update.
    std::optional<std::uint64_t> last_update;
    double progress = 0.0;
    // The progress before the rubber band.
    double raw_progress = 0.0;
    // Progress per second.
    double velocity = 0.0;
    bool operator==(const Following&) const = default;
  };
  struct Spring {
    SpringParams params;
    // The transition's number; its completion reports it.
    std::uint64_t generation = 0;
    // Uptime nanoseconds at the start.
    std::uint64_t started = 0;
    bool operator==(const Spring&) const = default;
  };
  // Fully open at rest: progress 1, velocity 0.
  struct Settled {
    bool operator==(const Settled&) const = default;
  };

  std::variant<Following, Spring, Settled> value;
  bool operator==(const ProgressMotion&) const = default;
};

// ---- the grid ----------------------------------------------------------------------------

// One window in a row or in the floating band.
struct OverviewThumbnail {
  ecs::Entity window;
  // The window's rectangle in the placement its row gives it (floating: its screen frame).
  OverviewRect frame;
  // Where the thumbnail's layer stands at progress 0.
  OverviewRect closed_frame;
  // Where it stands at progress 1.
  OverviewRect open_frame;
  WindowId window_id = 0;
  bool focused = false;
  bool operator==(const OverviewThumbnail&) const = default;
};

// One virtual row (one strip).
struct OverviewRow {
  std::vector<OverviewThumbnail> thumbnails;
  OverviewRect label_frame;
  OverviewRect closed_frame;
  OverviewRect open_frame;
  // The row's hit band.
  OverviewRect band_frame;
  // Horizontal pan of the open row in panel points.
  double pan = 0.0;
  std::uint32_t virtual_index = 0;
  // The row on screen when the overview opened, or the row chosen to close into.
  bool showing = false;
  bool operator==(const OverviewRow&) const = default;
};

// Window ids of floating windows left out because they cannot be seen; one set shared by
// every display record of a build.
using HiddenWindows = std::shared_ptr<const std::set<WindowId>>;

// One display's grid.
struct OverviewDisplay {
  std::vector<OverviewRow> rows;
  std::vector<OverviewThumbnail> floating;
  double width = 0.0;
  double height = 0.0;
  // Thumbnail points per display point.
  double scale = 0.0;
  // Vertical scroll of the rows.
  double scroll = 0.0;
  double top = 0.0;
  double bottom_margin = 0.0;
  // The usable x range relative to the display's left edge.
  double usable_left = 0.0;
  double usable_right = 0.0;
  std::vector<ecs::Entity> strips;
  std::vector<IVec2> origins;
  HiddenWindows hidden_windows;
  // The display's rectangle in screen points.
  OverviewRect frame;
  // Where hidden strips are parked: the display's maximum corner less (10, 10).
  IVec2 parked_origin;
  std::uint32_t display_id = 0;
};

// ---- the session -------------------------------------------------------------------------

// What the overview closes into.
struct CloseChoice {
  struct FloatingWindow {
    std::size_t display = 0;
    ecs::Entity window;
    bool operator==(const FloatingWindow&) const = default;
  };
  struct Row {
    std::uint32_t virtual_index = 0;
    std::size_t display = 0;
    std::optional<ecs::Entity> window;
    bool operator==(const Row&) const = default;
  };
  // Close into what each display shows.
  struct Current {
    bool operator==(const Current&) const = default;
  };

  std::variant<FloatingWindow, Row, Current> value;
  bool operator==(const CloseChoice&) const = default;
};

// Resource: the open overview, or empty while it is closed.
struct OverviewSession {
  struct Open {
    ProgressMotion motion;
    std::vector<OverviewDisplay> grid;
    // The closing transition changes rows or focus and can no longer be reversed.
    bool committed = false;
  };
  std::optional<Open> open;
};

}  // namespace lumvik
