// The user's height bands: a lone tiled window resized with the mouse sets how much of its
// display's height the tiled windows leave free at the top and at the bottom.
#pragma once

#include <cstdint>
#include <optional>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/systems/window_reports.h"
#include "src/ecs/user_resizing.h"
#include "src/manager/display.h"

namespace lumvik {

// What a drag measured so far: the left button is down, and the gaps the last resized window
// leaves on its display; and the window that carries UserResizing for it.
struct PendingUserHeight {
  struct Measure {
    ecs::Entity display;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    ecs::Entity window;
  };
  bool tracking = false;
  std::optional<Measure> measure;
  std::optional<ecs::Entity> held;
};

using UserHeightDisplayQuery = ecs::Query<ecs::Entity, manager::Display&, ecs::Opt<const DockPosition&>>;
using UserHeightStripQuery = ecs::Query<ecs::Entity, LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>;

// A left press starts tracking (dropping an earlier measure); while tracking, every resize
// report of a window alone in its column that changed its size in the model (ReportedResizes:
// not the echo of a size the daemon wrote) measures its gaps to the display's padded area; the
// left release (or a move without the button, when the release went unseen) stores them as the display's bands (at
// least 0 each), lays out every strip of the display again and scrolls the window into view at once ("user height on
// display {}: top {}, bottom {}" at DEBUG). The same bands again change nothing. A drag called off by Escape
// (CancelDrag), or a press that moves a window by its title bar, ends the tracking without a measure. From the first
// measure of a frame before the release's, the measured window carries UserResizing: the layout neither resizes nor
// moves it while the button is held, so the daemon's own writes never replace what the user did. When the mark goes
// (release, a new press, another window measured), the window's strip is laid out again.
void user_height_drag(ecs::MessageReader<Event> events,
                      ecs::Query<const Window&, ecs::Entity, ecs::Has<ResizeMarker>, ecs::Without<LayoutStrip>> windows,
                      UserHeightStripQuery strips, UserHeightDisplayQuery displays,
                      std::optional<ecs::Res<WindowDrag>> drag, std::optional<ecs::Res<config::Config>> config,
                      std::optional<ecs::Res<ReportedResizes>> reported, ecs::Local<PendingUserHeight> pending,
                      ecs::Commands commands);

}  // namespace lumvik
