// The workspace notification source: the program's Objective-C class `Observer`, whose one
// instance holds a clone of the event sender and turns the notifications of NSWorkspace's,
// the distributed and the application's notification centres, and the key-value changes of
// launching applications, into Events.
#pragma once

#include "src/platform/event_sender.h"
#include "src/platform/workspace_observer.h"

namespace lumvik {

// A new Observer holding `events`. The class is defined on first use, once per process, with
// the instance variables "ivars" (the sender) and "drop_flag" (15 while it is set up, 255 once
// it is). Its deallocation leaves the three notification centres and frees the sender.
WorkspaceObserver create_workspace_observer(EventSender events);

// The sender an Observer holds, or null.
const EventSender* observer_events(sys::id observer);

// Registers the Observer with the three notification centres. Cannot fail.
void register_workspace_observer(const WorkspaceObserver& observer);

}  // namespace lumvik
