// What the overlay windows share: the borderless click-through window, the one conversion
// from global screen coordinates to AppKit's, and the method that answers YES.
#pragma once

#include <vector>

#include "src/util/retained.h"
#include "sys/appkit.h"
#include "sys/appkit_views.h"

namespace lumvik::overlay {

// A window owned by the program (released when the holder goes).
using WindowRef = util::Retained<sys::NSWindow*>;

// A new borderless window over `frame` (AppKit coordinates): not opaque, clear background,
// click-through, no shadow, floating level, on every Space and outside the window cycle.
WindowRef make_overlay_window(sys::NSRect frame);

// The height of the first screen whose frame starts at (0, 0) (else of the first screen; 0
// without screens). A rectangle with top edge y and height h in global coordinates has the
// AppKit origin y = H - (y + h).
double primary_screen_height(sys::CFArrayRef screens);
// The same over the current screens.
double primary_screen_height();

// The frames of the current screens, in their order, in AppKit coordinates.
std::vector<sys::NSRect> screen_frames();

// The method implementation that answers YES: isFlipped, canBecomeKeyWindow and the like,
// and, with the argument ignored, acceptsFirstMouse:.
sys::BOOL return_yes(sys::id self, sys::SEL selector);
sys::BOOL return_yes_to(sys::id self, sys::SEL selector, sys::id argument);

}  // namespace lumvik::overlay
