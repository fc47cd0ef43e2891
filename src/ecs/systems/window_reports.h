// Moves, resizes and title changes that the system reports for windows (made by the user, by
// the application, or echoes of the daemon's own commits) mirrored into the model.
#pragma once

#include <optional>
#include <vector>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/size_fit.h"

namespace lumvik {

// The windows the resize reports look at, and the strips a resize may shift.
using ResizeReportWindows =
    ecs::Query<const Window&, ecs::Entity, const Position&, Bounds&, ecs::Opt<const Unmanaged&>, ecs::Has<ResizeMarker>,
               ecs::Opt<const SizeAsk&>, ecs::Opt<SizeFit&>, ecs::Without<LayoutStrip>>;
using ResizeReportStrips = ecs::Query<ecs::Entity, const LayoutStrip&, Position&, ecs::Without<Window>>;
using MoveReportWindows =
    ecs::Query<const Window&, ecs::Entity, Position&, const Bounds&, ecs::Opt<const Unmanaged&>,
               ecs::Has<RepositionMarker>, ecs::Has<ResizeMarker>, ecs::Has<SizeAsk>, ecs::Without<LayoutStrip>>;

// The windows whose size a resize report of the last run of window_resized_update_frame took
// into the model: resized by the user or by their application. The echo of a size the daemon
// wrote itself finds the model as it is and is not among them.
struct ReportedResizes {
  std::vector<ecs::Entity> windows;
  bool contains(ecs::Entity window) const;
};

// WindowResized: re-reads the window's frame and takes over its size. A tiled window resized
// by its left edge shifts its strip so that its right edge stays; a stacked window resized by
// its top edge gives the difference to the row above (which keeps at least 201 points).
// Native tab members only store the size, unmarked; a full-screen window's frame is the
// system's, so growing into full screen shifts nothing. Reports of windows the daemon is
// resizing, that a drag carries, that are minimized or hidden, or that are hidden tabs of a
// stack are dropped. Each window is read at most once per run. The windows whose size changed
// are listed in ReportedResizes. A window waiting for the answer to a size written (SizeAsk)
// keeps the size written in the model: a report at that size is the answer (taken by
// answer_size_asks), one at another size is passed over. Otherwise a window that reports a
// length other than the one its SizeFit holds ends what the fit knew of it.
void window_resized_update_frame(ecs::MessageReader<Event> events, ResizeReportWindows windows,
                                 ResizeReportStrips strips, std::optional<ecs::Res<WindowDrag>> drag,
                                 ecs::ResMut<ReportedResizes> reported, ecs::Commands commands);

// WindowMoved: re-reads the window's frame and takes over its origin; reports of windows the
// daemon is moving, or that are minimized or hidden, are dropped. An echo of the daemon's own
// move finds the origin unchanged and changes nothing. A tiled window that the read finds at
// another size than its model's (with no resize of the daemon's under way, and no drag
// carrying it) is being resized by its left or top edge: its resize report takes the new
// frame and shifts the strip by the edge's travel, however the two reports are spread over
// frames.
void window_moved_update_frame(ecs::MessageReader<Event> events, MoveReportWindows windows,
                               std::optional<ecs::Res<WindowDrag>> drag);

// WindowTitleChanged: the window's cached title is dropped; the next reader fetches it again.
void update_window_title(ecs::MessageReader<Event> events, ecs::Query<const Window&, ecs::Entity> windows);

// Run condition of the reactions to reported moves and resizes: false while a trackpad swipe
// scrolls the active strip (the first active strip decides).
bool not_swiping(ecs::Query<ecs::Opt<const Scrolling&>, ecs::With<ActiveWorkspaceMarker>> active);

}  // namespace lumvik
