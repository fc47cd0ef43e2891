// The daemon's last frame: every window undimmed, and every tiled or hidden window put back,
// whole and visible, in the middle of its display.
#pragma once

#include <optional>

#include "ecs/app_exit.h"
#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resources.h"
#include "src/manager/display.h"
#include "src/overlay/focus.h"
#include "src/overlay/tab_indicators.h"

namespace lumvik {

// A display's bounds below its menu bar (the configured height when one is recorded) or its
// notch, whichever is taller.
IRect exit_usable_rect(const manager::Display& display);

// For every exit message read, one whole clean-up: clears the dimming of every window, closes
// the dim and border overlays and the tab-indicator bars, centres each tiled or hidden window
// in the usable part of its strip's display (the display its centre lies in for a window in no
// strip, else the first display), shrunk to 90 % of that when it does not fit, and forces the
// pending enhanced user-interface switch-backs. Floating and minimized windows are not moved.
// The model is left as it is.
void exit_cleanup(ecs::MessageReader<ecs::AppExit> exits,
                  ecs::Query<const Window&, ecs::Opt<const Unmanaged&>, ecs::Without<LayoutStrip>> windows,
                  ecs::Query<const LayoutStrip&, const ecs::ChildOf&, ecs::Without<Window>> strips,
                  ecs::Query<ecs::Entity, const manager::Display&> displays, ecs::Res<WindowManagerHandle> manager,
                  std::optional<ecs::MainResMut<FocusOverlayWindows>> overlays,
                  std::optional<ecs::MainResMut<TabIndicatorWindows>> indicators);

}  // namespace lumvik
