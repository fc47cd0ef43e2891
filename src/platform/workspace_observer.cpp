#include "src/platform/workspace_observer.h"

#include <fmt/format.h>

#include "src/platform/event_sender_text.h"
#include "src/platform/workspace.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

// The base object's own description: its class name and address.
struct ObjectText {
  sys::id object;
};
void write_debug(DebugWriter& w, const ObjectText& text) {
  const char* name = sys::class_getName(sys::object_getClass(text.object));
  w.raw(fmt::format("<{}: {}>", name != nullptr ? name : "?", fmt::ptr(static_cast<const void*>(text.object))));
}

// The instance state: the event sender the observer holds.
struct Ivars {
  const EventSender& events;
};
void write_debug(DebugWriter& w, const Ivars& ivars) { w.record("Ivars").field("events", ivars.events).finish(); }

}  // namespace

// "WorkspaceObserver { super: <Observer: 0x...>, ivars: Ivars { events: EventSender { .. } } }":
// the base object's description and the sender it holds; an object without a sender (not set
// up, or no longer) leaves its instance state out.
void write_debug(DebugWriter& w, const WorkspaceObserver& observer) {
  const sys::id object = observer.get();
  if (object == sys::nil) {
    w.raw("WorkspaceObserver { super: nil, .. }");
    return;
  }
  auto record = w.record("WorkspaceObserver");
  record.field("super", ObjectText{object});
  // An object that is not set up (or no longer) holds no sender.
  if (const EventSender* events = observer_events(object)) {
    record.field("ivars", Ivars{*events}).finish();
  } else {
    record.finish_non_exhaustive();
  }
}

}  // namespace lumvik
