// What follows a change of focus: the strip re-laid out around the new window, the pointer
// moved onto it, and floating windows raised without taking the focus.
#pragma once

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/focus.h"
#include "src/ecs/params.h"
#include "src/ecs/workspace.h"

namespace lumvik {

// The one window that gained FocusedMarker since the system last ran.
using NewlyFocusedWindow = ecs::Single<ecs::Entity, ecs::With<Window>, ecs::Added<FocusedMarker>>;

// Update, Layout: the strip is re-laid out around the newly focused window, unless a row
// switch places it, the focus came from the pointer or start-up, a button is held, or the
// window is one of a native tab group.
void autocenter_window_on_focus(NewlyFocusedWindow focused, ecs::Query<ecs::Entity, ecs::With<MouseHeldMarker>> held,
                                ecs::Query<const RestoreFocusMarker&> restores, FocusGuards guards,
                                ActiveWorkspace active, ecs::Commands commands);

// The strips as the pointer follows the focus reads them.
using FollowStripQuery = ecs::Query<const LayoutStrip&, const ecs::ChildOf&, ecs::Opt<const Scrolling&>,
                                    ecs::Has<ActiveWorkspaceMarker>, const Position&,
                                    ecs::Opt<const RepositionMarker&>, ecs::Without<Window>>;

// PostUpdate, Ui: consumes every click marker; unless a click, the pointer or a swipe caused
// the focus change (or the option is off), moves the pointer to the middle of the visible
// part of the newly focused window where the layout puts it ("centering on {} {}").
void mouse_follows_focus(NewlyFocusedWindow focused, WindowQuery windows, WindowGeometryQuery geometry,
                         FollowStripQuery strips, ecs::Query<const manager::Display&> displays,
                         ecs::Query<const RestoreFocusMarker&> restores,
                         ecs::Query<ecs::Entity, const ClickFocusMarker&> clicks, FocusGuards guards,
                         ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager,
                         ecs::Commands commands);

// Observer of RaiseFloatingRequest: raises the window without focusing it; with `restack`,
// first the active strip's windows that show more than 50 points on the active display and,
// while the Space's floating layer is in front, its other floating windows on that display.
void raise_floating_trigger(ecs::Trigger<RaiseFloatingRequest> trigger, WindowQuery windows, FrameQuery frames,
                            ecs::Query<const FloatingLayer&> layers, ActiveWorkspace active,
                            ecs::Res<config::Config> config, ecs::Res<WindowManagerHandle> manager);

}  // namespace lumvik
