// Moves, resizes and title changes that the system reports for windows (made by the user, by
// the application, or echoes of the daemon's own commits) mirrored into the model.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"

namespace lumvik {

// The windows the resize reports look at, and the strips a resize may shift.
using ResizeReportWindows = ecs::Query<const Window&, ecs::Entity, const Position&, Bounds&, ecs::Opt<const Unmanaged&>,
                                      ecs::Has<ResizeMarker>, ecs::Without<LayoutStrip>>;
using ResizeReportStrips = ecs::Query<ecs::Entity, const LayoutStrip&, Position&, ecs::Without<Window>>;
using MoveReportWindows = ecs::Query<const Window&, ecs::Entity, Position&, const Bounds&, ecs::Opt<const Unmanaged&>,
                                    ecs::Has<RepositionMarker>, ecs::Without<LayoutStrip>>;

// WindowResized: re-reads the window's frame and takes over its size. A tiled window resized
// by its left edge shifts its strip so that its right edge stays; a stacked window resized by
// its top edge gives the difference to the row above (which keeps at least 201 points).
// Native tab members only store the size, unmarked. Reports of windows the daemon is
// resizing, that a drag carries, that are minimized or hidden, or that are hidden tabs of a
// stack are dropped. Each window is read at most once per run.
void window_resized_update_frame(ecs::MessageReader<Event> events, ResizeReportWindows windows,
                                 ResizeReportStrips strips, std::optional<ecs::Res<WindowDrag>> drag);

// WindowMoved: re-reads the window's frame and takes over its origin; reports of windows the
// daemon is moving, or that are minimized or hidden, are dropped. An echo of the daemon's own
// move finds the origin unchanged and changes nothing.
void window_moved_update_frame(ecs::MessageReader<Event> events, MoveReportWindows windows);

// WindowTitleChanged: the window's cached title is dropped; the next reader fetches it again.
void update_window_title(ecs::MessageReader<Event> events, ecs::Query<const Window&, ecs::Entity> windows);

// Run condition of the reactions to reported moves and resizes: false while a trackpad swipe
// scrolls the active strip (the first active strip decides).
bool not_swiping(ecs::Query<ecs::Opt<const Scrolling&>, ecs::With<ActiveWorkspaceMarker>> active);

}  // namespace lumvik
