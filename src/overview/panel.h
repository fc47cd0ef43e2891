// The overview's window and view classes: the panel may become the key window, so Escape and
// Return reach the view; the view turns clicks into points of the global screen space
// (y downwards) and those two keys into overview events. Each class is defined once per
// process, on its first use. Main thread.
#pragma once

#include "src/platform/event_sender.h"
#include "src/util/retained.h"
#include "sys/appkit_views.h"

namespace lumvik {

inline constexpr const char* kOverviewViewClass = "LumvikOverviewView";
inline constexpr const char* kOverviewPanelClass = "LumvikOverviewPanel";

// The classes (defined on the first call).
sys::Class register_overview_view_class();
sys::Class register_overview_panel_class();

// A new overview view (+1) covering a display whose top-left corner is `display_origin` in
// global coordinates (y downwards); it sends its events through its own clone of `sender`.
util::Retained<sys::NSView*> make_overview_view(sys::NSRect frame, sys::CGPoint display_origin,
                                                const EventSender& sender);

}  // namespace lumvik
