// Checking what the system made of a focus request, and keeping some window focused: the
// rejection check of a verified request, the size check on focus, the recovery of a lost
// focus marker, the end of PendingFocusLayout's frame, and clicks on tab indicators.
#pragma once

#include "ecs/world.h"
#include "src/ecs/commands.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/params.h"
#include "src/ecs/timeout.h"

namespace lumvik {

// A window waiting for its focus to be confirmed: its verification and the window itself.
using VerifyingWindows = ecs::Query<ecs::Entity, VerifyFocus&, Timeout&, ecs::Opt<const Window&>,
                                    ecs::Opt<const ecs::ChildOf&>>;

// Update, Events, while some entity holds VerifyFocus: once a verification's timer has
// finished, compares the window asked for with the one its frontmost application focused.
// A tab sibling is no rejection; a first rejection asks again (1 s); a second floats the
// window, takes it out of its strips and follows the application's choice without a raise.
void detect_focus_rejection(VerifyingWindows verifying, ApplicationQuery applications, ecs::Query<LayoutStrip&> strips,
                            WindowQuery windows, FrameQuery frames,
                            ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands);

// Update, Focus: the one window that just gained the focus and carries VerifyWindowSize takes
// the size the system reports ("fixing window {} size!"), unless a resize is under way.
void fix_window_size_on_focus(
    ecs::Single<ecs::Entity, ecs::Has<VerifyWindowSize>, ecs::With<Window>, ecs::Added<FocusedMarker>> focused,
    ecs::Query<const Window&, Bounds&, ecs::Has<ResizeMarker>> windows, ecs::Commands commands);

// PostUpdate, Bookkeeping, once a second: without exactly one focused window, the head of the
// active strip's first column is focused ("Lost focus marker, recovering!").
void recover_lost_focus(ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused,
                        ecs::Query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> active, ecs::Commands commands);

// Update, Events, on new Event messages: each TabIndicatorClicked focuses its window with a
// raise, marking the focus as coming from a click unless the window is already focused.
void tab_indicator_click_handler(ecs::MessageReader<Event> events, WindowQuery windows,
                                 ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused,
                                 ecs::Query<ecs::Entity, ecs::Or<ecs::With<MouseHeldMarker>, ecs::With<ClickFocusMarker>>>
                                     pointer_markers,
                                 ecs::Commands commands);

// Despawns every MouseHeldMarker and ClickFocusMarker entity of the query.
template <class Q>
void despawn_pointer_markers(const Q& markers, ecs::Commands& commands) {
  for (const ecs::Entity entity : markers.entities()) {
    if (commands.contains(entity)) commands.entity(entity).despawn();
  }
}

}  // namespace lumvik
