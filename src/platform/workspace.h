// The workspace notification observer: an instance of the program's Objective-C class
// `Observer`, which holds a clone of the event sender. Its notification methods and its
// registration come with the workspace notification source.
#pragma once

#include "src/platform/event_sender.h"
#include "src/platform/workspace_observer.h"

namespace lumvik {

// A new Observer holding `events`. The class is defined on first use, once per process, with
// the instance variables "ivars" (the sender) and "drop_flag" (set while "ivars" holds one).
WorkspaceObserver create_workspace_observer(EventSender events);

// The sender an Observer holds, or null.
const EventSender* observer_events(sys::id observer);

}  // namespace lumvik
